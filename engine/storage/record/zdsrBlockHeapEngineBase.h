// The block heap engine: the sub-engine kind that manages the segments
// inside one block of a heap (allocate, resize, free, find, walk, report the
// free space). A heap engine (zdsrHeapEngineBase.h) owns one and uses it on
// each of its data blocks. The engine registered as "gg8gNhmgvof" is the
// non-fragmenting block heap (zdseBlockHeapEngineNonfragmenting.h).
//
// A block heap works on a block buffer of the usable block size whose first
// GetBlockHeaderSize() bytes belong to the owner; it keeps no per-block
// state of its own. After every change of a block it reports, through
// OnChanged, what the heap engine needs to keep its free-space directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/storage/tablefile/zdsrSubEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdBaseBlockHeapEngineException, EzdBaseSubEngineException);

class TzdBaseBlockHeapEngine;

// What a code-answering segment lookup (FindSegment) reports in place of
// the exception the raising one (GetSegment) would throw: the code, and how
// to raise that very exception (its class, format and arguments) should
// the caller have to. A damaged table refuses many lookups whose callers
// turn the failure into one error of their own: those never throw the
// inner one, and nothing is formatted until an exception is read.
class TzdHeapFault {
 public:
  // Throws an exception of its class with aCode, aFormat and aArgs.
  using TRaiser = void (*)(uint32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs);

  uint32_t GetCode() const { return hfCode; }
  explicit operator bool() const { return hfCode != 0; }
  // At most three arguments; the format and any string argument must
  // outlive the fault (literals, or names that live as long as the file).
  void Set(TRaiser aRaiser, uint32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs);
  void Clear() { hfCode = 0; }
  // Keeps aText in the fault and answers a view of it, for a string
  // argument made at the moment (a file's display name): it lives as long
  // as the fault, and until the next Keep.
  std::u16string_view Keep(std::u16string aText) {
    hfKept = std::move(aText);
    return hfKept;
  }
  // Throws what was recorded (an assertion when nothing was).
  [[noreturn]] void Raise() const;

 private:
  uint32_t hfCode = 0;
  TRaiser hfRaiser = nullptr;
  std::u16string_view hfFormat;
  TzdFormatArg hfArgs[3] = {0, 0, 0};
  uint8_t hfArgCount = 0;
  std::u16string hfKept;
};

class TzdBlockHeapEngineClassInfo : public TzdSubEngineClassInfo {
 public:
  using TzdSubEngineClassInfo::TzdSubEngineClassInfo;
  // The virtual constructor.
  virtual TzdBaseBlockHeapEngine* Create(const TzdBaseBlockHeapDescriptor* aDescriptor, int32_t aTableVersion,
                                         uint16_t aHeaderSize, uint32_t aBlockSize) const = 0;
  // The class's check of a block heap descriptor that names it.
  virtual void CheckValidDescriptor(const TzdBaseBlockHeapDescriptor* aDescriptor) const = 0;
};

template <class T>
class TzdBlockHeapEngineClassInfoT : public TzdSubEngineClassInfoT<T, TzdBlockHeapEngineClassInfo> {
 public:
  TzdBaseBlockHeapEngine* Create(const TzdBaseBlockHeapDescriptor* aDescriptor, int32_t aTableVersion,
                                 uint16_t aHeaderSize, uint32_t aBlockSize) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract block heap engine", u"zdsrBlockHeapEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aDescriptor, aTableVersion, aHeaderSize, aBlockSize);
    }
  }
  void CheckValidDescriptor(const TzdBaseBlockHeapDescriptor* aDescriptor) const override {
    T::CheckValidDescriptor(aDescriptor);
  }
};

