// The steps of the engine's clean-up tick over its inactive lists, written
// once for whatever the lists hold (folders and root tables in the engine,
// stand-ins in tests).
//
// What they keep true:
// - The inactive-list padlock is the only lock waited for. The engine's
//   folders padlock and a folder's tables padlock are only tried; a busy
//   one ends the tick, and the next tick tries again. A client that holds
//   the folders padlock while it waits for an inactive-list padlock can
//   therefore never deadlock with the clean-up.
// - Each pass frees at most one entry: the oldest. It goes when the list
//   is over its limit, or when it has been inactive longer than the age
//   limit; an entry taken up again meanwhile only leaves the list.
// - A table is freed only when its idle counter, raised around the close
//   test, is back at 0 afterwards: nobody started to use it meanwhile.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/zdllSync.h"
#include "engine/server/tables/zdsrServerFolder.h"

// What the folder half needs of its entries.
template <class F>
struct TzdCleanupFolderOps {
  bool (*IsInactive)(F* aFolder) = nullptr;
  // Frees the folder (it leaves the list itself).
  void (*Free)(F* aFolder) = nullptr;
};

// What the table half needs of its entries.
template <class T>
struct TzdCleanupTableOps {
  // The tables padlock of the table's folder (which outlives the table).
  TzdPadlock* (*FolderTablesPadlock)(T* aTable) = nullptr;
  std::atomic<int32_t>& (*IdleCounter)(T* aTable) = nullptr;
  // The close test, the idle counter raised by one.
  bool (*CanClose)(T* aTable) = nullptr;
  // Frees the table; raises nothing (a failure counts as freed).
  void (*Free)(T* aTable) = nullptr;
};

namespace zdsrcleanup {

inline bool OlderThan(uint64_t aSince, uint64_t aNow, uint64_t aAge) { return aNow > aSince && aNow - aSince > aAge; }

// Holds a padlock when the try succeeded.
class TTry {
 public:
  explicit TTry(TzdPadlock& aPadlock) : tPadlock(aPadlock), tHeld(aPadlock.TryLock()) {}
  ~TTry() {
    if (tHeld) tPadlock.Unlock();
  }
  TTry(const TTry&) = delete;
  TTry& operator=(const TTry&) = delete;
  explicit operator bool() const { return tHeld; }

 private:
  TzdPadlock& tPadlock;
  bool tHeld;
};

}  // namespace zdsrcleanup

// The folder half: false when the folders padlock was busy (the tick ends
// without visiting the tables).
template <class F>
bool zdsrCleanupFolders(TzdServerInactiveList<F>& aList, TzdPadlock& aFoldersPadlock, int32_t aMaxCount,
                        uint64_t aMaxAge, uint64_t aNow, const TzdCleanupFolderOps<F>& aOps) {
  bool aged = aList.Count() > 0;
  while (aged || aList.Count() > aMaxCount) {
    TzdPadlockGuard listGuard(&aList.Padlock());
    zdsrcleanup::TTry folders(aFoldersPadlock);
    if (!folders) return false;
    if (aged) aged = aList.Count() > 0;
    const bool over = aList.Count() > aMaxCount;
    if (!aged && !over) break;
    F* head = aList.Head();
    if (head == nullptr) break;
    if (over || zdsrcleanup::OlderThan(head->GetInactiveLink().SinceTick, aNow, aMaxAge)) {
      if (aOps.IsInactive(head)) {
        aOps.Free(head);
      } else {
        aList.Remove(head);  // taken up again: it stays open
      }
    }
    F* next = aList.Head();
    aged = next != nullptr && zdsrcleanup::OlderThan(next->GetInactiveLink().SinceTick, aNow, aMaxAge);
  }
  return true;
}

// The table half.
template <class T>
void zdsrCleanupTables(TzdServerInactiveList<T>& aList, TzdPadlock& aFoldersPadlock, int32_t aMaxCount,
                       uint64_t aMaxAge, uint64_t aNow, const TzdCleanupTableOps<T>& aOps) {
  bool aged = aList.Count() > 0;
  for (;;) {
    if (aList.Count() <= aMaxCount && !aged) return;
    TzdPadlockGuard listGuard(&aList.Padlock());
    zdsrcleanup::TTry folders(aFoldersPadlock);
    if (!folders) return;
    if (aged) aged = aList.Count() > 0;
    const bool over = aList.Count() > aMaxCount;
    if (!aged && !over) return;
    T* head = aList.Head();
    if (head == nullptr) return;
    zdsrcleanup::TTry tables(*aOps.FolderTablesPadlock(head));
    if (!tables) return;
    if (over || zdsrcleanup::OlderThan(head->GetInactiveLink().SinceTick, aNow, aMaxAge)) {
      std::atomic<int32_t>& idle = aOps.IdleCounter(head);
      idle.fetch_add(1);
      bool freed = false;
      if (aOps.CanClose(head)) {
        if (idle.fetch_sub(1) == 1) {
          aOps.Free(head);
          freed = true;
        }
      } else {
        idle.fetch_sub(1);
      }
      if (!freed) aList.Remove(head);
    }
    T* next = aList.Head();
    aged = next != nullptr && zdsrcleanup::OlderThan(next->GetInactiveLink().SinceTick, aNow, aMaxAge);
  }
}
