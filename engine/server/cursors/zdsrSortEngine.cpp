#include "engine/server/cursors/zdsrSortEngine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "engine/base/zdllRuntime.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"

namespace {

constexpr const char16_t* kUnit = u"zdsrSortEngine";
// "At end of table."
constexpr uint32_t kEndOfTable = 8706;
// What a sort that failed without a code of its own answers afterwards:
// "The operation could not be completed in the allotted time."
constexpr uint32_t kSortIncomplete = 15461;
// Partitions between two deadline checks of the buffer sort, records
// between two of an intermediate merge.
constexpr uint32_t kPartitionsPerCheck = 100;
constexpr uint32_t kMergedPerCheck = 1000;
// Parts larger than this take the median of three as pivot.
constexpr int32_t kMedianOfThreeAbove = 15;
// Pending parts of the buffer sort: the larger part waits, so the depth
// stays below log2 of the record count.
constexpr int32_t kSortStackDepth = 32;

std::atomic<const TzdSortEngineClassInfo*> gDefaultSortEngineClass{nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// The class reference

const TzdSortEngineClassInfo* zdDefaultSortEngineClass() {
  return gDefaultSortEngineClass.load(std::memory_order_acquire);
}

void zdSetDefaultSortEngineClass(const TzdSortEngineClassInfo* aClass) {
  gDefaultSortEngineClass.store(aClass, std::memory_order_release);
}

TzdBaseSortEngine* zdCreateDefaultSortEngine(TzdServerDatabase* aDB, const TzdDataDictionary* aDict,
                                             const TzdIndexDescriptor* aIndexDesc) {
  const TzdSortEngineClassInfo* sortClass = zdDefaultSortEngineClass();
  if (sortClass == nullptr) throw EzdServerEngineException(12289, u"No sort engine installed");
  return sortClass->Create(aDB, aDict, aIndexDesc);
}

// ---------------------------------------------------------------------------
// TzdBaseSortEngine

TzdBaseSortEngine::TzdBaseSortEngine(TzdServerDatabase* aDB, const TzdDataDictionary* aDict,
                                     const TzdIndexDescriptor* aIndexDesc)
    : bsDB(aDB) {
  zdAssert(aDict != nullptr && aIndexDesc != nullptr, kUnit);
  bsDict.reset(zdCreate<TzdDataDictionary>());
  bsDict->Assign(aDict);
  bsDict->EnsureIndicesDescriptor()->Clear(true);
  const TzdIndexDescriptor* index = bsDict->GetIndicesDescriptor()->AddIndex(*aIndexDesc);
  bsDictNoIdx.reset(zdCreate<TzdDataDictionary>());
  bsDictNoIdx->Assign(aDict);
  bsDictNoIdx->RemoveIndicesDescriptor();
  bsKeyEngine.reset(TzdBaseKeyEngine::CreateFor(index->GetKeyDescriptor()));
  bsRecLen = static_cast<uint32_t>(bsDict->GetFieldsDescriptor()->GetRecordLength());
  bsRecLenBuf = (bsRecLen + 15u) & ~15u;
}

TzdBaseSortEngine::~TzdBaseSortEngine() = default;

// ---------------------------------------------------------------------------
// TzdMergeSortEngine: buffers and putting

TzdMergeSortEngine::TzdMergeSortEngine(TzdServerDatabase* aDB, const TzdDataDictionary* aDict,
                                       const TzdIndexDescriptor* aIndexDesc)
    : TzdBaseSortEngine(aDB, aDict, aIndexDesc) {
  const size_t slot = GetRecLenBuf();
  // A record longer than the buffer gets a buffer of its own size.
  const size_t size = std::max<size_t>(kzdMergeSortBufferSize, slot);
  msMaxRecCount = static_cast<uint32_t>(size / slot);
  try {
    msBuffer = static_cast<uint8_t*>(zdGetMem(size));
    msBufferRefs = static_cast<uint32_t*>(zdGetMem(size_t(msMaxRecCount) * sizeof(uint32_t)));
    msRecBuffer = zdGetMem(slot);
    for (TMergeCursor& merge : msMergeCursor) merge.Record = zdGetMem(slot);
    for (void*& buffer : msIterBuffer) buffer = zdGetMem(slot);
  } catch (...) {
    FreeBuffers();
    throw;
  }
}

TzdMergeSortEngine::~TzdMergeSortEngine() {
  // Runs first: their cursors close their temporary tables.
  msCursorList.clear();
  FreeBuffers();
}

void TzdMergeSortEngine::FreeBuffers() {
  zdFreeMemAndNil(msBuffer);
  zdFreeMemAndNil(msBufferRefs);
  zdFreeMemAndNil(msRecBuffer);
  for (TMergeCursor& merge : msMergeCursor) zdFreeMemAndNil(merge.Record);
  for (void*& buffer : msIterBuffer) zdFreeMemAndNil(buffer);
}

uint32_t TzdMergeSortEngine::Put(const void* aRecord) {
  zdAssert(msState != zdspGetting, kUnit);
  msState = zdspPutting;
  if (msRecCount >= msMaxRecCount) {
    const uint32_t result = FlushRun();
    if (result != 0) return result;
  }
  std::memcpy(msBuffer + msBufferOffset, aRecord, GetRecLen());
  msBufferOffset += GetRecLenBuf();
  ++msRecCount;
  ++msTotalCount;
  return 0;
}

// ---------------------------------------------------------------------------
// The buffer sort: an iterative quicksort of the references. Parts above 15
// records take the median of their first, middle and last record as pivot
// (which also bounds both scans); smaller parts the middle record. Equal
// keys stop both scans, which keeps parts of equal keys balanced.

void TzdMergeSortEngine::SortBuffer() {
  for (uint32_t i = 0; i < msRecCount; ++i) msBufferRefs[i] = i;
  if (msRecCount < 2) return;
  struct TPart {
    int32_t Low;
    int32_t High;
  };
  TPart pending[kSortStackDepth];
  int32_t depth = 0;
  pending[depth++] = {0, static_cast<int32_t>(msRecCount) - 1};
  uint32_t partitions = 0;
  while (depth > 0) {
    TPart part = pending[--depth];
    while (part.Low < part.High) {
      if (++partitions % kPartitionsPerCheck == 0) zdCheckTimeout();
      int32_t leftEnd = 0;
      int32_t rightStart = 0;
      Partition(part.Low, part.High, leftEnd, rightStart);
      TPart left{part.Low, leftEnd};
      TPart right{rightStart, part.High};
      if (left.High - left.Low > right.High - right.Low) std::swap(left, right);
      // right is now the larger part: it waits when it has two records.
      if (right.High > right.Low) {
        zdAssert(depth < kSortStackDepth, kUnit);
        pending[depth++] = right;
      }
      part = left;
    }
  }
}

void TzdMergeSortEngine::Partition(int32_t aLow, int32_t aHigh, int32_t& aSplitLow, int32_t& aSplitHigh) {
  uint32_t* refs = msBufferRefs;
  const int32_t middle = aLow + (aHigh - aLow + 1) / 2;
  if (aHigh - aLow + 1 > kMedianOfThreeAbove) {
    if (RefLess(refs[middle], refs[aLow])) std::swap(refs[middle], refs[aLow]);
    if (RefLess(refs[aHigh], refs[aLow])) std::swap(refs[aHigh], refs[aLow]);
    if (RefLess(refs[aHigh], refs[middle])) std::swap(refs[aHigh], refs[middle]);
    std::swap(refs[middle], refs[aHigh - 1]);
    const uint32_t pivot = refs[aHigh - 1];
    // refs[aLow] <= pivot and the pivot itself stop the scans.
    int32_t left = aLow;
    int32_t right = aHigh - 1;
    for (;;) {
      while (RefLess(refs[++left], pivot)) {
      }
      while (RefLess(pivot, refs[--right])) {
      }
      if (left >= right) break;
      std::swap(refs[left], refs[right]);
    }
    std::swap(refs[left], refs[aHigh - 1]);
    aSplitLow = left - 1;
    aSplitHigh = left + 1;
    return;
  }
  const uint32_t pivot = refs[middle];
  int32_t left = aLow - 1;
  int32_t right = aHigh + 1;
  for (;;) {
    do {
      ++left;
    } while (RefLess(refs[left], pivot));
    do {
      --right;
    } while (RefLess(pivot, refs[right]));
    if (left >= right) break;
    std::swap(refs[left], refs[right]);
  }
  // The pivot lies above aLow, so both parts are smaller than the whole.
  aSplitLow = left - 1;
  aSplitHigh = left;
}

// ---------------------------------------------------------------------------
// Runs

TzdMergeSortEngine::TRunPtr TzdMergeSortEngine::CreateRun() {
  return TRunPtr(TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(
      GetDatabase(), GetDictionaryNoIndex(), static_cast<uint32_t>(zdRemainingTimeout())));
}

uint32_t TzdMergeSortEngine::FlushRun() {
  SortBuffer();
  TRunPtr run = CreateRun();
  for (uint32_t i = 0; i < msRecCount; ++i) {
    // Records go in as they are: no defaults, auto-increment values or
    // validation of the table they came from.
    const uint32_t result = run->sbcRecordInsert(zdltNoLock, 0, Slot(msBufferRefs[i]));
    if (result != 0) return result;
  }
  msCursorList.push_back(std::move(run));
  msRecCount = 0;
  msBufferOffset = 0;
  return 0;
}

void TzdMergeSortEngine::FreeRun(TzdServerTableCursor* aCursor) {
  const auto it = std::find_if(msCursorList.begin(), msCursorList.end(),
                               [aCursor](const TRunPtr& aRun) { return aRun.get() == aCursor; });
  zdAssert(it != msCursorList.end(), kUnit);
  msCursorList.erase(it);
}

void TzdMergeSortEngine::OpenMergeSet() {
  msMergeCursorCount = 0;
  const size_t count = std::min<size_t>(kzdMergeSortFanIn, msCursorList.size());
  for (size_t i = 0; i < count; ++i) {
    TMergeCursor& merge = msMergeCursor[i];
    merge.Cursor = msCursorList[i].get();
    uint32_t result = merge.Cursor->sbcSetToBegin();
    if (result == 0) result = merge.Cursor->sbcRecordGetNext(zdltNoLock, merge.Record);
    // A run always holds a record: its end here is a failure too.
    if (result != 0) throw EzdMergeSortEngineException(result);
    ++msMergeCursorCount;
  }
}

int32_t TzdMergeSortEngine::NextMergeCursor() const {
  if (msMergeCursorCount == 0) return -1;
  int32_t next = 0;
  // Among equal keys the lower position wins.
  for (int32_t i = 1; i < msMergeCursorCount; ++i) {
    if (CompareRecords(msMergeCursor[i].Record, msMergeCursor[next].Record) < 0) next = i;
  }
  return next;
}

void TzdMergeSortEngine::AdvanceMergeCursor(int32_t aIndex) {
  TMergeCursor& merge = msMergeCursor[aIndex];
  const uint32_t result = merge.Cursor->sbcRecordGetNext(zdltNoLock, merge.Record);
  if (result == 0) return;
  if (result != kEndOfTable) throw EzdMergeSortEngineException(result);
  FreeRun(merge.Cursor);
  merge.Cursor = nullptr;
  // The last merge cursor takes the place (its record buffer with it).
  std::swap(merge, msMergeCursor[--msMergeCursorCount]);
}

void TzdMergeSortEngine::MergeIntermediate() {
  while (msCursorList.size() > kzdMergeSortFanIn) {
    OpenMergeSet();
    // The output is a run of the list from the start, so that a failure
    // leaves nothing behind but what the engine frees.
    msCursorList.push_back(CreateRun());
    TzdServerTableCursor* output = msCursorList.back().get();
    uint32_t merged = 0;
    for (int32_t next = NextMergeCursor(); next >= 0; next = NextMergeCursor()) {
      const uint32_t result = output->sbcRecordInsert(zdltNoLock, 0, msMergeCursor[next].Record);
      if (result != 0) throw EzdMergeSortEngineException(result);
      AdvanceMergeCursor(next);
      if (++merged % kMergedPerCheck == 0) zdCheckTimeout();
    }
  }
  OpenMergeSet();
}

// ---------------------------------------------------------------------------
// Getting

uint32_t TzdMergeSortEngine::BeginGetting() {
  if (msState == zdspGetting) return msGetFailure;
  msState = zdspGetting;
  msRunIndex = msRecCount;
  if (msTotalCount == 0) return kEndOfTable;
  try {
    if (msCursorList.empty()) {
      SortBuffer();
      msRunIndex = 0;
      return 0;
    }
    msFromRuns = true;
    if (msRecCount > 0) msGetFailure = FlushRun();
    if (msGetFailure == 0) MergeIntermediate();
    return msGetFailure;
  } catch (const EzdBaseException& e) {
    // Later calls must not take what is left for the whole set.
    msGetFailure = e.GetErrorCode() != 0 ? e.GetErrorCode() : kSortIncomplete;
    throw;
  } catch (...) {
    msGetFailure = kSortIncomplete;
    throw;
  }
}

const void* TzdMergeSortEngine::PeekNext(int32_t& aMergeIndex) const {
  aMergeIndex = -1;
  if (msFromRuns) {
    aMergeIndex = NextMergeCursor();
    return aMergeIndex >= 0 ? msMergeCursor[aMergeIndex].Record : nullptr;
  }
  return msRunIndex < msRecCount ? Slot(msBufferRefs[msRunIndex]) : nullptr;
}

const void* TzdMergeSortEngine::TakeNext(int32_t aMergeIndex, void* aDest) {
  if (msFromRuns) {
    void* dest = aDest != nullptr ? aDest : msRecBuffer;
    std::memcpy(dest, msMergeCursor[aMergeIndex].Record, GetRecLen());
    AdvanceMergeCursor(aMergeIndex);
    return dest;
  }
  const void* record = Slot(msBufferRefs[msRunIndex++]);
  if (aDest == nullptr) return record;
  std::memcpy(aDest, record, GetRecLen());
  return aDest;
}

const void* TzdMergeSortEngine::PreviousInMemory() const {
  return !msFromRuns && msRunIndex > 0 ? Slot(msBufferRefs[msRunIndex - 1]) : nullptr;
}

uint32_t TzdMergeSortEngine::Get(void* aRecord) {
  const uint32_t result = BeginGetting();
  if (result != 0) return result;
  int32_t mergeIndex = -1;
  if (PeekNext(mergeIndex) == nullptr) return kEndOfTable;
  TakeNext(mergeIndex, aRecord);
  return 0;
}

bool TzdMergeSortEngine::Iterate(void** aData, bool* aKeyChanged, const TzdRecordIterator& aIterator,
                                 void* aCookie) {
  return IterateRecords(aData, aKeyChanged, aIterator, aCookie, false);
}

bool TzdMergeSortEngine::IterateSameKey(void** aData, const TzdRecordIterator& aIterator, void* aCookie) {
  return IterateRecords(aData, nullptr, aIterator, aCookie, true);
}

bool TzdMergeSortEngine::IterateRecords(void** aData, bool* aKeyChanged, const TzdRecordIterator& aIterator,
                                        void* aCookie, bool aSameKeyOnly) {
  const uint32_t result = BeginGetting();
  if (result == kEndOfTable) return false;
  if (result != 0) throw EzdMergeSortEngineException(result);
  // Chosen once: a pointer the engine set is not a buffer of the caller's.
  void* callerBuffer = aData != nullptr ? *aData : nullptr;
  // From memory the record before in sort order is at hand; over runs the
  // first record of the call counts as changed.
  const void* previous = PreviousInMemory();
  bool handedOver = false;
  int32_t flip = 0;
  for (;;) {
    int32_t mergeIndex = -1;
    const void* next = PeekNext(mergeIndex);
    if (next == nullptr) return handedOver;
    const bool changed = previous == nullptr || CompareRecords(previous, next) != 0;
    if (aSameKeyOnly && handedOver && changed) return true;
    // Over runs the two iteration buffers alternate, so that the previous
    // record stays at hand.
    const void* record = TakeNext(mergeIndex, msFromRuns ? msIterBuffer[flip] : nullptr);
    flip ^= 1;
    void* handed = callerBuffer;
    if (handed != nullptr) {
      std::memcpy(handed, record, GetRecLen());
    } else {
      handed = const_cast<void*>(record);
      if (aData != nullptr) *aData = handed;
    }
    if (aKeyChanged != nullptr) *aKeyChanged = changed;
    handedOver = true;
    if (aIterator(aCookie, 0, handed) == rirStop) return false;
    previous = record;
  }
}

// ---------------------------------------------------------------------------
// The unit

namespace {

void SortEngineStartup() {
  const TzdSortEngineClassInfo* expected = nullptr;
  gDefaultSortEngineClass.compare_exchange_strong(expected, &TzdMergeSortEngine::ClassInfo(),
                                                  std::memory_order_acq_rel);
}

void SortEngineShutdown() {
  const TzdSortEngineClassInfo* expected = &TzdMergeSortEngine::ClassInfo();
  gDefaultSortEngineClass.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

constexpr const TzdUnit* kUses[] = {&zdsrTableCursorUnit};

}  // namespace

constinit const TzdUnit zdsrSortEngineUnit{u"zdsrSortEngine", &SortEngineStartup, &SortEngineShutdown, kUses};
