/*
 * Keeps a host's last error as three variants: Clear resets them to Empty, and ToArray packs them
 * in code, line, description order.
 */
#include "script/script_error.h"

#include "platform/safearray.h"

namespace tavrix {

void ScriptErrorRecord::Clear() {
  code = Variant();
  line = Variant();
  description = Variant();
}

void ScriptErrorRecord::Set(int32_t errorCode, int32_t errorLine,
                            const std::string& errorDescription) {
  code = Variant::I4(errorCode);
  line = Variant::I4(errorLine);
  description = Variant(errorDescription);
}

HRESULT ScriptErrorRecord::ToArray(Variant* out) const {
  if (out == nullptr) return E_POINTER;
  *out = VariantArrayOf({code, line, description});
  return S_OK;
}

}  // namespace tavrix
