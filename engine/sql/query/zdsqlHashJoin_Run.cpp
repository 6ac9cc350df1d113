// One run of the hash join: the memory check, the build over the driving
// table, the optional join range on the secondary, the probe and the
// completion of a preserved driving side.
//
// What it keeps true, and why:
// - The table lives in the owner node's arena (zdsqlHashJoinArena.h),
//   rewound, not freed, between executions. Stored key values are
//   constructed there with placement new and destroyed on every way out
//   (the arena is rewound whole and would otherwise leak the values' heap
//   text).
// - The memory estimate counts the real sizes of the items and of the key
//   texts; the build stops as soon as the bytes in use pass what was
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

#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp_AggregatesSpill.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"
#include "engine/sql/query/zdsqlHashJoin_Run.h"
#include "engine/sql/query/zdsqlHashJoinArena.h"
#include "engine/sql/query/zdsqlOptimizerLog.h"
#include "engine/sql/query/zdsqlRefNrSet.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosVirtualMemory.h"

// ---------------------------------------------------------------------------
// The arena (kept by the join node across executions)

namespace {

size_t ArenaRoundUp(size_t aValue, size_t aUnit) { return (aValue + aUnit - 1) / aUnit * aUnit; }

}  // namespace

TzdSqlJoinArena::TzdSqlJoinArena(TzdosVirtualMemory* aMemory)
    : FMemory(aMemory != nullptr ? aMemory : &zdosSystemVirtualMemory()) {}

TzdSqlJoinArena::~TzdSqlJoinArena() { ReleaseAll(); }

void TzdSqlJoinArena::ReleaseAll() {
  if (FRoot != nullptr) FMemory->Release(FRoot, FReserved);
  FRoot = nullptr;
  FReserved = FCommitted = FUsed = FBound = 0;
}

bool TzdSqlJoinArena::Begin(size_t aBytes) {
  if (FBusy) return false;
  const size_t page = zdosPageSize();
  if (aBytes > SIZE_MAX / 4) return false;
  const size_t bound = ArenaRoundUp(std::max<size_t>(aBytes, 1), page);
  if (bound > FReserved) {
    ReleaseAll();
    // Room to grow by a step past the bound, so that a reservation made for
    // a small run serves slightly larger ones too.
    const size_t size = ArenaRoundUp(bound, kCommitStep);
    FRoot = static_cast<uint8_t*>(FMemory->Reserve(size, page));
    if (FRoot == nullptr) return false;
    FReserved = size;
  }
  FBound = bound;
  FUsed = 0;
  FBusy = true;
  return true;
}

bool TzdSqlJoinArena::Grow(size_t aNeeded) {
  // Doubling, at least one step, never past the reservation.
  size_t target = std::max(FCommitted * 2, FCommitted + kCommitStep);
  target = std::max(target, ArenaRoundUp(aNeeded, kCommitStep));
  target = std::min(target, FReserved);
  if (target < aNeeded) return false;
  if (!FMemory->Commit(FRoot + FCommitted, target - FCommitted)) return false;
  ++FCommits;
  FCommitted = target;
  return true;
}

void* TzdSqlJoinArena::Alloc(size_t aSize, size_t aAlign) {
  if (!FBusy) return nullptr;
  const size_t start = ArenaRoundUp(FUsed, aAlign);
  if (start > FBound || aSize > FBound - start) return nullptr;
  const size_t end = start + aSize;
  if (end > FCommitted && !Grow(end)) return nullptr;
  FUsed = end;
  return FRoot + start;
}

void TzdSqlJoinArena::End() {
  FBusy = false;
  FUsed = 0;
  if (FCommitted <= kKeptBytes) return;
  // The pages past what is kept go back to the system (they stay
  // accessible; a later run commits them again as if they were new).
  FMemory->Decommit(FRoot + kKeptBytes, FCommitted - kKeptBytes);
  FCommitted = kKeptBytes;
}

// ---------------------------------------------------------------------------
// Key values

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
  TKeyEntry* Later;  // the next entry in build order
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

