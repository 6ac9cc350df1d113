// The heap engine: the sub-engine kind that keeps variable-sized data (BLOB
// contents, variable-length records) in segments of up to one block each,
// packed into the data blocks of a table file. It hands out segments by
// heap reference, manages the set of its data blocks and their free space
// across the file, and keeps its management data from a block number that
// the heap's owner stores for it. Inside each data block it places segments
// with its block heap engine (zdsrBlockHeapEngineBase.h).
//
// The owner (the segmented BLOB engine, the variable record engine) plugs
// into its heap through a heap header handler: the handler says how many
// bytes of each data block belong to the owner, keeps the first management
// block's number in the owner's header section, and links or unlinks data
// blocks as the heap adds or gives them back.
//
// A heap reference is 64 bits: the data block's number in the high half,
// the segment's number inside that block in the low half; 0 is none.
//
// Heap engines take no locks: the server's table locks serialise writers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

#include "engine/storage/record/zdsrBlockHeapEngineBase.h"
#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"

ZD_DECLARE_EXCEPTION(EzdBaseHeapEngineException, EzdBaseSubEngineException);

class TzdBaseHeapEngine;

// ---------------------------------------------------------------------------
// Heap references

using TzdHeapRef = int64_t;

inline constexpr TzdHeapRef zdMakeHeapRef(TzdBlockNumber aBlock, uint32_t aSegment) {
  return static_cast<TzdHeapRef>(static_cast<uint64_t>(aBlock) << 32 | aSegment);
}
inline constexpr TzdBlockNumber zdHeapRefBlock(TzdHeapRef aHeapRef) {
  return static_cast<TzdBlockNumber>(static_cast<uint64_t>(aHeapRef) >> 32);
}
inline constexpr uint32_t zdHeapRefSegment(TzdHeapRef aHeapRef) {
  return static_cast<uint32_t>(static_cast<uint64_t>(aHeapRef));
}

// ---------------------------------------------------------------------------
// The owner's part

class TzdHeapHeaderHandler : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdHeapHeaderHandler)

  // A data block was added to the heap (aBlock is held for change and
  // already initialised): the owner links it.
  virtual void DataBlockAdded(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeaderAccess,
                              void* aBlock) = 0;
  // A data block is about to be given back (aBlock is held for change): the
  // owner unlinks it.
  virtual void DataBlockRemoved(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeaderAccess,
                                void* aBlock) = 0;
  // The owner's bytes at the start of every data block: the common block
  // header (16) here.
  virtual uint16_t GetHeaderSize();
  // The first management block as the owner keeps it; 0: the heap is empty.
  virtual TzdBlockNumber GetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess) = 0;
  virtual void SetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess, TzdBlockNumber aBlockNumber) = 0;

  // The heap it serves (set by the heap engine's constructor).
  TzdBaseHeapEngine* GetEngine() const { return hhhEngine; }

 private:
  friend class TzdBaseHeapEngine;
  TzdBaseHeapEngine* hhhEngine = nullptr;
};

// ---------------------------------------------------------------------------
// The kind

class TzdHeapEngineClassInfo : public TzdSubEngineClassInfo {
 public:
  using TzdSubEngineClassInfo::TzdSubEngineClassInfo;
  // The virtual constructor.
  virtual TzdBaseHeapEngine* Create(const TzdBaseHeapDescriptor* aDescriptor, TzdHeapHeaderHandler* aHeaderHandler,
                                    TzdBlockAccess* aDataFile) const = 0;
  // The class's check of a heap descriptor that names it.
  virtual void CheckValidDescriptor(const TzdBaseHeapDescriptor* aDescriptor) const = 0;
};

template <class T>
class TzdHeapEngineClassInfoT : public TzdSubEngineClassInfoT<T, TzdHeapEngineClassInfo> {
 public:
  TzdBaseHeapEngine* Create(const TzdBaseHeapDescriptor* aDescriptor, TzdHeapHeaderHandler* aHeaderHandler,
                            TzdBlockAccess* aDataFile) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract heap engine", u"zdsrHeapEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aDescriptor, aHeaderHandler, aDataFile);
    }
  }
  void CheckValidDescriptor(const TzdBaseHeapDescriptor* aDescriptor) const override {
    T::CheckValidDescriptor(aDescriptor);
  }
};

