#include "engine/storage/fulltext/zdseFulltextPendingBitmaps.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>

#include "engine/base/zdllException.h"
#include "engine/storage/fulltext/zdseFulltextEngineCursor.h"
#include "engine/storage/fulltext/zdseFulltextEngineTable.h"

namespace {

constexpr const char16_t* kUnit = u"zdseFulltextPendingBitmaps";

[[noreturn]] void Refuse(uint32_t aCode = 9729) {
  throw EzdBitArrayTokenIndexCursorEngineException(aCode != 0 ? aCode : 9729);
}

// The buffer manager's padlock for the span of a scope.
class TManagerLock {
 public:
  explicit TManagerLock(TzdBaseTransaction* aTrans) : mlManager(aTrans->GetTransBufferManager()) { mlManager->Lock(); }
  ~TManagerLock() { mlManager->Unlock(); }
  TManagerLock(const TManagerLock&) = delete;
  TManagerLock& operator=(const TManagerLock&) = delete;

 private:
  TzdBufferManager* mlManager;
};

bool Listed(const TzdBaseTransactionLevel* aLevel, const TzdRollbackListener* aListener) {
  const auto& listeners = aLevel->tlRollbackListeners;
  return std::find(listeners.begin(), listeners.end(), aListener) != listeners.end();
}

}  // namespace

struct TzdPendingBitmaps::TFrame {
  explicit TFrame(const std::weak_ptr<TShared>& aShared);
  std::vector<TUndo> Undo;
  // Its level's blocks hold written changes of the levels below it: a
  // rollback of the level would lose them. The blocks, and so the mark,
  // go down with the level's commit.
  bool CarriesLower = false;
  // The listener last: its destruction leaves the levels it joined.
  TzdRollbackListener Listener;
};

// Every bit a record change makes looks up its entry, and a load touches
// thousands of entries in no order: each lookup would wait for the memory
// of a slot, then of the entry, then of its bits. The index is a flat
// array of slots (open addressing, a power of two of them) holding a part
// of the key's hash and the entry's number, and the entries of one record
// change are found in passes that ask for the memory of the next step
// ahead, so that the waits of its words overlap. The entries never move
// once made (undo records point at their bits).
class TzdPendingBitmaps::TEntries {
 public:
  struct TEntry {
    TKey Key;
    TBits Bits;
  };

  // The bits of each change's entry, new entries made where there are none.
  void FindAll(const std::vector<TChange>& aChanges, std::vector<TBits*>& aFound) {
    if ((enItems.size() + aChanges.size()) * 4 > enSlots.size() * 3) Grow(enItems.size() + aChanges.size());
    const size_t mask = enSlots.size() - 1;
    enHashes.resize(aChanges.size());
    for (size_t i = 0; i < aChanges.size(); ++i) {
      enHashes[i] = TKeyHash()(TKeyView{aChanges[i].Token, aChanges[i].Segment, aChanges[i].Field});
      __builtin_prefetch(&enSlots[Home(enHashes[i], mask)]);
    }
    for (size_t i = 0; i < aChanges.size(); ++i) {
      const TSlot& slot = enSlots[Home(enHashes[i], mask)];
      if (slot.Number != 0) __builtin_prefetch(&enItems[slot.Number - 1]);
    }
    aFound.resize(aChanges.size());
    for (size_t i = 0; i < aChanges.size(); ++i) {
      aFound[i] = &Find(TKeyView{aChanges[i].Token, aChanges[i].Segment, aChanges[i].Field}, enHashes[i]);
      if (!aFound[i]->Set.empty()) __builtin_prefetch(&aFound[i]->Set.back());
    }
  }
  size_t size() const { return enItems.size(); }
  std::deque<TEntry>::const_iterator begin() const { return enItems.begin(); }
  std::deque<TEntry>::const_iterator end() const { return enItems.end(); }
  void swap(TEntries& aOther) noexcept {
    enSlots.swap(aOther.enSlots);
    enItems.swap(aOther.enItems);
  }

