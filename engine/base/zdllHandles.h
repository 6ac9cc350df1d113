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
//   auto* cursor = zdLookupHandle<TzdAbstractCursor>(aHandle, u"TzdAbstractCursor");
//   if (cursor == nullptr) return kInvalidHandleCode;   // stale, foreign or wrong class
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
// The lookup answers whether the object is registered; keeping it alive
// while it is used stays the owner's business (the server objects' own
// locks and reference counts), as it was with raw addresses.
#pragma once

#include <cstdint>
#include <string_view>

// 0 is never a handle.
using TzdHandle = uint64_t;
inline constexpr TzdHandle kzdNoHandle = 0;

// Registers a live object under a class name; a new handle. A nil object is
// refused with kzdNoHandle.
TzdHandle zdRegisterHandle(void* aObject, std::u16string_view aClassName);
// The object of a live handle registered under aClassName; nil otherwise.
void* zdLookupHandleRaw(TzdHandle aHandle, std::u16string_view aClassName);
// Removes a live handle; false when it was not live.
bool zdUnregisterHandle(TzdHandle aHandle);
// The number of live handles.
size_t zdLiveHandleCount();

template <class T>
T* zdLookupHandle(TzdHandle aHandle, std::u16string_view aClassName) {
  return static_cast<T*>(zdLookupHandleRaw(aHandle, aClassName));
}
