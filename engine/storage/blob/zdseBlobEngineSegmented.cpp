/*
 * Stores BLOBs as heap segments, the BLOB number being the heap reference of the root segment. A
 * segment's first byte is its tag. Small contents lie in the root itself; larger ones turn the
 * root into an index of 12-byte items (8-byte reference, 4-byte running end) that lead to data
 * segments or further index segments. Operations start with FetchRoot, which checks the root, and
 * then branch on the tag. Changes go down the tree and rewrite the items on the way back up,
 * because a child may move while the root must keep its reference.
 */
#include "engine/storage/blob/zdseBlobEngineSegmented.h"

#include <algorithm>
#include <cstring>

#include "engine/base/zdllWideString.h"
#include "engine/storage/record/zdseHeapEngineCached.h"

namespace {

constexpr char16_t kUnit[] = u"zdseBlobEngineSegmented";

// Only below this table version are 8-bit names written.
constexpr int32_t kWideNamesVersion = 30000;

constexpr const TzdUnit* kUsesBlobEngineSegmented[] = {&zdsrBlobEngineBaseUnit, &zdsrHeapEngineBaseUnit};

}  // namespace

// A heap segment together with its hold on the block. Data points into Block, so whatever is
// needed after Held.Release() must be copied out first. Fetch and FetchRoot refuse a size of 0,
// which is what lets Tag() read Data[0].
struct TzdSegmentedBlobEngine::TSegment {
  uint8_t* Data = nullptr;
  uint16_t Size = 0;
  void* Block = nullptr;
  TzdHeapRef Ref = 0;
  TzdHeldBlock Held;

  uint8_t Tag() const { return Data[0]; }
  // A child: marked, or as earlier files wrote it (the root's tag).
  bool IsData() const { return Tag() == kzdBlobTagInnerData || Tag() == kzdBlobTagData; }
  bool IsIndex() const { return Tag() == kzdBlobTagInnerIndex || Tag() == kzdBlobTagIndex; }
  uint32_t Number() const { return zdHeapRefSegment(Ref); }
};

// ---------------------------------------------------------------------------
// The heap's owner part

TzdSegmentedBlobHeapHeaderHandler::TzdSegmentedBlobHeapHeaderHandler(TzdSegmentedBlobEngine* aEngine)
    : bhhhHeaderSection(aEngine->GetHeaderSection()) {}

// Nothing to record: the section's number names the first management block and does not depend on
// data blocks.
void TzdSegmentedBlobHeapHeaderHandler::DataBlockAdded(TzdBaseTransaction*, TzdBaseFileHeaderAccess*, void*) {}

void TzdSegmentedBlobHeapHeaderHandler::DataBlockRemoved(TzdBaseTransaction*, TzdBaseFileHeaderAccess*, void*) {}

// Reads the little-endian number at the start of the engine's header section, the same four bytes
// that the engine's constructor sets to 0 when it has a transaction.
TzdBlockNumber TzdSegmentedBlobHeapHeaderHandler::GetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess) {
  return zdLoadLE32(aHeaderAccess->GetHeader() + bhhhHeaderSection);
}

void TzdSegmentedBlobHeapHeaderHandler::SetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess,
                                                                TzdBlockNumber aBlockNumber) {
  zdStoreLE32(aHeaderAccess->GetHeader() + bhhhHeaderSection, aBlockNumber);
}

// ---------------------------------------------------------------------------
// The engine

TzdSegmentedBlobEngine::TzdSegmentedBlobEngine(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                               const TzdBlockAccessList& aFiles)
    : TzdBaseBlobEngine(aDescriptor, aTrans, aFiles) {
  // The heap engine below is built from this descriptor, so both checks come before the file
  // header is touched.
  auto* heapBlob = dynamic_cast<TzdHeapBlobDescriptor*>(aDescriptor);
  if (heapBlob == nullptr) throw EzdSegmentedBlobEngineException(10004, u"TzdHeapBlobDescriptor is required");
  if (heapBlob->GetHeapDescriptor() == nullptr) {
    throw EzdSegmentedBlobEngineException(10004, u"A HeapDescriptor is required");
  }
  {
    // A transaction means that the section is being set up: the header is opened with it and the
    // first management block starts at 0. Without one the stored number is left as it stands. This
    // must come before the heap engine is created, because the header handler copies the section's
    // offset when it is built.
    TzdHeaderAccessPtr header(bbeBlobFile->HeaderAccess(aTrans, aTrans != nullptr));
    beHeaderSection = header->RegisterHeaderSection(aDescriptor->GetHeaderSection(), kzdBlobSectionSize,
                                                    aTrans != nullptr, false);
    if (aTrans != nullptr) zdStoreLE32(header->GetHeader() + beHeaderSection, 0);
  }
  beHeapEngine.reset(TzdBaseHeapEngine::CreateEngine(heapBlob->GetHeapDescriptor(), bbeBlobFile,
                                                     CreateHeapHeaderHandler()));
  zdAssert(beHeapEngine != nullptr, kUnit);
  // Null when the descriptor yields another kind of heap; FetchRoot then uses GetSegment and
  // catches its exceptions. beHeapEngine keeps the ownership.
  beCachedHeap = dynamic_cast<TzdCachedHeapEngine*>(beHeapEngine.get());
}

// Applies the constructor's two descriptor checks without building an engine, then has the heap
// check its own descriptor.
void TzdSegmentedBlobEngine::CheckValidDescriptor(TzdBaseBlobDescriptor* aDescriptor) {
  auto* heapBlob = dynamic_cast<TzdHeapBlobDescriptor*>(aDescriptor);
  if (heapBlob == nullptr) {
    throw EzdSegmentedBlobEngineException(10004, u"Blob descriptor must be a TzdHeapBlobDescriptor is required");
  }
  if (heapBlob->GetHeapDescriptor() == nullptr) {
    throw EzdSegmentedBlobEngineException(10004, u"A HeapDescriptor is required");
  }
  TzdBaseHeapEngine::CheckValidBaseFromDescriptor(heapBlob->GetHeapDescriptor());
}

TzdHeapHeaderHandler* TzdSegmentedBlobEngine::CreateHeapHeaderHandler() {
  return zdCreate<TzdSegmentedBlobHeapHeaderHandler>(this);
}

void TzdSegmentedBlobEngine::Rollback(TzdBaseTransaction* aTrans) {
  beHeapEngine->Rollback(aTrans);
  TzdBaseBlobEngine::Rollback(aTrans);
}

// ---------------------------------------------------------------------------
// Segments

void TzdSegmentedBlobEngine::RaiseDamaged(TzdHeapRef aRef, const char16_t* aWhat) const {
  throw EzdSegmentedBlobEngineException(8961, u"BLOB segment is damaged (%s) [%s, block %d, segment %d]",
                                        {std::u16string(aWhat), bbeBlobFile->GetFileName(), zdHeapRefBlock(aRef),
                                         zdHeapRefSegment(aRef)});
}

void TzdSegmentedBlobEngine::Expect(bool aCondition) const {
  // The heap answers from the file's blocks: what it failed to do is damage
  // there, never an internal error.
  if (!aCondition) {
    throw EzdSegmentedBlobEngineException(8961, u"The heap of the BLOB file is damaged [%s]",
                                          {bbeBlobFile->GetFileName()});
  }
}

void TzdSegmentedBlobEngine::RaiseUnknownTag(TzdHeapRef aRef, uint8_t aTag) const {
  throw EzdSegmentedBlobEngineException(11896, u"<[!\u00FEOrg\u00FE!> Unknown segment tag %d [%s, block %d, segment %d]",
                                        {aTag, bbeBlobFile->GetFileName(), zdHeapRefBlock(aRef),
                                         zdHeapRefSegment(aRef)});
}

// Gets a segment that must exist, such as a child named by an index item; reference 0 and an empty
// segment therefore count as damage. Callers that write into Data or resize the segment pass true
// for aDirty.
TzdSegmentedBlobEngine::TSegment TzdSegmentedBlobEngine::Fetch(TzdBaseTransaction* aTrans, TzdHeapRef aRef,
                                                               bool aDirty) {
  if (aRef == 0) RaiseDamaged(aRef, u"no segment");
  TSegment segment;
  TzdReleaseMethod release;
  segment.Data = beHeapEngine->GetSegment(aTrans, aRef, aDirty, segment.Size, segment.Block, release);
  // Held takes over the block before the size check, so the block is also let go when that check
  // raises.
  segment.Held = TzdHeldBlock(segment.Block, release);
  segment.Ref = aRef;
  if (segment.Size == 0) RaiseDamaged(aRef, u"empty segment");
  return segment;
}

