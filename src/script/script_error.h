// The error information a script host keeps of its last run: code, line and
// description, each Empty until a run fails.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"
#include "platform/variant.h"

namespace tavrix {

struct ScriptErrorRecord {
  Variant code;
  Variant line;
  Variant description;

  void Clear();
  void Set(int32_t errorCode, int32_t errorLine, const std::string& errorDescription);
  // The record as a one-dimensional array (lower bound 0) of three variants.
  HRESULT ToArray(Variant* out) const;
};

}  // namespace tavrix
