#include "platform/os/zdosEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

struct TzdosEvent {
  // A bare mutex outside the engine's lock order: this layer lies below the
  // engine and cannot use its ranked locks. It is held only inside the
  // event's own calls, which call nothing out.
  std::mutex Lock;
  std::condition_variable Changed;
  bool Signalled = false;
  bool ManualReset = false;
};

TzdosEvent* zdosCreateEvent(bool aManualReset, bool aInitialState) {
  TzdosEvent* event = new (std::nothrow) TzdosEvent;
  if (event == nullptr) return nullptr;
  event->ManualReset = aManualReset;
  event->Signalled = aInitialState;
  return event;
}

void zdosCloseEvent(TzdosEvent* aEvent) { delete aEvent; }

void zdosSetEvent(TzdosEvent* aEvent) {
  if (aEvent == nullptr) return;
  std::lock_guard<std::mutex> guard(aEvent->Lock);
  aEvent->Signalled = true;
  if (aEvent->ManualReset) {
    aEvent->Changed.notify_all();
  } else {
    aEvent->Changed.notify_one();
  }
}

void zdosResetEvent(TzdosEvent* aEvent) {
  if (aEvent == nullptr) return;
  std::lock_guard<std::mutex> guard(aEvent->Lock);
  aEvent->Signalled = false;
}

uint32_t zdosWaitForEvent(TzdosEvent* aEvent, uint32_t aMilliseconds) {
  if (aEvent == nullptr) return kzdosWaitFailed;
  std::unique_lock<std::mutex> guard(aEvent->Lock);
  auto signalled = [aEvent] { return aEvent->Signalled; };
  if (aMilliseconds == kzdosInfinite) {
    aEvent->Changed.wait(guard, signalled);
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
    if (!aEvent->Changed.wait_until(guard, deadline, signalled)) return kzdosWaitTimeout;
  }
  if (!aEvent->ManualReset) aEvent->Signalled = false;
  return kzdosWaitObject0;
}
