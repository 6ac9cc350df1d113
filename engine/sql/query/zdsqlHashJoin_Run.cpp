// One run of the hash join: the memory check, the build over the driving
// table, the optional join range on the secondary, the probe and the
// completion of a preserved driving side.
//
// What it keeps true, and why:
// - Stored key values are constructed in pool memory with placement new and
//   destroyed on every way out (the pools free their pages whole and would
//   otherwise leak the values' heap text).
// - The memory estimate counts the real sizes of the pool items and of the
//   key texts; the build stops as soon as the bytes in use pass what was
//   reserved from the statement's budget, before any row is passed on.
// - Keys are hashed and compared under one collation for both sides, so
//   two keys the nested loop's = finds equal land in the same bucket.
// - The driving table's record buffer is swapped to a stored copy only
//   around each callback and always restored; BLOB fields of the copy are
//   read by the BLOB numbers the copy holds.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp_AggregatesSpill.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"
#include "engine/sql/query/zdsqlHashJoin_Run.h"
#include "engine/sql/query/zdsqlOptimizerLog.h"
#include "engine/sql/query/zdsqlRefNrSet.h"
#include "engine/sql/query/zdsqlRowBuilder.h"

TzdVariant zdSqlJoinKeyValue(TzdSqlFieldProxy* aField, bool aPad) {
  TzdVariant value = aField->GetValue(nullptr, false, aField->GetType(), false);
  if (!aPad || !value.IsString() || value.GetType() == TzdVarType::AnsiString) return value;
  const std::u16string_view trimmed = zdSqlTrimTrailingBlanks(value.GetText());
  if (trimmed.size() == value.GetText().size()) return value;
  return TzdVariant::UString(std::u16string(trimmed));
}

namespace {

struct TDupRec {
  TDupRec* Next;
};

struct TKeyEntry {
  TKeyEntry* Next;
  TDupRec* Dup;
  bool Matched;
};

struct THashEntry {
  THashEntry* Next;
  uint32_t Hash;
  TKeyEntry* FirstRec;
};

constexpr size_t AlignUp(size_t aSize, size_t aAlign) { return (aSize + aAlign - 1) / aAlign * aAlign; }
constexpr size_t kValuesOffset = AlignUp(sizeof(TKeyEntry), alignof(TzdVariant));
constexpr size_t kDupRecordOffset = AlignUp(sizeof(TDupRec), 16);

// Heap bytes a value holds beyond its own size (text past the short-string
// room).
int64_t HeapBytes(const TzdVariant& aValue) {
  int64_t bytes = 0;
  if (aValue.GetText().capacity() > 7) bytes += int64_t(aValue.GetText().capacity() + 1) * 2;
  if (aValue.GetAnsi().capacity() > 15) bytes += int64_t(aValue.GetAnsi().capacity() + 1);
  return bytes;
}

// Estimated heap bytes of one key value of the column.
int64_t EstimatedTextBytes(TzdSqlFieldProxy* aField) {
  if (aField->GetIsBlob()) return 256;
  if (!zdIsTextType(aField->GetType())) return 0;
  const int64_t units = std::max<int64_t>(aField->GetSize(), 1);
  return units > 7 ? (units + 1) * 2 : 0;
}

uint32_t HashSizeFor(uint32_t aRecords) {
  for (uint32_t size : {65479u, 16381u, 4093u})
    if (size <= aRecords) return size;
  return 1021;
}

using TPool = std::unique_ptr<TzdSqlPoolManager, TzdFreeDeleter>;

class THashRun {
 public:
  THashRun(TzdSqlRowBuilder* aBuilder, const TzdSqlHashJoinSetup& aSetup);
  ~THashRun();
  THashRun(const THashRun&) = delete;
  THashRun& operator=(const THashRun&) = delete;
  bool Run(int64_t& aWritten);

