// The BLOB engine registered as "gg8gNhmgvof": every BLOB is a tree of
// segments of the table's heap (zdsrHeapEngineBase.h); the BLOB number is
// the heap reference of its root segment. The engine keeps, in a 4-byte
// header section named by the BLOB descriptor, the heap's first management
// block (0 for an empty heap).
//
// Every segment starts with a tag byte:
//
//   tag  size            after the tag
//     0  13              12 bytes not used: an empty BLOB
//     1  1 + n, n >= 12  file name (8-bit, zero-padded to 12): a file BLOB
//                        of a table below version 30000
//     2  9 + n           source BLOB number (8), source table name (n bytes
//                        of the engine's code page): a link below 30000
//     3  13              data at 1 .. 11, its length L (1 to 11) at 12: a
//                        short BLOB, root only
//     4  1 + n           n data bytes (a root data segment has n >= 12)
//     5  1 + 12 k        k link items: an index segment
//     6  1 + 2 m         file name in UTF-16, zero characters after it up
//                        to 12 - n div 2 when the name has n <= 5
//                        characters: a file BLOB from version 30000
//     7  9 + 2 n         source BLOB number (8), table name in UTF-16: a
//                        link from version 30000
//     8  1 + n           n data bytes: a data segment below a root
//     9  1 + 12 k        k link items: an index segment below a root
//
// A link item is 12 bytes: the heap reference of a child (8), then the
// running end of the child (4): the BLOB offset just past its last byte. A
// child is a data segment (tag 8, holding [end - (size - 1), end)) or an
// index segment (tag 9); the data segments, left to right, hold the BLOB.
// Tags 0 to 7 appear only in roots (4 and 5 also in children written
// before tags 8 and 9 existed: they are read as 8 and 9, and changed to
// them whenever the engine writes the segment); BLOBs of tags 1, 2, 6 and
// 7 are read only (a truncate to 0 turns them into an empty BLOB). Lengths
// are 32-bit: a BLOB holds less than 4 GB.
//
// A BLOB number is client data: it must name a root. A segment of tag 8 or
// 9 is refused with 10030, as is an unmarked index segment whose leftmost
// data segment does not start at 0; an unmarked child of an older tree on
// that tree's leftmost path, or an unmarked data child of 13 bytes or more,
// cannot be told from a root and still passes.
//
// Everything read from a segment is checked before use: sizes against the
// tag, item ends against the range their parent gives them (strictly
// increasing, a data child's size equal to its range), names against the
// segment, and the tree's depth (at most 32); damage raises 8961 naming
// file and BLOB, an unknown tag 11896. Segment pointers are fetched again
// after every call that may allocate on their block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/record/zdsrHeapEngineBase.h"

class TzdCachedHeapEngine;

ZD_DECLARE_EXCEPTION(EzdSegmentedBlobEngineException, EzdBaseBlobEngineException);

inline constexpr uint8_t kzdBlobTagEmpty = 0;
inline constexpr uint8_t kzdBlobTagFileAnsi = 1;
inline constexpr uint8_t kzdBlobTagLinkAnsi = 2;
inline constexpr uint8_t kzdBlobTagShort = 3;
inline constexpr uint8_t kzdBlobTagData = 4;
inline constexpr uint8_t kzdBlobTagIndex = 5;
inline constexpr uint8_t kzdBlobTagFileWide = 6;
inline constexpr uint8_t kzdBlobTagLinkWide = 7;
inline constexpr uint8_t kzdBlobTagInnerData = 8;
inline constexpr uint8_t kzdBlobTagInnerIndex = 9;

inline constexpr uint32_t kzdBlobRootSize = 13;
inline constexpr uint32_t kzdBlobShortLength = 12;  // offset of L in a tag-3 root
inline constexpr uint32_t kzdBlobShortMax = 11;
inline constexpr uint32_t kzdBlobItemSize = 12;
inline constexpr uint32_t kzdBlobSectionSize = 4;
inline constexpr uint32_t kzdBlobMaxDepth = 32;

class TzdSegmentedBlobEngine;

