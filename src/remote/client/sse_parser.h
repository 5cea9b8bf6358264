// Reads a text/event-stream body in pieces as they arrive off the socket and
// hands out whole events.
//
//   event: OnChangeItem         the event's name ("message" when absent)
//   data: {"controller":...}    data lines; several are joined with "\n"
//   : keep-alive                a comment, skipped
//                               an empty line ends the event
//
// Lines may end in "\n", "\r\n" or "\r", and a piece may end anywhere, even
// between the "\r" and "\n" of one line end. An event without data lines is
// not handed out (as browsers do); "id" and "retry" fields are ignored.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavrix::remote {

class SseParser {
 public:
  // Called per event; returning false stops the stream.
  using Handler = std::function<bool(const std::string& name, const std::string& data)>;

  // Takes the next piece of the body. False when a handler call returned
  // false; the rest of the piece is then not read.
  bool Feed(std::string_view piece, const Handler& onEvent);

 private:
  bool Line(const Handler& onEvent);  // handles line_, then clears it

  std::string line_;         // the line being read, without its end
  bool afterCr_ = false;     // the last byte was a "\r": a "\n" next belongs to it
  std::string event_;        // the name of the event being read
  std::string data_;         // its data lines so far
  bool hasData_ = false;     // it has a data line (which may be empty)
};

}  // namespace tavrix::remote