 private:
  bool PrepareMemory();
  void LogMemory(int64_t aBuckets, int64_t aHash, int64_t aKeys, int64_t aDups, int64_t aText, int64_t aTotal,
                 int64_t aAvailable);
  void NarrowSecondary();
  bool Build();
  bool BuildRow();
  bool Insert();
  void TrackRange();
  void ApplyJoinRange();
  void Probe();
  bool ProbeRow();
  bool Emit(TKeyEntry* aEntry);
  bool PassOn(uint8_t* aRecord);
  void EmitUnmatched();
  bool PassesFilters(int aSide);
  bool ReadKey(int aSide);
  uint32_t KeyHash() const;
  TKeyEntry* Find(uint32_t aHash, THashEntry*& aHashEntry) const;
  bool SameKey(TKeyEntry* aEntry) const;
  bool OverBudget() const;
  bool Stopped() const { return FBuilder->LimitReached || FBuilder->LimitHit(); }
  TzdVariant* Values(TKeyEntry* aEntry) const {
    return reinterpret_cast<TzdVariant*>(reinterpret_cast<uint8_t*>(aEntry) + kValuesOffset);
  }
  uint8_t* Record(TKeyEntry* aEntry) const { return reinterpret_cast<uint8_t*>(aEntry) + FRecordOffset; }
  static uint8_t* Record(TDupRec* aDup) { return reinterpret_cast<uint8_t*>(aDup) + kDupRecordOffset; }
  void CopyRecord(uint8_t* aTarget) const;
  void DestroyValues();

