/*
 * Keeps the per-index bookkeeping of a table's indices (root, page count, key count, key length,
 * flags) in one index header block per file. A 32-bit value in a section of the file header names
 * that block. The engine class creates, shifts, checks and deletes these entries as indices come
 * and go. The header access class is made for one operation on one index and reads or changes that
 * index's entry. They share the engine's section offsets and its cached block numbers, both kept
 * by index number, so any change in the numbering has to update the offsets and drop the cache.
 */
#include "engine/storage/index/zdseIndicesEngineSimple.h"

#include <cstring>
#include <typeinfo>

#include "engine/base/zdllFormat.h"

namespace {

constexpr char16_t kUnit[] = u"zdseIndicesEngineSimple";

// Key lengths are 2 bytes per entry, so index 3 lies 6 bytes into the key length array.
uint8_t* KeyLenAt(uint8_t* aBlock, uint32_t aIndex) {
  return aBlock + kzdIndicesHeaderOffset + kzdIndicesHeaderKeyLen + 2 * aIndex;
}

// Moves the entries above aIndex of one array down one place; aWidth bytes
// per entry.
void ShiftDown(uint8_t* aBlock, uint32_t aArray, uint32_t aWidth, uint32_t aIndex) {
  uint8_t* array = aBlock + kzdIndicesHeaderOffset + aArray;
  // Source and target overlap, hence memmove. With a width of 4 and index 2, the bytes from offset
  // 12 to the array's end move to offset 8. The last entry keeps its old content, so the caller
  // has to clear it.
  std::memmove(array + aWidth * aIndex, array + aWidth * (aIndex + 1),
               static_cast<size_t>(aWidth) * (kzdIndicesHeaderEntries - 1 - aIndex));
}

constexpr const TzdUnit* kUsesIndicesEngineSimple[] = {&zdsrIndexEngineBaseUnit};

}  // namespace

// ---------------------------------------------------------------------------
// TzdSimpleIndicesEngine

TzdSimpleIndicesEngine::TzdSimpleIndicesEngine(TzdBaseIndicesDescriptor* aDescriptor, bool aAddToExisting,
                                               TzdBaseTransaction* aTrans, TzdBaseRecordEngine* aRecordEngine,
                                               const TzdBlockAccessList& aFiles)
    : TzdBaseIndicesEngine(aDescriptor, aAddToExisting, aTrans, aRecordEngine, aFiles) {
  // An index number is also its slot in the fixed arrays of the header block, so there can be no
  // more indices than slots.
  zdAssert(GetIndexCount() <= static_cast<int32_t>(kzdIndicesHeaderEntries), kUnit);
  // With a transaction the structures are set up in the files; without one they are expected to
  // exist already and are only read and checked.
  if (aTrans != nullptr) {
    for (TzdBlockAccess* file : aFiles) {
      TzdHeaderAccessPtr header(file->HeaderAccess(aTrans, true));
      const uint16_t section = header->RegisterHeaderSection(aDescriptor->GetHeaderSection(), kzdIndicesSectionSize,
                                                             true, aAddToExisting);
      // Marks the file as having no index header block. This is done for all files before the
      // first IndexAdded, which reads this value to decide whether it must create the block.
      zdStoreLE32(header->GetHeader() + section, static_cast<uint32_t>(kzdNoIndicesHeaderBlock));
    }
    for (int32_t i = 0; i < GetIndexCount(); ++i) IndexAdded(aTrans, i);
  } else {
    // CheckIndex writes its offset by position, so the vector needs its full size first.
    ineHeaderSection.assign(static_cast<size_t>(GetIndexCount()), 0);
    for (int32_t i = 0; i < GetIndexCount(); ++i) CheckIndex(i);
  }
}

// Passes the same section and size as the constructor's registration, so that both mean the same
// place in the file header.
uint16_t TzdSimpleIndicesEngine::FindSection(TzdBaseFileHeaderAccess& aHeader) const {
  return aHeader.RegisterHeaderSection(GetDescriptor()->GetHeaderSection(), kzdIndicesSectionSize, false, false);
}