 private:
  struct TSlot {
    uint32_t Tag = 0;
    uint32_t Number = 0;  // the entry's index + 1; 0: free
  };
  static uint32_t Tag(size_t aHash) { return static_cast<uint32_t>(static_cast<uint64_t>(aHash) >> 32); }
  static size_t Home(size_t aHash, size_t aMask) {
    // The hash's bits mixed down, so that the low ones the mask keeps vary.
    return static_cast<size_t>((static_cast<uint64_t>(aHash) * 0x9E3779B97F4A7C15ull) >> 32) & aMask;
  }
  TBits& Find(const TKeyView& aKey, size_t aHash) {
    if ((enItems.size() + 1) * 4 > enSlots.size() * 3) Grow(enItems.size() + 1);
    const size_t mask = enSlots.size() - 1;
    for (size_t at = Home(aHash, mask);; at = (at + 1) & mask) {
      TSlot& slot = enSlots[at];
      if (slot.Number == 0) {
        enItems.push_back({TKey{TzdWideString(aKey.Token), aKey.Segment, aKey.Field}, TBits{}});
        slot = {Tag(aHash), static_cast<uint32_t>(enItems.size())};
        return enItems.back().Bits;
      }
      if (slot.Tag == Tag(aHash) && TKeyEqual()(enItems[slot.Number - 1].Key, aKey)) {
        return enItems[slot.Number - 1].Bits;
      }
    }
  }
  // Room for aCount entries at three quarters full at most.
  void Grow(size_t aCount) {
    size_t size = std::max<size_t>(64, enSlots.size());
    while (aCount * 4 > size * 3) size *= 2;
    std::vector<TSlot> slots(size);
    const size_t mask = size - 1;
    for (size_t i = 0; i < enItems.size(); ++i) {
      const TKey& key = enItems[i].Key;
      const size_t hash = TKeyHash()(TKeyView{key.Token, key.Segment, key.Field});
      size_t at = Home(hash, mask);
      while (slots[at].Number != 0) at = (at + 1) & mask;
      slots[at] = {Tag(hash), static_cast<uint32_t>(i + 1)};
    }
    enSlots.swap(slots);
  }

  std::vector<TSlot> enSlots;
  std::deque<TEntry> enItems;
  std::vector<size_t> enHashes;
};

struct TzdPendingBitmaps::TTrans {
  TEntries Entries;
  // The entries of the record change being taken.
  std::vector<TBits*> Found;
  // Bottom (outermost level) first.
  std::vector<std::unique_ptr<TFrame>> Frames;
  size_t Bits = 0;
  // The commit action that forgets the transaction is on level 0.
  bool Watched = false;
};

struct TzdPendingBitmaps::TShared {
  std::mutex Mutex;
  std::unordered_map<TzdBaseTransaction*, std::unique_ptr<TTrans>> Trans;
  // Frames and transactions ended inside a call-back of their own
  // listeners: freed at the next call from outside.
  std::vector<std::unique_ptr<TFrame>> EndedFrames;
  std::vector<std::unique_ptr<TTrans>> EndedTrans;
  TzdBaseFile* File = nullptr;

  void FreeEnded() {
    EndedFrames.clear();
    EndedTrans.clear();
  }
};

TzdPendingBitmaps::TFrame::TFrame(const std::weak_ptr<TShared>& aShared)
    : Listener([this, aShared](TzdBaseTransaction* aTrans) {
        if (std::shared_ptr<TShared> alive = aShared.lock()) RolledBack(alive, aTrans, this);
      }) {}

size_t TzdPendingBitmaps::TKeyHash::operator()(const TKeyView& aKey) const {
  return std::hash<std::u16string_view>()(aKey.Token) ^ (static_cast<size_t>(aKey.Segment) * 0x9E3779B97F4A7C15ull) ^
         (static_cast<size_t>(static_cast<uint16_t>(aKey.Field)) << 20);
}

