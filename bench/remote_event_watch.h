// One event-stream client of the listener (GET /api/events over its Unix
// socket) on a thread of its own, timing every OnChangeItem it gets: the
// arrival (the wall clock when the bytes were read) less the item's time
// stamp in the event (its dateTime, whole seconds in UTC, plus its
// microsecond). Server and client share the machine's clock.
//
// Plain POSIX socket calls: Stop() shuts the socket down from another thread
// to end the blocked read.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivdata/typed_text.h"
#include "platform/date.h"
#include "platform/variant.h"

namespace tavrix::bench {

inline int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class EventWatcher {
 public:
  // Connects and asks for every controller's events; the thread reads until
  // Stop. Latencies count only while recording.
  explicit EventWatcher(const std::string& socketPath) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n\r\n";
    connected_ = fd_ >= 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(request.size());
    if (connected_) thread_ = std::thread([this] { Read(); });
  }
  ~EventWatcher() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  EventWatcher(const EventWatcher&) = delete;
  EventWatcher& operator=(const EventWatcher&) = delete;

  void Record(bool on) { recording_ = on; }
  // Ends the stream and the thread; the figures below are final after it.
  void Stop() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }

  bool connected() const { return connected_; }
  // The stream answered 200 and sent its first line.
  bool subscribed() const { return subscribed_; }
  // Read only after Stop.
  const std::vector<int64_t>& latenciesMicros() const { return latencies_; }
  // OnChangeItem events while recording, whether or not their time stamp read.
  uint64_t events() const { return events_; }
  uint64_t unreadable() const { return unreadable_; }
  // What the server's queue dropped for this client (from "dropped" events).
  uint64_t dropped() const { return dropped_; }

 private:
  // The reading thread's.
  void Read() {
    std::string raw;
    bool inBody = false;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      const int64_t arrival = WallMicros();
      raw.append(chunk, static_cast<size_t>(n));
      size_t at = 0;
      if (!inBody) {
        const size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        if (raw.rfind("HTTP/1.1 200", 0) != 0) return;
        inBody = true;
        subscribed_ = true;
        at = end + 4;
      }
      for (;;) {
        const size_t end = raw.find("\n\n", at);
        if (end == std::string::npos) break;
        Frame(std::string_view(raw).substr(at, end - at), arrival);
        at = end + 2;
      }
      raw.erase(0, at);
    }
  }

  void Frame(std::string_view frame, int64_t arrival) {
    constexpr std::string_view kChange = "event: OnChangeItem\n";
    constexpr std::string_view kDropped = "event: dropped\n";
    if (frame.substr(0, kDropped.size()) == kDropped) {
      const size_t count = frame.find("\"count\":");
      if (count != std::string_view::npos) {
        dropped_ += std::strtoull(frame.data() + count + 8, nullptr, 10);
      }
      return;
    }
    if (!recording_ || frame.substr(0, kChange.size()) != kChange) return;
    ++events_;
    int64_t stamp = 0;
    if (!StampOf(frame, &stamp)) {
      ++unreadable_;
      return;
    }
    latencies_.push_back(arrival - stamp);
  }

  // The item's time stamp in the frame, in microseconds since 1970 (UTC).
  bool StampOf(std::string_view frame, int64_t* out) {
    const size_t date = frame.find("\"dateTime\":");
    if (date == std::string_view::npos) return false;
    const size_t text = frame.find("\"text\":\"", date);
    if (text == std::string_view::npos) return false;
    const size_t from = text + 8;
    const size_t to = frame.find('"', from);
    const size_t micro = frame.find("\"microsecond\":");
    if (to == std::string_view::npos || micro == std::string_view::npos) return false;
    const std::string_view dateText = frame.substr(from, to - from);
    // A controller's time stamp keeps its whole second for many events.
    if (dateText != lastDateText_) {
      Variant value;
      int64_t micros = 0;
      std::string typed = "7,";
      typed.append(dateText);
      if (FAILED(ParseTypedText(typed, &value)) || value.vt() != VT_DATE ||
          FAILED(DateToUnixMicros(value.date(), &micros))) {
        return false;
      }
      lastDateText_.assign(dateText);
      lastDateMicros_ = micros;
    }
    *out = lastDateMicros_ + std::strtoll(frame.data() + micro + 14, nullptr, 10);
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::thread thread_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> subscribed_{false};
  // The reading thread's until Stop joins it.
  std::vector<int64_t> latencies_;
  uint64_t events_ = 0;
  uint64_t unreadable_ = 0;
  uint64_t dropped_ = 0;
  std::string lastDateText_;
  int64_t lastDateMicros_ = 0;
};

}  // namespace tavrix::bench