// Returns the number as signed, so it can be compared with kzdNoIndicesHeaderBlock, which is
// stored through a cast to unsigned.
int32_t TzdSimpleIndicesEngine::SectionValue(const TzdBaseFileHeaderAccess& aHeader, uint16_t aSection) {
  return static_cast<int32_t>(zdLoadLE32(aHeader.GetHeader() + aSection));
}

// Does not return. Callers rely on this and go on after the call as if the check had passed.
void TzdSimpleIndicesEngine::RaiseCorrupt(const TzdBlockAccess& aFile, int64_t aBlock, std::u16string_view aWhat) {
  throw EzdSimpleIndicesEngineException(8961, std::u16string(kzdOrgMarker) + u" [%s, block %d]: %s",
                                        {aFile.GetFileName(), aBlock, std::u16string(aWhat)});
}

// Returns the number of the new block but does not record it: the caller must store it in the file
// header section, or nothing leads to the block.
TzdBlockNumber TzdSimpleIndicesEngine::NewHeaderBlock(TzdBaseTransaction* aTrans,
                                                      TzdBaseFileHeaderAccess& aHeader) const {
  TzdReleaseMethod release;
  void* block = aHeader.GetNewBlock(aTrans, bseID, release);
  TzdHeldBlock held(block, release);
  uint8_t* b = held.Get();
  const uint32_t usable = aHeader.GetHeaderFile()->fiBlockSizeBytes;
  // The arrays have a fixed size, so a block has to hold the offset plus the whole index header.
  zdAssert(usable >= kzdIndicesHeaderOffset + kzdIndicesHeaderSize, kUnit);
  // The header access hands the block over cleared: every root is made
  // empty.
  zdSetBlockSignature(b, kzdIndexBlockSignature);
  b[kzdIndexBlockKind] = kzdIndexBlockKindHeader;
  // Four 0xFF bytes make 0xFFFFFFFF in any byte order, so one memset can fill all the roots. The
  // other arrays stay zero.
  std::memset(b + kzdIndicesHeaderOffset + kzdIndicesHeaderRoot, 0xFF, 4 * kzdIndicesHeaderEntries);
  return zdBlockThisBlock(b);
}

// The index must already be in the base engine's list under aIndex. Entries above that slot are
// not moved up, so this fits an index added at the end.
void TzdSimpleIndicesEngine::IndexAdded(TzdBaseTransaction* aTrans, int32_t aIndex) {
  zdAssert(aIndex >= 0 && aIndex < static_cast<int32_t>(kzdIndicesHeaderEntries), kUnit);
  // The numbers are kept by index number, which shifts.
  ForgetHeaderBlocks();
  TzdBaseIndexEngine* index = biseGetIndex(aIndex);
  TzdHeaderAccessPtr header(index->GetIndexFile()->HeaderAccess(aTrans, true));
  const uint16_t section = FindSection(*header);
  int32_t value = SectionValue(*header, section);
  // The first index placed in a file creates the header block. A second index in the same file
  // finds the number stored here and only fills its own slot.
  if (value == kzdNoIndicesHeaderBlock) {
    value = static_cast<int32_t>(NewHeaderBlock(aTrans, *header));
    zdStoreLE32(header->GetHeader() + section, static_cast<uint32_t>(value));
  }
  TzdHeldBlock block = zdReadIndexBlock(aTrans, header.get(), bseID, static_cast<TzdBlockNumber>(value), true);
  if (block.Get()[kzdIndexBlockKind] != kzdIndexBlockKindHeader) {
    RaiseCorrupt(*index->GetIndexFile(), value, u"the indices section names a block that is no index header");
  }
  const auto n = static_cast<uint32_t>(aIndex);
  // CheckIndex compares this length with the key's current length when the files are opened again.
  zdStoreLE16(KeyLenAt(block.Get(), n), index->GetKeyEngine()->GetKeyLength());
  // Key count and page count are not written: they are zero from the cleared block, or from
  // IndexRemoved, which zeroes the slot it frees.
  zdStoreLE32(block.Get() + kzdIndicesHeaderOffset + kzdIndicesHeaderRoot + 4 * n, kzdEmptyIndexRoot);
  block.Get()[kzdIndicesHeaderOffset + kzdIndicesHeaderFlags + n] = 0;
  block.Release();
  // Grows the vector but never shrinks it: with no offsets yet and n = 0, it becomes one element
  // long.
  if (ineHeaderSection.size() < n + 1) ineHeaderSection.resize(n + 1, 0);
  ineHeaderSection[n] = section;
}

