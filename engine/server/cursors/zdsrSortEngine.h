// Sort engines: records go in one at a time (Put) and come out in the order
// of an index key that the table itself need not have (Get, Iterate,
// IterateSameKey). The table cursor's physical sort and the SQL engine's
// ordering make theirs through the default class (zdDefaultSortEngineClass).
//
// The merge sort keeps a fixed buffer of 1 MB of 16-byte aligned slots and
// sorts 4-byte references to them, never the records. A buffer that fills
// up is sorted and written to a run: an unnamed temporary table of the
// database (a result set) that holds its records in sorted order and is
// read back in insertion order. Getting starts by merging the runs five at
// a time, each merge appending its output as a new run, until at most five
// are left; those are merged as the records are taken.
//
// What it keeps true:
// - The buffer holds at least one record of any length: a record longer
//   than 1 MB gets a buffer of its own size instead of overrunning it.
// - Every run table belongs to the engine from the moment it is made: a
//   failure or a cancel while it is written, and the engine's end, free it
//   (a result set goes with its last cursor), so no run outlives the sort.
// - A run is taken out and freed as soon as a merge has read it to its end.
// - An engine sorts one set of records: once getting has begun a Put is an
//   internal consistency failure.
// - Sorting checks the thread's deadline every 100 partitions and an
//   intermediate merge every 1000 records (15461 when it has passed or the
//   thread was cancelled).
// - Equal keys all come out, next to each other; their order among
//   themselves is not kept.
//
// A sort engine belongs to the thread that uses it and takes no locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllUnits.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"

class TzdBaseSortEngine;
class TzdDataDictionary;
class TzdIndexDescriptor;
class TzdServerDatabase;
class TzdServerTableCursor;

// Failures while merging or reading runs, with the cursor's code.
ZD_DECLARE_EXCEPTION(EzdMergeSortEngineException, EzdServerEngineException);

// ---------------------------------------------------------------------------
// The class reference

class TzdSortEngineClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // The virtual constructor (see TzdBaseSortEngine).
  virtual TzdBaseSortEngine* Create(TzdServerDatabase* aDB, const TzdDataDictionary* aDict,
                                    const TzdIndexDescriptor* aIndexDesc) const = 0;
};

template <class T>
class TzdSortEngineClassInfoT : public TzdClassInfoT<T, TzdSortEngineClassInfo> {
 public:
  TzdBaseSortEngine* Create(TzdServerDatabase* aDB, const TzdDataDictionary* aDict,
                            const TzdIndexDescriptor* aIndexDesc) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract sort engine", u"zdsrSortEngine", __LINE__);
    } else {
      return zdCreate<T>(aDB, aDict, aIndexDesc);
    }
  }
};

// The sort engine class in force (nil when no sort unit installed one).
const TzdSortEngineClassInfo* zdDefaultSortEngineClass();
void zdSetDefaultSortEngineClass(const TzdSortEngineClassInfo* aClass);
// A sort engine of the class in force; 12289 "No sort engine installed"
// without one.
TzdBaseSortEngine* zdCreateDefaultSortEngine(TzdServerDatabase* aDB, const TzdDataDictionary* aDict,
                                             const TzdIndexDescriptor* aIndexDesc);

// ---------------------------------------------------------------------------
// TzdBaseSortEngine

class TzdBaseSortEngine : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdSortEngineClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdBaseSortEngine)

  // Sorts records of aDict (the caller's; copied) by the key of aIndexDesc
  // (copied into the engine's dictionary as its only index); run tables
  // are made in aDB.
  TzdBaseSortEngine(TzdServerDatabase* aDB, const TzdDataDictionary* aDict, const TzdIndexDescriptor* aIndexDesc);
  ~TzdBaseSortEngine() override;

  // The next record in key order into aRecord: 0, or 8706 "At end of
  // table." when none is left (also when none was ever put).
  virtual uint32_t Get(void* aRecord) = 0;
  // Adds a copy of one record (RecLen bytes): 0, or the code of writing a
  // run.
  virtual uint32_t Put(const void* aRecord) = 0;
  // Hands the remaining records in key order to aIterator (reference 0).
  // aData is the address of a record pointer: a set pointer receives a
  // copy of each record; a nil one (or a nil aData) is pointed at the
  // record inside the engine, valid until the next record is handed over.
  // aKeyChanged (may be nil) tells before each call whether the record's
  // key differs from the one before it. True when a record was handed over
  // and the iterator never stopped; false otherwise (the record it stopped
  // on is consumed).
  virtual bool Iterate(void** aData, bool* aKeyChanged, const TzdRecordIterator& aIterator, void* aCookie) = 0;
  // The same for one group of equal keys: ends, without consuming it, at
  // the first record whose key differs from the one before it in this call.
  virtual bool IterateSameKey(void** aData, const TzdRecordIterator& aIterator, void* aCookie) = 0;

  TzdServerDatabase* GetDatabase() const { return bsDB; }
  // The caller's dictionary with exactly the sort index.
  TzdDataDictionary* GetDictionary() const { return bsDict.get(); }
  // The caller's dictionary without indexes: what runs are built from.
  TzdDataDictionary* GetDictionaryNoIndex() const { return bsDictNoIdx.get(); }
  const TzdBaseKeyEngine* GetKeyEngine() const { return bsKeyEngine.get(); }
  uint32_t GetRecLen() const { return bsRecLen; }
  // RecLen rounded up to 16: the slot of a record in a buffer.
  uint32_t GetRecLenBuf() const { return bsRecLenBuf; }

 protected:
  // -1, 0 or 1: the two records in the order of the sort key.
  int CompareRecords(const void* aRecord1, const void* aRecord2) const {
    return bsKeyEngine->CompareRecord(aRecord1, aRecord2);
  }

 private:
  TzdServerDatabase* bsDB = nullptr;
  // The key engine refers to bsDict's index: it goes first.
  std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> bsDict;
  std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> bsDictNoIdx;
  std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> bsKeyEngine;
  uint32_t bsRecLen = 0;
  uint32_t bsRecLenBuf = 0;
};

