// How long the clients wait for the server: the default, and how a timeout is
// named in messages.
//
// Every client object (HttpClient, RpcChannel) has a reply timeout: the most
// a request may take from connecting to its whole answer, and the most the
// connect and WebSocket handshake of RpcChannel::Connect may take. Zero means
// no limit.
#pragma once

#include <chrono>
#include <string>

namespace tavrix::remote {

inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{30000};

// "30 s", "0.2 s", "1.25 s": a timeout as the messages name it.
std::string TimeoutText(std::chrono::milliseconds timeout);

}  // namespace tavrix::remote