// Turns a BLOB number into its root segment. It reports a number that names no live segment as a
// deleted BLOB, then checks the root's size against its tag, so that callers can read the content
// without checking again. A tag unknown to the switch is returned as it is, and the callers
// decide: Read and GetBlobLength return an error code, Write raises, DeleteBlob does nothing.
TzdSegmentedBlobEngine::TSegment TzdSegmentedBlobEngine::FetchRoot(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr,
                                                                   bool aDirty) {
  if (aBlobNr == 0 || zdHeapRefBlock(aBlobNr) == 0) {
    throw EzdSegmentedBlobEngineException(10030, u"Number is not a valid KavroDB BLOB number [%s, (%d)]",
                                          {bbeBlobFile->GetFileName(), aBlobNr});
  }
  // A segment that was freed, or a block given back (no heap block, or no
  // longer the engine's): the number no longer names a BLOB. The cached
  // heap answers a block that is no heap block, a block whose header names
  // another number, and a segment its block refuses, by a code, so that
  // most such reads raise once; the catch is left for what the other heaps
  // raise, and for a block of another owner.
  TSegment root;
  uint32_t code = 0;
  try {
    TzdReleaseMethod release;
    if (beCachedHeap != nullptr) {
      TzdHeapFault fault;
      root.Data = beCachedHeap->FindSegment(aTrans, aBlobNr, aDirty, root.Size, root.Block, release, fault);
      code = fault.GetCode();
    } else {
      root.Data = beHeapEngine->GetSegment(aTrans, aBlobNr, aDirty, root.Size, root.Block, release);
    }
    root.Held = TzdHeldBlock(root.Block, release);
  } catch (const EzdBaseException& e) {
    code = e.GetErrorCode();
    // These codes are the heap's ways of saying that the number names no usable segment; other
    // errors pass through unchanged.
    if (code != 15492 && code != 15493 && code != 15416 && code != 8962) throw;
  }
  if (code != 0) {
    throw EzdSegmentedBlobEngineException(11896, u"BLOB has been deleted, cannot read/delete it [%s, (%d)]",
                                          {bbeBlobFile->GetFileName(), aBlobNr});
  }
  root.Ref = aBlobNr;
  if (root.Size == 0) RaiseDamaged(aBlobNr, u"empty segment");
  const uint8_t tag = root.Tag();
  switch (tag) {
    case kzdBlobTagEmpty:
      if (root.Size != kzdBlobRootSize) RaiseDamaged(aBlobNr, u"empty root of a wrong size");
      break;
    case kzdBlobTagShort:
      if (root.Size != kzdBlobRootSize || root.Data[kzdBlobShortLength] < 1 ||
          root.Data[kzdBlobShortLength] > kzdBlobShortMax) {
        RaiseDamaged(aBlobNr, u"short root of a wrong size");
      }
      break;
    case kzdBlobTagData:
      // Shorter contents belong in a short root with its length byte. The lower bound also means
      // that a data root can become an empty or short root without growing.
      if (root.Size < kzdBlobRootSize) RaiseDamaged(aBlobNr, u"data root below 13 bytes");
      break;
    case kzdBlobTagIndex:
      // An end of 0 tells ItemsOf that a root has no parent range to agree with.
      CheckStartsTheBlob(aTrans, aBlobNr, ItemsOf(root, 0, 0));
      break;
    case kzdBlobTagInnerData:
    case kzdBlobTagInnerIndex:
      // A segment inside another BLOB's tree.
      throw EzdSegmentedBlobEngineException(10030, u"Number is not a valid KavroDB BLOB number [%s, (%d)]",
                                            {bbeBlobFile->GetFileName(), aBlobNr});
    case kzdBlobTagFileAnsi:
    case kzdBlobTagFileWide:
      CheckFileRoot(root);
      break;
    case kzdBlobTagLinkAnsi:
    case kzdBlobTagLinkWide:
      CheckLinkRoot(root);
      break;
    default:
      break;
  }
  return root;
}

// Follows the first item of each level down to the leftmost data segment and compares its size
// with the item's end. If the first item ends at 100, the segment must have 101 bytes with its
// tag. With 51 bytes it would hold just 50 to 99, so the index starts inside another BLOB and the
// number is refused; with more than 101 the tree is damaged.
void TzdSegmentedBlobEngine::CheckStartsTheBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, TItems aItems) {
  // Only for trees written before inner segments were marked: item ends
  // count from the start of the BLOB, so below a root the leftmost data
  // segment holds exactly the bytes up to its end. An unmarked index
  // segment further right in another BLOB's tree starts later.
  for (uint32_t depth = 1;; ++depth) {
    // Without a limit, a damaged reference that leads back up the tree would keep this loop
    // running forever.
    if (depth > kzdBlobMaxDepth) RaiseDamaged(aBlobNr, u"tree deeper than 32 levels");
    const TItem first = aItems.front();
    const TSegment child = Fetch(aTrans, first.Ref, false);
    if (child.IsIndex()) {
      aItems = ItemsOf(child, 0, first.End);
      continue;
    }
    if (!child.IsData()) RaiseUnknownTag(child.Ref, child.Tag());
    if (child.Size - 1u > first.End) RaiseDamaged(child.Ref, u"data size differs from its range");
    if (child.Size - 1u < first.End) {
      throw EzdSegmentedBlobEngineException(10030, u"Number is not a valid KavroDB BLOB number [%s, (%d)]",
                                            {bbeBlobFile->GetFileName(), aBlobNr});
    }
    return;
  }
}

// Decodes and checks an index segment. At least one item is required, so callers may use front()
// and back() on the result. Ends must rise strictly from aStart, which rules out empty and
// backward ranges. A nonzero aEnd is the parent's end for this segment and must match the last
// item. A segment of 25 bytes gives (25 - 1) / 12 = 2 items.
TzdSegmentedBlobEngine::TItems TzdSegmentedBlobEngine::ItemsOf(const TSegment& aSegment, uint64_t aStart,
                                                               uint64_t aEnd) const {
  if (aSegment.Size < 1 + kzdBlobItemSize || (aSegment.Size - 1) % kzdBlobItemSize != 0) {
    RaiseDamaged(aSegment.Ref, u"index segment of a wrong size");
  }
  TItems items((aSegment.Size - 1) / kzdBlobItemSize);
  uint64_t previous = aStart;
  for (size_t i = 0; i < items.size(); ++i) {
    const uint8_t* at = aSegment.Data + 1 + i * kzdBlobItemSize;
    items[i].Ref = static_cast<TzdHeapRef>(zdLoadLE64(at));
    items[i].End = zdLoadLE32(at + 8);
    if (items[i].End <= previous) RaiseDamaged(aSegment.Ref, u"item ends out of order");
    previous = items[i].End;
  }
  if (aEnd != 0 && previous != aEnd) RaiseDamaged(aSegment.Ref, u"last item does not end where its parent says");
  return items;
}

// Writes neither tag nor size. The target must already have room for 12 bytes per item, and a
// caller writing into a segment passes the address after the tag.
void TzdSegmentedBlobEngine::PutItems(uint8_t* aAt, const TItems& aItems) {
  for (size_t i = 0; i < aItems.size(); ++i) {
    zdStoreLE64(aAt + i * kzdBlobItemSize, static_cast<uint64_t>(aItems[i].Ref));
    zdStoreLE32(aAt + i * kzdBlobItemSize + 8, aItems[i].End);
  }
}

// aFrom must not be greater than the number of items, since the size is computed unsigned.
std::vector<uint8_t> TzdSegmentedBlobEngine::ItemBytes(const TItems& aItems, size_t aFrom) {
  std::vector<uint8_t> bytes((aItems.size() - aFrom) * kzdBlobItemSize);
  PutItems(bytes.data(), TItems(aItems.begin() + static_cast<ptrdiff_t>(aFrom), aItems.end()));
  return bytes;
}

