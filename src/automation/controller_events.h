// The events controllers raise to their clients (_ITavrixControllerEvents):
// OnChangeState, OnChangeItem and OnMessage, fired on the controller's
// connection point, and the sink's handling of a Zelt controller message.
//
// Firing: the number of sinks is taken first; for each position from 0
// upward, under the connection point's lock, firing stops when the number
// changed, else a reference to the sink at the position is taken and the
// lock left; the firing is logged (level 0) and the sink invoked with one
// argument. The result is the last invocation's; a failing sink does not
// stop the others.
//
// Events fire on the thread that raised them: the sampling thread for state
// and item changes (holding the controller's cycle, sampling and items
// locks and the item's own locks), the Zelt engine's thread for messages
// (holding the controller's items lock). A sink therefore must return
// quickly and never take a lock of the controller, its items or the engine
// manager, nor call them through automation from inside the event: it would
// deadlock against the thread that fires. A sink with more to do hands the
// event to a thread of its own (the network bridge queues events per client).
#pragma once

#include <cstdint>

#include "controller/controller.h"
#include "platform/result.h"
#include "zelt/interfaces.h"

namespace tavrix {

// "CTavrixCP::Fire_OnChangeState[%d] : %d."
HRESULT Fire_OnChangeState(CTavrixController& controller, int32_t state);
// "ICTavrixCP::Fire_OnChangeItem[%ls] : %d."; the sinks get a TavrixItem.
HRESULT Fire_OnChangeItem(CTavrixController& controller, CTavrixItem& item);
// "CTavrixCP::Fire_OnMessage : %d."
HRESULT Fire_OnMessage(CTavrixController& controller, IDispatch* message);

// A message of the Zelt controller after its trigger pass: copied into a
// TavrixMessage, fired as OnMessage, and (when firing succeeded) handed to
// the external trigger plug-in. The firing's result.
HRESULT DeliverZeltMessage(CTavrixController& controller, IZeltMessage& message);

}  // namespace tavrix
