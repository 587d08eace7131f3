#pragma once
// Thin functions between the exported interface and the single event client.

#include <string>

namespace tally {

// Builds the query from "<measurement id>##<api secret>" (empty without "##"), creates the
// client on the first call, then sets its client and user id.
void gacInit(const char *measurement, const char *clientId, const char *userId);
void gacSetAppInfo(const char *name, const char *id, const char *version);
// -2 without a client; 0 when the worker started, else -1.
int gacStart(int coreOnly);
void gacHalt();
// -2 without a client; 0 when the event was accepted, -1 when refused.
int gacSendEvent(const char *category, const char *action, const char *label, int value,
                 int newSession, int core, const char **params, int paramCount);
void gacDestroy();
// -2 without a client; else the events accepted and not yet sent or given up.
int gacUnsent();

// "measurement_id=<before ##>&api_secret=<after ##>", or empty when there is no "##".
// Nothing is percent-encoded.
std::string measurementQuery(const char *measurement);

}  // namespace tally
