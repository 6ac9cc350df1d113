// The record engine: the sub-engine kind through which the server stores the
// records of a table. It adds, deletes, reads and updates records by record
// reference, steps to the next or previous record, counts and iterates them,
// translates between record numbers and references, recovers records from
// raw blocks and replaces all records in one pass. The concrete engines (a
// fixed-length one registered as "gg8gNhmgvof" and "Static", a
// variable-length one registered as "Variable") implement the operations;
// this base fixes their arguments and results, on which the server engine
// and the indices engine rely.
//
// A record is known by its record reference, a signed 64-bit number whose
// packing belongs to the concrete engine (the engines of this system keep
// the block number in the high 32 bits and the slot or heap segment in the
// low 32 bits; 0 is no record). Index keys, index paths and bookmarks carry
// it unchanged.
//
// A record buffer is GetRecordLength() bytes: the fields packed back to
// back followed by the NULL bitmap (the fields descriptor's record length).
//
// Record engines take no locks: writers are serialised by the server's
// table content lock, blocks by the buffer manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"
#include "engine/storage/tablefile/zdsrSubEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdBaseRecordEngineException, EzdBaseSubEngineException);

class IzdFilterEngine;
class TzdBaseRecordEngine;

// The data block a walk by reference keeps between two records
// (ReadRecordForWalk): the engine that fills it alone reads its fields.
struct TzdRecordWalkBlock {
  TzdHeldBlock Held;
  TzdBlockNumber Number = 0;
  TzdBaseTransaction* Trans = nullptr;
  uint64_t Changes = 0;
  void Release() {
    Held.Release();
    Number = 0;
  }
};

// A walk's reader that needs a few fields of each record only (a query
// that reads, say, one number of a wide row). While a request is armed on
// the walking thread, an engine that keeps the fields' bytes of records it
// read may hand the walk's iterator Row, in which only Ranges hold the
// record's bytes, instead of fetching the record's block. The reader arms
// it for the walk alone and disarms it while its own code runs (which may
// read other tables or the same one through other cursors), and reads no
// byte of Row outside Ranges.
struct TzdRecordFieldRequest {
  // The record length the ranges were made for: an engine of another
  // length ignores the request.
  uint32_t RecordLength = 0;
  // Sorted, disjoint (offset, length) ranges inside the record.
  std::vector<std::pair<uint32_t, uint32_t>> Ranges;
  // The sum of the ranges' lengths.
  uint32_t Bytes = 0;
  // RecordLength bytes handed to the iterator for a record served from
  // kept bytes.
  std::vector<uint8_t> Row;
  // The engine the first record of the armed walk came from: a record of
  // any other engine is read as usual.
  const void* Engine = nullptr;
  // Records served from kept bytes and records whose bytes were kept.
  uint64_t Served = 0;
  uint64_t Kept = 0;

  // Sets RecordLength, merges aRanges into Ranges and sizes Row.
  void Set(uint32_t aRecordLength, std::vector<std::pair<uint32_t, uint32_t>> aRanges);
};

// The request armed on this thread, nil when none.
TzdRecordFieldRequest*& zdRecordFieldRequest();

// Records served from kept fields in this process, as the requests' owners
// report them after their walks (a statistic; tests see by it whether the
// kept fields were used).
std::atomic<uint64_t>& zdRecordFieldsServed();

// Arms aRequest (nil disarms) for the scope's life, then puts back what
// was armed before.
class TzdRecordFieldRequestScope {
 public:
  explicit TzdRecordFieldRequestScope(TzdRecordFieldRequest* aRequest)
      : fSaved(std::exchange(zdRecordFieldRequest(), aRequest)) {}
  ~TzdRecordFieldRequestScope() { zdRecordFieldRequest() = fSaved; }
  TzdRecordFieldRequestScope(const TzdRecordFieldRequestScope&) = delete;
  TzdRecordFieldRequestScope& operator=(const TzdRecordFieldRequestScope&) = delete;

 private:
  TzdRecordFieldRequest* fSaved;
};

// ---------------------------------------------------------------------------
// Record references

using TzdRecordRef = int64_t;

inline constexpr TzdRecordRef zdMakeRecordRef(TzdBlockNumber aBlock, uint32_t aSlot) {
  return static_cast<TzdRecordRef>(static_cast<uint64_t>(aBlock) << 32 | aSlot);
}
inline constexpr TzdBlockNumber zdRecordRefBlock(TzdRecordRef aRefNr) {
  return static_cast<TzdBlockNumber>(static_cast<uint64_t>(aRefNr) >> 32);
}
inline constexpr uint32_t zdRecordRefSlot(TzdRecordRef aRefNr) {
  return static_cast<uint32_t>(static_cast<uint64_t>(aRefNr));
}