class TzdBaseBlockHeapEngine : public TzdBaseSubEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdBlockHeapEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseBlockHeapEngine, TzdBaseSubEngine)

  // Called after every change of a block's heap with the block, its live
  // segment count, the bytes a compaction would reclaim (the space of
  // deleted segments) and the capacity of its free chunk. Their sum is the
  // block's GetFreespace. (Stored forms name the last two "free space" and
  // "recoverable space"; the order here is the one the heap engines rely
  // on.)
  using TzdBlockHeapChangedEvent =
      std::function<void(void* aBlock, uint16_t aSegmentCount, uint16_t aReclaimable, uint16_t aChunkCapacity)>;

  // ID: the descriptor's item ID (0 without one); aHeaderSize: the owner's
  // bytes at the start of every block; aBlockSize: the usable block size.
  TzdBaseBlockHeapEngine(const TzdBaseBlockHeapDescriptor* aDescriptor, int32_t aTableVersion, uint16_t aHeaderSize,
                         uint32_t aBlockSize);

  // --- the kind ---
  static TzdStringList** GetList();
  // Nothing: block heaps are checked through the heap descriptor above.
  static void CheckValidTable(TzdBaseTableDescriptor* aTable);
  // Nothing here.
  static void CheckValidDescriptor(const TzdBaseBlockHeapDescriptor* aDescriptor);
  // nil is accepted; else the class named by the descriptor must be
  // registered (15503 "Unknown BlockHeap engine: ...") and accept it.
  static void CheckValidBaseFromDescriptor(const TzdBaseBlockHeapDescriptor* aDescriptor);
  // The engine named by the descriptor; nil for a nil descriptor, 15503 for
  // an unknown name.
  static TzdBaseBlockHeapEngine* CreateEngine(const TzdBaseBlockHeapDescriptor* aDescriptor, uint32_t aBlockSize,
                                              uint16_t aHeaderSize, int32_t aTableVersion);

  // The usable block size.
  uint32_t GetBlockSize() const { return bbheBlockSize; }
  // The owner's bytes at the start of every block.
  uint16_t GetBlockHeaderSize() const { return bbheHeaderSize; }
  // The largest segment a block can hold (set by the concrete engine).
  uint16_t GetMaxSegmentSize() const { return bbheMaxSegmentSize; }
  const TzdBlockHeapChangedEvent& GetOnChanged() const { return bbheOnChanged; }
  void SetOnChanged(TzdBlockHeapChangedEvent aHandler) { bbheOnChanged = std::move(aHandler); }

  // Calls OnChanged with the same arguments when one is set.
  virtual void DoChanged(void* aBlock, uint16_t aSegmentCount, uint16_t aReclaimable, uint16_t aChunkCapacity);

  // --- segments of one block ---
  // An empty block: all its space after the owner's header free.
  virtual void InitBlock(void* aBlock) = 0;
  // A new segment of aSegmentSize bytes and its number; nil (aSegment 0)
  // when the block cannot hold it.
  virtual uint8_t* AllocSegment(void* aBlock, uint16_t aSegmentSize, uint32_t& aSegment) = 0;
  // Resizes the segment in its block, keeping its number and leading bytes
  // (its bytes may move within the block); nil, the segment unchanged, when
  // the block cannot hold the new size.
  virtual uint8_t* ReAllocSegment(void* aBlock, uint16_t aNewSegmentSize, uint32_t aSegment) = 0;
  virtual void FreeSegment(void* aBlock, uint32_t aSegment) = 0;
  // The bytes and size of a live segment.
  virtual uint8_t* GetSegment(void* aBlock, uint32_t aSegment, uint16_t& aSegmentSize) = 0;
  // As GetSegment, but a failure answers nil with what GetSegment would
  // have raised in aFault. This default raises as GetSegment does.
  virtual uint8_t* FindSegment(void* aBlock, uint32_t aSegment, uint16_t& aSegmentSize, TzdHeapFault& aFault);
  // The live segment after (before) aSegment, aSegment then naming it; nil
  // at the end.
  virtual uint8_t* GetNextSegment(void* aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) = 0;
  virtual uint8_t* GetPrevSegment(void* aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) = 0;
  // The bytes by which a segment of the block can still grow (an
  // allocation of that many always succeeds).
  virtual uint16_t GetFreespace(void* aBlock) = 0;

 protected:
  uint32_t bbheBlockSize = 0;
  uint16_t bbheHeaderSize = 0;
  uint16_t bbheMaxSegmentSize = 0;
  TzdBlockHeapChangedEvent bbheOnChanged;
};

void zdsrBlockHeapEngineBaseStartup();
void zdsrBlockHeapEngineBaseShutdown();
extern const TzdUnit zdsrBlockHeapEngineBaseUnit;