// The heap's owner part: the first management block in the engine's
// header section.
class TzdSegmentedBlobHeapHeaderHandler : public TzdHeapHeaderHandler {
 public:
  ZD_CLASS_NAME(TzdSegmentedBlobHeapHeaderHandler)

  explicit TzdSegmentedBlobHeapHeaderHandler(TzdSegmentedBlobEngine* aEngine);

  void DataBlockAdded(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeaderAccess, void* aBlock) override;
  void DataBlockRemoved(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeaderAccess, void* aBlock) override;
  TzdBlockNumber GetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess) override;
  void SetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess, TzdBlockNumber aBlockNumber) override;

 private:
  uint16_t bhhhHeaderSection = 0;
};

class TzdSegmentedBlobEngine : public TzdBaseBlobEngine {
 public:
  ZD_DECLARE_CLASS(TzdSegmentedBlobEngine, TzdBaseBlobEngine)

  // A heap BLOB descriptor with a heap descriptor is required (10004).
  // With aTrans (a new table) the header section is created and set to 0.
  TzdSegmentedBlobEngine(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                         const TzdBlockAccessList& aFiles);

  // 10004 unless a TzdHeapBlobDescriptor with a heap descriptor, then the
  // heap kind's check of that.
  static void CheckValidDescriptor(TzdBaseBlobDescriptor* aDescriptor);