  TzdSqlRowBuilder* FBuilder;
  const TzdSqlHashJoinSetup& FSetup;
  TzdSqlContext* FContext;
  int FD;  // driving side
  int FS;  // secondary side
  TzdSqlTableProxy* FDriving;
  TzdSqlTableProxy* FSecondary;
  size_t FK;
  size_t FRecLen;
  size_t FBufLen;
  size_t FRecordOffset = 0;
  uint32_t FHashSize = 0;
  std::vector<THashEntry*> FBuckets;
  TPool FHashPool;
  TPool FKeyPool;
  TPool FDupPool;
  TzdSqlWorkMemAccount FAccount;
  int64_t FTextBytes = 0;
  std::vector<TzdVariant> FKey;  // the values of the row at hand
  bool FFailed = false;
  // The join range on the secondary.
  bool FBuildRange = false;
  int32_t FRangePos = -1;
  std::u16string FRangeIndex;
  bool FFirst = true;
  TzdVariant FLow;
  TzdVariant FHigh;
  int64_t FLoop[2] = {0, 0};
  int64_t FMatching[2] = {0, 0};
  int64_t FEntries = 0;
  int64_t FWritten = 0;
};

THashRun::THashRun(TzdSqlRowBuilder* aBuilder, const TzdSqlHashJoinSetup& aSetup)
    : FBuilder(aBuilder),
      FSetup(aSetup),
      FContext(aBuilder->GetContext()),
      FD(aSetup.Driver),
      FS(1 - aSetup.Driver),
      FDriving(aSetup.Tables[aSetup.Driver]),
      FSecondary(aSetup.Tables[1 - aSetup.Driver]),
      FK(aSetup.Columns.size()),
      FRecLen(size_t(FDriving->GetRecordLen())),
      FBufLen(AlignUp(size_t(FDriving->GetRecordLen()) + 4, 16)),
      FKey(aSetup.Columns.size()) {
  FRecordOffset = AlignUp(kValuesOffset + FK * sizeof(TzdVariant), 16);
}

THashRun::~THashRun() {
  FDriving->ClearRange();
  FSecondary->ClearRange();
  DestroyValues();
}

void THashRun::DestroyValues() {
  for (THashEntry* bucket : FBuckets) {
    for (THashEntry* h = bucket; h != nullptr; h = h->Next)
      for (TKeyEntry* e = h->FirstRec; e != nullptr; e = e->Next)
        for (size_t i = 0; i < FK; ++i) Values(e)[i].~TzdVariant();
  }
  FBuckets.clear();
}

bool THashRun::Run(int64_t& aWritten) {
  aWritten = 0;
  if (!PrepareMemory()) return false;
  NarrowSecondary();
  if (!Build()) return false;
  ApplyJoinRange();
  if (FEntries > 0 || FSetup.Preserved[FS]) Probe();
  if (FSetup.Preserved[FD] && !Stopped()) EmitUnmatched();
  FBuilder->RecordReadRef() += FLoop[0] + FLoop[1];
  aWritten = FWritten;
  return true;
}

// ---------------------------------------------------------------------------
// Memory

bool THashRun::PrepareMemory() {
  const uint32_t n = FSetup.Counts[FD];
  FBuilder->LogVerbose(u"Calculating if enough memory is available for hash join");
  FHashSize = HashSizeFor(n);
  const size_t keySize = FRecordOffset + FBufLen;
  const size_t dupSize = kDupRecordOffset + FBufLen;
  if (n > 0) {
    FHashPool.reset(zdCreate<TzdSqlPoolManager>(uint32_t(sizeof(THashEntry)), n));
    FKeyPool.reset(zdCreate<TzdSqlPoolManager>(uint32_t(keySize), n));
    FDupPool.reset(zdCreate<TzdSqlPoolManager>(uint32_t(dupSize), n));
    if (!FHashPool->Reserved() || !FKeyPool->Reserved() || !FDupPool->Reserved()) return false;
  }
  auto poolBytes = [n](const TPool& aPool) {
    return aPool ? int64_t(n) * aPool->GetInternalItemSize() + aPool->GetPageSize() : int64_t(0);
  };
  int64_t text = 0;
  for (const TzdSqlHashJoinColumn& c : FSetup.Columns) text += EstimatedTextBytes(c.Field[FD]);
  text *= n;
  const int64_t buckets = int64_t(FHashSize) * int64_t(sizeof(THashEntry*));
  const int64_t total = buckets + poolBytes(FHashPool) + poolBytes(FKeyPool) + poolBytes(FDupPool) + text;
  const int64_t available =
      FContext != nullptr ? FContext->GetWorkMemBudget() - FContext->GetWorkMemUsed() : total;
  LogMemory(buckets, poolBytes(FHashPool), poolBytes(FKeyPool), poolBytes(FDupPool), text, total, available);
  if (FContext != nullptr && !FAccount.Cover(FContext, total)) {
    FBuilder->LogVerbose(u"Not enough memory is available to perform hash join");
    return false;
  }
  FBuilder->LogVerbose(u"Enough memory is available to perform hash join");
  FBuckets.assign(FHashSize, nullptr);
  return true;
}

void THashRun::LogMemory(int64_t aBuckets, int64_t aHash, int64_t aKeys, int64_t aDups, int64_t aText,
                         int64_t aTotal, int64_t aAvailable) {
  if (!FBuilder->LogsVerbose()) return;
  auto line = [this](const char16_t* aLabel, int64_t aBytes) {
    FBuilder->LogVerbose(aLabel + zdSqlLogNumber(double(aBytes)));
  };
  line(u"  Hash table memory requirement:", aBuckets);
  line(u"  Hash table pool memory requirement:", aHash);
  line(u"  Key entry pool memory requirement:", aKeys);
  line(u"  Duplicate entry pool memory requirement:", aDups);
  line(u"  Key text memory requirement:", aText);
  FBuilder->LogVerbose(u"  ----------------------");
  line(u"  Total memory requirement:", aTotal);
  line(u"  Available scratch memory:", aAvailable);
}

// The bytes in use passed the reservation (a key text longer than its
// estimate, or pages committed beyond it).
bool THashRun::OverBudget() const {
  if (FContext == nullptr) return false;
  int64_t used = int64_t(FBuckets.size() * sizeof(THashEntry*)) + FTextBytes;
  for (const TPool* pool : {&FHashPool, &FKeyPool, &FDupPool})
    if (*pool) used += int64_t((*pool)->CommittedBytes());
  return used > FAccount.GetHeld();
}

// ---------------------------------------------------------------------------
// Secondary narrowing and the join range

void THashRun::NarrowSecondary() {
  bool ranged = false;
  TzdSqlCondFactorList& filters = *FSetup.Filters[FS];
  if (!filters.empty()) ranged = ApplyJoinFilterRange(FBuilder, FSecondary, filters);
  if (!FSetup.Preserved[FS] && !ranged) {
    std::vector<TzdSqlFieldProxy*> columns;
    for (const TzdSqlHashJoinColumn& c : FSetup.Columns) columns.push_back(c.Field[FS]);
    // Bounds are only taken on keys whose index order is plainly the
    // value order (text and GUID keys order by their key's own rules).
    if (JoinRangeIndex(FBuilder, FSecondary, columns, FRangeIndex, FRangePos)) {
      TzdSqlFieldProxy* field = columns[size_t(FRangePos)];
      FBuildRange = !zdIsTextType(field->GetType()) && !field->GetIsBlob() && field->GetType() != zdtGuid;
      if (FBuildRange) FBuilder->LogVerbose(u"Building range for second table");
    }
  }
  if (FBuildRange)
    FBuilder->LogNormal(u"Slave (inner) table index: " + FRangeIndex);
  else
    FBuilder->LogNormal(u"No slave (inner) table index available");
}

void THashRun::TrackRange() {
  const TzdVariant& value = FKey[size_t(FRangePos)];
  if (value.IsNull()) return;
  const TzdSqlHashJoinColumn& c = FSetup.Columns[size_t(FRangePos)];
  if (FFirst) {
    FLow = value;
    FHigh = value;
    FFirst = false;
  } else if (zdSqlCompareVariants(value, FHigh, c.Locale, c.Flags) == 2) {
    FHigh = value;
  } else if (zdSqlCompareVariants(value, FLow, c.Locale, c.Flags) == 0) {
    FLow = value;
  }
}

void THashRun::ApplyJoinRange() {
  if (!FBuildRange) return;
  if (FFirst) return;  // no value: the probe has nothing to find anyway
  const uint32_t without = zdSqlEstimatedRecordCount(FSecondary);
  const std::u16string oldIndex = FSecondary->GetCurIndex();
  FSecondary->SetIndex(FRangeIndex);
  FSecondary->SetRange({FLow}, {FHigh}, 1, 1, true, true, 0);
  const uint32_t with = zdSqlEstimatedRecordCount(FSecondary);
  if (uint64_t(without) >= 2 * uint64_t(with)) return;
  if (FBuilder->LogsVerbose()) {
    FBuilder->LogVerbose(u"Not applying join range (suboptimal)");
    FBuilder->LogVerbose(u"- Estimated range count without range:" + zdSqlLogNumber(without));
    FBuilder->LogVerbose(u"- Estimated range count with range:" + zdSqlLogNumber(with));
  }
  FSecondary->ClearRange();
  if (oldIndex != kzdSqlUnknownIndex) FSecondary->SetIndex(oldIndex);
}

// ---------------------------------------------------------------------------
// Keys

bool THashRun::PassesFilters(int aSide) {
  for (TzdSqlCondFactor* filter : *FSetup.Filters[aSide])
    if (filter->AsBoolean(FContext) != tsbTrue) return false;
  return true;
}

// Reads the side's join values into FKey: false when one is NULL.
bool THashRun::ReadKey(int aSide) {
  bool complete = true;
  for (size_t i = 0; i < FK; ++i) {
    const TzdSqlHashJoinColumn& c = FSetup.Columns[i];
    FKey[i] = zdSqlJoinKeyValue(c.Field[aSide], c.Pad[aSide]);
    if (FKey[i].IsNull()) complete = false;
  }
  return complete;
}

uint32_t THashRun::KeyHash() const {
  uint32_t hash = 0;
  for (size_t i = 0; i < FK; ++i)
    hash ^= zdSqlValueHash(FKey[i], FSetup.Columns[i].Locale, FSetup.Columns[i].Flags);
  return hash;
}

bool THashRun::SameKey(TKeyEntry* aEntry) const {
  const TzdVariant* stored = Values(aEntry);
  for (size_t i = 0; i < FK; ++i) {
    const TzdSqlHashJoinColumn& c = FSetup.Columns[i];
    if (stored[i].IsNull() || FKey[i].IsNull()) return false;
    if (!zdSqlCompareTyped(roEQ, stored[i], FKey[i], c.Locale, c.Flags)) return false;
  }
  return true;
}

TKeyEntry* THashRun::Find(uint32_t aHash, THashEntry*& aHashEntry) const {
  aHashEntry = nullptr;
  for (THashEntry* h = FBuckets[aHash % FHashSize]; h != nullptr; h = h->Next) {
    if (h->Hash != aHash) continue;
    aHashEntry = h;
    for (TKeyEntry* e = h->FirstRec; e != nullptr; e = e->Next)
      if (SameKey(e)) return e;
    return nullptr;
  }
  return nullptr;
}

void THashRun::CopyRecord(uint8_t* aTarget) const {
  std::memcpy(aTarget, FDriving->GetRecordBuffer(), FRecLen);
  std::memset(aTarget + FRecLen, 0, FBufLen - FRecLen);
}

// ---------------------------------------------------------------------------
// Build

bool THashRun::Build() {
  TzdSqlCondFactorList& filters = *FSetup.Filters[FD];
  if (!filters.empty()) ApplyJoinFilterRange(FBuilder, FDriving, filters);
  FDriving->Iterate([this](void*) { return BuildRow(); }, nullptr, false, true);
  if (FBuilder->LogsNormal())
    FBuilder->LogNormal(u"Rows that are matching applied filter expression on (first) table \"" +
                        zdSqlRowBuilderTableName(FDriving) + u"\":" + zdSqlJoinIntText(FMatching[0]));
  FDriving->ClearRange();
  return !FFailed;
}

bool THashRun::BuildRow() {
  if (++FLoop[0] % 4096 == 0) zdCheckTimeout();
  if (!PassesFilters(FD)) return true;
  ++FMatching[0];
  if (!Insert() || OverBudget()) {
    FFailed = true;
    return false;
  }
  return true;
}

bool THashRun::Insert() {
  const bool complete = ReadKey(FD);
  // A key with a NULL never meets a partner: only a preserved driving side
  // needs the row (for its NULL-extended output).
  if (!complete && !FSetup.Preserved[FD]) return true;
  if (FBuildRange) TrackRange();
  const uint32_t hash = KeyHash();
  THashEntry* hashEntry = nullptr;
  TKeyEntry* found = complete ? Find(hash, hashEntry) : nullptr;
  if (!complete) {
    for (THashEntry* h = FBuckets[hash % FHashSize]; h != nullptr && hashEntry == nullptr; h = h->Next)
      if (h->Hash == hash) hashEntry = h;
  }
  if (found != nullptr) {
    auto* dup = FDupPool ? static_cast<TDupRec*>(FDupPool->Alloc()) : nullptr;
    if (dup == nullptr) return false;
    CopyRecord(Record(dup));
    dup->Next = found->Dup;
    found->Dup = dup;
    return true;
  }
  THashEntry* newHash = nullptr;
  if (hashEntry == nullptr) {
    newHash = FHashPool ? static_cast<THashEntry*>(FHashPool->Alloc()) : nullptr;
    if (newHash == nullptr) return false;
  }
  auto* entry = FKeyPool ? static_cast<TKeyEntry*>(FKeyPool->Alloc()) : nullptr;
  if (entry == nullptr) return false;
  // Constructed and linked with nothing in between that can raise, so the
  // cleanup's walk reaches every value built here.
  new (entry) TKeyEntry{nullptr, nullptr, false};
  for (size_t i = 0; i < FK; ++i) {
    new (&Values(entry)[i]) TzdVariant(std::move(FKey[i]));
    FTextBytes += HeapBytes(Values(entry)[i]);
  }
  CopyRecord(Record(entry));
  if (newHash != nullptr) {
    new (newHash) THashEntry{FBuckets[hash % FHashSize], hash, nullptr};
    FBuckets[hash % FHashSize] = newHash;
    hashEntry = newHash;
  }
  entry->Next = hashEntry->FirstRec;
  hashEntry->FirstRec = entry;
  ++FEntries;
  return true;
}

// ---------------------------------------------------------------------------
// Probe and completion

// Restores the driving table's own record buffer on every way out.
struct TBufferSwap {
  TzdSqlTableProxy* Table;
  uint8_t* Own;
  TBufferSwap(TzdSqlTableProxy* aTable, uint8_t* aRecord) : Table(aTable), Own(aTable->SwapRecordBuffer(aRecord)) {}
  ~TBufferSwap() { Table->SwapRecordBuffer(Own); }
  TBufferSwap(const TBufferSwap&) = delete;
  TBufferSwap& operator=(const TBufferSwap&) = delete;
};

bool THashRun::PassOn(uint8_t* aRecord) {
  TBufferSwap swap(FDriving, aRecord);
  ++FWritten;
  return FBuilder->InnerRowHandler(FSetup.UserData);
}

// The stored record, then its duplicates; false once the limit is reached.
bool THashRun::Emit(TKeyEntry* aEntry) {
  if (!PassOn(Record(aEntry)) || Stopped()) return !Stopped();
  for (TDupRec* dup = aEntry->Dup; dup != nullptr; dup = dup->Next)
    if (!PassOn(Record(dup)) || Stopped()) return !Stopped();
  return true;
}

void THashRun::Probe() {
  if (FBuilder->LogsVerbose()) {
    FBuilder->LogVerbose(u"Second join filter(s):");
    for (TzdSqlCondFactor* filter : *FSetup.Filters[FS]) FBuilder->LogVerbose(filter->ToString());
    FBuilder->LogVerbose(u"======================");
  }
  FSecondary->Iterate([this](void*) { return ProbeRow(); }, nullptr, false, true);
  if (FBuilder->LogsNormal())
    FBuilder->LogNormal(u"Rows that are matching applied filter expression on (second) table \"" +
                        zdSqlRowBuilderTableName(FSecondary) + u"\":" + zdSqlJoinIntText(FMatching[1]));
}

bool THashRun::ProbeRow() {
  if (++FLoop[1] % 4096 == 0) zdCheckTimeout();
  if (!PassesFilters(FS)) return true;
  ++FMatching[1];
  THashEntry* hashEntry = nullptr;
  TKeyEntry* found = ReadKey(FS) ? Find(KeyHash(), hashEntry) : nullptr;
  if (found != nullptr) {
    found->Matched = true;
    return Emit(found);
  }
  if (!FSetup.Preserved[FS]) return true;
  FDriving->NullRecord();
  ++FWritten;
  FBuilder->InnerRowHandler(FSetup.UserData);
  return !Stopped();
}

void THashRun::EmitUnmatched() {
  FSecondary->NullRecord();
  for (THashEntry* bucket : FBuckets)
    for (THashEntry* h = bucket; h != nullptr; h = h->Next)
      for (TKeyEntry* e = h->FirstRec; e != nullptr; e = e->Next)
        if (!e->Matched && !Emit(e)) return;
}

}  // namespace

bool zdSqlRunHashJoin(TzdSqlRowBuilder* aBuilder, const TzdSqlHashJoinSetup& aSetup, int64_t& aWritten) {
  THashRun run(aBuilder, aSetup);
  return run.Run(aWritten);
}