TzdPendingBitmaps::TzdPendingBitmaps(TzdBitArrayTokenIndexTableEngine* aOwner)
    : pbOwner(aOwner), pbShared(std::make_shared<TShared>()) {
  const TzdBlockAccessList& files = aOwner->GetFulltextIndexTableEngine()->GetFulltextTableEngine()->GetFiles();
  if (!files.empty()) pbShared->File = files.front()->GetFile();
}

TzdPendingBitmaps::~TzdPendingBitmaps() = default;

bool TzdPendingBitmaps::Apply(TBits& aBits, uint32_t aBit, bool aAdd, std::vector<TUndo>* aUndo) {
  std::vector<uint32_t>& same = aAdd ? aBits.Set : aBits.Clear;
  std::vector<uint32_t>& other = aAdd ? aBits.Clear : aBits.Set;
  // The opposite change pending: the two cancel out.
  if (auto it = std::lower_bound(other.begin(), other.end(), aBit); it != other.end() && *it == aBit) {
    other.erase(it);
    if (aUndo != nullptr) aUndo->push_back({&aBits, aBit, aAdd ? ukErasedClear : ukErasedSet});
    return true;
  }
  // Locations mostly come in rising order: appended.
  auto it = same.empty() || same.back() < aBit ? same.end() : std::lower_bound(same.begin(), same.end(), aBit);
  if (it != same.end() && *it == aBit) return false;
  same.insert(it, aBit);
  if (aUndo != nullptr) aUndo->push_back({&aBits, aBit, aAdd ? ukInsertedSet : ukInsertedClear});
  return true;
}

void TzdPendingBitmaps::Undo(const TUndo& aUndo) {
  const bool inSet = aUndo.Kind == ukInsertedSet || aUndo.Kind == ukErasedSet;
  std::vector<uint32_t>& bits = inSet ? aUndo.Bits->Set : aUndo.Bits->Clear;
  auto it = std::lower_bound(bits.begin(), bits.end(), aUndo.Bit);
  if (aUndo.Kind == ukInsertedSet || aUndo.Kind == ukInsertedClear) {
    if (it != bits.end() && *it == aUndo.Bit) bits.erase(it);
  } else if (it == bits.end() || *it != aUndo.Bit) {
    bits.insert(it, aUndo.Bit);
  }
}

TzdPendingBitmaps::TFrame* TzdPendingBitmaps::CurrentFrame(TzdBaseTransaction* aTrans, TTrans& aPending) {
  TzdBaseTransactionLevel* innermost = aTrans->GetTransLevel();
  const auto depthOf = [&](const TFrame& aFrame) {
    for (TzdBaseTransactionLevel* level = innermost; level != nullptr; level = level->GetPrev()) {
      if (Listed(level, &aFrame.Listener)) return level->tlLevel;
    }
    // Listed nowhere: its levels committed down to level 0.
    return 0;
  };
  // Frames whose levels were committed into the same level become one.
  std::vector<std::unique_ptr<TFrame>> kept;
  int32_t keptDepth = -1;
  for (std::unique_ptr<TFrame>& frame : aPending.Frames) {
    const int32_t depth = depthOf(*frame);
    if (depth == 0) {
      // Level 0's blocks go only with the whole transaction.
      frame->Undo.clear();
      frame->CarriesLower = false;
    }
    if (!kept.empty() && depth <= keptDepth) {
      std::vector<TUndo>& into = kept.back()->Undo;
      if (depth > 0) into.insert(into.end(), frame->Undo.begin(), frame->Undo.end());
      kept.back()->CarriesLower = kept.back()->CarriesLower || frame->CarriesLower;
      pbShared->EndedFrames.push_back(std::move(frame));
      continue;
    }
    kept.push_back(std::move(frame));
    keptDepth = depth;
  }
  aPending.Frames.swap(kept);
  if (!aPending.Frames.empty() && Listed(innermost, &aPending.Frames.back()->Listener)) {
    return aPending.Frames.back().get();
  }
  std::weak_ptr<TShared> shared = pbShared;
  aPending.Frames.push_back(std::make_unique<TFrame>(shared));
  TFrame* frame = aPending.Frames.back().get();
  frame->Listener.Join(aTrans);
  if (aPending.Watched) return frame;
  // A level-0 commit with changes still pending cannot write them any more:
  // they are dropped, and the transaction's entry with them. The action
  // goes on level 0, which lasts as long as the transaction.
  aPending.Watched = true;
  TzdBaseTransactionLevel* levelZero = innermost;
  while (levelZero->GetPrev() != nullptr) levelZero = levelZero->GetPrev();
  levelZero->tlCommitActions.push_back(TzdCommitAction{pbShared->File, [shared, aTrans] {
    std::shared_ptr<TShared> alive = shared.lock();
    if (alive == nullptr) return;
    std::lock_guard<std::mutex> guard(alive->Mutex);
    auto it = alive->Trans.find(aTrans);
    if (it == alive->Trans.end()) return;
    zdAssert(std::all_of(it->second->Entries.begin(), it->second->Entries.end(),
                         [](const auto& aEntry) { return aEntry.Bits.Set.empty() && aEntry.Bits.Clear.empty(); }),
             kUnit);
    alive->EndedTrans.push_back(std::move(it->second));
    alive->Trans.erase(it);
  }});
  return frame;
}

