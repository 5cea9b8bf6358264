/*
 * Formats a timeout as seconds for messages, treating negative values as zero.
 */
#include "remote/client/reply_timeout.h"

namespace tavrix::remote {

std::string TimeoutText(std::chrono::milliseconds timeout) {
  const long long ms = timeout.count() < 0 ? 0 : timeout.count();
  std::string text = std::to_string(ms / 1000);
  if (int part = static_cast<int>(ms % 1000); part != 0) {
    std::string fraction = std::to_string(1000 + part).substr(1);  // "050" for 50 ms
    while (fraction.back() == '0') fraction.pop_back();
    text.append(".").append(fraction);
  }
  text.append(" s");
  return text;
}

}  // namespace tavrix::remote
