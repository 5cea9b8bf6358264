// RemoteServer: the network listener of remote clients. One HTTP/1.1
// listener on a Unix domain socket (always) and on TCP (only when an address
// is set), serving the plain HTTP API (api_service.h), JSON-RPC over a
// WebSocket at /ws (remote/session/rpc_session.h), Server-Sent Events at
// /api/events (remote/session/event_feed.h), /metrics and the web view.
//
//   std::unique_ptr<RemoteServer> server;
//   RETURN_IF_FAILED(RemoteServer::Open(options, &server, &why));  // binds
//   server->Start();   // serves
//   ...
//   server->Stop();    // before the engine stops
//
// Threads: one I/O thread runs every socket; a worker pool makes every call
// into the engine and the database, and posts the answers back. A client's
// objects (handles, subscriptions) are released on a worker when its
// connection closes, and at the latest by Stop.
//
// Access: the Unix socket's file permissions (0660) are its access control.
// On TCP every request, the WebSocket upgrade included, needs
// "Authorization: Bearer <token>", else 401; a TCP address that is not a
// loopback address needs a token to start at all, and a loopback listener
// without a token serves every request (a warning at start says so). The web
// view's own files need no token.
//
// Limits: request bodies and WebSocket messages of at most bodyLimit (413, or
// the WebSocket closed with 1009 "too big"), at most maxConnections open
// connections (a further one is answered 503 and closed), a connection idle
// for idleTimeout closed (a WebSocket is pinged first, so a live one stays;
// an event stream whose client takes nothing for that long is closed).
// Events wait for a slow client in its bounded queue (eventQueueLimit), which
// drops the oldest and tells the client how many.
//
// Files: remote_server.cc (open, start, stop), server_context.h (what the
// connections share), http_connection.cc, ws_connection.cc,
// sse_connection.cc, unix_socket_path.cc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/result.h"
#include "remote/server/engine_view.h"
#include "remote/server/history_query.h"

namespace tavrix::remote {

struct ServerContext;

struct RemoteServerOptions {
  std::string socketPath;  // the Unix socket (its folder is made when missing)
  std::string listen;      // "host:port" of the TCP listener; empty: none
  std::string token;       // the bearer token TCP requests must carry
  uint32_t maxConnections = 64;
  std::chrono::milliseconds idleTimeout{300000};  // 0: idle connections stay
  bool allowSql = false;                  // ITavrixHistory.Execute over /ws
  size_t eventQueueLimit = 10000;         // events queued per client
  std::string webRoot;                    // empty: DefaultWebRoot()
  std::string dygraphsRoot;               // empty: kDygraphsRoot
  size_t bodyLimit = 1u << 20;            // bytes of a request body or WebSocket message
  size_t workerThreads = 4;
  std::chrono::milliseconds sseKeepAlive{15000};  // a comment line when no event came
  // Makes creatable objects: the engine object of each HTTP request and
  // what WebSocket clients create. Default: CreateAllowedObject.
  ClassFactory create;
  // Where /api/history reads. Default: EngineHistoryTable.
  HistoryTableSource historyTable;
  // The history row count for /metrics. Default: the process's history
  // manager, while it records.
  std::function<std::optional<int64_t>()> historyRows;
};

class RemoteServer {
 public:
  // Checks the options and binds the listeners; nothing is accepted before
  // Start. S_OK with both bound; S_FALSE when the Unix socket could not be
  // made (no permission for its folder, another kind of file in its place:
  // *why says which) and the server runs without it. On failure nothing
  // stays bound, *why (when not null) says what went wrong, and the result is
  // E_INVALIDARG for a bad TCP address, E_ACCESSDENIED for a TCP address that
  // is not loopback without a token, ResultFromErrno(EADDRINUSE) for a socket
  // file another server accepts on, or the system's failure to listen on the
  // TCP address (ResultFromErrno(EADDRINUSE) for a port in use).
  static HRESULT Open(RemoteServerOptions options, std::unique_ptr<RemoteServer>* out,
                      std::string* why);

  // Stop().
  ~RemoteServer();
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  // Starts the I/O thread and the workers. Once.
  void Start();
  // Closes the listeners and every connection, waits for the calls in
  // progress, releases every client's objects and removes the socket file.
  // Once; later calls return at once. Not from the I/O thread.
  void Stop();

  const std::string& socketPath() const;
  // The TCP port listened on (the system's choice for port 0); 0 without TCP.
  uint16_t tcpPort() const;
  // Open client connections.
  uint64_t connections() const;

 private:
  struct Listeners;
  RemoteServer(std::unique_ptr<ServerContext> context, std::unique_ptr<Listeners> listeners);

  std::unique_ptr<ServerContext> context_;
  std::unique_ptr<Listeners> listeners_;  // the acceptors, until Stop
  std::thread ioThread_;  // started by Start, joined by Stop (owner: the caller of both)
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace tavrix::remote
