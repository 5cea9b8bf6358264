/*
 * Readies a Unix socket path for binding: checks its length, creates its folder, then inspects
 * whatever already sits at the path. An absent entry is fine and a non-socket is refused. A socket
 * is probed with a connect, and only one that refuses connections is unlinked as stale. Each
 * refusal goes through Refuse, which fills *why and returns the given code.
 */
#include "remote/server/unix_socket_path.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tavrix::remote {
namespace {

HRESULT Refuse(HRESULT hr, std::string* why, std::string text) {
  *why = std::move(text);
  return hr;
}

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Whether a server accepts connections on the socket file `path`: 0 when one
// does, else the errno of the attempt (ECONNREFUSED: nobody listens).
int ConnectError(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the terminator too; it fits sun_path because PrepareSocketPath rejects paths longer
  // than kMaxSocketPathBytes before calling this.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

HRESULT PrepareSocketPath(const std::string& path, std::string* why) {
  if (path.empty()) return Refuse(E_INVALIDARG, why, "the socket path is empty");
  if (path.size() > kMaxSocketPathBytes) {
    return Refuse(E_INVALIDARG, why,
                  "the socket path " + path + " is longer than " +
                      std::to_string(kMaxSocketPathBytes) + " bytes");
  }
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return Refuse(ResultFromErrno(ec.value()), why,
                    "the socket's folder " + folder.string() + " cannot be made: " + ec.message());
    }
  }
  struct stat st{};
  // lstat does not follow links, so a symbolic link at the path is refused as a non-socket rather
  // than judged by its target.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return S_OK;
    // errno is saved before building the message, which may change it.
    const int err = errno;
    return Refuse(ResultFromErrno(err), why, path + " cannot be examined: " + ErrnoText(err));
  }
  if (!S_ISSOCK(st.st_mode)) {
    return Refuse(E_ACCESSDENIED, why, path + " exists and is not a socket");
  }
  const int err = ConnectError(path);
  if (err == 0) {
    return Refuse(ResultFromErrno(EADDRINUSE), why,
                  "another server accepts connections on " + path);
  }
  if (err != ECONNREFUSED) {
    return Refuse(ResultFromErrno(err), why, path + " cannot be tested: " + ErrnoText(err));
  }
  // Left behind by a server that ended without removing it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int unlinkErr = errno;
    return Refuse(ResultFromErrno(unlinkErr), why,
                  "the stale socket " + path + " cannot be removed: " + ErrnoText(unlinkErr));
  }
  return S_OK;
}

}  // namespace tavrix::remote