// Join columns whose values are whole numbers on both sides are read,
// hashed and compared as 64-bit integers straight from the record buffers
// (no value object per row): the types GetValue gives as integers, or as
// the same whole numbers.
bool IntegerKeyType(TzdFieldType aType) {
  switch (aType) {
    case zdtByte:
    case zdtWord16:
    case zdtInt8:
    case zdtInt16:
    case zdtInt32:
    case zdtInt64:
    case zdtWord32:
    case zdtAutoInc:
      return true;
    default:
      return false;
  }
}

int64_t LoadIntegerKey(TzdFieldType aType, const uint8_t* aField) {
  switch (aType) {
    case zdtByte:
      return aField[0];
    case zdtInt8:
      return static_cast<int8_t>(aField[0]);
    case zdtWord16:
      return zdLoadLE16(aField);
    case zdtInt16:
      return static_cast<int16_t>(zdLoadLE16(aField));
    case zdtInt32:
      return static_cast<int32_t>(zdLoadLE32(aField));
    case zdtWord32:
    case zdtAutoInc:
      return zdLoadLE32(aField);
    default:
      return static_cast<int64_t>(zdLoadLE64(aField));
  }
}

// The value GetValue gives for aValue in a column of aType.
TzdVariant IntegerKeyValue(TzdFieldType aType, int64_t aValue) {
  switch (aType) {
    case zdtByte:
      return TzdVariant::Byte(static_cast<uint8_t>(aValue));
    case zdtInt8:
      return TzdVariant::ShortInt(static_cast<int8_t>(aValue));
    case zdtWord16:
      return TzdVariant::Word(static_cast<uint16_t>(aValue));
    case zdtInt16:
      return TzdVariant::SmallInt(static_cast<int16_t>(aValue));
    case zdtInt32:
      return TzdVariant::Integer(static_cast<int32_t>(aValue));
    case zdtWord32:
    case zdtAutoInc:
      return aValue < 0x80000000LL ? TzdVariant::Integer(static_cast<int32_t>(aValue))
                                   : TzdVariant::Double(static_cast<double>(aValue));
    default:
      return TzdVariant::Int64(aValue);
  }
}

// Estimated heap bytes of one key value of the column.
int64_t EstimatedTextBytes(TzdSqlFieldProxy* aField) {
  if (aField->GetIsBlob()) return 256;
  if (!zdIsTextType(aField->GetType())) return 0;
  const int64_t units = std::max<int64_t>(aField->GetSize(), 1);
  return units > 7 ? (units + 1) * 2 : 0;
}

// The bucket count: the power of two at or above the driving side's rows
// (at least 16), so that chains stay about one entry long however large
// the side is. The array is cleared at every run: a side of a few rows
// must not pay for a thousand buckets it never fills.
uint32_t HashBitsFor(uint32_t aRecords) {
  uint32_t bits = 4;
  while (bits < 31 && (uint64_t(1) << bits) < aRecords) ++bits;
  return bits;
}

