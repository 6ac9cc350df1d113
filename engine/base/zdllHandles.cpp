#include "engine/base/zdllHandles.h"

#include "engine/base/zdllSync.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A handle is the slot index + 1 in its low 32 bits and the slot's
// generation in its high 32 bits.
struct TSlot {
  void* Object = nullptr;
  // The table's own copy of the name (see Intern); nil while not live.
  const std::u16string* ClassName = nullptr;
  uint32_t Generation = 1;
  uint32_t Pins = 0;
  bool Live = false;
  // Unregistered while its own thread still held pins: the slot goes back
  // to the free list when the last pin goes.
  bool Retiring = false;
};

// The pins the calling thread holds, per slot index (a thread holds few).
struct TThreadPins {
  std::vector<std::pair<uint32_t, uint32_t>> Counts;

  uint32_t Of(uint32_t aIndex) const {
    for (const auto& c : Counts)
      if (c.first == aIndex) return c.second;
    return 0;
  }
  void Add(uint32_t aIndex, int aDelta) {
    for (auto it = Counts.begin(); it != Counts.end(); ++it) {
      if (it->first != aIndex) continue;
      it->second = static_cast<uint32_t>(static_cast<int>(it->second) + aDelta);
      if (it->second == 0) Counts.erase(it);
      return;
    }
    if (aDelta > 0) Counts.emplace_back(aIndex, static_cast<uint32_t>(aDelta));
  }
};

thread_local TThreadPins tPins;

class THandleTable {
 public:
  // aCompact, when given, receives the handle's compact form (taken under
  // the same lock).
  TzdHandle Register(void* aObject, std::u16string_view aClassName, uint32_t* aCompact) {
    if (aCompact != nullptr) *aCompact = kzdNoCompactHandle;
    if (aObject == nullptr) return kzdNoHandle;
    std::lock_guard<TzdRankedMutex> guard(fLock);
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
    slot.ClassName = Intern(aClassName);
    slot.Live = true;
    ++fLive;
    const TzdHandle handle = (TzdHandle(slot.Generation) << 32) | (TzdHandle(index) + 1);
    if (aCompact != nullptr) *aCompact = CompactOf(slot, handle);
    return handle;
  }

  void* Pin(TzdHandle aHandle, std::u16string_view aClassName, uint32_t& aIndex) {
    std::lock_guard<TzdRankedMutex> guard(fLock);
    TSlot* slot = Find(aHandle);
    if (slot == nullptr || *slot->ClassName != aClassName) return nullptr;
    aIndex = static_cast<uint32_t>((aHandle & 0xFFFFFFFFu) - 1);
    tPins.Add(aIndex, 1);
    ++slot->Pins;
    return slot->Object;
  }

  void Unpin(uint32_t aIndex) {
    std::lock_guard<TzdRankedMutex> guard(fLock);
    TSlot& slot = fSlots[aIndex];
    --slot.Pins;
    tPins.Add(aIndex, -1);
    if (slot.Pins == 0 && slot.Retiring) {
      slot.Retiring = false;
      fFree.push_back(aIndex);
    }
    if (fWaiters > 0) fUnpinned.notify_all();
  }

  bool Unregister(TzdHandle aHandle) {
    std::unique_lock<TzdRankedMutex> guard(fLock);
    TSlot* slot = Find(aHandle);
    if (slot == nullptr) return false;
    const uint32_t index = static_cast<uint32_t>((aHandle & 0xFFFFFFFFu) - 1);
    slot->Object = nullptr;
    slot->ClassName = nullptr;
    slot->Live = false;
    // Generation 0 is skipped so that no handle is 0 in its high half and
    // the next holder of the slot never sees an old value.
    if (++slot->Generation == 0) slot->Generation = 1;
    --fLive;
    // Stale from here on; the users that hold it pinned finish first.
    const uint32_t own = tPins.Of(index);
    ++fWaiters;
    fUnpinned.wait(guard, [&] { return fSlots[index].Pins <= own; });
    --fWaiters;
    if (fSlots[index].Pins == 0)
      fFree.push_back(index);
    else
      fSlots[index].Retiring = true;
    return true;
  }

  uint32_t Compact(TzdHandle aHandle) {
    std::lock_guard<TzdRankedMutex> guard(fLock);
    const TSlot* slot = Find(aHandle);
    return slot == nullptr ? kzdNoCompactHandle : CompactOf(*slot, aHandle);
  }

