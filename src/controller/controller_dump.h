// The controller's diagnostic dumps: the member dump file of
// "$TVX_DUMP_MEMBER$" and the memory report of "$TVX_DUMP_MEMORY$". The line
// format and the items' part are item/item_report.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "item/item_report.h"
#include "platform/result.h"

namespace tavrix {

// The controller's own members in dump order, from m_bstrCtrlName to
// m_lDeactivatePriority (the provider, machine and option from one settings
// snapshot, taken under the option lock).
std::vector<DumpMember> ControllerDumpMembers(CTavrixController& controller);

// Writes the controller's member lines and then every item's, in index
// order, to a new file at `path` (mode 0600). A path that is a symbolic link
// is refused and left as it is (E_ACCESSDENIED), as is anything else that is
// no regular file; an existing regular file is removed first. The file is
// created exclusively and without following a link, so a link put in its
// place meanwhile fails the open. S_OK, or the system's failure.
HRESULT WriteMemberDump(CTavrixController& controller, const std::string& path);

// The memory estimate of one temporary item: its value, name and controller
// name on a fixed part.
uint64_t TemporaryItemMemoryEstimate(const CTavrixTemporaryItem& item);

// Sums the estimates of every item and temporary item and logs
// "CTavrixController[%ls] : MemoryUsage : Total %dBytes, MaxUseItem [%ls],
// Size %dBytes" (level 1) with the largest one. S_OK.
HRESULT ReportMemoryUsage(CTavrixController& controller);

}  // namespace tavrix