// Takes the length from the root alone, without walking the tree: the last four bytes of an index
// root are the running end of its last item. File and link roots give 0, as their contents lie
// elsewhere.
uint32_t TzdSegmentedBlobEngine::RootLength(const TSegment& aRoot) const {
  switch (aRoot.Tag()) {
    case kzdBlobTagEmpty:
      return 0;
    case kzdBlobTagShort:
      return aRoot.Data[kzdBlobShortLength];
    case kzdBlobTagData:
      return aRoot.Size - 1u;
    case kzdBlobTagIndex:
      return zdLoadLE32(aRoot.Data + aRoot.Size - 4);
    default:
      return 0;
  }
}

void TzdSegmentedBlobEngine::CheckFileRoot(const TSegment& aRoot) const {
  // Eight-bit names always convert.
  if (aRoot.Tag() != kzdBlobTagFileAnsi && (aRoot.Size - 1) % 2 != 0) {
    RaiseDamaged(aRoot.Ref, u"wide file name of an odd size");
  }
}

void TzdSegmentedBlobEngine::CheckLinkRoot(const TSegment& aRoot) const {
  if (aRoot.Size < 9) RaiseDamaged(aRoot.Ref, u"link below 9 bytes");
  if (aRoot.Tag() != kzdBlobTagLinkAnsi && (aRoot.Size - 9u) % 2 != 0) {
    RaiseDamaged(aRoot.Ref, u"wide table name of an odd size");
  }
}

std::u16string TzdSegmentedBlobEngine::FileNameOf(const TSegment& aRoot) const {
  if (aRoot.Tag() == kzdBlobTagFileAnsi) {
    const auto* begin = reinterpret_cast<const char*>(aRoot.Data + 1);
    // AddFileBlob pads a short name with zeros, so the name ends at the first zero or at the
    // segment's end.
    const size_t length = std::find(begin, begin + (aRoot.Size - 1), '\0') - begin;
    return FileNameFromBytes(std::string_view(begin, length));
  }
  if ((aRoot.Size - 1) % 2 != 0) RaiseDamaged(aRoot.Ref, u"wide file name of an odd size");
  std::u16string name;
  for (uint32_t at = 1; at + 1 < aRoot.Size; at += 2) {
    const char16_t c = zdLoadLE16(aRoot.Data + at);
    // The same zero padding ends a short wide name.
    if (c == 0) break;
    name += c;
  }
  return name;
}

