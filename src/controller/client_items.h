// Items that automation clients add to a running controller (AddItem) and
// remove again (RemoveItem).
//
// A client describes the item by a data array of up to 41 variants, one per
// setting (ClientItemRecord gives the element rules). The item is made,
// initialised and activated outside the controller's locks (activation
// creates the variable and may read items of other controllers), on an index
// reserved for it; then its name is checked again and it enters the item
// table under the sampling lock, in one step, so of two clients adding the
// same name exactly one succeeds. Removal takes the item out of the table
// under the sampling lock first, so no cycle reads it afterwards, and only
// then deactivates and terminates it. Whatever still refers to a removed
// item (a link, an alias, a calculation operand, a client) holds a counted
// reference: the item lives on, terminated, until the last one goes.
//
// Neither may be called from a trigger pass of the same controller (a thread
// that holds its items lock): see CTavrixController::EditItemTable.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "config/project_records.h"
#include "platform/result.h"
#include "platform/variant.h"

namespace tavrix {

class CTavrixController;
class LinkWriter;

// The number of elements of an AddItem data array.
inline constexpr int32_t kClientItemElementCount = 41;

// The item record of an AddItem data array, for the controller named
// `ctrlName`, texts converted under `lcid`. `dataArray` (a reference to a
// variant is followed) must be a one-dimensional array of variants of 2 to
// 41 elements; missing elements count as empty. Element kinds:
//   text      0, 2 converted to text; 3 and 8 taken only when they are texts;
//             5, 6, 10, 28, 39, 40 must be texts or empty. Spaces at both
//             ends are removed, but not from 3.
//   boolean   1 converted to a boolean; the others (9, 12-14, 16, 19, 22,
//             24, 26, 29, 31, 33-35) taken only when they are VT_BOOL, true
//             only for VARIANT_TRUE.
//   number    converted to the setting's width; empty gives 0, one that
//             does not convert leaves the item's default.
// Rules: the name (0) is not empty, holds none of "\", "#", "$", ":", "!"
// and does not read as a number; the variable name (2) is not empty when 1
// is true; the class (4) is 0..4, the attribute (7) 0..2, the initial-data
// type (11) 0..28, the request types (30, 32) 0..14. Settings the array does
// not give keep the item's defaults (history and change events on, the
// description from the settings). E_INVALIDARG when a rule fails, an element
// cannot be read as its kind demands, or the array has another shape.
HRESULT ClientItemRecord(const Variant& dataArray, std::string_view ctrlName, uint32_t lcid,
                         ItemRecord* out);

// AddItem: makes an item from `dataArray` (ClientItemRecord) with the
// client-added mark on the smallest free index, initialises it (its
// calculation pairs and, once every other item exists, its links and alias
// target), activates it and enters it in the controller's item table. S_OK;
// E_INVALIDARG for a bad array or a name already used (without regard to
// case); the failure of initialisation or activation otherwise (the item is
// then terminated and dropped). `linkWriter` is the engine's link writer,
// through which the item's links write items of other controllers (see
// CTavrixItem::InitLinks); without one they are written at once.
HRESULT AddClientItem(CTavrixController& c, const Variant& dataArray,
                      std::shared_ptr<LinkWriter> linkWriter = nullptr);

// RemoveItem: `index` (a reference to a variant is followed) is an index
// (VT_I2 or VT_I4) or a name (VT_BSTR: the first item in index order whose
// name matches without regard to case). S_OK once the item is out of the
// table, deactivated and terminated; E_INVALIDARG when there is no such
// item, for another type, and for an item no client added.
HRESULT RemoveClientItem(CTavrixController& c, const Variant& index);

}  // namespace tavrix