// The bucket of a hash: the high bits of a multiplicative mix, so that
// keys that differ only in their high bits (multiples of the bucket
// count) still spread.
inline uint32_t BucketOf(uint32_t aHash, uint32_t aBits) {
  return uint32_t((uint64_t(aHash) * 0x9E3779B97F4A7C15ull) >> (64 - aBits));
}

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
  bool Insert(bool aComplete, const uint8_t* aRecord);
  void StageRow(int aSide, TzdSqlTableProxy* aTable);
  void LoadStaged(size_t aRow);
  bool DrainBuild();
  bool DrainProbe();
  uint8_t* StagedRecord(size_t aRow) { return FStageRecords.data() + aRow * FStageBufLen; }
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
  void CopyRecord(uint8_t* aTarget, const uint8_t* aSource) const;
  void DestroyValues();

  // The bucket holds the first hash entry of its chain in place (unused
  // while its FirstRec is nil): a probe that finds nothing, or the first
  // hash, touches one line of the array, not an entry elsewhere.
  THashEntry& Bucket(uint32_t aHash) const { return FBuckets[BucketOf(aHash, FHashBits)]; }
  THashEntry* Chain(uint32_t aHash) const {
    THashEntry& first = Bucket(aHash);
    return first.FirstRec != nullptr ? &first : nullptr;
  }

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
  uint32_t FHashBits = 10;
  uint32_t FHashSize = 0;
  THashEntry* FBuckets = nullptr;
  // The node's arena, or one of the run's own when the node has none or a
  // nested run holds it.
  TzdSqlJoinArena* FArena = nullptr;
  std::unique_ptr<TzdSqlJoinArena> FOwnArena;
  bool FArenaHeld = false;
  size_t FKeySize = 0;
  // The entries in build order: a preserved driving side's unmatched rows
  // come out in the order the side was read, whatever the bucket count.
  TKeyEntry* FFirstEntry = nullptr;
  TKeyEntry* FLastEntry = nullptr;
  size_t FDupSize = 0;
  TzdSqlWorkMemAccount FAccount;
  int64_t FTextBytes = 0;
  std::vector<TzdVariant> FKey;  // the values of the row at hand
  // Whole-number keys (IntegerKeyType on both sides): the row's values
  // and NULL flags; an entry holds the values and, after them, 1 for a
  // key without NULL, in place of value objects.
  bool FIntKeys = false;
  std::vector<TzdFieldType> FIntTypes[2];
  std::vector<int64_t> FInts;
  std::vector<uint8_t> FIntNull;
  bool FIntComplete = false;
  int64_t FIntLow = 0;
  int64_t FIntHigh = 0;
  int64_t* IntValues(TKeyEntry* aEntry) const {
    return reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(aEntry) + kValuesOffset);
  }
  // Whole-number keys go through a stage of kStageRows rows: each row's
  // key, hash and record are kept and its bucket requested from memory as
  // it is read; the rows are then inserted or probed in the order read. A
  // table larger than the processor's caches costs a memory wait or two
  // per row, and a stage has its rows' waits overlap instead of queue.
  static constexpr size_t kStageRows = 16;
  bool FStageProbe = false;
  size_t FStageCount = 0;
  size_t FStageBufLen = 0;
  std::vector<uint8_t> FStageRecords;
  std::vector<int64_t> FStageInts;
  std::vector<uint8_t> FStageNull;
  uint32_t FStageHash[kStageRows] = {};
  bool FStageComplete[kStageRows] = {};
  int64_t FStageLoop[kStageRows] = {};
  int64_t FStageID[kStageRows] = {};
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
  FArena = aSetup.Arena;
  FIntKeys = FK > 0;
  for (const TzdSqlHashJoinColumn& c : aSetup.Columns)
    for (TzdSqlFieldProxy* field : c.Field)
      if (field->GetIsBlob() || !IntegerKeyType(field->GetType())) FIntKeys = false;
  // Whole-number keys take their values and the complete flag, not value
  // objects: an entry of a few lines keeps more of the table in the cache.
  FRecordOffset =
      AlignUp(kValuesOffset + (FIntKeys ? (FK + 1) * sizeof(int64_t) : FK * sizeof(TzdVariant)), 16);
  if (FIntKeys) {
    for (int side = 0; side < 2; ++side)
      for (const TzdSqlHashJoinColumn& c : aSetup.Columns) FIntTypes[side].push_back(c.Field[side]->GetType());
    FInts.resize(FK);
    FIntNull.resize(FK);
    // A secondary read through an external index names its rows by that
    // index's iteration, which a replayed row would not see.
    FStageProbe = FSecondary->GetExternalIndexTable() == nullptr;
    const size_t longest = size_t(std::max(FDriving->GetRecordLen(), FSecondary->GetRecordLen()));
    FStageBufLen = AlignUp(longest + 4, 16);
    FStageRecords.resize(kStageRows * FStageBufLen);
    FStageInts.resize(kStageRows * FK);
    FStageNull.resize(kStageRows * FK);
  }
}

THashRun::~THashRun() {
  FDriving->ClearRange();
  FSecondary->ClearRange();
  DestroyValues();
  if (FArenaHeld) FArena->End();
}

