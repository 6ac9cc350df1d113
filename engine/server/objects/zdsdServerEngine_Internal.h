// What the sources of the engine interface share: the unit name of their
// assertions, the walks over the object tree's lists (each list guarded by
// its parent's padlock) and the conversion of an exception once the object
// it came from may be gone. Not for code outside zdsdServerEngine.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllList.h"
#include "engine/base/zdllSync.h"
#include "engine/server/objects/zdsdServerEngine_Objects.h"

inline constexpr char16_t kzdServerEngineUnit[] = u"zdsdServerEngine";

// Appends aItem to a parent's list under the list's padlock and notes that
// it is in.
template <auto Next, auto Prev, class T>
void zdJoinList(TzdPadlock* aPadlock, T*& aHead, T*& aTail, T* aItem, bool& aInList) {
  TzdPadlockGuard guard(aPadlock);
  zdListAppend<Next, Prev>(aHead, aTail, aItem);
  aInList = true;
}

// Takes aItem out of the list when it is in (a second call does nothing);
// true when the list is empty afterwards.
template <auto Next, auto Prev, class T>
bool zdLeaveList(TzdPadlock* aPadlock, T*& aHead, T*& aTail, T* aItem, bool& aInList) {
  TzdPadlockGuard guard(aPadlock);
  if (aInList) zdListUnlink<Next, Prev>(aHead, aTail, aItem);
  aInList = false;
  return aHead == nullptr;
}

// The items of a list, in order, read under its padlock.
template <auto Next, class T>
std::vector<T*> zdListSnapshot(TzdPadlock* aPadlock, T* const& aHead) {
  std::vector<T*> items;
  TzdPadlockGuard guard(aPadlock);
  for (T* item = aHead; item != nullptr; item = item->*Next) items.push_back(item);
  return items;
}

// PrepareDestroy of every item, in order, under the list's padlock.
template <auto Next, class T>
void zdPrepareDestroyAll(TzdPadlock* aPadlock, T* const& aHead) {
  TzdPadlockGuard guard(aPadlock);
  for (T* item = aHead; item != nullptr; item = item->*Next) item->PrepareDestroy();
}

// Frees the items from one end (aEnd: the list's head or tail), under the
// list's padlock; each leaves the list as it goes. An item that does not
// leave (another thread is destroying it and waits for this padlock) ends
// the walk.
template <class T>
void zdFreeAllFrom(TzdPadlock* aPadlock, T* const& aEnd) {
  TzdPadlockGuard guard(aPadlock);
  while (T* item = aEnd) {
    item->Free();
    if (aEnd == item) return;
  }
}

// The items as the containers "[0]", "[1]" ... of a container aName.
template <class T>
void zdAddListToExceptionData(IzdExceptionDataContainer& aContainer, std::u16string_view aName,
                              const std::vector<T*>& aItems, bool aFlag) {
  std::shared_ptr<IzdExceptionDataContainer> list = aContainer.AddContainer(aName);
  if (!list) return;
  for (size_t i = 0; i < aItems.size(); ++i)
    list->AddObject(zdFormat(u"[%d]", {static_cast<int64_t>(i)}), aItems[i], aFlag);
}

// The exception as a code through aEngine (the foundation alone without
// one), for a failure after which the object may be gone.
inline uint32_t zdConvertWithEngine(TzdServerObjectEngine* aEngine, const std::exception_ptr& aException) {
  if (aEngine != nullptr) return aEngine->bseConvertException(aException, nullptr);
  return ConvertException(aException, nullptr, nullptr, 0);
}