// The layout is the tag, the 8-byte source BLOB number, then the name up to the segment's end.
// Links are stored without padding, so the size alone gives the name's length: a wide link of 15
// bytes has (15 - 9) / 2 = 3 units.
std::u16string TzdSegmentedBlobEngine::LinkNameOf(const TSegment& aRoot, TzdBlobNumber& aSource) const {
  if (aRoot.Size < 9) RaiseDamaged(aRoot.Ref, u"link below 9 bytes");
  aSource = static_cast<TzdBlobNumber>(zdLoadLE64(aRoot.Data + 1));
  const uint8_t* name = aRoot.Data + 9;
  const uint32_t length = aRoot.Size - 9u;
  if (aRoot.Tag() == kzdBlobTagLinkAnsi) {
    return zdStringToWideString(std::string_view(reinterpret_cast<const char*>(name), length), 0);
  }
  if (length % 2 != 0) RaiseDamaged(aRoot.Ref, u"wide table name of an odd size");
  std::u16string text(length / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = zdLoadLE16(name + 2 * i);
  return text;
}

// Finds the first item whose end lies beyond aOffset. With ends 100, 250 and 400, offset 99 gives
// 0, offset 100 gives 1, and offset 400 gives 3, which is the item count and no valid index.
// Callers must handle that last case.
uint32_t TzdSegmentedBlobEngine::FirstItemHolding(const TItems& aItems, uint64_t aOffset) const {
  auto found =
      std::upper_bound(aItems.begin(), aItems.end(), aOffset, [](uint64_t o, const TItem& i) { return o < i.End; });
  return static_cast<uint32_t>(found - aItems.begin());
}

// Frees this one segment and nothing below it. An index segment must have lost its children first,
// and the caller must drop the item that refers to it.
void TzdSegmentedBlobEngine::FreeSegment(TzdBaseTransaction* aTrans, TzdHeapRef aRef) {
  TSegment segment = Fetch(aTrans, aRef, true);
  beHeapEngine->GetBlockHeapEngine()->FreeSegment(segment.Block, segment.Number());
}

// ---------------------------------------------------------------------------
// Making BLOBs

void TzdSegmentedBlobEngine::AddBlob(TzdBaseTransaction* aTrans, TzdBlobNumber& aBlobNr) {
  // Even an empty BLOB takes the full 13 bytes, so a short content or an index of one item (1 + 12
  // bytes) later fits without growth. The reference handed back becomes the BLOB number, which is
  // why later code resizes the root within its block and never moves it.
  const uint8_t tag = kzdBlobTagEmpty;
  const uint8_t unused[kzdBlobRootSize - 1] = {};
  const void* parts[] = {&tag, unused};
  const uint16_t sizes[] = {1, kzdBlobRootSize - 1};
  aBlobNr = beHeapEngine->AllocSegment(aTrans, parts, sizes);
  Expect(aBlobNr != 0);
}

void TzdSegmentedBlobEngine::AddFileBlob(TzdBaseTransaction* aTrans, const std::u16string& aFileName,
                                         TzdBlobNumber& aBlobNr) {
  CheckFileBlobName(aFileName);
  std::vector<uint8_t> body;
  uint8_t tag = 0;
  if (GetTableVersion() < kWideNamesVersion) {
    tag = kzdBlobTagFileAnsi;
    const std::string name = FileNameToBytes(aFileName);
    body.assign(name.begin(), name.end());
    // With the tag this makes at least 13 bytes, the size of an empty root, so emptying the BLOB
    // later needs no extra room.
    if (body.size() < 12) body.resize(12, 0);
  } else {
    tag = kzdBlobTagFileWide;
    const size_t n = aFileName.size();
    // Up to 5 units would fill fewer than 12 bytes, so zero units are added: a name of 3 units
    // becomes 3 + 12 - 1 = 14 units, or 28 bytes. From 6 units on, the name is long enough as it
    // is.
    const size_t m = n <= 5 ? n + 12 - n / 2 : n;
    body.assign(2 * m, 0);
    for (size_t i = 0; i < n; ++i) zdStoreLE16(body.data() + 2 * i, aFileName[i]);
  }
  // This has to come before the cast to uint16_t below, which would silently cut off a larger
  // size.
  if (1 + body.size() > beHeapEngine->GetBlockHeapEngine()->GetMaxSegmentSize()) {
    throw EzdSegmentedBlobEngineException(9986, u"The file BLOB name is too long for a segment: \"%s\"", {aFileName});
  }
  const void* parts[] = {&tag, body.data()};
  const uint16_t sizes[] = {1, static_cast<uint16_t>(body.size())};
  aBlobNr = beHeapEngine->AllocSegment(aTrans, parts, sizes);
  Expect(aBlobNr != 0);
}

void TzdSegmentedBlobEngine::AddBlobLink(TzdBaseTransaction* aTrans, const std::u16string& aTableName,
                                         TzdBlobNumber aTableBlobNr, TzdBlobNumber& aBlobNr) {
  CheckLinkTableName(aTableName);
  std::vector<uint8_t> body(8);
  zdStoreLE64(body.data(), static_cast<uint64_t>(aTableBlobNr));
  uint8_t tag = 0;
  if (GetTableVersion() < kWideNamesVersion) {
    tag = kzdBlobTagLinkAnsi;
    const std::string name = zdWideStringToString(aTableName, 0);
    // Converts the name back and compares: characters that the code page lacks would otherwise
    // make the link name a different table.
    if (zdStringToWideString(name, 0) != aTableName) {
      throw EzdSegmentedBlobEngineException(9986,
                                            u"The table name cannot be stored in the engine's code page: \"%s\"",
                                            {aTableName});
    }
    body.insert(body.end(), name.begin(), name.end());
  } else {
    tag = kzdBlobTagLinkWide;
    // Low byte first, as LinkNameOf reads it with zdLoadLE16. The name gets no padding, so a link
    // with a short name can be smaller than 13 bytes; TruncateRootContent allows for that.
    for (char16_t c : aTableName) {
      body.push_back(static_cast<uint8_t>(c));
      body.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  if (1 + body.size() > beHeapEngine->GetBlockHeapEngine()->GetMaxSegmentSize()) {
    throw EzdSegmentedBlobEngineException(9986, u"The table name is too long for a segment: \"%s\"", {aTableName});
  }
  const void* parts[] = {&tag, body.data()};
  const uint16_t sizes[] = {1, static_cast<uint16_t>(body.size())};
  aBlobNr = beHeapEngine->AllocSegment(aTrans, parts, sizes);
  Expect(aBlobNr != 0);
}

// ---------------------------------------------------------------------------
// Looking at BLOBs

int32_t TzdSegmentedBlobEngine::GetBlobLength(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr,
                                              const TzdBlobLinkGetLength& aLengthMethod, uint32_t& aLength) {
  aLength = 0;
  TSegment root = FetchRoot(aTrans, aBlobNr, false);
  switch (root.Tag()) {
    case kzdBlobTagEmpty:
    case kzdBlobTagShort:
    case kzdBlobTagData:
    case kzdBlobTagIndex:
      aLength = RootLength(root);
      return 0;
    case kzdBlobTagFileAnsi:
    case kzdBlobTagFileWide: {
      // The name is copied out before the release, since Data must not be used afterwards, and the
      // block is not held while the external file is worked on.
      const std::u16string name = FileNameOf(root);
      root.Held.Release();
      return GetFileBlobLength(name, aLength);
    }
    case kzdBlobTagLinkAnsi:
    case kzdBlobTagLinkWide: {
      TzdBlobNumber source = 0;
      const std::u16string table = LinkNameOf(root, source);
      root.Held.Release();
      // The content belongs to another table, which is reached through the caller's method, so a
      // caller that may meet links has to supply one.
      zdAssert(static_cast<bool>(aLengthMethod), kUnit);
      return aLengthMethod(table, source, aLength);
    }
    default:
      // An unknown tag comes back as an error code here, not as an exception.
      return static_cast<int32_t>(zdSetMessage(11896, u"<[!\u00FEOrg\u00FE!> Unknown segment tag %d [%s, (%d)]",
                                               {root.Tag(), bbeBlobFile->GetFileName(), aBlobNr}));
  }
}

bool TzdSegmentedBlobEngine::IsFileBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr,
                                        std::u16string& aFileName) {
  aFileName.clear();
  TSegment root = FetchRoot(aTrans, aBlobNr, false);
  if (root.Tag() != kzdBlobTagFileAnsi && root.Tag() != kzdBlobTagFileWide) return false;
  aFileName = FileNameOf(root);
  return true;
}

bool TzdSegmentedBlobEngine::IsBlobLink(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr,
                                        std::u16string& aSrcTableName, TzdBlobNumber& aSrcTableBlobNr) {
  // Cleared first, so a false result leaves no values from an earlier call behind.
  aSrcTableName.clear();
  aSrcTableBlobNr = 0;
  TSegment root = FetchRoot(aTrans, aBlobNr, false);
  if (root.Tag() != kzdBlobTagLinkAnsi && root.Tag() != kzdBlobTagLinkWide) return false;
  aSrcTableName = LinkNameOf(root, aSrcTableBlobNr);
  return true;
}

// Copies at most aLen bytes from aOffset on. For contents kept in this heap, an offset at or past
// the end writes nothing and still returns 0, and a range that reaches past the end is cut short,
// so the caller learns the number of bytes from the stream. File and link roots hand the request
// on.
int32_t TzdSegmentedBlobEngine::Read(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aOffset,
                                     uint32_t aLen, const TzdBlobLinkRead& aReadMethod, TzdStream& aStream) {
  TSegment root = FetchRoot(aTrans, aBlobNr, false);
  switch (root.Tag()) {
    case kzdBlobTagEmpty:
      return 0;
    case kzdBlobTagShort:
    case kzdBlobTagData: {
      const uint32_t length = RootLength(root);
      if (aOffset < length) {
        const uint32_t n = std::min(length - aOffset, aLen);
        aStream.WriteBuffer(root.Data + 1 + aOffset, static_cast<int32_t>(n));
      }
      return 0;
    }
    case kzdBlobTagIndex: {
      const TItems items = ItemsOf(root, 0, 0);
      // The items are a copy, so the root's block need not stay held while the tree is read.
      root.Held.Release();
      const uint64_t length = items.back().End;
      if (aOffset >= length) return 0;
      uint64_t offset = aOffset;
      uint64_t left = std::min<uint64_t>(aLen, length - aOffset);
      ReadItems(aTrans, items, 0, offset, left, aStream, 1);
      // left was already limited to the BLOB's length, so a remainder means that the tree ended
      // too early.
      if (left != 0) RaiseDamaged(aBlobNr, u"the tree holds less than its length");
      return 0;
    }
    case kzdBlobTagFileAnsi:
    case kzdBlobTagFileWide: {
      const std::u16string name = FileNameOf(root);
      root.Held.Release();
      return ReadFileBlob(name, aOffset, aStream, aLen);
    }
    case kzdBlobTagLinkAnsi:
    case kzdBlobTagLinkWide: {
      TzdBlobNumber source = 0;
      const std::u16string table = LinkNameOf(root, source);
      root.Held.Release();
      zdAssert(static_cast<bool>(aReadMethod), kUnit);
      return aReadMethod(table, source, aOffset, aLen, aStream);
    }
    default:
      return static_cast<int32_t>(zdSetMessage(11896, u"<[!\u00FEOrg\u00FE!> Unknown segment tag %d [%s, (%d)]",
                                               {root.Tag(), bbeBlobFile->GetFileName(), aBlobNr}));
  }
}

// Reads from the item that holds aOffset onwards. aOffset and aLeft are references that move on
// with the bytes written, so after a recursion the loop continues exactly where the lower level
// stopped. aStart is where the first item begins; a later item begins at the end of the one before
// it.
void TzdSegmentedBlobEngine::ReadItems(TzdBaseTransaction* aTrans, const TItems& aItems, uint64_t aStart,
                                       uint64_t& aOffset, uint64_t& aLeft, TzdStream& aStream, uint32_t aDepth) {
  if (aDepth > kzdBlobMaxDepth) RaiseDamaged(aItems.front().Ref, u"tree too deep");
  for (uint32_t i = FirstItemHolding(aItems, aOffset); aLeft > 0 && i < aItems.size(); ++i) {
    const uint64_t start = i == 0 ? aStart : aItems[i - 1].End;
    const uint64_t end = aItems[i].End;
    TSegment child = Fetch(aTrans, aItems[i].Ref, false);
    if (child.IsData()) {
      if (child.Size - 1u != end - start) RaiseDamaged(child.Ref, u"data size differs from its range");
      const uint64_t n = std::min(aLeft, end - aOffset);
      // Counted back from the segment's end. For a segment covering 100 to 250 and an offset of
      // 120, this is 150 - (250 - 120) = 20.
      const uint64_t at = (child.Size - 1u) - (end - aOffset);
      aStream.WriteBuffer(child.Data + 1 + at, static_cast<int32_t>(n));
      aOffset += n;
      aLeft -= n;
    } else if (child.IsIndex()) {
      const TItems items = ItemsOf(child, start, end);
      // Released before going down, so a deep tree does not keep a block held for each level.
      child.Held.Release();
      ReadItems(aTrans, items, start, aOffset, aLeft, aStream, aDepth + 1);
    } else {
      RaiseUnknownTag(child.Ref, child.Tag());
    }
  }
}

// Walks the whole BLOB, raises at the first damage it meets, and otherwise returns the tree's
// depth, length, segment list and counts. The root is depth 1, so its items are checked at depth
// 2.
TzdSegmentedBlobEngine::TzdBlobShape TzdSegmentedBlobEngine::CheckBlob(TzdBaseTransaction* aTrans,
                                                                       TzdBlobNumber aBlobNr) {
  TzdBlobShape shape;
  TSegment root = FetchRoot(aTrans, aBlobNr, false);
  shape.RootTag = root.Tag();
  shape.Depth = 1;
  shape.Segments.push_back(aBlobNr);
  // FetchRoot has already refused the inner tags, so a tag above this one is unknown.
  if (root.Tag() > kzdBlobTagLinkWide) RaiseUnknownTag(aBlobNr, root.Tag());
  shape.Length = RootLength(root);
  if (root.Tag() == kzdBlobTagIndex) {
    const TItems items = ItemsOf(root, 0, 0);
    root.Held.Release();
    CheckTree(aTrans, items, 0, 2, shape);
  }
  return shape;
}

// Visits all items, not just those of a byte range, and adds to the one aShape on all levels. A
// child that still carries a root's tag is accepted but counted as unmarked.
void TzdSegmentedBlobEngine::CheckTree(TzdBaseTransaction* aTrans, const TItems& aItems, uint64_t aStart,
                                       uint32_t aDepth, TzdBlobShape& aShape) {
  if (aDepth > kzdBlobMaxDepth) RaiseDamaged(aItems.front().Ref, u"tree too deep");
  aShape.Depth = std::max(aShape.Depth, aDepth);
  for (size_t i = 0; i < aItems.size(); ++i) {
    const uint64_t start = i == 0 ? aStart : aItems[i - 1].End;
    TSegment child = Fetch(aTrans, aItems[i].Ref, false);
    aShape.Segments.push_back(child.Ref);
    if (child.IsData()) {
      if (child.Size - 1u != aItems[i].End - start) RaiseDamaged(child.Ref, u"data size differs from its range");
      ++aShape.DataSegments;
      if (child.Tag() != kzdBlobTagInnerData) ++aShape.UnmarkedSegments;
    } else if (child.IsIndex()) {
      if (child.Tag() != kzdBlobTagInnerIndex) ++aShape.UnmarkedSegments;
      ++aShape.IndexSegments;
      const TItems items = ItemsOf(child, start, aItems[i].End);
      child.Held.Release();
      CheckTree(aTrans, items, start, aDepth + 1, aShape);
    } else {
      RaiseUnknownTag(child.Ref, child.Tag());
    }
  }
}

// ---------------------------------------------------------------------------
// Changing BLOBs

namespace {

// Collects what a read writes.
class TBufferStream : public TzdStream {
 public:
  explicit TBufferStream(std::vector<uint8_t>& aBuffer) : bsBuffer(aBuffer) {}
  // ReadItems needs just Write; reading yields no bytes, and Seek answers with the collected size
  // whatever position is asked for.
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* aBuffer, int32_t aCount) override {
    const auto* bytes = static_cast<const uint8_t*>(aBuffer);
    bsBuffer.insert(bsBuffer.end(), bytes, bytes + aCount);
    return aCount;
  }
  int64_t Seek(int64_t, TzdSeekOrigin) override { return static_cast<int64_t>(bsBuffer.size()); }

 private:
  std::vector<uint8_t>& bsBuffer;
};

// Sizes handed to the heap: a segment holds at most 64 KB, so more than
// that never needs to be offered (and the heap's sums stay in 32 bits).
uint32_t Offer(uint64_t aBytes) { return static_cast<uint32_t>(std::min<uint64_t>(aBytes, 0x10000)); }
// The same for link items: whole items only.
uint32_t OfferItems(uint64_t aBytes) {
  // Rounds down to whole items: 65535 / 12 is 5461, so at most 65532 bytes are offered.
  constexpr uint64_t kMost = 0xFFFF / kzdBlobItemSize * kzdBlobItemSize;
  return static_cast<uint32_t>(std::min<uint64_t>(aBytes, kMost));
}

}  // namespace

// aItem must begin at offset 0 of the BLOB, because ReadItems is given 0 as its start. aBuffer
// then holds the first aLen bytes, whether the item leads to a data segment or to a whole subtree.
void TzdSegmentedBlobEngine::ReadChildInto(TzdBaseTransaction* aTrans, const TItem& aItem, uint32_t aLen,
                                           std::vector<uint8_t>& aBuffer) {
  aBuffer.clear();
  aBuffer.reserve(aLen);
  TBufferStream stream(aBuffer);
  uint64_t offset = 0;
  uint64_t left = aLen;
  ReadItems(aTrans, TItems{aItem}, 0, offset, left, stream, 2);
  if (left != 0) RaiseDamaged(aItem.Ref, u"the tree holds less than its length");
}

// Packs the items, in order, into new inner index segments and returns one item for each of them.
// If ends 100, 200 and 300 go into segments that take two items and one, the result has the ends
// 200 and 300. The old items' segments stay where they are; they are now reached one level lower.
TzdSegmentedBlobEngine::TItems TzdSegmentedBlobEngine::Group(TzdBaseTransaction* aTrans, const TItems& aItems) {
  const std::vector<uint8_t> bytes = ItemBytes(aItems, 0);
  TItems grouped;
  size_t i = 0;
  while (i < aItems.size()) {
    const uint8_t tag = kzdBlobTagInnerIndex;
    const void* parts[] = {&tag, bytes.data() + i * kzdBlobItemSize};
    const uint32_t sizes[] = {1, OfferItems((aItems.size() - i) * kzdBlobItemSize)};
    uint16_t size = 0;
    const TzdHeapRef ref =
        beHeapEngine->AllocSegmentEx(aTrans, parts, sizes, 1 + kzdBlobItemSize, size, 1, kzdBlobItemSize, true);
    // The heap may take less than was offered, but a cut inside an item would make the segment
    // unreadable.
    Expect(ref != 0 && size > 1 && (size - 1) % kzdBlobItemSize == 0);
    const size_t taken = (size - 1u) / kzdBlobItemSize;
    Expect(taken >= 1 && i + taken <= aItems.size());
    i += taken;
    // A group ends where its last item ends, which is what ItemsOf later compares.
    grouped.push_back({ref, aItems[i - 1].End});
  }
  return grouped;
}

// Stores the prefix followed by the source bytes in new data segments and returns their items,
// with ends counted from aStart. aSource and aLeft are moved on to show what was used. With a
// prefix of 10 and a source of 100 bytes, a first segment of 61 bytes holds the tag, the prefix
// and 50 source bytes; 50 are left and its end is aStart + 60.
TzdSegmentedBlobEngine::TItems TzdSegmentedBlobEngine::AllocateData(TzdBaseTransaction* aTrans,
                                                                    const uint8_t* aPrefix, uint64_t aPrefixLength,
                                                                    const uint8_t*& aSource, uint64_t& aLeft,
                                                                    uint64_t aStart) {
  TItems items;
  uint64_t used = 0;
  uint64_t end = aStart;
  while (used < aPrefixLength || aLeft > 0) {
    const uint8_t tag = kzdBlobTagInnerData;
    const void* parts[] = {&tag, aPrefix + used, aSource};
    const uint32_t sizes[] = {1, Offer(aPrefixLength - used), Offer(aLeft)};
    uint16_t size = 0;
    const TzdHeapRef ref = beHeapEngine->AllocSegmentEx(aTrans, parts, sizes, 2, size, 0, 1, false);
    // A size of 2 is the tag and one content byte, so the loop advances on each pass.
    Expect(ref != 0 && size >= 2);
    const uint64_t taken = size - 1u;
    // The prefix comes first in the segment, so what was taken counts against it before it counts
    // against the source.
    const uint64_t fromPrefix = std::min(taken, aPrefixLength - used);
    used += fromPrefix;
    aSource += taken - fromPrefix;
    aLeft -= taken - fromPrefix;
    end += taken;
    items.push_back({ref, static_cast<uint32_t>(end)});
  }
  return items;
}

// Makes the root an index of the given items. If they do not fit in the root's block, Group puts a
// level of index segments between and the shorter list is tried. For example, 50 items need 601
// bytes; with room for 400 they are grouped first.
void TzdSegmentedBlobEngine::StoreRootItems(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, TItems aItems) {
  TzdBaseBlockHeapEngine* blockHeap = beHeapEngine->GetBlockHeapEngine();
  for (;;) {
    TSegment root = Fetch(aTrans, aBlobNr, true);
    const uint64_t need = 1 + kzdBlobItemSize * aItems.size();
    // The root's present bytes count as room, since resizing reuses them. A single item needs 13
    // bytes, no more than an empty root, so it is stored without regard to this figure.
    const uint64_t room = std::min<uint64_t>(blockHeap->GetFreespace(root.Block) + uint64_t{root.Size},
                                             blockHeap->GetMaxSegmentSize());
    if (need <= room || aItems.size() == 1) {
      uint8_t* p = blockHeap->ReAllocSegment(root.Block, static_cast<uint16_t>(need), root.Number());
      Expect(p != nullptr);
      p[0] = kzdBlobTagIndex;
      PutItems(p + 1, aItems);
      return;
    }
    // Group allocates segments and can change the room in this block, so the root is let go here
    // and fetched again on the next pass.
    root.Held.Release();
    aItems = Group(aTrans, aItems);
  }
}

// Frees the tree below an index root by truncating it to 0, then frees the root. A file or link
// BLOB loses its root segment and nothing else. For an unknown tag nothing is freed.
void TzdSegmentedBlobEngine::DeleteBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) {
  TSegment root = FetchRoot(aTrans, aBlobNr, true);
  const uint8_t tag = root.Tag();
  if (tag > kzdBlobTagLinkWide) return;
  root.Held.Release();
  if (tag == kzdBlobTagIndex) Truncate(aTrans, aBlobNr, 0);
  FreeSegment(aTrans, aBlobNr);
}