class TzdBaseHeapEngine : public TzdBaseSubEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdHeapEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseHeapEngine, TzdBaseSubEngine)

  // Takes aHeaderHandler (freed with the engine, also when the construction
  // fails) and becomes its engine; ID: the descriptor's item ID; table
  // version: that of aDataFile's file. Makes the block heap named by the
  // descriptor's block heap descriptor (10004 "A block heap descriptor is
  // required" without one) over the file's usable block size with the
  // handler's header size, and receives its change notices in
  // BlockChanged.
  TzdBaseHeapEngine(const TzdBaseHeapDescriptor* aDescriptor, TzdHeapHeaderHandler* aHeaderHandler,
                    TzdBlockAccess* aDataFile);
  // Frees the block heap and the handler.
  ~TzdBaseHeapEngine() override;

  // --- the kind ---
  static TzdStringList** GetList();
  // Nothing: heaps are checked through the descriptor that owns them.
  static void CheckValidTable(TzdBaseTableDescriptor* aTable);
  // The heap descriptor must name a block heap descriptor (10004), which
  // must name a registered block heap engine that accepts it.
  static void CheckValidDescriptor(const TzdBaseHeapDescriptor* aDescriptor);
  // nil is accepted; else the class named by the descriptor must be
  // registered (15503 "Unknown Heap engine: ...") and accept it.
  static void CheckValidBaseFromDescriptor(const TzdBaseHeapDescriptor* aDescriptor);
  // The engine named by the descriptor; nil for a nil descriptor, 15503 for
  // an unknown name. Takes aHeaderHandler in every case: it is freed when
  // no engine comes of the call.
  static TzdBaseHeapEngine* CreateEngine(const TzdBaseHeapDescriptor* aDescriptor, TzdBlockAccess* aDataFile,
                                         TzdHeapHeaderHandler* aHeaderHandler);

  TzdBaseBlockHeapEngine* GetBlockHeapEngine() const { return bheBlockHeapEngine.get(); }
  TzdBlockAccess* GetDataFile() const { return bheDataFile; }
  TzdHeapHeaderHandler* GetHeaderHandler() const { return bheHeaderHandler.get(); }
  // The owner's bytes at the start of every data block (the handler's).
  uint16_t GetHeaderSize() const;

  // The block heap's change notice (block, live segment count, reclaimable
  // bytes, free chunk capacity): the heap keeps its free-space directory.
  virtual void BlockChanged(void* aBlock, uint16_t aSegmentCount, uint16_t aReclaimable,
                            uint16_t aChunkCapacity) = 0;
  // The handler's operations.
  virtual void DoDataBlockAdded(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeaderAccess, void* aBlock);
  virtual void DoDataBlockRemoved(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeaderAccess, void* aBlock);
  virtual TzdBlockNumber GetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess);
  virtual void SetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess, TzdBlockNumber aBlockNumber);

  // --- segments ---
  // One new segment of the sum of aSizes bytes holding the parts in order
  // (a nil part leaves its bytes as allocated); 0 when the sum is 0 or
  // above the block heap's largest segment. aParts and aSizes have the
  // same length.
  virtual TzdHeapRef AllocSegment(TzdBaseTransaction* aTrans, std::span<const void* const> aParts,
                                  std::span<const uint16_t> aSizes) = 0;
  // One new segment of aFixed plus a whole number of aUnit bytes, at least
  // aMinSize (>= aFixed + aUnit) and at most the sum of aSizes; as many
  // leading bytes of the parts as fit are copied; aSegmentSize receives its
  // size. With aExact false the heap may take a block that offers less
  // than the sum (but at least aMinSize); 0 when nothing was allocated.
  virtual TzdHeapRef AllocSegmentEx(TzdBaseTransaction* aTrans, std::span<const void* const> aParts,
                                    std::span<const uint32_t> aSizes, uint16_t aMinSize, uint16_t& aSegmentSize,
                                    uint16_t aFixed, uint16_t aUnit, bool aExact) = 0;
  // Grows segment aSegment of aBlock (held for change) with the same size
  // rules: its bytes followed by the parts, a nil part standing for the
  // bytes the segment holds at that place. It may move to another block
  // (the old one freed): the answer is its possibly new reference.
  virtual TzdHeapRef ReAllocSegmentEx(TzdBaseTransaction* aTrans, void* aBlock, uint32_t aSegment,
                                      std::span<const void* const> aParts, std::span<const uint32_t> aSizes,
                                      uint16_t aMinSize, uint16_t& aSegmentSize, uint16_t aFixed, uint16_t aUnit,
                                      bool aExact) = 0;
  // The bytes and size of the segment aHeapRef names, inside its data block
  // (for change when aMarkDirty), which comes back in aBlock with the
  // method that releases it; on an error nothing is held.
  virtual uint8_t* GetSegment(TzdBaseTransaction* aTrans, TzdHeapRef aHeapRef, bool aMarkDirty,
                              uint16_t& aSegmentSize, void*& aBlock, TzdReleaseMethod& aReleaseMethod) = 0;
  // A data block of the heap (for change when aMarkDirty).
  virtual void* ReadBlockHeap(TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber, bool aMarkDirty,
                              TzdReleaseMethod& aReleaseMethod) = 0;
  // Forgets what the heap keeps in memory of aTrans's changes.
  virtual void Rollback(TzdBaseTransaction* aTrans) = 0;
  // The signature of the heap's data blocks.
  virtual TzdBlockSignature SigDataBlock() const = 0;

 protected:
  std::unique_ptr<TzdBaseBlockHeapEngine, TzdFreeDeleter> bheBlockHeapEngine;
  TzdBlockAccess* bheDataFile = nullptr;
  std::unique_ptr<TzdHeapHeaderHandler, TzdFreeDeleter> bheHeaderHandler;
};

void zdsrHeapEngineBaseStartup();
void zdsrHeapEngineBaseShutdown();
extern const TzdUnit zdsrHeapEngineBaseUnit;