// Must run while the index is still in the base engine's list, since the test for the last index
// expects a count of 1, not 0.
void TzdSimpleIndicesEngine::IndexRemoved(TzdBaseTransaction* aTrans, int32_t aIndex) {
  zdAssert(aIndex >= 0 && aIndex < static_cast<int32_t>(kzdIndicesHeaderEntries) &&
               static_cast<size_t>(aIndex) < ineHeaderSection.size(),
           kUnit);
  ForgetHeaderBlocks();
  const auto n = static_cast<uint32_t>(aIndex);
  // The engine's last index: the header blocks go with it (an engine made
  // again for the files starts from sections without one).
  const bool last = GetIndexCount() == 1;
  // Slots are numbered across all files, not per file. A file that does not hold the removed index
  // still has to shift its entries, or its later indices would be looked up one slot off.
  for (int32_t f = 0; f < GetFileCount(); ++f) {
    TzdBlockAccess* file = biseGetFile(f);
    TzdHeaderAccessPtr header(file->HeaderAccess(aTrans, true));
    const uint16_t section = FindSection(*header);
    const int32_t value = SectionValue(*header, section);
    // No index was ever placed in this file, so it has no entries to shift.
    if (value == kzdNoIndicesHeaderBlock) continue;
    TzdHeldBlock block = zdReadIndexBlock(aTrans, header.get(), bseID, static_cast<TzdBlockNumber>(value), true);
    uint8_t* b = block.Get();
    if (b[kzdIndexBlockKind] != kzdIndexBlockKindHeader) {
      RaiseCorrupt(*file, value, u"the indices section names a block that is no index header");
    }
    if (last) {
      // The pointer b leads into the block released here, so the rest of the loop body, which
      // writes through b, is skipped.
      block.Release();
      header->DeleteBlock(aTrans, static_cast<TzdBlockNumber>(value));
      zdStoreLE32(header->GetHeader() + section, static_cast<uint32_t>(kzdNoIndicesHeaderBlock));
      continue;
    }
    // For the highest slot there is nothing above to move; clearing it below is enough.
    if (n < kzdIndicesHeaderEntries - 1) {
      ShiftDown(b, kzdIndicesHeaderKeyLen, 2, n);
      ShiftDown(b, kzdIndicesHeaderKeyCount, 4, n);
      ShiftDown(b, kzdIndicesHeaderRoot, 4, n);
      ShiftDown(b, kzdIndicesHeaderPageCount, 4, n);
      ShiftDown(b, kzdIndicesHeaderFlags, 1, n);
    }
    // In this scope last is the highest slot number, no longer the flag tested above. The slot is
    // reset to the state of an unused one, which IndexAdded counts on.
    const uint32_t last = kzdIndicesHeaderEntries - 1;
    zdStoreLE16(KeyLenAt(b, last), 0);
    zdStoreLE32(b + kzdIndicesHeaderOffset + kzdIndicesHeaderKeyCount + 4 * last, 0);
    zdStoreLE32(b + kzdIndicesHeaderOffset + kzdIndicesHeaderRoot + 4 * last, kzdEmptyIndexRoot);
    zdStoreLE32(b + kzdIndicesHeaderOffset + kzdIndicesHeaderPageCount + 4 * last, 0);
    b[kzdIndicesHeaderOffset + kzdIndicesHeaderFlags + last] = 0;
  }
  // Done after all files, so an exception in the loop leaves the offsets unchanged. With indices
  // 0, 1 and 2, removing 1 makes the offset of 2 the new element 1, matching the new numbering.
  ineHeaderSection.erase(ineHeaderSection.begin() + aIndex);
}