// Frees the BLOB just when it is empty, and returns whether it did. Without a transaction nothing
// can be changed, so the answer is false.
bool TzdSegmentedBlobEngine::FreeBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) {
  if (aTrans == nullptr) return false;
  TSegment root = FetchRoot(aTrans, aBlobNr, false);
  if (root.Tag() != kzdBlobTagEmpty) return false;
  root.Held.Release();
  FreeSegment(aTrans, aBlobNr);
  return true;
}

// Gives Truncate the length to compare with. File and link BLOBs can be emptied but not shortened,
// so a nonzero aLen raises for them.
uint32_t TzdSegmentedBlobEngine::TruncatableLength(const TSegment& aRoot, TzdBlobNumber aBlobNr,
                                                  uint32_t aLen) const {
  switch (aRoot.Tag()) {
    case kzdBlobTagEmpty:
    case kzdBlobTagShort:
    case kzdBlobTagData:
    case kzdBlobTagIndex:
      return RootLength(aRoot);
    case kzdBlobTagFileAnsi:
    case kzdBlobTagLinkAnsi:
    case kzdBlobTagFileWide:
    case kzdBlobTagLinkWide:
      if (aLen != 0) throw EzdSegmentedBlobEngineException(10502);
      // The stored bytes after the tag, not the length of the linked content. Being different from
      // 0, they keep Truncate from returning early, and the root gets emptied.
      return aRoot.Size - 1u;
    default:
      RaiseUnknownTag(aBlobNr, aRoot.Tag());
  }
}