void TzdPendingBitmaps::RolledBack(const std::shared_ptr<TShared>& aShared, TzdBaseTransaction* aTrans,
                                   TFrame* aFrame) {
  std::lock_guard<std::mutex> guard(aShared->Mutex);
  auto it = aShared->Trans.find(aTrans);
  if (it == aShared->Trans.end()) return;
  TTrans& pending = *it->second;
  auto frame = std::find_if(pending.Frames.begin(), pending.Frames.end(),
                            [&](const std::unique_ptr<TFrame>& aEach) { return aEach.get() == aFrame; });
  if (frame == pending.Frames.end()) return;
  TzdBaseTransactionLevel* level = aTrans->GetTransLevel();
  const int32_t depth = level != nullptr ? level->tlLevel : 0;
  if (depth == 0) {
    // The transaction ends: everything it had pending goes.
    aShared->EndedTrans.push_back(std::move(it->second));
    aShared->Trans.erase(it);
    return;
  }
  for (auto undo = (*frame)->Undo.rbegin(); undo != (*frame)->Undo.rend(); ++undo) Undo(*undo);
  if ((*frame)->CarriesLower && level->GetPrev() != nullptr) {
    // Written changes of the levels below went with this level's blocks.
    level->GetPrev()->MarkCorrupted();
  }
  aShared->EndedFrames.push_back(std::move(*frame));
  pending.Frames.erase(frame);
}

void TzdPendingBitmaps::Add(TzdBaseTransaction* aTrans, const std::vector<TChange>& aChanges, bool aFollowLevels) {
  if (aChanges.empty()) return;
  TManagerLock managerLock(aTrans);
  std::lock_guard<std::mutex> guard(pbShared->Mutex);
  pbShared->FreeEnded();
  std::unique_ptr<TTrans>& slot = pbShared->Trans[aTrans];
  if (slot == nullptr) slot = std::make_unique<TTrans>();
  TTrans& pending = *slot;
  std::vector<TUndo>* undo = nullptr;
  if (aFollowLevels) {
    TFrame* frame = CurrentFrame(aTrans, pending);
    if (aTrans->GetTransLevel()->tlLevel > 0) undo = &frame->Undo;
  }
  // All or none: what this batch did is taken back when one change fails.
  std::vector<TUndo> batch;
  pending.Entries.FindAll(aChanges, pending.Found);
  for (size_t i = 0; i < aChanges.size(); ++i) {
    if (!Apply(*pending.Found[i], aChanges[i].Bit, aChanges[i].Add, &batch)) {
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) Undo(*it);
      Refuse();
    }
  }
  pending.Bits += aChanges.size();
  if (undo != nullptr) undo->insert(undo->end(), batch.begin(), batch.end());
}

