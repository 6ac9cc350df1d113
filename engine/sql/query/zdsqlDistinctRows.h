// The distinct rows of a DISTINCT result, found while the row builder
// makes them: each row's key on every column is looked up among the keys
// already kept, and only a row not seen yet is kept (a copy of its record).
// At the end the rows kept go into the result in the key's order, as the
// copy that removes duplicates afterwards would give them; the result then
// needs no such copy.
// - Rows are equal when the key engine of the all-columns order finds them
//   equal (NULL one value, text compared as that order compares it), never
//   by their bytes alone: a key's bytes seen before only spare the ordered
//   look-up.
// - Past a memory budget, or where a key cannot be built, the store gives
//   up: the rows kept so far go into the result and every later row is
//   written as it comes; Complete() then answers false and the caller
//   removes the duplicates afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "engine/base/zdllMemoryManager.h"

class TzdBaseKeyEngine;
class TzdDataDictionary;
class TzdSqlContext;
class TzdSqlTableProxy;

// Rows a row sink kept in memory go into aTarget through aPostKept (each
// with zdSqlPostRecord) while the row the builder offered from aTarget's
// record buffer (aOffered; nil: none) waits: afterwards it stands in the
// buffer again, as a new row, for the builder to post.
void zdSqlPostKeptRows(TzdSqlTableProxy* aTarget, const uint8_t* aOffered, size_t aRecordLength,
                       const std::function<void()>& aPostKept);
// Inserts a copy of aRecord (aTarget's record length) into aTarget.
void zdSqlPostRecord(TzdSqlTableProxy* aTarget, const uint8_t* aRecord, size_t aRecordLength);

class TzdSqlDistinctRows {
 public:
  // Nil when aTarget's rows cannot be kept as bytes or some column stays
  // out of the all-columns key (a large object).
  static std::unique_ptr<TzdSqlDistinctRows> For(TzdSqlContext* aContext, TzdSqlTableProxy* aTarget,
                                                 int64_t aBudgetBytes);
  ~TzdSqlDistinctRows();
  TzdSqlDistinctRows(const TzdSqlDistinctRows&) = delete;
  TzdSqlDistinctRows& operator=(const TzdSqlDistinctRows&) = delete;

  // The row in the target's record buffer: true when the caller must post
  // it (the store gave up), false when it was kept or is a duplicate.
  bool Offer(const uint8_t* aRecord);
  // Posts the rows kept into the target in key order (the caller's
  // transaction level); the store is empty afterwards.
  void Flush();
  // Every row offered went through the store: the rows flushed are
  // distinct.
  bool Complete() const { return !FGaveUp; }

 private:
  TzdSqlDistinctRows(TzdSqlTableProxy* aTarget, int64_t aBudgetBytes);

  // Key number aIndex (kProbe: the probe's).
  const uint8_t* Key(uint32_t aIndex) const;
  void GiveUp(const uint8_t* aRecord);

  struct TLess {
    const TzdSqlDistinctRows* Rows;
    bool operator()(uint32_t aLeft, uint32_t aRight) const;
  };
  // The hash of a key's bytes.
  uint32_t HashOf(const uint8_t* aKey) const;
  // The slot of aKey's bytes in FSeenBytes: the one holding them, or the
  // empty one where they would go.
  size_t SlotOf(const uint8_t* aKey, uint32_t aHash) const;
  void GrowSeenBytes();

  static constexpr uint32_t kProbe = UINT32_MAX;

  TzdSqlTableProxy* FTarget;
  int64_t FBudget;
  // The key engine refers to the dictionary's index: it goes first.
  std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> FDictionary;
  std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> FEngine;
  size_t FKeyLength = 0;
  size_t FRecordLength = 0;
  // Keys kept, FKeyLength bytes each; FRowOfKey: the record kept for a
  // key, or -1 for a key whose bytes differ from an equal key kept before.
  std::vector<uint8_t> FKeys;
  std::vector<int64_t> FRowOfKey;
  std::vector<uint8_t> FRecords;
  std::vector<uint8_t> FProbe;
  // One entry per distinct row, in key order.
  std::set<uint32_t, TLess> FOrdered;
  // Every key's bytes seen so far: open addressing, a power of two of
  // slots at most half full, each the key's hash above its number + 1 (0:
  // empty).
  std::vector<uint64_t> FSeenBytes;
  size_t FSeenCount = 0;
  bool FGaveUp = false;
};