// ---------------------------------------------------------------------------
// TzdMergeSortEngine

enum TzdSortState : uint8_t { zdspEmpty, zdspPutting, zdspGetting };

// The sort buffer, and the most runs one merge reads.
inline constexpr uint32_t kzdMergeSortBufferSize = 1048576;
inline constexpr uint16_t kzdMergeSortFanIn = 5;

class TzdMergeSortEngine : public TzdBaseSortEngine {
 public:
  ZD_DECLARE_CLASS(TzdMergeSortEngine, TzdBaseSortEngine)

  TzdMergeSortEngine(TzdServerDatabase* aDB, const TzdDataDictionary* aDict, const TzdIndexDescriptor* aIndexDesc);
  ~TzdMergeSortEngine() override;

  // A nil aRecord skips a record.
  uint32_t Get(void* aRecord) override;
  uint32_t Put(const void* aRecord) override;
  bool Iterate(void** aData, bool* aKeyChanged, const TzdRecordIterator& aIterator, void* aCookie) override;
  bool IterateSameKey(void** aData, const TzdRecordIterator& aIterator, void* aCookie) override;

  TzdSortState GetState() const { return msState; }
  // Records one buffer holds (at least 1).
  uint32_t GetMaxRecCount() const { return msMaxRecCount; }
  // Records put in all.
  uint32_t GetTotalCount() const { return msTotalCount; }
  // Runs not yet read to their end.
  size_t GetRunCount() const { return msCursorList.size(); }

 private:
  using TRunPtr = std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter>;
  // A run being merged and its current record.
  struct TMergeCursor {
    TzdServerTableCursor* Cursor = nullptr;
    void* Record = nullptr;
  };

  void FreeBuffers();
  uint8_t* Slot(uint32_t aIndex) const { return msBuffer + size_t(aIndex) * GetRecLenBuf(); }
  // Orders msBufferRefs by the records' keys (see the .cpp).
  void SortBuffer();
  // One partition of msBufferRefs[aLow .. aHigh]; aSplitLow / aSplitHigh
  // are the last of the left part and the first of the right part.
  void Partition(int32_t aLow, int32_t aHigh, int32_t& aSplitLow, int32_t& aSplitHigh);
  bool RefLess(uint32_t aRef1, uint32_t aRef2) const { return CompareRecords(Slot(aRef1), Slot(aRef2)) < 0; }
  // A new empty run table.
  TRunPtr CreateRun();
  // Sorts the buffer and writes it as a new run: 0 or the insert's code.
  uint32_t FlushRun();
  // The first Get or iteration: 0, 8706 for a sort that got nothing, or
  // the code of writing the last run (kept for every later call).
  uint32_t BeginGetting();
  // Merges the first five runs into a new one until five are left.
  void MergeIntermediate();
  // Opens the first (up to) five runs for merging, each on its first record.
  void OpenMergeSet();
  // The merge cursor whose record comes next, or -1 when all are read.
  int32_t NextMergeCursor() const;
  // Moves merge cursor aIndex on; a run read to its end is freed.
  void AdvanceMergeCursor(int32_t aIndex);
  void FreeRun(TzdServerTableCursor* aCursor);
  // The record that comes next (nil when none is left), without taking it;
  // aMergeIndex: the merge cursor it is on.
  const void* PeekNext(int32_t& aMergeIndex) const;
  // Takes the record PeekNext showed: copies it to aDest (nil: records in
  // the buffer stay where they are, merged ones go to msRecBuffer) and
  // answers where it now is.
  const void* TakeNext(int32_t aMergeIndex, void* aDest);
  // The record before the next one in sort order when it is still at hand
  // (memory only), else nil.
  const void* PreviousInMemory() const;
  // Iterate and IterateSameKey.
  bool IterateRecords(void** aData, bool* aKeyChanged, const TzdRecordIterator& aIterator, void* aCookie,
                      bool aSameKeyOnly);

  uint8_t* msBuffer = nullptr;
  uint32_t* msBufferRefs = nullptr;
  uint32_t msBufferOffset = 0;
  // Oldest first.
  std::vector<TRunPtr> msCursorList;
  uint32_t msMaxRecCount = 0;
  std::array<TMergeCursor, kzdMergeSortFanIn> msMergeCursor{};
  uint16_t msMergeCursorCount = 0;
  void* msRecBuffer = nullptr;
  // The two records of an iteration over runs: the one handed over and
  // the one before it.
  void* msIterBuffer[2] = {nullptr, nullptr};
  uint32_t msRecCount = 0;
  uint32_t msRunIndex = 0;
  TzdSortState msState = zdspEmpty;
  uint32_t msTotalCount = 0;
  // Whether records come from runs (else from the buffer).
  bool msFromRuns = false;
  // The failure of writing the last run, answered by every later Get.
  uint32_t msGetFailure = 0;
};

// Installs TzdMergeSortEngine as the default class when none is, and takes
// it out again at shut-down if it is still the one in force.
extern const TzdUnit zdsrSortEngineUnit;
