/*
 * Splits the body into lines byte by byte, keeping the unfinished line and the event being built
 * between calls to Feed, so a piece may be cut anywhere; Line turns each finished line into a
 * field update and, on an empty line, hands out the gathered event.
 */
#include "remote/client/sse_parser.h"

namespace tavrix::remote {

bool SseParser::Feed(std::string_view piece, const Handler& onEvent) {
  for (char c : piece) {
    if (afterCr_) {
      afterCr_ = false;
      if (c == '\n') continue;  // the second half of "\r\n"
    }
    if (c == '\r' || c == '\n') {
      afterCr_ = c == '\r';
      if (!Line(onEvent)) return false;
    } else {
      line_.push_back(c);
    }
  }
  return true;
}

bool SseParser::Line(const Handler& onEvent) {
  std::string line;
  line.swap(line_);
  if (line.empty()) {
    bool go = true;
    // An empty line with no data line only resets the event, so the handler is not called.
    if (hasData_) go = onEvent(event_.empty() ? std::string("message") : event_, data_);
    event_.clear();
    data_.clear();
    hasData_ = false;
    return go;
  }
  if (line.front() == ':') return true;
  // A line without a colon is a field name with an empty value; fields other than event and data
  // are dropped.
  const size_t colon = line.find(':');
  const std::string field = line.substr(0, colon);
  std::string value;
  if (colon != std::string::npos) {
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
  }
  if (field == "event") {
    event_ = std::move(value);
  } else if (field == "data") {
    if (hasData_) data_.push_back('\n');
    data_ += value;
    hasData_ = true;
  }
  return true;
}

}  // namespace tavrix::remote
