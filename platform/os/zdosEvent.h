// Event objects of the operating-system layer: a manual-reset event stays
// signalled until reset and releases every waiter; an auto-reset event
// releases one waiter and resets itself.
#pragma once

#include <cstdint>

struct TzdosEvent;

// Wait results and the unlimited wait, with the values the engine reports.
inline constexpr uint32_t kzdosInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kzdosWaitObject0 = 0;
inline constexpr uint32_t kzdosWaitTimeout = 0x102;
inline constexpr uint32_t kzdosWaitFailed = 0xFFFFFFFFu;

// A new event, or nil when it cannot be made.
TzdosEvent* zdosCreateEvent(bool aManualReset, bool aInitialState);
// nil is ignored.
void zdosCloseEvent(TzdosEvent* aEvent);
void zdosSetEvent(TzdosEvent* aEvent);
void zdosResetEvent(TzdosEvent* aEvent);
// Waits until the event is signalled (kzdosWaitObject0) or aMilliseconds have
// passed (kzdosWaitTimeout); kzdosInfinite waits without limit, 0 only tests.
// kzdosWaitFailed for a nil event.
uint32_t zdosWaitForEvent(TzdosEvent* aEvent, uint32_t aMilliseconds);
