// The error of a Kiv transport that cannot bind. Internal to src/zelt/kiv.
#pragma once

#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

#include "platform/result.h"

namespace tavrix {

// The system's error as a result (E_FAIL when it has no errno), with *why
// "cannot listen on tcp:[::1]:5000: Address already in use".
inline HRESULT KivBindError(const char* scheme, const std::string& address, uint16_t port,
                            const boost::system::error_code& ec, std::string* why) {
  if (why != nullptr) {
    std::string text = "cannot listen on ";
    text.append(scheme).append(":");
    if (address.find(':') != std::string::npos) {
      text.append("[").append(address).append("]");
    } else {
      text.append(address);
    }
    text.append(":").append(std::to_string(port)).append(": ").append(ec.message());
    *why = std::move(text);
  }
  if (ec.category() == boost::system::system_category() && ec.value() > 0) {
    return ResultFromErrno(ec.value());
  }
  return E_FAIL;
}

}  // namespace tavrix