void TzdSimpleIndicesEngine::IndexRestored(int32_t aIndex, bool aInserted) {
  // An aIndex equal to the size is only good together with aInserted, where the insert appends the
  // element that CheckIndex then fills.
  zdAssert(aIndex >= 0 && static_cast<size_t>(aIndex) <= ineHeaderSection.size(), kUnit);
  ForgetHeaderBlocks();
  if (aInserted) ineHeaderSection.insert(ineHeaderSection.begin() + aIndex, 0);
  CheckIndex(aIndex);
}

// Reads without a transaction and changes nothing in the file. It learns the section offset,
// checks the stored entry against the index as now defined, and takes over the incomplete flag.
void TzdSimpleIndicesEngine::CheckIndex(int32_t aIndex) {
  TzdBaseIndexEngine* index = biseGetIndex(aIndex);
  TzdBlockAccess* file = index->GetIndexFile();
  TzdHeaderAccessPtr header(file->HeaderAccess(nullptr, false));
  const uint16_t section = FindSection(*header);
  ineHeaderSection[static_cast<size_t>(aIndex)] = section;
  const int32_t value = SectionValue(*header, section);
  if (value == kzdNoIndicesHeaderBlock) {
    // There is no index header block to name in the message, so the file header's own block number
    // is given.
    RaiseCorrupt(*file, header->GetHeaderBlockNumber(),
                 zdFormat(u"the file has no index header block for index %d", {aIndex}));
  }
  TzdHeldBlock block = zdReadIndexBlock(nullptr, header.get(), bseID, static_cast<TzdBlockNumber>(value), false);
  if (block.Get()[kzdIndexBlockKind] != kzdIndexBlockKindHeader) {
    RaiseCorrupt(*file, value, u"the indices section names a block that is no index header");
  }
  const uint16_t stored = zdLoadLE16(KeyLenAt(block.Get(), static_cast<uint32_t>(aIndex)));
  const uint16_t expected = index->GetKeyEngine()->GetKeyLength();
  // Keys in the index pages have the stored length; if it is 8 and the key now needs 12, the pages
  // cannot be read with the current definition, so opening fails.
  if (stored != expected) {
    RaiseCorrupt(*file, value,
                 zdFormat(u"index %d (\"%s\") was built with keys of %d bytes, its key is of %d bytes",
                          {aIndex, index->GetIndexName(), stored, expected}));
  }
  const uint8_t flags = block.Get()[kzdIndicesHeaderOffset + kzdIndicesHeaderFlags + static_cast<uint32_t>(aIndex)];
  // Called for both states of the flag, so a clear flag also sets the index back to not invalid.
  index->SetInvalid((flags & kzdIndicesFlagIncomplete) != 0);
  RememberHeaderBlock(aIndex, static_cast<uint32_t>(value), nullptr);
}

// Pairs the engine with the access class that knows its block layout; that class in turn asserts
// that its index belongs to this kind of engine.
const TzdIndexHeaderAccessClassInfo& TzdSimpleIndicesEngine::GetHeaderAccessClass() const {
  return TzdSimpleIndicesHeaderAccess::ClassInfo();
}

void TzdSimpleIndicesEngine::RememberHeaderBlock(int32_t aIndex, uint32_t aBlock, TzdBaseTransaction* aTrans) {
  // Neither mark is a block number. Keeping the "no block" mark would hide a header block created
  // later.
  if (aBlock == static_cast<uint32_t>(kzdNoIndicesHeaderBlock) || aBlock == kzdUnknownIndicesHeaderBlock) return;
  // Only a transaction that changes the file can see a block it made
  // itself; what the others see is committed.
  if (aTrans != nullptr && biseGetIndex(aIndex)->GetIndexFile()->GetFile()->fiTrans.load() == aTrans) {
    // Joined before the store below, so the number is not published ahead of the listener.
    ineRollbackListener.Join(aTrans);
  }
  ineHeaderBlock[static_cast<size_t>(aIndex)].store(aBlock, std::memory_order_release);
}

// Drops the numbers of all indices, because a removal renumbers those above it. The next
// GetHeaderBlock of an index learns its number again from the file header.
void TzdSimpleIndicesEngine::ForgetHeaderBlocks() {
  for (std::atomic<uint32_t>& block : ineHeaderBlock) block.store(kzdUnknownIndicesHeaderBlock, std::memory_order_release);
}