size_t TzdPendingBitmaps::PendingBytes(TzdBaseTransaction* aTrans) {
  std::lock_guard<std::mutex> guard(pbShared->Mutex);
  auto it = pbShared->Trans.find(aTrans);
  if (it == pbShared->Trans.end()) return 0;
  size_t undo = 0;
  for (const auto& frame : it->second->Frames) undo += frame->Undo.size();
  return it->second->Entries.size() * 96 + it->second->Bits * sizeof(uint32_t) + undo * sizeof(TUndo);
}

bool TzdPendingBitmaps::HasPending(TzdBaseTransaction* aTrans) {
  std::lock_guard<std::mutex> guard(pbShared->Mutex);
  auto it = pbShared->Trans.find(aTrans);
  return it != pbShared->Trans.end() && it->second->Bits > 0;
}

namespace {

struct TGroupItem {
  const std::u16string* Token;
  uint16_t Segment;
  int16_t Field;
  const std::vector<uint32_t>* Set;
  const std::vector<uint32_t>* Clear;
};

// The net change of a group of entries whose keys the index holds as one:
// each bit set or cleared once at most.
void MergeGroup(const TGroupItem* aFirst, const TGroupItem* aLast, std::vector<uint32_t>& aSet,
                std::vector<uint32_t>& aClear) {
  if (aLast - aFirst == 1) {
    aSet = *aFirst->Set;
    aClear = *aFirst->Clear;
    return;
  }
  std::map<uint32_t, int32_t> net;
  for (const TGroupItem* item = aFirst; item != aLast; ++item) {
    for (uint32_t bit : *item->Set) ++net[bit];
    for (uint32_t bit : *item->Clear) --net[bit];
  }
  aSet.clear();
  aClear.clear();
  for (const auto& [bit, count] : net) {
    if (count > 1 || count < -1) Refuse();
    if (count == 1) aSet.push_back(bit);
    if (count == -1) aClear.push_back(bit);
  }
}

// The pending bitmaps of one transaction written to the store: the bitmaps
// in key order (segment, token as the index compares it, field), so that the
// index's pages are visited once each and tokens the index holds as one key
// come together, then the segment directory.
class TBitmapWriter {
 public:
  TBitmapWriter(TzdBaseTransaction* aTrans, TzdBitArrayTokenIndexTableEngine* aOwner)
      : bwTrans(aTrans), bwBitmaps(aOwner->GetStorageHandler()) {
    TzdBaseIndexEngine* forward = aOwner->GetIndexEngine();
    TzdBaseIndexEngine* reverse = aOwner->GetReverseIndexEngine();
    if (bwBitmaps == nullptr || (forward == nullptr && reverse == nullptr)) return;
    bwPrimary = forward != nullptr ? forward : reverse;
    bwSecondary = forward != nullptr ? reverse : nullptr;
    bwPrimaryKeys = zdFulltextCast<const TzdBitArrayTokenKeyEngine>(bwPrimary->GetKeyEngine());
    if (bwSecondary != nullptr)
      bwSecondaryKeys = zdFulltextCast<const TzdBitArrayTokenKeyEngine>(bwSecondary->GetKeyEngine());
    bwKey.resize(static_cast<size_t>(bwPrimaryKeys->GetKeyLength()));
    bwSecondaryKey.resize(bwSecondaryKeys != nullptr ? static_cast<size_t>(bwSecondaryKeys->GetKeyLength()) : 0);
    bwPath.reset(bwPrimary->CreateIndexPath());
    if (bwSecondary != nullptr) bwSecondaryPath.reset(bwSecondary->CreateIndexPath());
    bwDirectory = aOwner->GetBitArrayTokenIndexDescriptor()->GetSegmentIndex();
  }

