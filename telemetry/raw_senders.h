#pragma once
// The posts of Tally4RAWEvents, each on a thread of its own. The host may end the process while
// one is still posting: exit then cancels every live sender and waits a moment for it, before
// libcurl's and OpenSSL's own exit handlers tear down what the sender is using.

#include <string>

namespace tally {

// Posts `body` with `query` on a new thread. false when nothing was started: libcurl cannot be
// loaded (so nothing could be sent), the process is exiting, or no thread can be created.
bool startRawSender(std::string query, std::string body);

}  // namespace tally