// ---------------------------------------------------------------------------
// Callbacks

enum TzdRecordIteratorResult : uint8_t { rirContinue = 0, rirStop = 1 };

// Called for each record of an iteration with the caller's cookie, the
// record's reference and the record (nil when the caller asked for none and
// no filter needed one); rirStop ends the iteration on that record.
using TzdRecordIterator =
    std::function<TzdRecordIteratorResult(void* aCookie, TzdRecordRef aRefNr, const void* aRecord)>;

// Called by ReplaceAllRecords with a record inside a block held for change;
// it rewrites the record in place and answers 0, or a result code that stops
// the pass and is raised.
using TzdGetRecordCallback = std::function<int32_t(void* aRecord)>;

// ---------------------------------------------------------------------------
// The engine's header block, held for one operation

// The block of the data file's header that holds the engine's section, as
// the file header access holds it (for change when aDirty, and block 0 for
// change too when the file is a sub-engine's). Finding a sub-engine's
// header block costs a look-up in block 0 for every access, so the engine
// keeps the number once an access has found it ("ZD!2" files only) and
// fetches the block directly, with the owner and signature checks the
// access makes; a block that fails them is read again through the access,
// which refuses it with its own code.
class TzdRecordEngineHeader {
 public:
  // aFull: through the file header access at once (for the file's counts).
  TzdRecordEngineHeader(const TzdBaseRecordEngine& aEngine, TzdBaseTransaction* aTrans, bool aDirty, bool aFull);
  TzdRecordEngineHeader(const TzdRecordEngineHeader&) = delete;
  TzdRecordEngineHeader& operator=(const TzdRecordEngineHeader&) = delete;

  uint8_t* Get() const { return rhHeader; }
  TzdBlockNumber Number() const { return rhNumber; }
  // The file header access, opened on first need (what was written through
  // Get stays: the access holds the same copy of the block).
  TzdBaseFileHeaderAccess& Access();

 private:
  bool FetchKnown();
  void Open();

  const TzdBaseRecordEngine& rhEngine;
  TzdBaseTransaction* rhTrans;
  bool rhDirty;
  TzdHeldBlock rhMain;
  TzdHeldBlock rhBlock;
  TzdHeaderAccessPtr rhAccess;
  uint8_t* rhHeader = nullptr;
  TzdBlockNumber rhNumber = 0;
};

// The engine's own section of that block, held for one operation: its
// little-endian 32-bit fields, by their offsets within the section (aSection
// is where the file header registered the section).
class TzdRecordEngineSection {
 public:
  // aFull: with the file header access at once (walks need the file's
  // length).
  TzdRecordEngineSection(const TzdBaseRecordEngine& aEngine, uint16_t aSection, TzdBaseTransaction* aTrans,
                         bool aDirty, bool aFull)
      : rsBlock(aEngine, aTrans, aDirty, aFull), rsSection(aSection) {}

  uint32_t Get(uint32_t aField) const { return zdLoadLE32(rsBlock.Get() + rsSection + aField); }
  void Set(uint32_t aField, uint32_t aValue) { zdStoreLE32(rsBlock.Get() + rsSection + aField, aValue); }
  TzdBlockNumber Number() const { return rsBlock.Number(); }
  // The file's block count: walks longer than this have met a loop.
  uint32_t UsedBlocks();
  TzdBaseFileHeaderAccess& Access() { return rsBlock.Access(); }

 private:
  TzdRecordEngineHeader rsBlock;
  uint16_t rsSection;
};

// ---------------------------------------------------------------------------
// The kind

class TzdRecordEngineClassInfo : public TzdSubEngineClassInfo {
 public:
  using TzdSubEngineClassInfo::TzdSubEngineClassInfo;
  // The virtual constructor.
  virtual TzdBaseRecordEngine* Create(TzdBaseRecordDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                      const TzdBlockAccessList& aFiles) const = 0;
  // The class's check of a table whose record descriptor names it (the
  // whole table descriptor: an engine may need the fields or the files).
  virtual void CheckValidDescriptor(TzdBaseTableDescriptor* aTable) const = 0;
};

