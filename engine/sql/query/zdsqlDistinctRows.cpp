/*
 * Drops duplicate rows while a result is being filled, keeping copies of the distinct records in
 * memory and posting them in key order at the end. For builds a key engine over the target's
 * columns. Offer makes a key in FProbe and looks it up first by its bytes in FSeenBytes, then by
 * the engine's comparison in FOrdered. Both structures hold key numbers rather than pointers, so
 * FKeys may move as it grows. When the budget runs out or a key cannot be built, GiveUp flushes
 * early and Offer hands later rows straight back.
 */
#include "engine/sql/query/zdsqlDistinctRows.h"

#include <cstring>
#include <string_view>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/dictionary/zdsdFieldTypeFamilies.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"

void zdSqlPostRecord(TzdSqlTableProxy* aTarget, const uint8_t* aRecord, size_t aRecordLength) {
  aTarget->Insert();
  std::memcpy(aTarget->GetRecordBuffer(), aRecord, aRecordLength);
  aTarget->Post(false);
}

void zdSqlPostKeptRows(TzdSqlTableProxy* aTarget, const uint8_t* aOffered, size_t aRecordLength,
                       const std::function<void()>& aPostKept) {
  // The copy comes first because aPostKept posts through the same record buffer and overwrites the
  // offered bytes.
  std::vector<uint8_t> offered;
  if (aOffered != nullptr) offered.assign(aOffered, aOffered + aRecordLength);
  aPostKept();
  if (aOffered != nullptr) {
    aTarget->Insert();
    std::memcpy(aTarget->GetRecordBuffer(), offered.data(), aRecordLength);
  }
}

std::unique_ptr<TzdSqlDistinctRows> TzdSqlDistinctRows::For(TzdSqlContext* aContext, TzdSqlTableProxy* aTarget,
                                                            int64_t aBudgetBytes) {
  TzdSqlAbstractCursor* cursor = aTarget != nullptr ? aTarget->GetCursor() : nullptr;
  TzdDataDictionary* source = cursor != nullptr ? cursor->GetDictionary() : nullptr;
  if (source == nullptr || source->GetFieldsDescriptor() == nullptr || aTarget->HasExternalIndices()) return nullptr;
  TzdFieldsDescriptor* fields = source->GetFieldsDescriptor();
  // A BLOB's record part refers to data kept apart, and large objects stay
  // out of the key: such rows go the way of the copy afterwards.
  for (int32_t i = 0; i < fields->GetFieldCount(); ++i) {
    const TzdFieldType type = fields->GetFieldDescriptor(i)->GetFieldType();
    if (zdIsBlobType(type) || type == zdtByteArray) return nullptr;
  }
  std::unique_ptr<TzdSqlDistinctRows> rows(new TzdSqlDistinctRows(aTarget, aBudgetBytes));
  std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> order(TzdSqlTableProxy::BuildIndexOnAllFields(
      aContext, source, TzdSqlFieldResolver(), true, true, true));
  order->SetDups(idAll);
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(order->GetKeyDescriptor());
  // A key that left out a column would make rows equal that differ in that column.
  if (key == nullptr || key->GetKeyFieldCount() != fields->GetFieldCount()) return nullptr;
  rows->FDictionary.reset(zdCreate<TzdDataDictionary>());
  rows->FDictionary->Assign(source);
  if (rows->FDictionary->GetReadOnly()) rows->FDictionary->ForceOffReadOnly();
  rows->FDictionary->EnsureIndicesDescriptor()->Clear(true);
  // The engine is built on the index held by FDictionary, which lives as long as the store; order
  // ends with this call.
  const TzdIndexDescriptor* index = rows->FDictionary->GetIndicesDescriptor()->AddIndex(*order);
  TzdBaseKeyEngine* engine = nullptr;
  if (TzdBaseKeyEngine::TryCreateFor(index->GetKeyDescriptor(), engine) != 0 || engine == nullptr) return nullptr;
  rows->FEngine.reset(engine);
  rows->FKeyLength = size_t(engine->GetKeyLength());
  rows->FRecordLength = size_t(aTarget->GetRecordLen());
  // Offer divides by FRecordLength to number the records, so a zero length must not get past here.
  if (rows->FKeyLength == 0 || rows->FRecordLength == 0) return nullptr;
  rows->FProbe.assign(rows->FKeyLength, 0);
  return rows;
}

// FOrdered's comparison holds a pointer to this object, so the store has to stay at one address.
// The 64 starting slots are a power of two, as the masks in SlotOf and GrowSeenBytes require.
TzdSqlDistinctRows::TzdSqlDistinctRows(TzdSqlTableProxy* aTarget, int64_t aBudgetBytes)
    : FTarget(aTarget),
      FBudget(aBudgetBytes),
      FOrdered(TLess{this}),
      FSeenBytes(64, 0) {}

TzdSqlDistinctRows::~TzdSqlDistinctRows() = default;

// kProbe stands for the key in FProbe, which lets FOrdered be searched for a key that has no
// number yet.
const uint8_t* TzdSqlDistinctRows::Key(uint32_t aIndex) const {
  return aIndex == kProbe ? FProbe.data() : FKeys.data() + size_t(aIndex) * FKeyLength;
}

bool TzdSqlDistinctRows::TLess::operator()(uint32_t aLeft, uint32_t aRight) const {
  return Rows->FEngine->CompareKey(Rows->Key(aLeft), Rows->Key(aRight)) < 0;
}

