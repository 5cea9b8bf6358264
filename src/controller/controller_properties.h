// The controller property names through which configurations and engine
// commands name a property of a controller as text (user-defined table
// columns, GetItemValues), and reading a property by its number as the
// controller's automation property of that name gives it.
//
// Numbers, in this order: "Index" 0, "Name" 1, "Description" 2, "State" 3,
// "Count" 4, "ScanTimes0".."ScanTimes2" 5..7, "Tag" 8,
// "SettingData0".."SettingData20" 9..29, "TriggerInitState" 30,
// "TriggerErrorActions" 31, "ExternalFunctionsStatus" 32.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.h"
#include "platform/variant.h"

namespace tavrix {

class CTavrixController;

inline constexpr int32_t kControllerPropertyCount = 33;

// The number of a property name (without regard to case; the numbered names
// take a plain decimal number: "ScanTimes3" and "SettingData05" are no
// names), or -1.
int32_t ControllerPropertyNumber(std::string_view name);

// Reads property `number` of `c`: Count the number of items, the scan times
// and setting data as ControllerScanTime and ControllerSettingData
// (controller_automation.h), TriggerInitState the trigger tree's
// initialisation result (0 none yet, 1 done, 2 failed), TriggerErrorActions
// a 1-D VT_ARRAY|VT_VARIANT of the full names of the nodes that failed in
// the last pass, ExternalFunctionsStatus empty (no external-function library
// reports a status to the controller). E_INVALIDARG for a number out of
// range, the property's failure otherwise (Description: E_ACCESSDENIED
// without a connection when the Zelt controller describes itself). Takes
// none of the controller's outer locks, so any thread may read any
// controller, a trigger pass of another controller included.
HRESULT ReadControllerProperty(CTavrixController& c, int32_t number, Variant* out);

}  // namespace tavrix