template <class T>
class TzdRecordEngineClassInfoT : public TzdSubEngineClassInfoT<T, TzdRecordEngineClassInfo> {
 public:
  TzdBaseRecordEngine* Create(TzdBaseRecordDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                              const TzdBlockAccessList& aFiles) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract record engine", u"zdsrRecordEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aDescriptor, aTrans, aFiles);
    }
  }
  void CheckValidDescriptor(TzdBaseTableDescriptor* aTable) const override { T::CheckValidDescriptor(aTable); }
};

class TzdBaseRecordEngine : public TzdBaseSubEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdRecordEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseRecordEngine, TzdBaseSubEngine)

  // ID: the descriptor's item ID; table version: that of aFiles[0]'s file;
  // data file: aFiles at the descriptor's file number; record length: the
  // record length of the table's fields, with a scratch buffer of that
  // length. aTrans is given when the table is being created (the concrete
  // engine then writes its initial state) and nil when it is opened.
  // A file number outside aFiles raises 9999; a record length above 65535
  // bytes 15495.
  TzdBaseRecordEngine(TzdBaseRecordDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                      const TzdBlockAccessList& aFiles);
  // Frees the scratch buffer.
  ~TzdBaseRecordEngine() override;
  TzdBaseRecordEngine(const TzdBaseRecordEngine&) = delete;
  TzdBaseRecordEngine& operator=(const TzdBaseRecordEngine&) = delete;

  // --- the kind ---
  static TzdStringList** GetList();
  // When the table has a record descriptor: the class named by it (15503
  // "Unknown Record engine: ...") checks the whole table.
  static void CheckValidTable(TzdBaseTableDescriptor* aTable);
  // Nothing here.
  static void CheckValidDescriptor(TzdBaseTableDescriptor* aTable);
  // The engine of the table's record descriptor; nil without one; 15503 for
  // an unknown name.
  static TzdBaseRecordEngine* CreateEngine(TzdBaseTableDescriptor* aDataDict, const TzdBlockAccessList& aFiles,
                                           TzdBaseTransaction* aTrans);
  static TzdBaseRecordEngine* CreateEngine(TzdBaseRecordDescriptor* aDescriptor, const TzdBlockAccessList& aFiles,
                                           TzdBaseTransaction* aTrans);

  TzdBlockAccess* GetDataFile() const { return breDataFile; }
  // Bytes of a record buffer.
  uint16_t GetRecordLength() const { return breRecordLength; }
  // The scratch record buffer (GetRecordLength() bytes) for the concrete
  // engines' use.
  uint8_t* GetTempRecBuf() const { return TempRecBuf; }

  // --- records ---
  // Stores a copy of the record; aRefNr receives its reference.
  virtual void AddRecord(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, const void* aRecData) = 0;
  virtual void DeleteRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr) = 0;
  // DeleteRecord for each of aCount references in turn (a failure leaves the
  // ones before it deleted); an engine may share its fetches among them.
  virtual void DeleteRecords(TzdBaseTransaction* aTrans, const TzdRecordRef* aRefNrs, size_t aCount);
  // The next (previous) record in storage order after (before) aFromRefNr,
  // from the first (last) when it is 0: aRefNr 0 at the end; the record is
  // copied into aRecData when that is given.
  virtual void ReadNextRecord(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr,
                              void* aRecData) = 0;
  virtual void ReadPrevRecord(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr,
                              void* aRecData) = 0;
  // Asks the processor for the memory reads of aCount records (at most
  // the buffer manager's kPrefetchMost) are about to touch; nothing is
  // read or checked. Nothing by default.
  virtual void PrefetchRecords(TzdBaseTransaction* aTrans, const TzdRecordRef* aRefNrs, size_t aCount) {
    (void)aTrans;
    (void)aRefNrs;
    (void)aCount;
  }
  // Copies the record into aRecData (nil: only checks the reference).
  virtual void ReadRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void* aRecData) = 0;
  // Overwrites the record with aNewRecord, copying the stored one into
  // aOldRecord first when that is given.
  virtual void UpdateRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, const void* aNewRecord,
                            void* aOldRecord) = 0;
  virtual void GetRecordCount(TzdBaseTransaction* aTrans, uint32_t& aCount) = 0;
  // Hands the records in storage order (backward: reverse order) to
  // aIterator until it answers rirStop (aRefNr then names that record) or
  // the records end (aRefNr 0). aData points to a record pointer: a pointer
  // to a buffer gets each record copied into it, a nil pointer is set to
  // the engine's copy; aData nil asks for no record. An active aFilter
  // passes over the records it refuses; an inactive one counts as absent.
  virtual void Iterate(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData,
                       const TzdRecordIterator& aIterator, void* aCookie, IzdFilterEngine* aFilter) = 0;
  virtual void IterateBackward(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData,
                               const TzdRecordIterator& aIterator, void* aCookie, IzdFilterEngine* aFilter) = 0;
  // The 1-based position of record aRefNr among those aFilter passes
  // (counted from the end with aFlipOrder): 0, 8706 (at the end) or 8709
  // (no current record).
  virtual int32_t RecNoGet(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, IzdFilterEngine* aFilter,
                           uint32_t& aRecNo, bool aFlipOrder) = 0;
  // The reference of the record at position aRecNo: 0 or 8706.
  virtual int32_t RecNoSet(TzdBaseTransaction* aTrans, uint32_t aRecNo, TzdRecordRef& aRefNr,
                           IzdFilterEngine* aFilter, bool aFlipOrder) = 0;
  // The owner ID by which the recover operation recognises this engine's
  // blocks.
  virtual int32_t GetRecoverID() = 0;
  // Hands the records of one raw block image to aIterator (with reference
  // 0); rirStop ends the loop and is answered.
  virtual TzdRecordIteratorResult RecoverIterate(const void* aBlock, TzdBlockNumber aBlockNumber, void** aData,
                                                 const TzdRecordIterator& aIterator, void* aCookie) = 0;
  // Hands record aRefNr to aIterator when aFilter passes it and answers the
  // iterator's answer (rirContinue when the filter refuses it).
  virtual TzdRecordIteratorResult ReadRecordForIterate(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr,
                                                       void** aData, const TzdRecordIterator& aIterator,
                                                       void* aCookie, IzdFilterEngine* aFilter) = 0;
  // The same for a walk that reads record after record by reference (an
  // index walk): aHeld may keep the block of the last record for the next
  // one, while the engine can tell that it is still current. The walk
  // releases it when it ends. The base keeps nothing.
  virtual TzdRecordIteratorResult ReadRecordForWalk(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void** aData,
                                                    const TzdRecordIterator& aIterator, void* aCookie,
                                                    IzdFilterEngine* aFilter, TzdRecordWalkBlock& aHeld);
  // ReadRecord for such a walk.
  virtual void ReadRecordWalk(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void* aRecData,
                              TzdRecordWalkBlock& aHeld);
  // Lets aCallback rewrite every record in place; a non-zero answer is
  // raised with its code.
  virtual void ReplaceAllRecords(TzdBaseTransaction* aTrans, const TzdGetRecordCallback& aCallback) = 0;
  // Drops what the engine keeps in memory of aTrans's changes. Nothing
  // here.
  virtual void Rollback(TzdBaseTransaction* aTrans);

 protected:
  TzdBlockAccess* breDataFile = nullptr;
  uint16_t breRecordLength = 0;
  uint8_t* TempRecBuf = nullptr;

  // A first bound for a walk along a chain of blocks: the file's length as
  // last committed. A walk that passes it looks the length up in its own
  // transaction (which may have appended blocks) before it says the chain
  // loops; the file header access that look-up opens cost more than a
  // short walk itself, so a walk does not open it on the way in.
  uint32_t WalkBound() const;

 private:
  friend class TzdRecordEngineHeader;

  // "None yet" for the kept header block number.
  static constexpr TzdBlockNumber kUnknownHeaderBlock = 0xFFFFFFFFu;
  // Keeps aBlock, found by a header access in aTrans. The number never
  // changes once the block is made, so every transaction may use it; a
  // level of aTrans that goes without a commit forgets it (it may have made
  // the block).
  void RememberHeaderBlock(TzdBlockNumber aBlock, TzdBaseTransaction* aTrans) const;

  // Only "ZD!2" headers are fetched directly.
  bool breKeepsHeaderBlock = false;
  // Read by concurrent readers, hence atomic.
  mutable std::atomic<TzdBlockNumber> breHeaderBlock{kUnknownHeaderBlock};
  // Declared last: leaves the levels it joined before the rest goes.
  mutable TzdRollbackListener breRollbackListener{
      [this](TzdBaseTransaction*) { breHeaderBlock.store(kUnknownHeaderBlock, std::memory_order_release); }};
};

void zdsrRecordEngineBaseStartup();
void zdsrRecordEngineBaseShutdown();
extern const TzdUnit zdsrRecordEngineBaseUnit;