  void AddBlob(TzdBaseTransaction* aTrans, TzdBlobNumber& aBlobNr) override;
  void AddBlobLink(TzdBaseTransaction* aTrans, const std::u16string& aTableName, TzdBlobNumber aTableBlobNr,
                   TzdBlobNumber& aBlobNr) override;
  void AddFileBlob(TzdBaseTransaction* aTrans, const std::u16string& aFileName, TzdBlobNumber& aBlobNr) override;
  void DeleteBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) override;
  bool FreeBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) override;
  int32_t GetBlobLength(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, const TzdBlobLinkGetLength& aLengthMethod,
                        uint32_t& aLength) override;
  bool IsFileBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, std::u16string& aFileName) override;
  bool IsBlobLink(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                  TzdBlobNumber& aSrcTableBlobNr) override;
  int32_t Read(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
               const TzdBlobLinkRead& aReadMethod, TzdStream& aStream) override;
  void Truncate(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aLen) override;
  void Write(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
             const void* aBlob) override;
  // The heap's, then the base's.
  void Rollback(TzdBaseTransaction* aTrans) override;

  // The heap's owner part for this engine (the caller owns it).
  virtual TzdHeapHeaderHandler* CreateHeapHeaderHandler();

  uint16_t GetHeaderSection() const { return beHeaderSection; }
  TzdBaseHeapEngine* GetHeapEngine() const { return beHeapEngine.get(); }

  // What a BLOB's tree is made of, checked whole: the root's tag, the
  // depth (1 for a root only), the data and index segments below it.
  struct TzdBlobShape {
    uint8_t RootTag = 0;
    uint32_t Depth = 0;
    uint32_t DataSegments = 0;
    uint32_t IndexSegments = 0;
    uint64_t Length = 0;
    uint32_t UnmarkedSegments = 0;  // children of tag 4 or 5
    std::vector<TzdHeapRef> Segments;  // every segment, the root first
  };
  TzdBlobShape CheckBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr);

 private:
  struct TSegment;
  struct TItem {
    TzdHeapRef Ref = 0;
    uint32_t End = 0;
  };
  using TItems = std::vector<TItem>;

  TSegment Fetch(TzdBaseTransaction* aTrans, TzdHeapRef aRef, bool aDirty);
  // The root of BLOB aBlobNr, checked (11896 for a freed segment, 10030
  // for a child segment, or an unmarked index segment that does not start
  // a BLOB).
  TSegment FetchRoot(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, bool aDirty);
  // 10030 unless the leftmost data segment below aItems (a root's) starts
  // at offset 0: what tells an unmarked index child from a root.
  void CheckStartsTheBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, TItems aItems);
  // The items of an index segment, checked against [aStart, aEnd) (aEnd 0:
  // the root, whose end is its last item's).
  TItems ItemsOf(const TSegment& aSegment, uint64_t aStart, uint64_t aEnd) const;
  static void PutItems(uint8_t* aAt, const TItems& aItems);
  static std::vector<uint8_t> ItemBytes(const TItems& aItems, size_t aFrom);
  uint32_t RootLength(const TSegment& aRoot) const;
  std::u16string FileNameOf(const TSegment& aRoot) const;
  std::u16string LinkNameOf(const TSegment& aRoot, TzdBlobNumber& aSource) const;
  // The checks FileNameOf and LinkNameOf make, without building the name:
  // every root read passes them, few read the name.
  void CheckFileRoot(const TSegment& aRoot) const;
  void CheckLinkRoot(const TSegment& aRoot) const;
  uint32_t FirstItemHolding(const TItems& aItems, uint64_t aOffset) const;

  void ReadItems(TzdBaseTransaction* aTrans, const TItems& aItems, uint64_t aStart, uint64_t& aOffset,
                 uint64_t& aLeft, TzdStream& aStream, uint32_t aDepth);
  void CheckTree(TzdBaseTransaction* aTrans, const TItems& aItems, uint64_t aStart, uint32_t aDepth,
                 TzdBlobShape& aShape);
  // Truncates the subtree of aItem (starting at aStart) to aLen: false when
  // it was freed whole.
  bool TruncateChild(TzdBaseTransaction* aTrans, TItem& aItem, uint64_t aStart, uint32_t aLen, uint32_t aDepth);
  void TruncateItems(TzdBaseTransaction* aTrans, TItems& aItems, uint64_t aStart, uint32_t aLen, uint32_t aDepth);
  // The steps of Truncate: the length a truncation may shorten (a file or
  // link BLOB only to 0, 10502), then a root that holds its content itself,
  // or a root of index items (moved back into the root when one fits).
  uint32_t TruncatableLength(const TSegment& aRoot, TzdBlobNumber aBlobNr, uint32_t aLen) const;
  void TruncateRootContent(TSegment& aRoot, TzdBlobNumber aBlobNr, uint32_t aLen);
  void TruncateIndexedRoot(TzdBaseTransaction* aTrans, TSegment& aRoot, TzdBlobNumber aBlobNr, uint32_t aLen);
  void WriteChild(TzdBaseTransaction* aTrans, TItem& aItem, uint64_t aStart, bool aMayGrow, uint64_t& aLeft,
                  const uint8_t*& aSource, uint64_t& aOffset, TItems& aNewItems, uint32_t aDepth);
  // New data segments for aLeft bytes (aPrefix first), as items with
  // running ends from aStart.
  TItems AllocateData(TzdBaseTransaction* aTrans, const uint8_t* aPrefix, uint64_t aPrefixLength,
                      const uint8_t*& aSource, uint64_t& aLeft, uint64_t aStart);
  // One level of index segments over aItems.
  TItems Group(TzdBaseTransaction* aTrans, const TItems& aItems);
  // Makes the root an index root over aItems, grouping until they fit its
  // block.
  void StoreRootItems(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, TItems aItems);
  void FreeSegment(TzdBaseTransaction* aTrans, TzdHeapRef aRef);
  // Reads [0, aLen) of the subtree of aItem into aBuffer.
  void ReadChildInto(TzdBaseTransaction* aTrans, const TItem& aItem, uint32_t aLen, std::vector<uint8_t>& aBuffer);

  [[noreturn]] void RaiseDamaged(TzdHeapRef aRef, const char16_t* aWhat) const;
  [[noreturn]] void RaiseUnknownTag(TzdHeapRef aRef, uint8_t aTag) const;
  // 8961 unless aCondition: what the heap did (from its blocks) does not
  // fit what it reported.
  void Expect(bool aCondition) const;

  uint16_t beHeaderSection = 0;
  std::unique_ptr<TzdBaseHeapEngine, TzdFreeDeleter> beHeapEngine;
  // beHeapEngine when it is the cached heap, which can answer a block given
  // back by a code (nil otherwise).
  TzdCachedHeapEngine* beCachedHeap = nullptr;
};

void zdseBlobEngineSegmentedStartup();
void zdseBlobEngineSegmentedShutdown();
extern const TzdUnit zdseBlobEngineSegmentedUnit;