// Shortens the BLOB to aLen bytes and cannot lengthen it: a greater length raises, an equal one
// changes nothing. Contents in the root are cut there; an index root needs its tree cut first.
void TzdSegmentedBlobEngine::Truncate(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aLen) {
  TSegment root = FetchRoot(aTrans, aBlobNr, true);
  const uint32_t length = TruncatableLength(root, aBlobNr, aLen);
  if (aLen > length) {
    throw EzdSegmentedBlobEngineException(
        10029, u"Truncate length is greater than length of BLOB [%s, (%d), offset %d, length %d]",
        {bbeBlobFile->GetFileName(), aBlobNr, aLen, length});
  }
  if (aLen == length) return;

  if (root.Tag() != kzdBlobTagIndex) {
    TruncateRootContent(root, aBlobNr, aLen);
    return;
  }
  TruncateIndexedRoot(aTrans, root, aBlobNr, aLen);
}

// Cuts contents that lie in the root segment itself. A remaining length above kzdBlobShortMax
// stays a data root of aLen + 1 bytes; anything less goes into the fixed 13 bytes of a short or
// empty root.
void TzdSegmentedBlobEngine::TruncateRootContent(TSegment& aRoot, TzdBlobNumber aBlobNr, uint32_t aLen) {
  TzdBaseBlockHeapEngine* blockHeap = beHeapEngine->GetBlockHeapEngine();
  TSegment& root = aRoot;
  if (aLen > kzdBlobShortMax) {
    uint8_t* p = blockHeap->ReAllocSegment(root.Block, static_cast<uint16_t>(aLen + 1), root.Number());
    Expect(p != nullptr);
    p[0] = kzdBlobTagData;
    return;
  }
  // A link with a short name is smaller than a root: it must grow.
  uint8_t* p = blockHeap->ReAllocSegment(root.Block, kzdBlobRootSize, root.Number());
  if (p == nullptr) {
    throw EzdSegmentedBlobEngineException(11896, u"<[!\u00FEOrg\u00FE!> No room to empty the BLOB [%s, (%d)]",
                                          {bbeBlobFile->GetFileName(), aBlobNr});
  }
  if (aLen == 0) {
    p[0] = kzdBlobTagEmpty;
    std::memset(p + 1, 0, kzdBlobRootSize - 1);
  } else {
    // The contents already lie right after the tag, so just the tag and the length byte need
    // setting.
    p[0] = kzdBlobTagShort;
    p[kzdBlobShortLength] = static_cast<uint8_t>(aLen);
  }
}

// Cuts the tree, then gives the root the smallest form it can take: a shorter index, an empty
// root, the contents themselves, or a single item. The root segment still shows the old items
// until one of these branches rewrites it, so all paths out must do so.
void TzdSegmentedBlobEngine::TruncateIndexedRoot(TzdBaseTransaction* aTrans, TSegment& aRoot, TzdBlobNumber aBlobNr,
                                                 uint32_t aLen) {
  TzdBaseBlockHeapEngine* blockHeap = beHeapEngine->GetBlockHeapEngine();
  TSegment& root = aRoot;
  TItems items = ItemsOf(root, 0, 0);
  root.Held.Release();
  // Works on the copy in items; children may be freed here, but the root segment is not touched.
  TruncateItems(aTrans, items, 0, aLen, 2);
  if (items.size() >= 2) {
    root = Fetch(aTrans, aBlobNr, true);
    // The tag need not be written, as the root stays an index.
    uint8_t* p = blockHeap->ReAllocSegment(root.Block, static_cast<uint16_t>(1 + kzdBlobItemSize * items.size()),
                                           root.Number());
    Expect(p != nullptr);
    PutItems(p + 1, items);
    return;
  }
  if (items.empty()) {
    root = Fetch(aTrans, aBlobNr, true);
    uint8_t* p = blockHeap->ReAllocSegment(root.Block, kzdBlobRootSize, root.Number());
    Expect(p != nullptr);
    p[0] = kzdBlobTagEmpty;
    std::memset(p + 1, 0, kzdBlobRootSize - 1);
    return;
  }
  // One item left: the contents move back into the root when they fit.
  if (aLen + 1u <= blockHeap->GetMaxSegmentSize()) {
    std::vector<uint8_t> bytes;
    ReadChildInto(aTrans, items[0], aLen, bytes);
    root = Fetch(aTrans, aBlobNr, true);
    // Never below 13 bytes: 5 remaining bytes give a short root of 13, 500 give a data root of
    // 501.
    const uint32_t size = std::max<uint32_t>(aLen + 1, kzdBlobRootSize);
    uint8_t* p = blockHeap->ReAllocSegment(root.Block, static_cast<uint16_t>(size), root.Number());
    if (p != nullptr) {
      p[0] = aLen > kzdBlobShortMax ? kzdBlobTagData : kzdBlobTagShort;
      std::memcpy(p + 1, bytes.data(), aLen);
      if (aLen <= kzdBlobShortMax) p[kzdBlobShortLength] = static_cast<uint8_t>(aLen);
      root.Held.Release();
      TItem child = items[0];
      // Truncating the child from 0 to 0 frees it with all that lies below it, so it must report
      // that nothing was kept.
      const bool kept = TruncateChild(aTrans, child, 0, 0, 2);
      Expect(!kept);
      return;
    }
  }
  // Otherwise the root keeps one item; a single index child takes the
  // root's place while it can.
  root = Fetch(aTrans, aBlobNr, true);
  // One item takes exactly 1 + 12 = 13 bytes, and the tag is still that of an index.
  uint8_t* p = blockHeap->ReAllocSegment(root.Block, kzdBlobRootSize, root.Number());
  Expect(p != nullptr);
  PutItems(p + 1, items);
  root.Held.Release();
  // Each pass removes one level. The child's own list may again have a single item, so this goes
  // on until there are several, a data segment is reached, or the root finds no room.
  while (items.size() == 1) {
    const TItem only = items[0];
    TSegment child = Fetch(aTrans, only.Ref, true);
    if (!child.IsIndex()) break;
    TItems childItems = ItemsOf(child, 0, only.End);
    const std::vector<uint8_t> copy(child.Data, child.Data + child.Size);
    // In the same block the child is freed first, because the root may need the child's bytes to
    // grow; this is why its contents were copied.
    if (zdHeapRefBlock(child.Ref) == zdHeapRefBlock(aBlobNr)) {
      blockHeap->FreeSegment(child.Block, child.Number());
      child.Held.Release();
      root = Fetch(aTrans, aBlobNr, true);
      p = blockHeap->ReAllocSegment(root.Block, static_cast<uint16_t>(copy.size()), root.Number());
      Expect(p != nullptr);
      std::memcpy(p, copy.data(), copy.size());
      // The copy begins with the child's inner tag, which would make FetchRoot refuse the BLOB.
      p[0] = kzdBlobTagIndex;
      root.Held.Release();
    } else {
      child.Held.Release();
      root = Fetch(aTrans, aBlobNr, true);
      p = blockHeap->ReAllocSegment(root.Block, static_cast<uint16_t>(copy.size()), root.Number());
      // In another block, freeing the child would give the root no room. So the root is resized
      // first, and on failure the child stays as the root's single item, which is still a valid
      // tree.
      if (p == nullptr) break;
      std::memcpy(p, copy.data(), copy.size());
      p[0] = kzdBlobTagIndex;
      root.Held.Release();
      FreeSegment(aTrans, only.Ref);
    }
    items = std::move(childItems);
  }
}

