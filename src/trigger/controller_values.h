// The values a trigger tree reads from a controller by name
// ("$Controller.<name>$": the controller property names of
// controller/controller_properties.h) and the fields of a controller message
// ("$Message.<name>$"), numbered in the order below.
#pragma once

#include <cstdint>
#include <string_view>

#include "controller/controller_properties.h"
#include "platform/result.h"
#include "platform/variant.h"
#include "usertable/db_column_info.h"

namespace tavrix {

class CTavrixController;
class IZeltMessage;

// The controller property names and their reader (controller_properties.h),
// for the columns of user-defined tables.
ColumnReaders ControllerColumnReaders();

// Message fields: DATETIME 0, DESCRIPTION 1, DESTINATION 2, NUMBER 3,
// SOURCE 4, VALUE 5.
int32_t MessageFieldNumber(std::string_view name);
HRESULT ReadMessageField(IZeltMessage& message, int32_t number, Variant* out);

}  // namespace tavrix
