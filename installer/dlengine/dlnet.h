// What every transfer of the engine shares with the network: redirects, proxies and trust.
#ifndef HOIST_INSTALLER_DLENGINE_DLNET_H
#define HOIST_INSTALLER_DLENGINE_DLNET_H

#include <curl/curl.h>

// Redirects followed by the probes and the ranges.
constexpr long DLNET_MAX_REDIRECTS = 10;

// Environment variable naming a PEM file of extra trusted roots. The system's certificate store
// stays in use beside it; verification is never turned off.
extern const char DLNET_CA_BUNDLE_ENV[];

// Sets on curl, for a transfer of url: redirects followed up to DLNET_MAX_REDIRECTS times over
// http and https only, and never from https down to http; the answer of a proxy's CONNECT kept
// from the header consumers (it is not the server's); the extra roots of DLNET_CA_BUNDLE_ENV;
// TLS peer and host verification. Proxies come from http_proxy, https_proxy and no_proxy, as
// libcurl reads them.
void dlnet_set_options(CURL *curl, const char *url);

#endif
