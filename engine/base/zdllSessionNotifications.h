// Session notifications: objects register with a session and are told once
// when the session goes away. Registration hands back a self-checking handle
// so that unregistering with a stale, forged or foreign handle is harmless:
// a handle is checked against the live items of the object before anything
// is touched.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllSync.h"

class IzdSessionNotifier : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x5C0D3A41, 0x7E2B, 0x4F6A, {0x9B, 0x13, 0x2A, 0x8E, 0x61, 0xC4, 0x05, 0xD7}};
  // The session ends.
  virtual void SessionDisconnected() = 0;

 protected:
  ~IzdSessionNotifier() = default;
};

// 16 bytes: the owner (the notifications object's identity), the item's
// identity, the item's tick count, and the check word owner xor item xor
// tick count. The null handle is 16 zero bytes.
struct TzdNotifierHandle {
  uint32_t Owner = 0;
  uint32_t Item = 0;
  uint32_t TickCount = 0;
  uint32_t Check = 0;

  bool IsNull() const { return Owner == 0 && Item == 0 && TickCount == 0 && Check == 0; }
};
static_assert(sizeof(TzdNotifierHandle) == 16);

class IzdSessionNotifications : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x8A61F0C2, 0x3D95, 0x4B7E, {0xA4, 0x52, 0x6F, 0x19, 0xE8, 0x0B, 0x7C, 0x33}};
  // A nil notifier gives the null handle and registers nothing.
  virtual void RegisterNotifier(IzdSessionNotifier* aNotifier, TzdNotifierHandle& aHandle) = 0;
  // Releases the item of a handle of this object that is still live; any
  // other handle is ignored. Never fails.
  virtual void UnregisterNotifier(const TzdNotifierHandle& aHandle) = 0;

 protected:
  ~IzdSessionNotifications() = default;
};

// Part of a session: its references count on the session (the host), and the
// session frees it with Free.
class TzdSessionNotifications : public TzdAggregatableObject {
 public:
  explicit TzdSessionNotifications(IzdInterface* aHost);
  ~TzdSessionNotifications() override;
  ZD_CLASS_NAME(TzdSessionNotifications)

  // Tells every notifier first.
  void BeforeDestruction() override;

  void RegisterNotifier(IzdSessionNotifier* aNotifier, TzdNotifierHandle& aHandle);
  void UnregisterNotifier(const TzdNotifierHandle& aHandle);
  // Tells each registered notifier once (a failing notifier does not stop
  // the others) and releases it; the list ends empty. The notifiers are
  // called without the lock held.
  void Disconnected();
  // Does nothing for nil.
  static void Disconnected(TzdSessionNotifications* aNotifications);

  int32_t GetCount();

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;

 private:
  struct TItem {
    uint32_t sniTickCount = 0;  // 0 once the item is being released
    uint32_t sniID = 0;
    TzdSessionNotifications* sniParent = nullptr;
    TItem* sniNext = nullptr;
    TItem* sniPrev = nullptr;
    TzdInterfaceRef<IzdSessionNotifier> sniNotifier;
  };

  class TNotifications : public TzdDelegatedInterface<IzdSessionNotifications> {
   public:
    explicit TNotifications(TzdSessionNotifications* aOwner)
        : TzdDelegatedInterface<IzdSessionNotifications>(aOwner), nOwner(aOwner) {}
    void RegisterNotifier(IzdSessionNotifier* aNotifier, TzdNotifierHandle& aHandle) override {
      nOwner->RegisterNotifier(aNotifier, aHandle);
    }
    void UnregisterNotifier(const TzdNotifierHandle& aHandle) override { nOwner->UnregisterNotifier(aHandle); }

   private:
    TzdSessionNotifications* nOwner = nullptr;
  };

  TzdPadlock* Lock();
  // Takes an item out of the list and the live set (lock held).
  void Unlink(TItem* aItem);
  // Drops the notifier reference (a failure is swallowed) and the item.
  static void ReleaseItem(TItem* aItem);

  TzdPadlock* snPadlock = nullptr;  // made on first use
  TItem* snHead = nullptr;
  TItem* snTail = nullptr;
  std::unordered_map<uint32_t, TItem*> snLive;  // under the padlock
  uint32_t snOwnerID = 0;
  uint32_t snNextItemID = 0;
  TNotifications snInterface{this};
};