// Mixes the key in eight-byte words and pads the rest with zeros: a 20-byte key gives two full
// words and one with its last 4 bytes. The values stay in memory, so byte order does not matter.
uint32_t TzdSqlDistinctRows::HashOf(const uint8_t* aKey) const {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ FKeyLength;
  size_t i = 0;
  for (; i + 8 <= FKeyLength; i += 8) {
    uint64_t word;
    std::memcpy(&word, aKey + i, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  if (i < FKeyLength) {
    uint64_t word = 0;
    std::memcpy(&word, aKey + i, FKeyLength - i);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
  }
  hash ^= hash >> 29;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 32;
  return uint32_t(hash);
}

size_t TzdSqlDistinctRows::SlotOf(const uint8_t* aKey, uint32_t aHash) const {
  // Linear probing ends because Offer keeps the table at most half full, so an empty slot is
  // always reached.
  const size_t mask = FSeenBytes.size() - 1;
  for (size_t slot = aHash & mask;; slot = (slot + 1) & mask) {
    const uint64_t entry = FSeenBytes[slot];
    if (entry == 0) return slot;
    // The stored hash is compared first, which spares most byte comparisons. The low half is the
    // key number plus 1, so key 0 is stored as 1 and cannot look like an empty slot.
    if (uint32_t(entry >> 32) == aHash &&
        std::memcmp(Key(uint32_t(entry & 0xFFFFFFFFu) - 1), aKey, FKeyLength) == 0) {
      return slot;
    }
  }
}

void TzdSqlDistinctRows::GrowSeenBytes() {
  std::vector<uint64_t> old(FSeenBytes.size() * 2, 0);
  old.swap(FSeenBytes);
  const size_t mask = FSeenBytes.size() - 1;
  for (uint64_t entry : old) {
    if (entry == 0) continue;
    // The hash in the entry's upper half gives the new slot without reading the key. Entries are
    // known to differ, so the first empty slot will do.
    size_t slot = (entry >> 32) & mask;
    while (FSeenBytes[slot] != 0) slot = (slot + 1) & mask;
    FSeenBytes[slot] = entry;
  }
}

bool TzdSqlDistinctRows::Offer(const uint8_t* aRecord) {
  if (FGaveUp) return true;
  // Bytes past a key's end stay zero, so that equal keys built alike are
  // equal bytes.
  std::memset(FProbe.data(), 0, FKeyLength);
  if (FEngine->BuildKey(aRecord, FProbe.data(), 0, true) != 0) {
    GiveUp(aRecord);
    return true;
  }
  const uint32_t hash = HashOf(FProbe.data());
  size_t slot = SlotOf(FProbe.data(), hash);
  // The same bytes were seen before, so the row is a duplicate and the costlier ordered search is
  // skipped.
  if (FSeenBytes[slot] != 0) return false;
  const bool known = FOrdered.find(kProbe) != FOrdered.end();
  const int64_t used = int64_t(FKeys.size() + FKeyLength + FRecords.size() + (known ? 0 : FRecordLength)) +
                       int64_t(FRowOfKey.size() + 1) * 56;
  // The budget is tested before anything is stored, so the row that would exceed it goes back to
  // the caller. The second test keeps key numbers below kProbe.
  if (used > FBudget || FRowOfKey.size() >= size_t(kProbe - 1)) {
    GiveUp(aRecord);
    return true;
  }
  const auto index = uint32_t(FRowOfKey.size());
  FKeys.insert(FKeys.end(), FProbe.begin(), FProbe.end());
  FSeenBytes[slot] = (uint64_t(hash) << 32) | (uint64_t(index) + 1);
  // With 64 slots the 33rd key makes 66 > 64 and the table doubles to 128. The slot found above is
  // already filled, so moving the entries does no harm.
  if (++FSeenCount * 2 > FSeenBytes.size()) GrowSeenBytes();
  if (known) {
    // Equal to a row kept, in other bytes: only remembered as seen.
    FRowOfKey.push_back(-1);
    return false;
  }
  FRowOfKey.push_back(int64_t(FRecords.size() / FRecordLength));
  FRecords.insert(FRecords.end(), aRecord, aRecord + FRecordLength);
  FOrdered.insert(index);
  return false;
}

// Goes by FOrdered, which has no entry for keys marked -1, so the record offset is never negative.
// FGaveUp stays as it is.
void TzdSqlDistinctRows::Flush() {
  for (uint32_t index : FOrdered) {
    zdSqlPostRecord(FTarget, FRecords.data() + size_t(FRowOfKey[index]) * FRecordLength, FRecordLength);
  }
  FOrdered.clear();
  FSeenBytes.assign(64, 0);
  FSeenCount = 0;
  FKeys.clear();
  FRowOfKey.clear();
  FRecords.clear();
}

void TzdSqlDistinctRows::GiveUp(const uint8_t* aRecord) {
  if (FGaveUp) return;
  // Set before the flush, so Offer returns true from now on and nothing more enters the emptied
  // store.
  FGaveUp = true;
  // The row offered may stand in the target's buffer, which the rows
  // flushed pass through: it is put back for the caller to post.
  const bool inBuffer = aRecord == FTarget->GetRecordBuffer();
  zdSqlPostKeptRows(FTarget, inBuffer ? aRecord : nullptr, FRecordLength, [this] { Flush(); });
  FKeys.shrink_to_fit();
  FRecords.shrink_to_fit();
}
