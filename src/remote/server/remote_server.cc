/*
 * Opens, runs and tears down the remote listener. Open fills in option defaults, checks the TCP
 * address and token, and builds the shared ServerContext. It binds the Unix socket, recording the
 * socket file's inode and device, and then the TCP acceptor, undoing the Unix socket if TCP fails.
 * Start arms a self-repeating accept loop on each open acceptor and runs the io_context on one
 * thread. Stop closes everything on that thread, drains the workers, destroys the listeners before
 * the io_context, and removes the socket file only if it is still the one this server made. The
 * calls must go Open, Start, Stop; the destructor calls Stop.
 */
#include "remote/server/remote_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "db/history_man.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "remote/server/listen_address.h"
#include "remote/server/server_context.h"
#include "remote/server/static_files.h"
#include "remote/server/unix_socket_path.h"
#include "remote/session/event_queue.h"
#include "remote/session/rpc_session.h"

namespace tavrix::remote {

// The acceptors and what keeps the I/O thread running; on the context's
// io_context, so they go before it.
struct RemoteServer::Listeners {
  // The work guard keeps io->run() from returning while nothing is pending; Stop resets it before
  // stopping the io_context.
  explicit Listeners(net::io_context& io)
      : unix(io), tcp(io), retry(io), work(net::make_work_guard(io)) {}

  net::local::stream_protocol::acceptor unix;
  net::ip::tcp::acceptor tcp;
  net::steady_timer retry;  // the next accept after a failed one
  net::executor_work_guard<net::io_context::executor_type> work;
  // These stay 0 when no Unix socket was bound or the stat after binding failed.
  ino_t socketInode = 0;  // the socket file this server made
  dev_t socketDevice = 0;
};

namespace {

// Callers must pass a non-null why; Open swaps a null one for a local string. It returns hr
// unchanged, so a caller can fail in one statement.
HRESULT Refuse(HRESULT hr, std::string* why, std::string text) {
  *why = std::move(text);
  return hr;
}

HRESULT FromSystem(const boost::system::error_code& ec) {
  // A zero error value is mapped to EIO, so a failure never reaches ResultFromErrno as 0.
  return ResultFromErrno(ec.value() != 0 ? ec.value() : EIO);
}

std::optional<int64_t> ProcessHistoryRows() {
  CTavrixHistoryMan& history = CTavrixHistoryMan::Instance();
  // Returns nullopt when the history manager's Enable returns false.
  if (!history.Enable()) return std::nullopt;
  return history.recordCount();
}

// Only zero or empty fields are replaced, so 0 connections becomes 64. Fields not listed here keep
// their values; an idleTimeout of 0 stays 0.
RemoteServerOptions WithDefaults(RemoteServerOptions o) {
  if (o.maxConnections == 0) o.maxConnections = 64;
  if (o.eventQueueLimit == 0) o.eventQueueLimit = 10000;
  if (o.webRoot.empty()) o.webRoot = DefaultWebRoot();
  if (o.dygraphsRoot.empty()) o.dygraphsRoot = std::string(kDygraphsRoot);
  if (!o.create) o.create = CreateAllowedObject;
  if (!o.historyTable) o.historyTable = EngineHistoryTable;
  if (!o.historyRows) o.historyRows = ProcessHistoryRows;
  return o;
}

// Binds the Unix socket with mode 0660 from the start: under a temporary
// name, whose mode is set before the file takes its real name.
HRESULT BindUnixSocket(const std::string& path, net::local::stream_protocol::acceptor* acceptor,
                       std::string* why) {
  using Protocol = net::local::stream_protocol;
  // For example, "/run/x.sock" becomes "/run/x.sock.4711". If that name is longer than
  // kMaxSocketPathBytes, the real path is bound directly and no rename follows.
  std::string temporary = path + "." + std::to_string(::getpid());
  if (temporary.size() > kMaxSocketPathBytes) temporary = path;
  boost::system::error_code ec;
  acceptor->open(Protocol(), ec);
  if (!ec) acceptor->bind(Protocol::endpoint(temporary), ec);
  if (ec) {
    return Refuse(FromSystem(ec), why, "the socket " + path + " cannot be bound: " + ec.message());
  }
  HRESULT hr = S_OK;
  if (::chmod(temporary.c_str(), 0660) != 0) {
    hr = Refuse(ResultFromErrno(errno), why, "the socket " + path + " cannot be given mode 0660");
  }
  if (hr.succeeded()) {
    acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      hr = Refuse(FromSystem(ec), why, "the socket " + path + " cannot listen: " + ec.message());
    }
  }
  // rename replaces the name in one step, so the socket appears at path with mode 0660 already
  // set.
  if (hr.succeeded() && temporary != path && ::rename(temporary.c_str(), path.c_str()) != 0) {
    hr = Refuse(ResultFromErrno(errno), why, "the socket " + path + " cannot be named");
  }
  // When no temporary name was used, the file unlinked here is path itself.
  if (hr.failed()) {
    acceptor->close(ec);
    ::unlink(temporary.c_str());
  }
  return hr;
}

HRESULT BindTcp(const ListenAddress& address, net::ip::tcp::acceptor* acceptor,
                std::string* why) {
  boost::system::error_code ec;
  // make_address takes only numeric address text; a host name sets ec. Each later step runs only
  // while ec is clear, so the first failure ends the chain.
  const net::ip::tcp::endpoint endpoint(net::ip::make_address(address.host, ec), address.port);
  if (!ec) acceptor->open(endpoint.protocol(), ec);
  // reuse_address lets a restarted server bind a port that still has connections in TIME_WAIT.
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor->close();
    const std::string where = address.host + ":" + std::to_string(address.port);
    return Refuse(FromSystem(ec), why, "cannot listen on " + where + ": " + ec.message());
  }
  return S_OK;
}

