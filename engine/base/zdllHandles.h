// The table of live objects behind the identifiers the engine hands to
// callers.
//
// The engine never hands out object addresses. An object that callers may
// name later (a session, database, cursor, statement, task ...) is registered
// here under the class through which callers reach it, and callers get the
// handle. Every call that takes an identifier looks it up with the class it
// expects:
//
//   // when the object is made
//   cursor->SetHandle(zdRegisterHandle(cursor, u"TzdAbstractCursor"));
//   // at every entry point that receives an identifier
//   auto cursor = zdLookupHandle<TzdAbstractCursor>(aHandle, u"TzdAbstractCursor");
//   if (!cursor) return kInvalidHandleCode;   // stale, foreign or wrong class
//   cursor->Fetch(...);                       // pinned until `cursor` goes
//   // in the object's destruction, before the memory goes
//   zdUnregisterHandle(GetHandle());
//
// A handle that was never issued, whose object is gone, or that names an
// object of another class gives nil: a caller cannot make the engine touch
// freed memory or an object of the wrong type. A handle is not issued again
// soon after its object went: each slot carries a generation that changes
// with every reuse (2^32 reuses of one slot before a value repeats), and freed
// slots are reused oldest first.
//
// A lookup pins the object for the holder's use: zdUnregisterHandle, which
// the object's destruction calls before its memory goes, first makes the
// handle stale (no new lookup finds it) and then waits until every pin that
// other threads hold on it has been released. Pins of the unregistering
// thread itself are not waited for (a call that looked an object up and
// then frees it). So: hold a pin only for the call that uses the object,
// release it on the thread that took it, and never wait, while holding one,
// for a thread that may be destroying the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

// 0 is never a handle.
using TzdHandle = uint64_t;
inline constexpr TzdHandle kzdNoHandle = 0;

// A pinned object of the handle table; move-only. Empty (nil) when the
// lookup found nothing.
class TzdHandlePin {
 public:
  TzdHandlePin() = default;
  TzdHandlePin(TzdHandlePin&& aOther) noexcept
      : hpObject(std::exchange(aOther.hpObject, nullptr)), hpSlot(std::exchange(aOther.hpSlot, 0)) {}
  TzdHandlePin& operator=(TzdHandlePin&& aOther) noexcept {
    if (this != &aOther) {
      Release();
      hpObject = std::exchange(aOther.hpObject, nullptr);
      hpSlot = std::exchange(aOther.hpSlot, 0);
    }
    return *this;
  }
  TzdHandlePin(const TzdHandlePin&) = delete;
  TzdHandlePin& operator=(const TzdHandlePin&) = delete;
  ~TzdHandlePin() { Release(); }

  void* Get() const { return hpObject; }
  explicit operator bool() const { return hpObject != nullptr; }
  // Ends the pin early; the pin is nil afterwards.
  void Release() noexcept;

 private:
  friend TzdHandlePin zdLookupHandleRaw(TzdHandle aHandle, std::u16string_view aClassName);
  TzdHandlePin(void* aObject, uint32_t aSlot) : hpObject(aObject), hpSlot(aSlot) {}

  void* hpObject = nullptr;
  uint32_t hpSlot = 0;  // the slot's index + 1; 0 for nil
};

// A pinned object of type T.
template <class T>
class TzdPinned {
 public:
  TzdPinned() = default;
  explicit TzdPinned(TzdHandlePin aPin) : pPin(std::move(aPin)) {}

  T* Get() const { return static_cast<T*>(pPin.Get()); }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return static_cast<bool>(pPin); }
  void Release() noexcept { pPin.Release(); }

 private:
  TzdHandlePin pPin;
};

// Registers a live object under a class name; a new handle. A nil object is
// refused with kzdNoHandle.
TzdHandle zdRegisterHandle(void* aObject, std::u16string_view aClassName);
// The same, with the new handle's compact form (zdCompactHandle) in
// aCompact, kzdNoCompactHandle when it has none: one visit of the table
// where registering and then asking would take its lock twice.
TzdHandle zdRegisterHandle(void* aObject, std::u16string_view aClassName, uint32_t& aCompact);
// The object of a live handle registered under aClassName, pinned; nil
// otherwise.
TzdHandlePin zdLookupHandleRaw(TzdHandle aHandle, std::u16string_view aClassName);
// Makes a live handle stale, then waits until the pins of other threads on
// its object are released; false when it was not live.
bool zdUnregisterHandle(TzdHandle aHandle);
// The number of live handles.
size_t zdLiveHandleCount();
// The pins held on a handle's object (0 for a stale handle): for tests.
uint32_t zdHandlePinCount(TzdHandle aHandle);

// The 4-byte form of a handle, for identifiers that travel in 32 bits (a
// result stream carries a cursor's identifier in 4 bytes): the slot index + 1
// in the low kzdCompactSlotBits bits and the low bits of the slot's
// generation above them. A stale compact handle names an object again only
// after its slot was reused 2^(32 - kzdCompactSlotBits) times (slots are
// reused oldest first, behind a reserve of free ones). kzdNoCompactHandle
// when the handle is not live or its slot does not fit.
inline constexpr uint32_t kzdNoCompactHandle = 0;
inline constexpr int kzdCompactSlotBits = 20;
uint32_t zdCompactHandle(TzdHandle aHandle);
// The live handle whose compact form is aCompact, or kzdNoHandle.
TzdHandle zdExpandHandle(uint32_t aCompact);

template <class T>
TzdPinned<T> zdLookupHandle(TzdHandle aHandle, std::u16string_view aClassName) {
  return TzdPinned<T>(zdLookupHandleRaw(aHandle, aClassName));
}
