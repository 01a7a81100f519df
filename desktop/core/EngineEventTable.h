// The engine events the desktop's event hub handles. Each one gets a toolkit
// event type of its own, allocated by the toolkit at start (desktop/shell,
// HubEvents.h); this table is the one place that says which engine numbers
// have a handler and in which slot. Engine numbers themselves are never used
// as toolkit event types, so they cannot collide with the toolkit's own.
#pragma once

namespace Orvane {
namespace Sync {

// Engine numbers 0 to 16 and 18 to 25 have a handler: 25 kinds.
constexpr int HUB_EVENT_KINDS = 25;

// The slot (0 .. HUB_EVENT_KINDS - 1) of an engine event number, or -1 when
// the desktop drops that number (17, 26 to 32, anything out of range).
int hubEventSlot(int engineNumber);

// The engine number of a slot; -1 for a slot out of range.
int hubEventNumber(int slot);

// The engine's name of the event in a slot ("START_RT"); empty out of range.
const char* hubEventName(int slot);

} // namespace Sync
} // namespace Orvane