uint16_t TzdSimpleIndicesEngine::GetHeaderSection(int32_t aIndex) const {
  zdAssert(aIndex >= 0 && static_cast<size_t>(aIndex) < ineHeaderSection.size(), kUnit);
  return ineHeaderSection[static_cast<size_t>(aIndex)];
}

// ---------------------------------------------------------------------------
// TzdSimpleIndicesHeaderAccess

TzdSimpleIndicesHeaderAccess::TzdSimpleIndicesHeaderAccess(TzdBaseTransaction* aTrans, bool aFileMarkDirty,
                                                           bool aIndexMarkDirty, int32_t aFieldCount,
                                                           int32_t aPartialLen, TzdBaseIndexEngine* aIndex)
    : TzdBaseIndexHeaderAccess(aTrans, aFileMarkDirty, aIndexMarkDirty, aFieldCount, aPartialLen, aIndex) {
  // Made for every operation on an index: the exact class is told by one
  // comparison of type information, a cast searches the class tree.
  TzdBaseIndicesEngine* indices = aIndex->GetIndicesEngine();
  // A class derived from the engine fails the exact comparison and takes the slower cast; any
  // other engine gives null and trips the assertion.
  haIndices = indices != nullptr && typeid(*indices) == typeid(TzdSimpleIndicesEngine)
                  ? static_cast<TzdSimpleIndicesEngine*>(indices)
                  : dynamic_cast<TzdSimpleIndicesEngine*>(indices);
  zdAssert(haIndices != nullptr, kUnit);
  zdAssert(aIndex->GetIndexNumber() >= 0 && aIndex->GetIndexNumber() < static_cast<int32_t>(kzdIndicesHeaderEntries),
           kUnit);
  haHeaderSection = haIndices->GetHeaderSection(aIndex->GetIndexNumber());
}

TzdSimpleIndicesHeaderAccess::~TzdSimpleIndicesHeaderAccess() {
  // Before the base frees the file header access.
  haHeaderBlock.Release();
}

// Reads the block on first use and holds it until this object is destroyed, so the pointers handed
// out by Entry stay good for that time. The block is read for change only if the object was made
// with aIndexMarkDirty.
uint8_t* TzdSimpleIndicesHeaderAccess::GetHeaderBlock() {
  if (!haHeaderBlock) {
    TzdBlockAccess& file = *bhaIndex->GetIndexFile();
    // The section costs a file header lookup (for a sub-engine's file a
    // header access of its own): its number is kept once learned.
    const int32_t index = bhaIndex->GetIndexNumber();
    const uint32_t known = haIndices->KnownHeaderBlock(index);
    const uint32_t value = known != kzdUnknownIndicesHeaderBlock ? known : SectionValue();
    TzdHeldBlock block = zdReadIndexBlock(bhaTrans, file, bhaID, value, bhaIndexMarkDirty);
    if (block.Get()[kzdIndexBlockKind] != kzdIndexBlockKindHeader) {
      throw EzdSimpleIndicesEngineException(
          8961, std::u16string(kzdOrgMarker) + u" [%s, block %d]: the indices section names a block that is no index header",
          {bhaIndex->GetIndexFile()->GetFileName(), value});
    }
    // Only a number that named an index header block is kept.
    if (known == kzdUnknownIndicesHeaderBlock) haIndices->RememberHeaderBlock(index, value, bhaTrans);
    // Set only after the kind check, so a failed call leaves no block held and the next call tries
    // again.
    haHeaderBlock = std::move(block);
  }
  return haHeaderBlock.Get();
}

uint32_t TzdSimpleIndicesHeaderAccess::SectionValue() {
  TzdBlockAccess& file = *bhaIndex->GetIndexFile();
  const TzdBlockNumber number = file.GetHeaderBlock();
  // The file header access (for change, when the operation asked so) is
  // made only when something needs more than the section: a sub-engine's
  // header block whose number is not yet known is looked up through it.
  if (bhaFileHeader != nullptr || (number == 0 && file.GetID() != 0)) {
    return zdLoadLE32(GetFileHeader()->GetHeader() + haHeaderSection);
  }
  const TzdHeldBlock header = TzdHeldBlock::Fetch(file, bhaTrans, number, false, file.GetID());
  // The value is copied out before the held header block goes out of scope.
  return zdLoadLE32(header.Get() + haHeaderSection);
}

