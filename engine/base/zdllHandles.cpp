#include "engine/base/zdllHandles.h"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

// A handle is the slot index + 1 in its low 32 bits and the slot's
// generation in its high 32 bits.
struct TSlot {
  void* Object = nullptr;
  std::u16string ClassName;
  uint32_t Generation = 1;
  bool Live = false;
};

class THandleTable {
 public:
  TzdHandle Register(void* aObject, std::u16string_view aClassName) {
    if (aObject == nullptr) return kzdNoHandle;
    std::unique_lock guard(fLock);
    uint32_t index;
    // Reuse the slot freed longest ago, but keep a reserve of free slots so
    // that a handle just released is not handed out again at once.
    if (fFree.size() > kReserve) {
      index = fFree.front();
      fFree.pop_front();
    } else {
      index = static_cast<uint32_t>(fSlots.size());
      fSlots.emplace_back();
    }
    TSlot& slot = fSlots[index];
    slot.Object = aObject;
    slot.ClassName.assign(aClassName);
    slot.Live = true;
    ++fLive;
    return (TzdHandle(slot.Generation) << 32) | (TzdHandle(index) + 1);
  }

  void* Lookup(TzdHandle aHandle, std::u16string_view aClassName) const {
    std::shared_lock guard(fLock);
    const TSlot* slot = Find(aHandle);
    if (slot == nullptr || slot->ClassName != aClassName) return nullptr;
    return slot->Object;
  }

  bool Unregister(TzdHandle aHandle) {
    std::unique_lock guard(fLock);
    TSlot* slot = const_cast<TSlot*>(Find(aHandle));
    if (slot == nullptr) return false;
    slot->Object = nullptr;
    slot->ClassName.clear();
    slot->Live = false;
    // Generation 0 is skipped so that no handle is 0 in its high half and
    // the next holder of the slot never sees an old value.
    if (++slot->Generation == 0) slot->Generation = 1;
    fFree.push_back(static_cast<uint32_t>((aHandle & 0xFFFFFFFFu) - 1));
    --fLive;
    return true;
  }

  size_t LiveCount() const {
    std::shared_lock guard(fLock);
    return fLive;
  }

 private:
  static constexpr size_t kReserve = 1024;

  const TSlot* Find(TzdHandle aHandle) const {
    const uint32_t low = static_cast<uint32_t>(aHandle & 0xFFFFFFFFu);
    const uint32_t generation = static_cast<uint32_t>(aHandle >> 32);
    if (low == 0 || low > fSlots.size()) return nullptr;
    const TSlot& slot = fSlots[low - 1];
    if (!slot.Live || slot.Generation != generation) return nullptr;
    return &slot;
  }

  mutable std::shared_mutex fLock;
  std::deque<TSlot> fSlots;
  std::deque<uint32_t> fFree;
  size_t fLive = 0;
};

THandleTable& Table() {
  static THandleTable table;
  return table;
}

}  // namespace

TzdHandle zdRegisterHandle(void* aObject, std::u16string_view aClassName) {
  return Table().Register(aObject, aClassName);
}

void* zdLookupHandleRaw(TzdHandle aHandle, std::u16string_view aClassName) {
  return Table().Lookup(aHandle, aClassName);
}

bool zdUnregisterHandle(TzdHandle aHandle) { return Table().Unregister(aHandle); }

size_t zdLiveHandleCount() { return Table().LiveCount(); }