// Accepts connections on `acceptor` until it is closed.
template <class Acceptor>
void Accept(ServerContext& context, Acceptor& acceptor, net::steady_timer& retry, bool tcp) {
  // The handler captures references, so the context, acceptor and timer must outlive every pending
  // accept. Stop closes the acceptors on the I/O thread, and the loop ends with operation_aborted.
  acceptor.async_accept([&context, &acceptor, &retry, tcp](
                            boost::system::error_code ec,
                            typename Acceptor::protocol_type::socket socket) {
    if (ec == net::error::operation_aborted || context.stopping || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: try again a little later instead of
      // spinning.
      Log(2, "RemoteServer : Accepting a connection failed: %s\n", ec.message());
      // The wait is 100 ms, and a successful wait re-arms the accept.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([&context, &acceptor, &retry, tcp](boost::system::error_code wait) {
        if (!wait) Accept(context, acceptor, retry, tcp);
      });
      return;
    }
    // A connection over the limit is still accepted so it can be answered 503. With maxConnections
    // 64 and 64 open, the 65th gets overLimit.
    const bool overLimit = context.openConnections.load() >= context.options.maxConnections;
    StartHttpConnection(context, Socket(std::move(socket)), tcp, overLimit);
    // The loop re-arms after the socket is handed off, so one accept is always pending.
    Accept(context, acceptor, retry, tcp);
  });
}

}  // namespace

HRESULT RemoteServer::Open(RemoteServerOptions options, std::unique_ptr<RemoteServer>* out,
                           std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  options = WithDefaults(std::move(options));

  std::optional<ListenAddress> tcp;
  if (!options.listen.empty()) {
    ListenAddress address;
    RETURN_IF_FAILED(ParseListenAddress(options.listen, &address, why));
    // A non-loopback TCP address needs a token to open at all.
    if (!IsLoopbackAddress(address.host) && options.token.empty()) {
      return Refuse(E_ACCESSDENIED, why,
                    "RpcListen " + options.listen +
                        " is not a loopback address and RpcToken is not set");
    }
    tcp = address;
  }

  ApiServiceOptions api;
  api.create = options.create;
  api.historyTable = options.historyTable;
  api.historyRows = options.historyRows;
  api.eventsDropped = TotalEventsDropped;
  api.webRoot = options.webRoot;
  api.dygraphsRoot = options.dygraphsRoot;
  // The context comes first because the acceptors and timer are built on its io_context.
  auto context = std::make_unique<ServerContext>(options, std::move(api));
  auto listeners = std::make_unique<Listeners>(*context->io);

  HRESULT result = S_OK;
  std::string socketWhy;
  HRESULT hr = PrepareSocketPath(options.socketPath, &socketWhy);
  if (hr.succeeded()) hr = BindUnixSocket(options.socketPath, &listeners->unix, &socketWhy);
  // EADDRINUSE means another server owns the socket, which ends Open. Any other socket failure
  // only downgrades the result to S_FALSE.
  if (hr == ResultFromErrno(EADDRINUSE)) return Refuse(hr, why, socketWhy);
  if (hr.failed()) {
    // No socket (no permission for its folder, say): the server runs on
    // without it.
    *why = socketWhy;
    result = S_FALSE;
  } else {
    struct stat st{};
    // The inode and device let Stop tell this server's socket file from one put there later.
    if (::stat(options.socketPath.c_str(), &st) == 0) {
      listeners->socketInode = st.st_ino;
      listeners->socketDevice = st.st_dev;
    }
    context->socketPath = options.socketPath;
  }

  if (tcp) {
    std::string tcpWhy;
    // A TCP failure closes and unlinks the Unix socket, so a failed Open leaves nothing bound.
    if (const HRESULT bound = BindTcp(*tcp, &listeners->tcp, &tcpWhy); bound.failed()) {
      boost::system::error_code ec;
      listeners->unix.close(ec);
      if (!context->socketPath.empty()) ::unlink(context->socketPath.c_str());
      return Refuse(bound, why, tcpWhy);
    }
    // local_endpoint gives the port the system chose when the address asked for port 0.
    context->tcpPort = listeners->tcp.local_endpoint().port();
  }

  // new is used because the constructor is private.
  out->reset(new RemoteServer(std::move(context), std::move(listeners)));
  return result;
}