// Gives the place of this index in one array: for index 3, 12 bytes in at a width of 4, or 3 bytes
// in at a width of 1. The width must match the array's element size. GetHeader already points past
// kzdIndicesHeaderOffset, so it is not added here.
uint8_t* TzdSimpleIndicesHeaderAccess::Entry(uint32_t aArray, uint32_t aWidth) {
  return GetHeader() + aArray + aWidth * static_cast<uint32_t>(bhaIndex->GetIndexNumber());
}

// The setters go through here, the getters through Entry, so a write on an object made for reading
// is stopped by the assertion.
uint8_t* TzdSimpleIndicesHeaderAccess::EntryForChange(uint32_t aArray, uint32_t aWidth) {
  // A block read for reading is the committed content: it is never written.
  zdAssert(bhaIndexMarkDirty, kUnit);
  return Entry(aArray, aWidth);
}

uint32_t TzdSimpleIndicesHeaderAccess::GetIndexRoot() { return zdLoadLE32(Entry(kzdIndicesHeaderRoot, 4)); }

void TzdSimpleIndicesHeaderAccess::SetIndexRoot(uint32_t aValue) {
  zdStoreLE32(EntryForChange(kzdIndicesHeaderRoot, 4), aValue);
}

uint32_t TzdSimpleIndicesHeaderAccess::GetIndexPageCount() {
  return zdLoadLE32(Entry(kzdIndicesHeaderPageCount, 4));
}

void TzdSimpleIndicesHeaderAccess::SetIndexPageCount(uint32_t aValue) {
  zdStoreLE32(EntryForChange(kzdIndicesHeaderPageCount, 4), aValue);
}

uint32_t TzdSimpleIndicesHeaderAccess::GetIndexKeyCount() { return zdLoadLE32(Entry(kzdIndicesHeaderKeyCount, 4)); }

void TzdSimpleIndicesHeaderAccess::SetIndexKeyCount(uint32_t aValue) {
  zdStoreLE32(EntryForChange(kzdIndicesHeaderKeyCount, 4), aValue);
}

// This is the LSN of the whole header block, shared by the indices that have their entries in it,
// not one kept per index.
TzdLSN TzdSimpleIndicesHeaderAccess::GetIndexLSN() { return zdBlockLSN(GetHeaderBlock()); }

bool TzdSimpleIndicesHeaderAccess::GetIndexIncomplete() {
  return (*Entry(kzdIndicesHeaderFlags, 1) & kzdIndicesFlagIncomplete) != 0;
}

void TzdSimpleIndicesHeaderAccess::SetIndexIncomplete(bool aValue) {
  // Only the incomplete bit changes; other bits in the byte are kept. CheckIndex reads this bit on
  // opening and marks the index invalid if it is set.
  uint8_t* flags = EntryForChange(kzdIndicesHeaderFlags, 1);
  *flags = aValue ? uint8_t(*flags | kzdIndicesFlagIncomplete) : uint8_t(*flags & ~kzdIndicesFlagIncomplete);
}

// ---------------------------------------------------------------------------
// Unit

void zdseIndicesEngineSimpleStartup() {
  // Makes this the engine found under the default engine name; the shutdown function takes the
  // registration back.
  TzdSimpleIndicesEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
}

void zdseIndicesEngineSimpleShutdown() { TzdSimpleIndicesEngine::ClassInfo().UnregisterEngineClass(); }

// constinit forces initialisation at compile time, so the record can be used by other static
// objects whatever order they are constructed in.
constinit const TzdUnit zdseIndicesEngineSimpleUnit{u"zdseIndicesEngineSimple", &zdseIndicesEngineSimpleStartup,
                                                    &zdseIndicesEngineSimpleShutdown, kUsesIndicesEngineSimple};
