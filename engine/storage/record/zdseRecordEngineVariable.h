// The variable record engine, registered as "Variable": each record is one
// segment of the table's heap (zdseHeapEngineCached.h), stored raw or
// compressed by the table's record compression engine, so that a record
// takes only the room it needs. The record reference is the heap reference
// of the record's head segment (data block high, segment number low) and
// never changes: a record that no longer fits its block when it grows moves
// elsewhere and its head becomes a forward to it.
//
// The engine's 24-byte header section (registered under the record
// descriptor's header section name; little-endian):
//
//   offset  size  content
//        0     4  record count of the table
//        4     4  first heap data block of the chain (0 = none)
//        8     4  last heap data block of the chain (0 = none)
//       12     4  first heap management block (0 = none)
//       16     8  not used
//
// Offsets 4 to 15 are kept by the heap through the engine's heap header
// handler; a heap data block's owner header is 24 bytes: the block frame,
// next block at 16, previous block at 20.
//
// A record segment starts with a flag byte:
//
//   1  moved body: the data of a record whose head lives elsewhere (not a
//      record reference; iterations and counts pass over it)
//   2  raw: bytes 1 to L are the record image (L = the record length)
//   4  forward: the segment is 9 bytes, bytes 1 to 8 the reference of the
//      moved body (low half first)
//   8  padded: the payload was padded to 9 bytes; a compressed image's
//      last byte holds the number of padding bytes
//
// Without 2 or 4, bytes 1 to n - 1 of an n-byte segment are the compressed
// image (less the padding when 8 is set). The payload is never shorter than
// 9 bytes, so a head can always shrink in place into a forward.
//
// Everything read from the file is checked: a reference names a heap data
// block of the table (15409, 15416) and a live segment (15492, 15493 from
// the block heap); a segment whose flags, size or forward do not fit
// together raises 8961 naming file and reference.
//
// What else is kept, and why:
// - A new header section is zeroed (a registered section is not cleared).
// - The descriptor check asks for room for a whole segment (usable size at
//   least L + 41): records of the 16 bytes below that would get no segment.
// - A heap that answers no segment raises 15495; nothing is counted.
// - A moved body's reference is refused (15412) by every operation,
//   UpdateRecord and all the others alike: deleting it would leave a
//   forward to nothing.
// - A forward is followed once and must lead to a moved body; an update
//   that moves a record writes its new body before it lets go of the old.
// - Padding and the bytes before a short image's pad count are zeroed, so
//   no stale memory reaches the file.
//
// An iteration reads its block again after every iterator call (the
// iterator may change the table in the walk's transaction); when the
// iterator emptied the block, and the heap gave it back, the walk goes on
// at the block that followed it.
//
// The engine takes no lock and has one work buffer: calls for one table
// must not overlap (the server serialises them).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/zdllUnits.h"
#include "engine/storage/record/zdsrHeapEngineBase.h"
#include "engine/storage/record/zdsrRecordCompressionEngineBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdVariableRecordEngineException, EzdBaseRecordEngineException);

// The header section.
inline constexpr uint32_t kzdVrhRecordCount = 0;
inline constexpr uint32_t kzdVrhFirstBlock = 4;
inline constexpr uint32_t kzdVrhLastBlock = 8;
inline constexpr uint32_t kzdVrhFirstManagementBlock = 12;
inline constexpr uint32_t kzdVrhSize = 24;

// A heap data block's owner header.
inline constexpr uint32_t kzdVdbNextBlock = 16;
inline constexpr uint32_t kzdVdbPrevBlock = 20;
inline constexpr uint16_t kzdVdbHeaderSize = 24;

// Segment flags.
inline constexpr uint8_t kzdVrfMovedBody = 1;
inline constexpr uint8_t kzdVrfRaw = 2;
inline constexpr uint8_t kzdVrfForward = 4;
inline constexpr uint8_t kzdVrfPadded = 8;
// The shortest payload, and so the size of a forward with its flag.
inline constexpr uint32_t kzdVrMinPayload = 9;

class TzdVariableRecordEngine;

// The owner's part of the heap: the chain of data blocks and the first
// management block in the engine's header section.
class TzdVariableRecordHeapHeaderHandler : public TzdHeapHeaderHandler {
 public:
  ZD_CLASS_NAME(TzdVariableRecordHeapHeaderHandler)

  explicit TzdVariableRecordHeapHeaderHandler(uint16_t aHeaderSection) : rhhhHeaderSection(aHeaderSection) {}

  // Appends the block to the chain.
  void DataBlockAdded(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeaderAccess, void* aBlock) override;
  // Unlinks the block from the chain (8961 when its neighbours do not name
  // it).
  void DataBlockRemoved(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeaderAccess, void* aBlock) override;
  uint16_t GetHeaderSize() override { return kzdVdbHeaderSize; }
  TzdBlockNumber GetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess) override;
  void SetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess, TzdBlockNumber aBlockNumber) override;

 private:
  uint8_t* Section(TzdBaseFileHeaderAccess* aHeaderAccess) const;
  TzdHeldBlock Neighbour(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock);
  [[noreturn]] void RaiseCorrupt(TzdBlockNumber aBlock, const char16_t* aWhat);

  uint16_t rhhhHeaderSection = 0;
};

// What CheckStructure found.
struct TzdVariableRecordStructure {
  uint32_t DataBlocks = 0;
  uint32_t Records = 0;
  uint32_t Forwards = 0;
};

class TzdVariableRecordEngine : public TzdBaseRecordEngine {
 public:
  ZD_DECLARE_CLASS(TzdVariableRecordEngine, TzdBaseRecordEngine)