  void Write(std::vector<TGroupItem>& aItems) {
    if (bwPrimary == nullptr) return;
    Order(aItems);
    // The segment directory: per (token, field), the segments whose bitmaps
    // were made or went.
    std::deque<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> directoryBits;
    std::vector<TGroupItem> directoryItems;
    ForEachGroup(aItems, [&](const TGroupItem& aKey, int aChanged) {
      if (aChanged == 0 || !bwDirectory || aKey.Segment == kzdSegmentDirectory) return;
      auto& bits = directoryBits.emplace_back();
      (aChanged > 0 ? bits.first : bits.second).push_back(aKey.Segment);
      directoryItems.push_back({aKey.Token, kzdSegmentDirectory, aKey.Field, &bits.first, &bits.second});
    });
    Order(directoryItems);
    ForEachGroup(directoryItems, [](const TGroupItem&, int) {});
  }

 private:
  void Order(std::vector<TGroupItem>& aItems) const {
    std::sort(aItems.begin(), aItems.end(), [&](const TGroupItem& a, const TGroupItem& b) {
      if (a.Segment != b.Segment) return a.Segment < b.Segment;
      if (const int c = bwPrimaryKeys->CompareTokenTexts(*a.Token, *b.Token); c != 0) return c < 0;
      return a.Field < b.Field;
    });
  }

  bool SameKey(const TGroupItem& a, const TGroupItem& b) const {
    return a.Segment == b.Segment && a.Field == b.Field && bwPrimaryKeys->CompareTokenTexts(*a.Token, *b.Token) == 0;
  }

  // Writes each group of ordered items whose keys the index holds as one
  // and tells aWritten how its bitmap changed.
  template <class F>
  void ForEachGroup(const std::vector<TGroupItem>& aItems, F&& aWritten) {
    for (size_t first = 0; first < aItems.size();) {
      size_t last = first + 1;
      while (last < aItems.size() && SameKey(aItems[first], aItems[last])) ++last;
      // Sorted as the bitmap calls want them: the items' bits are sorted,
      // and a merge comes out of an ordered map.
      MergeGroup(&aItems[first], &aItems[last], bwSet, bwClear);
      aWritten(aItems[first], WriteOne(aItems[first], bwSet, bwClear));
      first = last;
    }
  }

  void* SecondaryKey(const TGroupItem& aKey) {
    bwSecondaryKeys->InternalBuildKey(aKey.Segment, *aKey.Token, aKey.Field, bwSecondaryKey.data());
    return bwSecondaryKey.data();
  }

  // One bitmap: +1 when it was made, -1 when it went, 0 otherwise.
  int WriteOne(const TGroupItem& aKey, const std::vector<uint32_t>& aSet, const std::vector<uint32_t>& aClear) {
    if (aSet.empty() && aClear.empty()) return 0;
    bwPrimaryKeys->InternalBuildKey(aKey.Segment, *aKey.Token, aKey.Field, bwKey.data());
    if (!bwPrimary->FindKey(bwTrans, bwKey.data(), 0, 0, 0, bwPath.get(), skaEqualFirst, nullptr)) {
      if (!aClear.empty()) Refuse(bwPrimary->GetKeyError(etDelete, bwKey.data(), 0));
      const TzdBlobNumber blob = bwBitmaps->CreateBits(bwTrans, aSet);
      if (!bwPrimary->InsertKey(bwTrans, bwKey.data(), blob, bwPath.get()))
        Refuse(bwPrimary->GetKeyError(etInsert, bwKey.data(), blob));
      if (bwSecondary != nullptr && !bwSecondary->InsertKey(bwTrans, SecondaryKey(aKey), blob, bwSecondaryPath.get()))
        Refuse(bwSecondary->GetKeyError(etInsert, bwSecondaryKey.data(), blob));
      return 1;
    }
    const TzdBlobNumber blob = bwPath->RefNr;
    // One bit alone is changed in place, without reading the whole bitmap.
    bool gone = false;
    if (aSet.size() + aClear.size() == 1) {
      if (aSet.empty())
        gone = bwBitmaps->ClearBit(bwTrans, aClear.front(), blob);
      else
        bwBitmaps->SetBit(bwTrans, aSet.front(), blob);
    } else {
      gone = bwBitmaps->ChangeBits(bwTrans, blob, aSet, aClear);
    }
    if (!gone) return 0;
    if (!bwPrimary->DeleteKey(bwTrans, bwKey.data(), blob, bwPath.get()))
      Refuse(bwPrimary->GetKeyError(etDelete, bwKey.data(), blob));
    if (bwSecondary != nullptr) {
      void* reversed = SecondaryKey(aKey);
      if (!bwSecondary->FindKey(bwTrans, reversed, 0, 0, 0, bwSecondaryPath.get(), skaEqualFirst, nullptr) ||
          bwSecondaryPath->RefNr != blob || !bwSecondary->DeleteKey(bwTrans, reversed, blob, bwSecondaryPath.get()))
        Refuse(bwSecondary->GetKeyError(etDelete, reversed, blob));
    }
    return -1;
  }

