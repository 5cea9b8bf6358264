/*
 * Maps controller property names to numbers and reads a property by its number.
 * ControllerPropertyNumber first matches the five leading names by their position in a table, then
 * the numbered ScanTimes and SettingData families and the remaining fixed names, all without
 * regard to case. ReadControllerProperty switches on that number. It answers the simple properties
 * directly and passes description, scan time and setting data reads to the automation helpers,
 * returning their failures unchanged.
 */
#include "controller/controller_properties.h"

#include <array>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "controller/controller_automation.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace tavrix {
namespace {

constexpr int32_t kCount = 4;
constexpr int32_t kScanTimes0 = 5;
constexpr int32_t kTag = 8;
constexpr int32_t kSettingData0 = 9;
constexpr int32_t kTriggerInitState = 30;
constexpr int32_t kTriggerErrorActions = 31;
constexpr int32_t kExternalFunctionsStatus = 32;

// A name's position in this table is its property number, so the order must stay Index 0 to Count
// 4, with kCount equal to the last index.
constexpr std::array<std::string_view, 5> kLeadingNames = {"Index", "Name", "Description", "State",
                                                           "Count"};

// "<prefix><n>" with n a plain decimal number below `count`: n, else -1.
int32_t NumberedName(std::string_view name, std::string_view prefix, int32_t count) {
  // Accepts only one or two characters after the prefix, so "ScanTimes" alone and "SettingData123"
  // are rejected. A count of 100 or more could therefore never be reached.
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 2 ||
      !EqualsNoCase(name.substr(0, prefix.size()), prefix)) {
    return -1;
  }
  const std::string_view digits = name.substr(prefix.size());
  // A two-digit suffix with a leading zero is rejected: "SettingData05" gives -1, while
  // "SettingData5" gives 5.
  if (digits.size() == 2 && digits[0] == '0') return -1;
  int32_t n = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return -1;
    n = n * 10 + (ch - '0');
  }
  // The value must also be below count: with count 3, "ScanTimes2" gives 2 and "ScanTimes3" gives
  // -1.
  return n < count ? n : -1;
}

}  // namespace

int32_t ControllerPropertyNumber(std::string_view name) {
  for (size_t i = 0; i < kLeadingNames.size(); ++i) {
    if (EqualsNoCase(name, kLeadingNames[i])) return static_cast<int32_t>(i);
  }
  // The three scan-time names map to 5..7, for example "scantimes1" maps to 6.
  if (const int32_t n = NumberedName(name, "ScanTimes", 3); n >= 0) return kScanTimes0 + n;
  if (EqualsNoCase(name, "Tag")) return kTag;
  if (const int32_t n = NumberedName(name, "SettingData", kControllerSettingDataCount); n >= 0) {
    return kSettingData0 + n;
  }
  if (EqualsNoCase(name, "TriggerInitState")) return kTriggerInitState;
  if (EqualsNoCase(name, "TriggerErrorActions")) return kTriggerErrorActions;
  if (EqualsNoCase(name, "ExternalFunctionsStatus")) return kExternalFunctionsStatus;
  return -1;
}

HRESULT ReadControllerProperty(CTavrixController& c, int32_t number, Variant* out) {
  // Checked before the switch, so an out-of-range number with a null out still gives E_POINTER.
  if (out == nullptr) return E_POINTER;
  switch (number) {
    case 0: *out = Variant::I4(c.index()); return S_OK;
    case 1: *out = Variant::Text(c.name()); return S_OK;
    case 2: {
      std::string text;
      // A failure here, such as the description's E_ACCESSDENIED, is returned and leaves out
      // untouched.
      RETURN_IF_FAILED(ControllerDescription(c, &text));
      *out = Variant::Text(text);
      return S_OK;
    }
    case 3: *out = Variant::I4(c.State()); return S_OK;
    // Without the items lock, which a running cycle holds.
    case kCount: *out = Variant::I4(static_cast<int32_t>(c.itemCountRelaxed())); return S_OK;
    case kScanTimes0:
    case kScanTimes0 + 1:
    case kScanTimes0 + 2: {
      int32_t ms = 0;
      // The scan-time slot is passed as 0..2, taken from the property number.
      RETURN_IF_FAILED(ControllerScanTime(c, number - kScanTimes0, &ms));
      *out = Variant::I4(ms);
      return S_OK;
    }
    case kTag: *out = c.tag(); return S_OK;
    case kTriggerInitState: *out = Variant::I4(c.triggerInitResult()); return S_OK;
    case kTriggerErrorActions: {
      *out = TextArrayOf(c.traceList());
      return S_OK;
    }
    case kExternalFunctionsStatus: *out = Variant(); return S_OK;
    default:
      // SettingData numbers 9..29 reach here as slots 0..20. Any other number, negative ones
      // included, gives E_INVALIDARG.
      if (number >= kSettingData0 && number < kSettingData0 + kControllerSettingDataCount) {
        return ControllerSettingDataByNumber(c, number - kSettingData0, out);
      }
      return E_INVALIDARG;
  }
}

}  // namespace tavrix
