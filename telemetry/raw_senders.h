#pragma once
// The posts of Tally4RAWEvents, on at most four sender threads with a bounded line of bodies
// waiting for them. The host may end the process while one is still posting: exit then
// cancels every live sender and waits a moment for it, before libcurl's and OpenSSL's own exit
// handlers tear down what the sender is using.

#include <cstddef>
#include <string>

namespace tally {

constexpr size_t kMaxRawSenders = 4;   // raw posts in flight at once
constexpr size_t kMaxRawWaiting = 64;  // bodies waiting for a sender

// Hands `body` with `query` to a sender. false when it will not be posted: libcurl cannot be
// loaded (so nothing could be sent), the line of waiting bodies is full, the process is
// exiting, or no sender thread can be created.
bool startRawSender(std::string query, std::string body);

}  // namespace tally