  TzdBaseTransaction* bwTrans;
  TzdBaseBitArrayStorageHandlerTableEngine* bwBitmaps;
  TzdBaseIndexEngine* bwPrimary = nullptr;
  TzdBaseIndexEngine* bwSecondary = nullptr;
  const TzdBitArrayTokenKeyEngine* bwPrimaryKeys = nullptr;
  const TzdBitArrayTokenKeyEngine* bwSecondaryKeys = nullptr;
  std::vector<uint8_t> bwKey;
  std::vector<uint8_t> bwSecondaryKey;
  TzdIndexPathPtr bwPath;
  TzdIndexPathPtr bwSecondaryPath;
  bool bwDirectory = false;
  std::vector<uint32_t> bwSet;
  std::vector<uint32_t> bwClear;
};

}  // namespace

bool TzdPendingBitmaps::TakePending(TzdBaseTransaction* aTrans, TEntries& aEntries) {
  TManagerLock managerLock(aTrans);
  std::lock_guard<std::mutex> guard(pbShared->Mutex);
  pbShared->FreeEnded();
  auto it = pbShared->Trans.find(aTrans);
  if (it == pbShared->Trans.end() || it->second->Bits == 0) return false;
  TTrans& pending = *it->second;
  TzdBaseTransactionLevel* innermost = aTrans->GetTransLevel();
  const bool onlyInnermost = pending.Frames.size() == 1 && Listed(innermost, &pending.Frames.back()->Listener);
  // Changes that followed no level were made for this write alone.
  if (innermost->tlLevel > 0 && !pending.Frames.empty() && !onlyInnermost) {
    // The innermost level's blocks take changes of the levels below: its
    // frame hears of its rollback.
    CurrentFrame(aTrans, pending)->CarriesLower = true;
  }
  aEntries.swap(pending.Entries);
  pending.Bits = 0;
  for (auto& frame : pending.Frames) frame->Undo.clear();
  // Changes that followed no level leave nothing to remember.
  if (pending.Frames.empty()) {
    pbShared->EndedTrans.push_back(std::move(it->second));
    pbShared->Trans.erase(it);
  }
  return true;
}

void TzdPendingBitmaps::Write(TzdBaseTransaction* aTrans) {
  TEntries entries;
  if (!TakePending(aTrans, entries)) return;
  std::vector<TGroupItem> items;
  items.reserve(entries.size());
  for (const TEntries::TEntry& each : entries) {
    if (!each.Bits.Set.empty() || !each.Bits.Clear.empty())
      items.push_back({&each.Key.Token, each.Key.Segment, each.Key.Field, &each.Bits.Set, &each.Bits.Clear});
  }
  TBitmapWriter(aTrans, pbOwner).Write(items);
}