// Works from the back. With ends 100, 250 and 400 and aLen 120, the last item is dropped, the
// middle one is cut to end at 120, and the loop stops. Each pass either removes an item or brings
// its end down to aLen, so the loop comes to an end.
void TzdSegmentedBlobEngine::TruncateItems(TzdBaseTransaction* aTrans, TItems& aItems, uint64_t aStart, uint32_t aLen,
                                           uint32_t aDepth) {
  if (aDepth > kzdBlobMaxDepth) RaiseDamaged(aItems.front().Ref, u"tree too deep");
  while (!aItems.empty() && aLen < aItems.back().End) {
    const size_t i = aItems.size() - 1;
    const uint64_t start = i == 0 ? aStart : aItems[i - 1].End;
    if (!TruncateChild(aTrans, aItems[i], start, aLen, aDepth)) aItems.pop_back();
  }
}

// Cuts one child to aLen and returns whether anything of it is left. On true aItem has its new
// end; on false the segment is freed and aItem cleared, and the caller must remove the item from
// its list.
bool TzdSegmentedBlobEngine::TruncateChild(TzdBaseTransaction* aTrans, TItem& aItem, uint64_t aStart, uint32_t aLen,
                                           uint32_t aDepth) {
  TzdBaseBlockHeapEngine* blockHeap = beHeapEngine->GetBlockHeapEngine();
  TSegment child = Fetch(aTrans, aItem.Ref, true);
  if (child.IsData()) {
    const uint32_t size = child.Size;
    if (size - 1u != aItem.End - aStart) RaiseDamaged(child.Ref, u"data size differs from its range");
    // Children written with a root's tag get the inner tag whenever they are changed.
    child.Data[0] = kzdBlobTagInnerData;
    // For a segment covering 100 to 250 and aLen 120, drop is 130 of its 150 bytes, so 151 - 130 =
    // 21 bytes stay. If drop reaches all the contents, the segment is freed instead.
    const uint32_t drop = aItem.End - aLen;
    if (drop < size - 1u) {
      uint8_t* p = blockHeap->ReAllocSegment(child.Block, static_cast<uint16_t>(size - drop), child.Number());
      Expect(p != nullptr);
      aItem.End = aLen;
      return true;
    }
    blockHeap->FreeSegment(child.Block, child.Number());
    aItem = {};
    return false;
  }
  if (!child.IsIndex()) RaiseUnknownTag(child.Ref, child.Tag());
  TItems items = ItemsOf(child, aStart, aItem.End);
  // The levels below may change the same block, so it is released now and fetched anew for the
  // rewrite.
  child.Held.Release();
  TruncateItems(aTrans, items, aStart, aLen, aDepth + 1);
  if (items.empty()) {
    FreeSegment(aTrans, aItem.Ref);
    aItem = {};
    return false;
  }
  child = Fetch(aTrans, aItem.Ref, true);
  uint8_t* p = blockHeap->ReAllocSegment(child.Block, static_cast<uint16_t>(1 + kzdBlobItemSize * items.size()),
                                         child.Number());
  Expect(p != nullptr);
  p[0] = kzdBlobTagInnerIndex;
  PutItems(p + 1, items);
  aItem.End = items.back().End;
  return true;
}

// Overwrites or appends aLen bytes at aOffset. The offset may be at most the present length, so a
// BLOB never gets a gap. Contents stay in the root while they fit; after that they move into data
// segments under an index root. File and link BLOBs cannot be written to.
void TzdSegmentedBlobEngine::Write(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aOffset,
                                   uint32_t aLen, const void* aBlob) {
  TzdBaseBlockHeapEngine* blockHeap = beHeapEngine->GetBlockHeapEngine();
  TSegment root = FetchRoot(aTrans, aBlobNr, true);
  const uint8_t tag = root.Tag();
  if (tag > kzdBlobTagLinkWide) RaiseUnknownTag(aBlobNr, tag);
  if (tag == kzdBlobTagFileAnsi || tag == kzdBlobTagFileWide || tag == kzdBlobTagLinkAnsi ||
      tag == kzdBlobTagLinkWide) {
    throw EzdSegmentedBlobEngineException(10502);
  }
  const uint32_t length = RootLength(root);
  // In 64 bits: offset + length must not wrap past the checks, and running
  // ends are 32-bit.
  const uint64_t end = uint64_t{aOffset} + aLen;
  if (end > 0xFFFFFFFFu) throw EzdSegmentedBlobEngineException(15490);
  if (aOffset > length) {
    throw EzdSegmentedBlobEngineException(
        9998, u"Offset value is greater than the length of the BLOB [%s, (%d), offset %d, length %d]",
        {bbeBlobFile->GetFileName(), aBlobNr, aOffset, length});
  }
  if (aLen == 0) return;
  // Writing inside the BLOB does not shorten it: 10 bytes at offset 20 of a BLOB of 100 leave the
  // length at 100.
  const uint64_t newLength = std::max<uint64_t>(end, length);
  const auto* source = static_cast<const uint8_t*>(aBlob);

  if (tag != kzdBlobTagIndex) {
    if (newLength <= kzdBlobShortMax) {
      std::memcpy(root.Data + 1 + aOffset, source, aLen);
      root.Data[kzdBlobShortLength] = static_cast<uint8_t>(newLength);
      root.Data[0] = kzdBlobTagShort;
      return;
    }
    // Tries to keep the contents in the root. An unchanged length needs no room; otherwise the
    // block's free bytes plus the root's present ones must hold the contents and the tag.
    if (newLength + 1 <= blockHeap->GetMaxSegmentSize() &&
        (newLength == length || blockHeap->GetFreespace(root.Block) + uint64_t{root.Size} >= newLength + 1)) {
      uint8_t* p = root.Data;
      // Resized just for growth: 12 bytes and the tag already fit in a 13-byte root.
      if (newLength + 1 > root.Size) {
        p = blockHeap->ReAllocSegment(root.Block, static_cast<uint16_t>(newLength + 1), root.Number());
      }
      if (p != nullptr) {
        std::memcpy(p + 1 + aOffset, source, aLen);
        p[0] = kzdBlobTagData;
        return;
      }
    }
    // Into data segments: the root's first aOffset bytes, then aBlob.
    const std::vector<uint8_t> prefix(root.Data + 1, root.Data + 1 + aOffset);
    // Reaching this point means that the BLOB grows, so the new bytes run up to its end and just
    // those before aOffset had to be saved. They are copied, so the root can be let go.
    root.Held.Release();
    uint64_t left = aLen;
    TItems items = AllocateData(aTrans, prefix.data(), prefix.size(), source, left, 0);
    Expect(left == 0 && items.back().End == newLength);
    // The root is changed last, once the data segments it will refer to exist.
    StoreRootItems(aTrans, aBlobNr, std::move(items));
    return;
  }

  TItems items = ItemsOf(root, 0, 0);
  root.Held.Release();
  // When appending, the offset equals the length and no item holds it, so the last item is taken
  // and can grow. With ends 100 and 250, offset 250 gives index 2, which becomes 1.
  uint32_t i = std::min<uint32_t>(FirstItemHolding(items, aOffset), static_cast<uint32_t>(items.size() - 1));
  uint64_t left = aLen;
  uint64_t offset = aOffset;
  TItems added;
  while (left > 0 && i < items.size()) {
    const uint64_t start = i == 0 ? 0 : items[i - 1].End;
    // Only the last item may grow, since a longer one in the middle would shift the ranges of
    // those after it.
    WriteChild(aTrans, items[i], start, i + 1 == items.size(), left, source, offset, added, 2);
    ++i;
  }
  Expect(left == 0);
  if (added.empty()) {
    // The number of items is the same, so they fit in place, but they must be written back: a
    // segment that grew may have a new reference and end.
    root = Fetch(aTrans, aBlobNr, true);
    Expect(root.Size == 1 + kzdBlobItemSize * items.size());
    PutItems(root.Data + 1, items);
    return;
  }
  Expect(added.back().End == newLength);
  root = Fetch(aTrans, aBlobNr, true);
  // Appends the new items in the root if there is room. Otherwise StoreRootItems gets the full
  // list and groups it.
  const uint64_t need = 1 + kzdBlobItemSize * (items.size() + added.size());
  if (need <= blockHeap->GetMaxSegmentSize() && blockHeap->GetFreespace(root.Block) + uint64_t{root.Size} >= need) {
    uint8_t* p = blockHeap->ReAllocSegment(root.Block, static_cast<uint16_t>(need), root.Number());
    if (p != nullptr) {
      PutItems(p + 1, items);
      PutItems(p + 1 + kzdBlobItemSize * items.size(), added);
      return;
    }
  }
  root.Held.Release();
  items.insert(items.end(), added.begin(), added.end());
  StoreRootItems(aTrans, aBlobNr, std::move(items));
}