RemoteServer::RemoteServer(std::unique_ptr<ServerContext> context,
                           std::unique_ptr<Listeners> listeners)
    : context_(std::move(context)), listeners_(std::move(listeners)) {}

RemoteServer::~RemoteServer() { Stop(); }

void RemoteServer::Start() {
  // A second Start, or a Start after Stop, does nothing.
  if (started_ || stopped_) return;
  started_ = true;
  if (listeners_->unix.is_open()) {
    Accept(*context_, listeners_->unix, listeners_->retry, false);
    Log(1, "RemoteServer : Listening on %s\n", context_->socketPath);
  }
  if (listeners_->tcp.is_open()) {
    Accept(*context_, listeners_->tcp, listeners_->retry, true);
    Log(1, "RemoteServer : Listening on TCP %s port %u\n", context_->options.listen,
        context_->tcpPort);
    if (context_->options.token.empty()) {
      Log(2, "RemoteServer : RpcToken is not set: every user of this machine may use the TCP "
             "listener.\n");
    }
  }
  // The raw pointer stays valid because Stop joins this thread before it resets io.
  ioThread_ = std::thread([io = context_->io.get()] {
    // Woken by every event a sampling thread queues: it must not preempt it.
    (void)MakeCurrentThreadBatch();
    io->run();
  });
}

void RemoteServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  ServerContext& c = *context_;
  if (started_) {
    // On the I/O thread: no new connections, and every open one closed.
    std::promise<void> closed;
    // live and stopping belong to the I/O thread, so the closing runs there. closed is captured by
    // reference, which holds only because this thread waits on it. Called from the I/O thread, the
    // wait would never end.
    net::post(*c.io, [this, &c, &closed] {
      c.stopping = true;
      boost::system::error_code ignored;
      listeners_->unix.close(ignored);
      listeners_->tcp.close(ignored);
      listeners_->retry.cancel();
      for (const std::weak_ptr<Connection>& w : c.live) {
        if (std::shared_ptr<Connection> connection = w.lock()) connection->Shutdown();
      }
      c.live.clear();
      closed.set_value();
    });
    closed.get_future().wait();
    // Calls in progress end; their answers find their connections closed.
    c.workers.Drain();
    // With the guard reset and stop called, run returns and the join ends.
    listeners_->work.reset();
    c.io->stop();
    ioThread_.join();
  }
  // From here on, posts from workers or sampling threads are dropped instead of reaching an
  // io_context that is being destroyed.
  c.gate->Close();
  // Copied because listeners_ is destroyed next.
  const ino_t inode = listeners_->socketInode;
  const dev_t device = listeners_->socketDevice;
  // The acceptors and timer belong to the io_context, so they must go before it.
  listeners_.reset();
  // The connections still held by queued handlers end with the io_context;
  // their clients' objects go to the workers, which release them now.
  c.io.reset();
  c.workers.Stop();
  // The socket file, unless another server has put its own in its place.
  struct stat st{};
  // lstat compares the file itself, not what it points to. A socket file with a different inode or
  // device belongs to someone else and stays.
  if (!c.socketPath.empty() && ::lstat(c.socketPath.c_str(), &st) == 0 && st.st_ino == inode &&
      st.st_dev == device) {
    ::unlink(c.socketPath.c_str());
  }
  if (started_) Log(1, "RemoteServer : Stopped.\n");
}

const std::string& RemoteServer::socketPath() const { return context_->socketPath; }
uint16_t RemoteServer::tcpPort() const { return context_->tcpPort; }
// An atomic load, readable from any thread.
uint64_t RemoteServer::connections() const { return context_->openConnections.load(); }

}  // namespace tavrix::remote
