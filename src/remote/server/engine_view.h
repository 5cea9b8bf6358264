// What the HTTP API and the metrics read of the engine, taken through the
// same automation objects every client uses (ITavrixEngine, ITavrixController,
// ITavrixItem). Each request makes its own engine object and lets it go at
// the end: a local server counts engine objects, so none is kept for the life
// of the listener.
//
// Worker threads only: these calls may wait for a controller's cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "automation/tavrix_lib.h"
#include "platform/ref.h"
#include "platform/result.h"

namespace tavrix::remote {

// Makes an object of a creatable class by name ("TavrixEngine"):
// CreateAutomationObject in the server, an engine of their own in tests.
using ClassFactory = std::function<HRESULT(std::string_view className, Ref<IDispatch>* out)>;

// A new engine object. The factory's failure, or E_NOINTERFACE.
HRESULT OpenEngine(const ClassFactory& create, Ref<ITavrixEngine>* out);

// Every controller in index order.
HRESULT ListControllers(ITavrixEngine& engine, std::vector<Ref<ITavrixController>>* out);
// The controller named `name` (without regard to case). TVX_E_FILE_NOT_FOUND
// when there is none (an empty name included: the engine would give its
// default controller).
HRESULT FindController(ITavrixEngine& engine, std::string_view name,
                       Ref<ITavrixController>* out);

struct ControllerInfo {
  std::string name;
  std::string description;
  int32_t index = 0;
  int32_t state = 0;
  int32_t itemCount = 0;
  int32_t cycleLastMs = 0;
  int32_t cycleMinMs = 0;
  int32_t cycleMaxMs = 0;
  int32_t failedCycles = 0;
};

// The controller's figures; the first failing member's result.
HRESULT ReadControllerInfo(ITavrixController& controller, ControllerInfo* out);
// The type library's name of a controller state ("tvCtrlThreadActive"), or
// "" for a number it does not name.
std::string ControllerStateName(int32_t state);
// {"name","description","index","state","stateName","itemCount",
//  "cycleMs":{"last","min","max"},"failedCycles"}
nlohmann::json ControllerJson(const ControllerInfo& info);

// Every item of the controller, in index order.
HRESULT ListItems(ITavrixController& controller, std::vector<Ref<ITavrixItem>>* out);
// The item named `name` (a "*name" is a temporary item). TVX_E_FILE_NOT_FOUND
// when there is none.
HRESULT FindItem(ITavrixController& controller, std::string_view name, Ref<ITavrixItem>* out);
// {"name","value","dateTime","microsecond","state","attribute","description"}.
// A value that cannot be read or has no JSON form is null, with
// "valueError" holding the error. The failure of the name only.
HRESULT ItemJson(ITavrixItem& item, nlohmann::json* out);

}  // namespace tavrix::remote
