// What the sources of the block cache share and nobody outside the storage
// engine uses: the unit's name in assertions, a scope that holds the buffer
// manager's padlock, and the two operations of the intrusive doubly linked
// lists that entries, copies, snapshot links, levels and files are kept in.
#pragma once

#include "engine/base/zdllList.h"
#include "engine/storage/pager/zdsrBufferManager_File.h"

// The unit the cache's assertions name.
inline constexpr char16_t kzdsrBufferManagerUnit[] = u"zdsrBufferManager";

// Holds the buffer manager's padlock for the life of a scope; nothing when
// there is no buffer manager (a file that is not registered yet).
class TzdBufferManagerGuard {
 public:
  explicit TzdBufferManagerGuard(TzdFileBufferManager* aBM) : bmgBM(aBM) {
    if (bmgBM != nullptr) bmgBM->Lock();
  }
  ~TzdBufferManagerGuard() {
    if (bmgBM != nullptr) bmgBM->Unlock();
  }
  TzdBufferManagerGuard(const TzdBufferManagerGuard&) = delete;
  TzdBufferManagerGuard& operator=(const TzdBufferManagerGuard&) = delete;

 private:
  TzdFileBufferManager* bmgBM;
};

// The intrusive list operations of the foundation (zdllList.h), under the
// names the cache's sources use.
template <auto Next, auto Prev, class T>
void zdsrListAppend(T*& aHead, T*& aTail, T* aItem) {
  zdListAppend<Next, Prev>(aHead, aTail, aItem);
}

template <auto Next, auto Prev, class T>
void zdsrListUnlink(T*& aHead, T*& aTail, T* aItem) {
  zdListUnlink<Next, Prev>(aHead, aTail, aItem);
}

// Gives a held block back: the holder's pointer and method are cleared
// before the method runs, so that nothing is released twice.
template <class P>
void zdsrReleaseHeld(P*& aBlock, TzdReleaseMethod& aRelease) {
  if (aBlock == nullptr) return;
  void* block = aBlock;
  TzdReleaseMethod release = aRelease;
  aBlock = nullptr;
  aRelease = TzdReleaseMethod();
  release(block);
}