  TzdHandle Expand(uint32_t aCompact) {
    std::lock_guard<TzdRankedMutex> guard(fLock);
    const uint32_t low = aCompact & (kCompactSlotLimit - 1);
    if (low == 0 || low > fSlots.size()) return kzdNoHandle;
    const TSlot& slot = fSlots[low - 1];
    if (!slot.Live || (slot.Generation & kCompactGenerationMask) != (aCompact >> kzdCompactSlotBits))
      return kzdNoHandle;
    return (TzdHandle(slot.Generation) << 32) | low;
  }

  size_t LiveCount() const {
    std::lock_guard<TzdRankedMutex> guard(fLock);
    return fLive;
  }

  uint32_t PinCount(TzdHandle aHandle) {
    std::lock_guard<TzdRankedMutex> guard(fLock);
    TSlot* slot = Find(aHandle);
    return slot == nullptr ? 0 : slot->Pins;
  }

 private:
  static constexpr size_t kReserve = 1024;
  static constexpr uint32_t kCompactSlotLimit = uint32_t(1) << kzdCompactSlotBits;
  static constexpr uint32_t kCompactGenerationMask = (uint32_t(1) << (32 - kzdCompactSlotBits)) - 1;

  // A live slot's handle in 4 bytes, or kzdNoCompactHandle when its index
  // does not fit.
  static uint32_t CompactOf(const TSlot& aSlot, TzdHandle aHandle) {
    const uint32_t low = static_cast<uint32_t>(aHandle & 0xFFFFFFFFu);
    if (low >= kCompactSlotLimit) return kzdNoCompactHandle;
    return ((aSlot.Generation & kCompactGenerationMask) << kzdCompactSlotBits) | low;
  }

  // The table's copy of a class name, made at its first registration and
  // kept for the table's life: slots point at it, so registering and
  // unregistering an object allocate nothing for its name. Callers use a
  // handful of class names. The caller holds fLock.
  const std::u16string* Intern(std::u16string_view aClassName) {
    for (const auto& name : fNames)
      if (*name == aClassName) return name.get();
    fNames.push_back(std::make_unique<const std::u16string>(aClassName));
    return fNames.back().get();
  }

  TSlot* Find(TzdHandle aHandle) {
    const uint32_t low = static_cast<uint32_t>(aHandle & 0xFFFFFFFFu);
    const uint32_t generation = static_cast<uint32_t>(aHandle >> 32);
    if (low == 0 || low > fSlots.size()) return nullptr;
    TSlot& slot = fSlots[low - 1];
    if (!slot.Live || slot.Generation != generation) return nullptr;
    return &slot;
  }

  // A leaf: nothing else is taken under it.
  mutable TzdRankedMutex fLock{kzdLockRankLeaf};
  std::condition_variable_any fUnpinned;
  int fWaiters = 0;
  std::deque<TSlot> fSlots;
  std::deque<uint32_t> fFree;
  std::vector<std::unique_ptr<const std::u16string>> fNames;
  size_t fLive = 0;
};

// Never destroyed: objects may be unregistered by destructors that run at
// process exit.
THandleTable& Table() {
  static THandleTable* table = new THandleTable;
  return *table;
}

}  // namespace

void TzdHandlePin::Release() noexcept {
  if (hpSlot == 0) return;
  Table().Unpin(hpSlot - 1);
  hpSlot = 0;
  hpObject = nullptr;
}

TzdHandle zdRegisterHandle(void* aObject, std::u16string_view aClassName) {
  return Table().Register(aObject, aClassName, nullptr);
}

TzdHandle zdRegisterHandle(void* aObject, std::u16string_view aClassName, uint32_t& aCompact) {
  return Table().Register(aObject, aClassName, &aCompact);
}

TzdHandlePin zdLookupHandleRaw(TzdHandle aHandle, std::u16string_view aClassName) {
  uint32_t index = 0;
  void* object = Table().Pin(aHandle, aClassName, index);
  return object == nullptr ? TzdHandlePin() : TzdHandlePin(object, index + 1);
}

bool zdUnregisterHandle(TzdHandle aHandle) { return Table().Unregister(aHandle); }

uint32_t zdCompactHandle(TzdHandle aHandle) { return Table().Compact(aHandle); }

TzdHandle zdExpandHandle(uint32_t aCompact) { return Table().Expand(aCompact); }

size_t zdLiveHandleCount() { return Table().LiveCount(); }

uint32_t zdHandlePinCount(TzdHandle aHandle) { return Table().PinCount(aHandle); }