  // aDescriptor must be a TzdHeapRecordDescriptor with a heap descriptor
  // (10004); with aTrans the header section is made and zeroed, without
  // one it is found.
  TzdVariableRecordEngine(TzdBaseRecordDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                          const TzdBlockAccessList& aFiles);
  // Makes the heap (with the handler CreateHeapHeaderHandler answers) and
  // the compression engine.
  void AfterConstruction() override;
  ~TzdVariableRecordEngine() override;

  // The record descriptor must be a TzdHeapRecordDescriptor with a heap
  // descriptor (10004), its heap and compression engines must accept
  // theirs, and a segment of the record must fit into a block (usable size
  // at least L + 41; 15495 when no block size gives that); the data file's
  // block size is raised to the smallest that does.
  static void CheckValidDescriptor(TzdBaseTableDescriptor* aTable);

  void AddRecord(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, const void* aRecData) override;
  void DeleteRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr) override;
  void ReadNextRecord(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr,
                      void* aRecData) override;
  void ReadPrevRecord(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr,
                      void* aRecData) override;
  void ReadRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void* aRecData) override;
  void UpdateRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, const void* aNewRecord, void* aOldRecord) override;
  void GetRecordCount(TzdBaseTransaction* aTrans, uint32_t& aCount) override;
  void Iterate(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData, const TzdRecordIterator& aIterator,
               void* aCookie, IzdFilterEngine* aFilter) override;
  void IterateBackward(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData,
                       const TzdRecordIterator& aIterator, void* aCookie, IzdFilterEngine* aFilter) override;
  int32_t RecNoGet(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, IzdFilterEngine* aFilter, uint32_t& aRecNo,
                   bool aFlipOrder) override;
  int32_t RecNoSet(TzdBaseTransaction* aTrans, uint32_t aRecNo, TzdRecordRef& aRefNr, IzdFilterEngine* aFilter,
                   bool aFlipOrder) override;
  // The heap's owner ID.
  int32_t GetRecoverID() override;
  TzdRecordIteratorResult RecoverIterate(const void* aBlock, TzdBlockNumber aBlockNumber, void** aData,
                                         const TzdRecordIterator& aIterator, void* aCookie) override;
  TzdRecordIteratorResult ReadRecordForIterate(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void** aData,
                                               const TzdRecordIterator& aIterator, void* aCookie,
                                               IzdFilterEngine* aFilter) override;
  // 12289 "ReplaceAllRecords is not supported by TzdVariableRecordEngine".
  void ReplaceAllRecords(TzdBaseTransaction* aTrans, const TzdGetRecordCallback& aCallback) override;
  // Passes the rollback on to the heap.
  void Rollback(TzdBaseTransaction* aTrans) override;

  // Walks the chain of data blocks and checks every segment, the record
  // count, every forward and the heap's directory (8961 and the heap's
  // codes for what is wrong).
  TzdVariableRecordStructure CheckStructure(TzdBaseTransaction* aTrans);

  uint16_t GetHeaderSection() const { return reHeaderSection; }
  TzdBaseHeapEngine* GetHeapEngine() const { return reHeapEngine.get(); }
  TzdBaseRecordCompressionEngine* GetCompressionEngine() const { return reCompressionEngine.get(); }

 protected:
  // The handler made for the engine's heap.
  virtual TzdHeapHeaderHandler* CreateHeapHeaderHandler();

 private:
  class THeader;
  class TWalk;
  class TPoolBuffer;
  struct TPayload;

  [[noreturn]] void RaiseCorrupt(TzdRecordRef aRefNr, const char16_t* aWhat) const;
  [[noreturn]] void RaiseMovedBody(TzdRecordRef aRefNr) const;
  // The flags of a segment, checked against its size.
  uint8_t CheckSegment(TzdRecordRef aRefNr, const uint8_t* aSegment, uint16_t aSize) const;
  // Decodes a segment that is not a forward into aRecord.
  void DecodeStored(TzdRecordRef aRefNr, const uint8_t* aSegment, uint16_t aSize, void* aRecord);
  // Decodes the record whose head segment is given (following a forward)
  // into aRecord.
  void DecodeHead(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, const uint8_t* aSegment, uint16_t aSize,
                  void* aRecord);
  // The reference a forward names.
  TzdRecordRef ForwardOf(const uint8_t* aSegment) const;
  // Compresses aRecord into the work buffer.
  TPayload Encode(const void* aRecord);
  // Frees the moved body aBody of record aRefNr.
  void FreeBody(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, TzdRecordRef aBody);
  void ReadNeighbour(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr, void* aRecData,
                     bool aBackward);
  void DoIterate(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData, const TzdRecordIterator& aIterator,
                 void* aCookie, IzdFilterEngine* aFilter, bool aBackward);

  TzdHeapRecordDescriptor* reDescriptor = nullptr;
  uint16_t reHeaderSection = 0;
  TzdMemoryPool reRecordAllocator;
  uint8_t* reRecordBuffer = nullptr;
  uint8_t* reRawPadding = nullptr;
  uint16_t reRawPaddingSize = 0;
  std::unique_ptr<TzdBaseHeapEngine, TzdFreeDeleter> reHeapEngine;
  std::unique_ptr<TzdBaseRecordCompressionEngine, TzdFreeDeleter> reCompressionEngine;
};

void zdseRecordEngineVariableStartup();
void zdseRecordEngineVariableShutdown();
extern const TzdUnit zdseRecordEngineVariableUnit;