// Writes as much of the source as belongs to this child, and moves aSource, aLeft and aOffset on.
// aItem is updated when the child moves or grows, so the caller must write its items back
// afterwards. Segments that found no place below this child are handed up in aNewItems.
void TzdSegmentedBlobEngine::WriteChild(TzdBaseTransaction* aTrans, TItem& aItem, uint64_t aStart, bool aMayGrow,
                                        uint64_t& aLeft, const uint8_t*& aSource, uint64_t& aOffset,
                                        TItems& aNewItems, uint32_t aDepth) {
  if (aDepth > kzdBlobMaxDepth) RaiseDamaged(aItem.Ref, u"tree too deep");
  TSegment child = Fetch(aTrans, aItem.Ref, true);
  const uint64_t end = aItem.End;
  if (child.IsData()) {
    const uint32_t size = child.Size;
    if (size - 1u != end - aStart) RaiseDamaged(child.Ref, u"data size differs from its range");
    child.Data[0] = kzdBlobTagInnerData;
    // Includes the tag byte: for a segment of 151 bytes covering 100 to 250 and offset 120, it is
    // 151 + 120 - 250 = 21.
    const uint64_t at = size + aOffset - end;  // where aOffset lies in the segment
    // Growing is for data past the segment's end; the old bytes before at are kept and the rest is
    // replaced. With a start of 100, an end of 250, offset 240 and 100 bytes left, at is 141. If
    // the heap gives 201 bytes, 60 are taken, the end becomes 300, and 40 bytes go on to
    // AllocateData.
    if (aMayGrow && aLeft > end - aOffset) {
      const void* parts[] = {nullptr, aSource};
      const uint32_t sizes[] = {static_cast<uint32_t>(at), Offer(aLeft)};
      uint16_t newSize = 0;
      const TzdHeapRef ref = beHeapEngine->ReAllocSegmentEx(aTrans, child.Block, child.Number(), parts, sizes,
                                                            static_cast<uint16_t>(size), newSize, 0, 1, false);
      child.Held.Release();
      Expect(ref != 0 && newSize >= size);
      const uint64_t took = newSize - at;
      aSource += took;
      aLeft -= took;
      aOffset += took;
      // The heap may have put the larger segment elsewhere, so its reference is replaced along
      // with the end.
      aItem.Ref = ref;
      aItem.End = static_cast<uint32_t>(aStart + newSize - 1);
      if (aLeft > 0) {
        TItems more = AllocateData(aTrans, nullptr, 0, aSource, aLeft, aItem.End);
        aOffset = more.back().End;
        aNewItems.insert(aNewItems.end(), more.begin(), more.end());
      }
      return;
    }
    // In place, up to the segment's end; what is left belongs to the next item.
    const uint64_t n = std::min(aLeft, end - aOffset);
    std::memcpy(child.Data + at, aSource, n);
    aSource += n;
    aLeft -= n;
    aOffset += n;
    return;
  }
  if (!child.IsIndex()) RaiseUnknownTag(child.Ref, child.Tag());
  TItems items = ItemsOf(child, aStart, end);
  child.Held.Release();
  uint32_t j = std::min<uint32_t>(FirstItemHolding(items, aOffset), static_cast<uint32_t>(items.size() - 1));
  TItems added;
  while (aLeft > 0 && j < items.size()) {
    const uint64_t start = j == 0 ? aStart : items[j - 1].End;
    // The right to grow passes down along the last items only, so growth happens at the end of the
    // whole BLOB.
    WriteChild(aTrans, items[j], start, aMayGrow && j + 1 == items.size(), aLeft, aSource, aOffset, added, aDepth + 1);
    ++j;
  }
  // Fetched again because the block was released for the recursion. The changed items go in before
  // the segment is resized, so the part that is kept is already up to date.
  child = Fetch(aTrans, aItem.Ref, true);
  child.Data[0] = kzdBlobTagInnerIndex;
  PutItems(child.Data + 1, items);
  aItem.End = items.back().End;
  if (added.empty()) return;
  Expect(aLeft == 0 && j == items.size());
  // As many new items as its block lets it take; the rest go up a level.
  const std::vector<uint8_t> bytes = ItemBytes(added, 0);
  const uint16_t oldSize = child.Size;
  const void* parts[] = {nullptr, bytes.data()};
  const uint32_t sizes[] = {oldSize, OfferItems(bytes.size())};
  uint16_t newSize = 0;
  const TzdHeapRef ref = beHeapEngine->ReAllocSegmentEx(aTrans, child.Block, child.Number(), parts, sizes, oldSize,
                                                        newSize, 1, kzdBlobItemSize, true);
  child.Held.Release();
  Expect(ref != 0 && newSize >= oldSize && (newSize - 1) % kzdBlobItemSize == 0);
  // With 10 items in 121 bytes and 5 new ones offered, a new size of 157 means that (157 - 121) /
  // 12 = 3 were taken, and the other 2 go into new index segments for the caller.
  const size_t taken = (newSize - oldSize) / kzdBlobItemSize;
  aItem.Ref = ref;
  if (taken > 0) aItem.End = added[taken - 1].End;
  if (taken < added.size()) {
    // Just the last child of a level can grow, so no other child has put items in this list
    // before.
    Expect(aNewItems.empty());
    aNewItems = Group(aTrans, TItems(added.begin() + static_cast<ptrdiff_t>(taken), added.end()));
  }
}

void zdseBlobEngineSegmentedStartup() {
  // Makes this the engine that is found under the default engine name; the shutdown below takes
  // the entry back.
  TzdSegmentedBlobEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
}

void zdseBlobEngineSegmentedShutdown() { TzdSegmentedBlobEngine::ClassInfo().UnregisterEngineClass(); }

constinit const TzdUnit zdseBlobEngineSegmentedUnit{u"zdseBlobEngineSegmented", &zdseBlobEngineSegmentedStartup,
                                                    &zdseBlobEngineSegmentedShutdown, kUsesBlobEngineSegmented};
