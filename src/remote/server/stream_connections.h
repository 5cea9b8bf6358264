// The connections an HTTP request turns into: the WebSocket of /ws and the
// event stream of /api/events. Each takes over the socket and the
// connection's slot. I/O thread only.
#pragma once

#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "remote/server/server_context.h"

namespace tavrix::remote {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Accepts the WebSocket upgrade `request` and runs a JSON-RPC session on it.
void StartWsConnection(ServerContext& context, Socket socket, ConnectionSlot slot,
                       HttpRequest request);

// Streams the events of `controller` (empty: all controllers) as
// Server-Sent Events; an unknown controller is answered 404.
void StartSseConnection(ServerContext& context, Socket socket, ConnectionSlot slot,
                        std::string controller, unsigned httpVersion);

}  // namespace tavrix::remote
