/*
 * Keeps the notifiers of a session in a list ordered by registration, with a map from item number
 * to item, both guarded by one padlock. Registering adds an item and hands out a handle, and
 * unregistering takes the item out only if the handle matches a live one. Whoever unlinks an item
 * under the lock owns it from then on and releases it after unlocking, so an item is released once
 * even when threads compete.
 */
#include "engine/base/zdllSessionNotifications.h"

#include <atomic>

#include "platform/os/zdosThread.h"

namespace {

// Identities of notification objects: never 0, never two live objects alike
// before 2^32 objects were made.
std::atomic<uint32_t> gNextOwnerID{0};

uint32_t NewOwnerID() {
  uint32_t id;
  do {
    // The counter wraps: fetch_add returning 0xFFFFFFFF gives id 0, which is skipped, and the next
    // round gives 1.
    id = gNextOwnerID.fetch_add(1) + 1;
  } while (id == 0);
  return id;
}

uint32_t TickNow() {
  // Only the low 32 bits are kept. A tick of 0 marks an item being released, so 0 becomes 1.
  const uint32_t tick = static_cast<uint32_t>(zdosTickCount64());
  return tick != 0 ? tick : 1;
}

// Only unlocks, so it must be given a padlock that is already locked, as Lock() returns it.
class TPadlockGuard {
 public:
  explicit TPadlockGuard(TzdPadlock* aPadlock) : pgPadlock(aPadlock) {}
  ~TPadlockGuard() { pgPadlock->Unlock(); }
  TPadlockGuard(const TPadlockGuard&) = delete;
  TPadlockGuard& operator=(const TPadlockGuard&) = delete;

 private:
  TzdPadlock* pgPadlock;
};

}  // namespace

TzdSessionNotifications::TzdSessionNotifications(IzdInterface* aHost)
    : TzdAggregatableObject(aHost, true), snOwnerID(NewOwnerID()) {}

TzdSessionNotifications::~TzdSessionNotifications() {
  // Also tells notifiers registered since BeforeDestruction. It locks, which makes the padlock if
  // there is none, so the padlock is freed after it.
  Disconnected();
  zdFreeAndNil(snPadlock);
}

void TzdSessionNotifications::BeforeDestruction() {
  Disconnected();
  TzdAggregatableObject::BeforeDestruction();
}

IzdInterface* TzdSessionNotifications::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdSessionNotifications::IID) return zdOfferInterface<IzdSessionNotifications>(&snInterface, aObject);
  return TzdAggregatableObject::FindInterface(aIID, aObject);
}

TzdPadlock* TzdSessionNotifications::Lock() { return TzdPadlock::CreateAndLock(snPadlock); }

void TzdSessionNotifications::RegisterNotifier(IzdSessionNotifier* aNotifier, TzdNotifierHandle& aHandle) {
  aHandle = TzdNotifierHandle();
  if (aNotifier == nullptr) return;
  auto* item = new TItem();
  item->sniTickCount = TickNow();
  item->sniParent = this;
  item->sniNotifier = TzdInterfaceRef<IzdSessionNotifier>(aNotifier);
  {
    TPadlockGuard guard(Lock());
    do {
      // After the number wraps, 0 (refused by UnregisterNotifier) and numbers of live items are
      // passed over.
      item->sniID = ++snNextItemID;
    } while (item->sniID == 0 || snLive.count(item->sniID) != 0);
    snLive.emplace(item->sniID, item);
    item->sniPrev = snTail;
    if (snTail != nullptr) {
      snTail->sniNext = item;
    } else {
      snHead = item;
    }
    snTail = item;
    // Under the lock: once it is released another thread may disconnect
    // and release the item.
    aHandle.Owner = snOwnerID;
    aHandle.Item = item->sniID;
    aHandle.TickCount = item->sniTickCount;
    aHandle.Check = aHandle.Owner ^ aHandle.Item ^ aHandle.TickCount;
  }
}

void TzdSessionNotifications::UnregisterNotifier(const TzdNotifierHandle& aHandle) {
  if (aHandle.Owner != snOwnerID || aHandle.Item == 0) return;
  if ((aHandle.Owner ^ aHandle.Item ^ aHandle.TickCount) != aHandle.Check) return;
  TItem* item = nullptr;
  {
    TPadlockGuard guard(Lock());
    auto it = snLive.find(aHandle.Item);
    // The tick is compared too, since a wrapped counter can give an old handle's number to a newer
    // item.
    if (it == snLive.end() || it->second->sniTickCount != aHandle.TickCount) return;
    item = it->second;
    item->sniTickCount = 0;
    Unlink(item);
  }
  ReleaseItem(item);
}

void TzdSessionNotifications::Unlink(TItem* aItem) {
  snLive.erase(aItem->sniID);
  if (aItem->sniPrev != nullptr) {
    aItem->sniPrev->sniNext = aItem->sniNext;
  } else {
    snHead = aItem->sniNext;
  }
  if (aItem->sniNext != nullptr) {
    aItem->sniNext->sniPrev = aItem->sniPrev;
  } else {
    snTail = aItem->sniPrev;
  }
  aItem->sniNext = nullptr;
  aItem->sniPrev = nullptr;
}

void TzdSessionNotifications::ReleaseItem(TItem* aItem) {
  try {
    aItem->sniNotifier.Reset();
  } catch (...) {
    // The notifier's own release failed; the item goes all the same.
  }
  delete aItem;
}

// Unlinks one item per round and reads the head afresh, so notifiers may register or unregister
// from within the call. One that is registered meanwhile is told as well before the loop ends.
void TzdSessionNotifications::Disconnected() {
  for (;;) {
    TItem* item = nullptr;
    {
      TPadlockGuard guard(Lock());
      item = snHead;
      if (item == nullptr) return;
      item->sniTickCount = 0;
      Unlink(item);
    }
    try {
      item->sniNotifier->SessionDisconnected();
    } catch (...) {
      // One failing notifier does not keep the others from being told.
    }
    ReleaseItem(item);
  }
}

void TzdSessionNotifications::Disconnected(TzdSessionNotifications* aNotifications) {
  if (aNotifications != nullptr) aNotifications->Disconnected();
}

int32_t TzdSessionNotifications::GetCount() {
  TPadlockGuard guard(Lock());
  return static_cast<int32_t>(snLive.size());
}