void THashRun::DestroyValues() {
  // Every key entry is on the build-order chain (linked as it is made):
  // walking it touches the entries in the order they lie in the arena,
  // not every bucket of the array.
  if (!FIntKeys)
    for (TKeyEntry* e = FFirstEntry; e != nullptr; e = e->Later)
      for (size_t i = 0; i < FK; ++i) Values(e)[i].~TzdVariant();
  FFirstEntry = FLastEntry = nullptr;
  FBuckets = nullptr;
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
  FHashBits = HashBitsFor(n);
  FHashSize = uint32_t(1) << FHashBits;
  FKeySize = FRecordOffset + FBufLen;
  FDupSize = kDupRecordOffset + FBufLen;
  // Every driving row may need a hash entry, a key entry or a duplicate:
  // the estimate (and the arena's bound) takes the worst of each.
  const int64_t hashBytes = int64_t(n) * int64_t(AlignUp(sizeof(THashEntry), 16));
  const int64_t keyBytes = int64_t(n) * int64_t(FKeySize);
  const int64_t dupBytes = int64_t(n) * int64_t(FDupSize);
  int64_t text = 0;
  for (const TzdSqlHashJoinColumn& c : FSetup.Columns) text += EstimatedTextBytes(c.Field[FD]);
  text *= n;
  const int64_t buckets = int64_t(FHashSize) * int64_t(sizeof(THashEntry));
  const int64_t total = buckets + hashBytes + keyBytes + dupBytes + text;
  const int64_t available =
      FContext != nullptr ? FContext->GetWorkMemBudget() - FContext->GetWorkMemUsed() : total;
  LogMemory(buckets, hashBytes, keyBytes, dupBytes, text, total, available);
  if (FContext != nullptr && !FAccount.Cover(FContext, total)) {
    FBuilder->LogVerbose(u"Not enough memory is available to perform hash join");
    return false;
  }
  const size_t bound = size_t(buckets + hashBytes + keyBytes + dupBytes);
  if (FArena == nullptr || !FArena->Begin(bound)) {
    FOwnArena = std::make_unique<TzdSqlJoinArena>();
    FArena = FOwnArena.get();
    if (!FArena->Begin(bound)) return false;
  }
  FArenaHeld = true;
  FBuckets = static_cast<THashEntry*>(FArena->Alloc(size_t(buckets), alignof(THashEntry)));
  if (FBuckets == nullptr) return false;
  std::memset(FBuckets, 0, size_t(buckets));
  FBuilder->LogVerbose(u"Enough memory is available to perform hash join");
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
  return int64_t(FArena->UsedBytes()) + FTextBytes > FAccount.GetHeld();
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
  if (FIntKeys) {
    const auto pos = size_t(FRangePos);
    if (FIntNull[pos] != 0) return;
    const int64_t value = FInts[pos];
    if (FFirst) {
      FIntLow = FIntHigh = value;
      FFirst = false;
    } else {
      FIntHigh = std::max(FIntHigh, value);
      FIntLow = std::min(FIntLow, value);
    }
    return;
  }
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

constexpr uint64_t kJoinRangeGain = 4;

void THashRun::ApplyJoinRange() {
  if (!FBuildRange) return;
  if (FFirst) return;  // no value: the probe has nothing to find anyway
  if (FIntKeys) {
    const TzdFieldType type = FIntTypes[FD][size_t(FRangePos)];
    FLow = IntegerKeyValue(type, FIntLow);
    FHigh = IntegerKeyValue(type, FIntHigh);
  }
  const uint32_t without = zdSqlEstimatedRecordCount(FSecondary);
  const std::u16string oldIndex = FSecondary->GetCurIndex();
  FSecondary->SetIndex(FRangeIndex);
  FSecondary->SetRange({FLow}, {FHigh}, 1, 1, true, true, 0);
  const uint32_t with = zdSqlEstimatedRecordCount(FSecondary);
  // Rows read through the index cost a record fetch each, a whole side
  // read in record order a block per many rows: the range pays only when
  // it leaves a small part of the side.
  if (uint64_t(without) >= kJoinRangeGain * uint64_t(with)) return;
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
  if (FIntKeys) {
    for (size_t i = 0; i < FK; ++i) {
      TzdSqlFieldProxy* field = FSetup.Columns[i].Field[aSide];
      const bool null = field->IsNull();
      FIntNull[i] = null ? 1 : 0;
      FInts[i] = null ? 0 : LoadIntegerKey(FIntTypes[aSide][i], field->GetFieldBuffer());
      if (null) complete = false;
    }
    FIntComplete = complete;
    return complete;
  }
  for (size_t i = 0; i < FK; ++i) {
    const TzdSqlHashJoinColumn& c = FSetup.Columns[i];
    FKey[i] = zdSqlJoinKeyValue(c.Field[aSide], c.Pad[aSide]);
    if (FKey[i].IsNull()) complete = false;
  }
  return complete;
}

uint32_t THashRun::KeyHash() const {
  uint32_t hash = 0;
  if (FIntKeys) {
    for (size_t i = 0; i < FK; ++i) {
      const auto u = static_cast<uint64_t>(FInts[i]);
      hash = hash * 31 + (static_cast<uint32_t>(u) ^ static_cast<uint32_t>(u >> 32));
    }
    return hash;
  }
  for (size_t i = 0; i < FK; ++i)
    hash ^= zdSqlValueHash(FKey[i], FSetup.Columns[i].Locale, FSetup.Columns[i].Flags);
  return hash;
}

bool THashRun::SameKey(TKeyEntry* aEntry) const {
  if (FIntKeys) {
    const int64_t* values = IntValues(aEntry);
    if (values[FK] == 0 || !FIntComplete) return false;
    for (size_t i = 0; i < FK; ++i)
      if (values[i] != FInts[i]) return false;
    return true;
  }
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
  for (THashEntry* h = Chain(aHash); h != nullptr; h = h->Next) {
    if (h->Hash != aHash) continue;
    aHashEntry = h;
    for (TKeyEntry* e = h->FirstRec; e != nullptr; e = e->Next)
      if (SameKey(e)) return e;
    return nullptr;
  }
  return nullptr;
}

void THashRun::CopyRecord(uint8_t* aTarget, const uint8_t* aSource) const {
  std::memcpy(aTarget, aSource, FRecLen);
  std::memset(aTarget + FRecLen, 0, FBufLen - FRecLen);
}

// ---------------------------------------------------------------------------
// The stage (whole-number keys)

void THashRun::StageRow(int aSide, TzdSqlTableProxy* aTable) {
  const size_t row = FStageCount++;
  const bool complete = ReadKey(aSide);
  std::copy(FInts.begin(), FInts.end(), FStageInts.begin() + std::ptrdiff_t(row * FK));
  std::copy(FIntNull.begin(), FIntNull.end(), FStageNull.begin() + std::ptrdiff_t(row * FK));
  FStageComplete[row] = complete;
  FStageHash[row] = KeyHash();
  FStageLoop[row] = FLoop[aSide == FD ? 0 : 1];
  const auto length = size_t(aTable->GetRecordLen());
  uint8_t* record = StagedRecord(row);
  std::memcpy(record, aTable->GetRecordBuffer(), length);
  std::memset(record + length, 0, FStageBufLen - length);
  __builtin_prefetch(&Bucket(FStageHash[row]));
}

void THashRun::LoadStaged(size_t aRow) {
  const auto from = std::ptrdiff_t(aRow * FK);
  std::copy(FStageInts.begin() + from, FStageInts.begin() + from + std::ptrdiff_t(FK), FInts.begin());
  std::copy(FStageNull.begin() + from, FStageNull.begin() + from + std::ptrdiff_t(FK), FIntNull.begin());
  FIntComplete = FStageComplete[aRow];
}

bool THashRun::DrainBuild() {
  const size_t count = FStageCount;
  FStageCount = 0;
  for (size_t row = 0; row < count; ++row) {
    LoadStaged(row);
    if (!Insert(FIntComplete, StagedRecord(row)) || OverBudget()) {
      FFailed = true;
      return false;
    }
  }
  return true;
}

// Restores a table's own record buffer on every way out.
struct TBufferSwap {
  TzdSqlTableProxy* Table;
  uint8_t* Own;
  TBufferSwap(TzdSqlTableProxy* aTable, uint8_t* aRecord) : Table(aTable), Own(aTable->SwapRecordBuffer(aRecord)) {}
  ~TBufferSwap() { Table->SwapRecordBuffer(Own); }
  TBufferSwap(const TBufferSwap&) = delete;
  TBufferSwap& operator=(const TBufferSwap&) = delete;
};

// Makes a staged row of the secondary its current one: its record and
// its record ID, both restored on every way out.
struct TStagedRow {
  TBufferSwap Buffer;
  int64_t OwnID;
  TStagedRow(TzdSqlTableProxy* aTable, uint8_t* aRecord, int64_t aID)
      : Buffer(aTable, aRecord), OwnID(aTable->SwapCurrentRecordID(aID)) {}
  ~TStagedRow() { Buffer.Table->SwapCurrentRecordID(OwnID); }
  TStagedRow(const TStagedRow&) = delete;
  TStagedRow& operator=(const TStagedRow&) = delete;
};

bool THashRun::DrainProbe() {
  const size_t count = FStageCount;
  FStageCount = 0;
  // The buckets were requested as the rows came; now their first
  // entries, all before the first is read.
  for (size_t row = 0; row < count; ++row) {
    const THashEntry& bucket = Bucket(FStageHash[row]);
    if (bucket.FirstRec != nullptr && bucket.Hash == FStageHash[row]) __builtin_prefetch(bucket.FirstRec);
  }
  for (size_t row = 0; row < count; ++row) {
    LoadStaged(row);
    TStagedRow current(FSecondary, StagedRecord(row), FStageID[row]);
    THashEntry* hashEntry = nullptr;
    TKeyEntry* found = FIntComplete ? Find(FStageHash[row], hashEntry) : nullptr;
    bool more = true;
    if (found != nullptr) {
      found->Matched = true;
      more = Emit(found);
    } else if (FSetup.Preserved[FS]) {
      FDriving->NullRecord();
      ++FWritten;
      FBuilder->InnerRowHandler(FSetup.UserData);
      more = !Stopped();
    }
    if (!more) {
      // The rows staged after this one were read ahead, not by the join.
      FLoop[1] = FStageLoop[row];
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reading a side whole

// Reads a side in the order its records are stored, not in the order of
// the index its cursor stands on: an index walk fetches every record on
// its own (the keys seldom follow the records), a walk in record order
// reads each block once. Only a side without a range (a range belongs to
// its index) and without an external index; the cursor goes back to its
// index on every way out, so the proxy's own idea of it stays true.
class TRecordOrder {
 public:
  explicit TRecordOrder(TzdSqlTableProxy* aTable) {
    if (aTable->GetInSetRange() || aTable->GetExternalIndexTable() != nullptr || aTable->HasExternalIndices()) return;
    TzdSqlAbstractCursor* cursor = aTable->GetCursor();
    int32_t id = -1;
    if (cursor == nullptr || cursor->sbcGetIndexID(id) != 0 || id < 0) return;
    if (cursor->sbcSwitchToIndex(u"", -1, false) != 0) return;
    FCursor = cursor;
    FIndex = id;
  }
  ~TRecordOrder() {
    if (FCursor != nullptr) FCursor->sbcSwitchToIndex(u"", FIndex, false);
  }
  TRecordOrder(const TRecordOrder&) = delete;
  TRecordOrder& operator=(const TRecordOrder&) = delete;

 private:
  TzdSqlAbstractCursor* FCursor = nullptr;
  int32_t FIndex = -1;
};

// ---------------------------------------------------------------------------
// Build

bool THashRun::Build() {
  TzdSqlCondFactorList& filters = *FSetup.Filters[FD];
  if (!filters.empty()) ApplyJoinFilterRange(FBuilder, FDriving, filters);
  {
    TRecordOrder order(FDriving);
    FDriving->Iterate([this](void*) { return BuildRow(); }, nullptr, false, true);
  }
  if (!FFailed && FStageCount > 0) DrainBuild();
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
  if (FIntKeys) {
    StageRow(FD, FDriving);
    return FStageCount < kStageRows || DrainBuild();
  }
  if (!Insert(ReadKey(FD), FDriving->GetRecordBuffer()) || OverBudget()) {
    FFailed = true;
    return false;
  }
  return true;
}

// Inserts the row whose key ReadKey (or LoadStaged) left: complete when
// it has no NULL; aRecord, the driving side's record.
bool THashRun::Insert(bool aComplete, const uint8_t* aRecord) {
  // A key with a NULL never meets a partner: only a preserved driving side
  // needs the row (for its NULL-extended output).
  if (!aComplete && !FSetup.Preserved[FD]) return true;
  if (FBuildRange) TrackRange();
  const uint32_t hash = KeyHash();
  THashEntry* hashEntry = nullptr;
  TKeyEntry* found = aComplete ? Find(hash, hashEntry) : nullptr;
  if (!aComplete) {
    for (THashEntry* h = Chain(hash); h != nullptr && hashEntry == nullptr; h = h->Next)
      if (h->Hash == hash) hashEntry = h;
  }
  if (found != nullptr) {
    auto* dup = static_cast<TDupRec*>(FArena->Alloc(FDupSize));
    if (dup == nullptr) return false;
    CopyRecord(Record(dup), aRecord);
    dup->Next = found->Dup;
    found->Dup = dup;
    return true;
  }
  THashEntry* newHash = nullptr;
  THashEntry& bucket = Bucket(hash);
  if (hashEntry == nullptr) {
    // A free bucket takes the hash in place; a used one chains a new entry
    // behind its first.
    newHash = bucket.FirstRec == nullptr
                  ? &bucket
                  : static_cast<THashEntry*>(FArena->Alloc(sizeof(THashEntry), alignof(THashEntry)));
    if (newHash == nullptr) return false;
  }
  auto* entry = static_cast<TKeyEntry*>(FArena->Alloc(FKeySize));
  if (entry == nullptr) return false;
  // Constructed and linked with nothing in between that can raise, so the
  // cleanup's walk reaches every value built here.
  new (entry) TKeyEntry{nullptr, nullptr, nullptr, false};
  (FLastEntry != nullptr ? FLastEntry->Later : FFirstEntry) = entry;
  FLastEntry = entry;
  if (FIntKeys) {
    int64_t* values = IntValues(entry);
    for (size_t i = 0; i < FK; ++i) values[i] = FInts[i];
    values[FK] = aComplete ? 1 : 0;
  } else {
    for (size_t i = 0; i < FK; ++i) {
      new (&Values(entry)[i]) TzdVariant(std::move(FKey[i]));
      FTextBytes += HeapBytes(Values(entry)[i]);
    }
  }
  CopyRecord(Record(entry), aRecord);
  if (newHash == &bucket) {
    bucket = THashEntry{nullptr, hash, nullptr};
    hashEntry = &bucket;
  } else if (newHash != nullptr) {
    new (newHash) THashEntry{bucket.Next, hash, nullptr};
    bucket.Next = newHash;
    hashEntry = newHash;
  }
  entry->Next = hashEntry->FirstRec;
  hashEntry->FirstRec = entry;
  ++FEntries;
  return true;
}

// ---------------------------------------------------------------------------
// Probe and completion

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
  TRecordOrder order(FSecondary);
  FSecondary->Iterate([this](void*) { return ProbeRow(); }, nullptr, false, true);
  if (FStageCount > 0 && !Stopped()) DrainProbe();
  if (FBuilder->LogsNormal())
    FBuilder->LogNormal(u"Rows that are matching applied filter expression on (second) table \"" +
                        zdSqlRowBuilderTableName(FSecondary) + u"\":" + zdSqlJoinIntText(FMatching[1]));
}

bool THashRun::ProbeRow() {
  if (++FLoop[1] % 4096 == 0) zdCheckTimeout();
  if (!PassesFilters(FS)) return true;
  ++FMatching[1];
  if (FStageProbe) {
    FStageID[FStageCount] = FSecondary->GetCurrentRecordID();
    StageRow(FS, FSecondary);
    return FStageCount < kStageRows || DrainProbe();
  }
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
  for (TKeyEntry* e = FFirstEntry; e != nullptr; e = e->Later)
    if (!e->Matched && !Emit(e)) return;
}

}  // namespace

bool zdSqlRunHashJoin(TzdSqlRowBuilder* aBuilder, const TzdSqlHashJoinSetup& aSetup, int64_t& aWritten) {
  THashRun run(aBuilder, aSetup);
  return run.Run(aWritten);
}
