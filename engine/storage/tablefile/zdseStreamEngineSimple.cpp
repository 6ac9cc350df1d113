/*
 * Stores byte streams as linked chains of file blocks and finds some of them by name. Public calls
 * take the file header, get a stream number from the caller, the dictionary slot or the name map,
 * and hand it to the chain helpers, which walk, copy, write or free blocks. The map is itself a
 * stream, so loading and saving it runs through the same helpers. Two numbers in the header
 * section are the roots: a zero there means that no such stream exists. A missing or unstorable
 * name comes back as a message code, while damaged blocks or map bytes raise an exception.
 */
#include "engine/storage/tablefile/zdseStreamEngineSimple.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/base/zdllWideString.h"
#include "engine/storage/pager/zdsrBufferManager.h"

namespace {

constexpr char16_t kUnit[] = u"zdseStreamEngineSimple";
constexpr char16_t kDictionaryName[] = u"DICT";

// Decides in every named call whether the header slot or the map is used; "dict" and "Dict" count
// as the dictionary too.
bool IsDictionaryName(std::u16string_view aName) {
  return TzdStringList::CompareOrdinalIgnoreCase(aName, kDictionaryName) == 0;
}

// The number itself travels in the list's object pointer, so nothing is allocated or freed for it
// and the pointer must never be dereferenced. ObjectNumber turns it back.
void* NumberObject(uint32_t aNumber) { return reinterpret_cast<void*>(static_cast<uintptr_t>(aNumber)); }
uint32_t ObjectNumber(const void* aObject) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(aObject));
}

// Lookups need this setup: Find treats "Abc" and "ABC" as one name, and the sorted order is also
// the order in which zdWriteStreamMap stores the entries.
TzdStringList NewNameList() {
  TzdStringList names;
  names.SetCaseSensitive(false);
  names.SetSorted(true);
  names.SetDuplicates(TzdDuplicates::dupError);
  return names;
}

// aStreamNr is the map's own stream number, not that of the entry at fault.
[[noreturn]] void RaiseMap(std::u16string_view aFileName, uint32_t aStreamNr, std::u16string_view aWhat) {
  throw EzdseStreamEngineExcpetion(8962, u"Corrupt stream map in file \"%s\" (stream %d): %s",
                                   {std::u16string(aFileName), aStreamNr, std::u16string(aWhat)});
}

constexpr const TzdUnit* kUsesStreamEngineSimple[] = {&zdsrStreamEngineBaseUnit};

}  // namespace

// ---------------------------------------------------------------------------
// The map

bool zdStreamNameBytes(std::u16string_view aName, std::string& aBytes) {
  // Converting back and comparing catches characters that the code page replaced or dropped.
  // aBytes is overwritten even when the answer is false, so use it only after true.
  aBytes = zdWideStringToString(aName, 0);
  return !aName.empty() && aBytes.size() <= kzdMaxStreamNameBytes && zdStringToWideString(aBytes, 0) == aName;
}

// Entries are added as they are read, so a raise halfway leaves aNames partly filled. The caller
// passes a sorted, case-ignoring list, as NewNameList makes it, because the duplicate test relies
// on Find.
void zdReadStreamMap(const uint8_t* aData, size_t aSize, TzdStringList& aNames, std::u16string_view aFileName,
                     uint32_t aStreamNr) {
  aNames.Clear();
  // Must come before the count is loaded and before aSize - at, which is unsigned and would wrap
  // for a shorter image.
  if (aSize < 4) RaiseMap(aFileName, aStreamNr, u"no count");
  const uint32_t count = zdLoadLE32(aData);
  // From here on at never exceeds aSize, so aSize - at cannot wrap. A 16-byte image leaves 12
  // bytes, room for two of the smallest entries, so a count of 3 is refused before the loop
  // starts.
  size_t at = 4;
  // Each entry takes at least a length byte, one name byte and a number.
  if (count > (aSize - at) / 6) RaiseMap(aFileName, aStreamNr, u"the count exceeds the stream");
  for (uint32_t i = 0; i < count; ++i) {
    if (aSize - at < 1) RaiseMap(aFileName, aStreamNr, u"an entry runs past the end");
    const uint32_t length = aData[at++];
    if (length == 0) RaiseMap(aFileName, aStreamNr, u"an empty name");
    // One test covers the name and the number behind it, so neither read below needs its own. A
    // two-byte name needs 6 more bytes here, 7 with its length byte.
    if (aSize - at < static_cast<size_t>(length) + 4) RaiseMap(aFileName, aStreamNr, u"an entry runs past the end");
    const std::string_view stored(reinterpret_cast<const char*>(aData + at), length);
    const std::u16string name = zdStringToWideString(stored, 0);
    // Only a name that comes back to the same bytes can be written again.
    std::string bytes;
    if (!zdStreamNameBytes(name, bytes) || bytes != stored) {
      RaiseMap(aFileName, aStreamNr, u"a name the code page cannot hold");
    }
    at += length;
    const uint32_t number = zdLoadLE32(aData + at);
    at += 4;
    // Zero stands for "no stream" in the header slots, so no entry may carry it.
    if (number == 0) RaiseMap(aFileName, aStreamNr, u"a name without a stream");
    if (IsDictionaryName(name)) RaiseMap(aFileName, aStreamNr, u"the dictionary listed as a named stream");
    int index = 0;
    // Looking first makes a duplicate raise the map error with file and stream, instead of leaving
    // it to the list's own duplicate handling. Names differing only in case are duplicates.
    if (aNames.Find(name, index)) RaiseMap(aFileName, aStreamNr, u"a name listed twice");
    aNames.AddObject(name, NumberObject(number));
  }
  // Count and size must agree exactly: a count that is too small would otherwise drop entries
  // silently, and the next save would lose them.
  if (at != aSize) RaiseMap(aFileName, aStreamNr, u"bytes after the last entry");
}

// Builds exactly what zdReadStreamMap accepts. Names of one and two bytes give 4 + 6 + 7 = 17
// bytes.
std::string zdWriteStreamMap(const TzdStringList& aNames) {
  std::string image(4, '\0');
  zdStoreLE32(image.data(), static_cast<uint32_t>(aNames.Count()));
  for (int i = 0; i < aNames.Count(); ++i) {
    std::string bytes;
    const bool storable = zdStreamNameBytes(aNames.Get(i), bytes);
    zdAssert(storable, kUnit);
    // The length fits one byte because zdStreamNameBytes allows at most 255. A length of 200 may
    // turn negative as a char, but the reader takes the byte as unsigned and gets 200 again.
    image += static_cast<char>(bytes.size());
    image += bytes;
    char number[4];
    zdStoreLE32(number, ObjectNumber(aNames.GetObject(i)));
    image.append(number, 4);
  }
  return image;
}

// ---------------------------------------------------------------------------
// TzdSimpleStreamEngine

TzdSimpleStreamEngine::TzdSimpleStreamEngine(TzdBaseStreamDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                             TzdBlockAccess* aDataFile)
    : TzdBaseStreamEngine(aDescriptor, aTrans, aDataFile) {
  zdAssert(aDataFile != nullptr, kUnit);
  const std::string section = aDescriptor != nullptr ? aDescriptor->GetHeaderSection() : kzdStreamDefaultSection;
  // A transaction means a new table, so the header is then requested for writing; otherwise it is
  // only read to find the section.
  TzdHeaderAccessPtr header(bseDataFile->HeaderAccess(aTrans, aTrans != nullptr));
  if (aTrans != nullptr) {
    seHeaderSection = header->RegisterHeaderSection(section, kzdStreamSectionSize, true, false);
    // Both slots start at zero, meaning no dictionary and no map. Section adds seHeaderSection, so
    // this must follow the assignment above.
    std::memset(Section(*header), 0, kzdStreamSectionSize);
  } else {
    seHeaderSection = header->RegisterHeaderSection(section, kzdStreamSectionSize, false, false);
  }
}

// The pointer leads into the header held by aHeader, so it must not be used after that access
// ends.
uint8_t* TzdSimpleStreamEngine::Section(TzdBaseFileHeaderAccess& aHeader) const {
  return aHeader.GetHeader() + seHeaderSection;
}

// Payload of one block: with a block size of 4096 it is 4096 - 32 = 4064. Both the length
// arithmetic and the copy loops depend on this one value.
uint32_t TzdSimpleStreamEngine::BytesPerBlock() const { return bseDataFile->GetBlockSizeBytes() - kzdStreamData; }

void TzdSimpleStreamEngine::RaiseCorrupt(TzdBlockNumber aBlock, std::u16string_view aWhat) const {
  throw EzdseStreamEngineExcpetion(8962, u"Corrupt stream in file \"%s\" at block %d: %s",
                                   {bseDataFile->GetFileName(), aBlock, std::u16string(aWhat)});
}

// The range is tested before the fetch, the content after it. Since each block carries its
// stream's number, a link that strays into another stream is caught here. For a first block,
// aBlock and aStreamNr are equal, so a number pointing into the middle of a chain is refused too.
TzdHeldBlock TzdSimpleStreamEngine::ReadStreamBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock,
                                                    uint32_t aStreamNr, bool aDirty) {
  if (!bseDataFile->ValidBlock(aBlock, aTrans)) {
    throw EzdseStreamEngineExcpetion(15409, u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                     {bseDataFile->GetFileName(), aBlock});
  }
  TzdHeldBlock block = TzdHeldBlock::Fetch(*bseDataFile, aTrans, aBlock, aDirty, bseID);
  if (zdBlockSignature(block.Get()) != kzdStreamBlockSignature ||
      zdLoadLE32(block.Get() + kzdStreamNumber) != aStreamNr) {
    throw EzdseStreamEngineExcpetion(15421, u"Block just read from file is not a valid stream block [%s, block %d]",
                                     {bseDataFile->GetFileName(), aBlock});
  }
  return block;
}

// Leaves kind and stream number to the caller, and WriteChain must fill them in before the block
// can be read back. The length stays zero, as continuation blocks require.
TzdHeldBlock TzdSimpleStreamEngine::NewStreamBlock(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader,
                                                   uint8_t* aPrevious) {
  // GetNewBlock fills in the matching release method, and TzdHeldBlock takes both so that the
  // block is given up on every path, exceptions included.
  TzdReleaseMethod release;
  void* content = aHeader.GetNewBlock(aTrans, bseID, release);
  TzdHeldBlock block(content, release);
  uint8_t* b = block.Get();
  // Cleared by the header access, a recycled block too.
  zdSetBlockSignature(b, kzdStreamBlockSignature);
  zdSetBlockLSN(b, 0);
  zdStoreLE32(b + kzdStreamNext, kzdStreamLastBlock);
  // The previous block must still be held for writing, because its link is changed in place.
  if (aPrevious != nullptr) zdStoreLE32(aPrevious + kzdStreamNext, zdBlockThisBlock(b));
  return block;
}

// Also serves as a plausibility check: ReadChain ignores the result and calls it only for the
// exception.
uint32_t TzdSimpleStreamEngine::BlocksOfLength(uint32_t aLength, uint32_t aUsedBlocks, TzdBlockNumber aFirst) const {
  const uint32_t perBlock = BytesPerBlock();
  // Rounds up, with at least one block, since an empty stream still has its first. At 4064 bytes
  // per block, lengths 0 and 4064 take one block and 4065 takes two. The sum is 64-bit because a
  // length near 4 GB would wrap in 32 bits.
  const uint64_t blocks = std::max<uint64_t>(1, (static_cast<uint64_t>(aLength) + perBlock - 1) / perBlock);
  // A length the file's blocks cannot hold is damage, not a reason to read
  // (and allocate) gigabytes.
  if (blocks >= aUsedBlocks) RaiseCorrupt(aFirst, u"the stream's length exceeds the file");
  return static_cast<uint32_t>(blocks);
}

// Walks the links without changing anything, so callers can learn of damage before they free or
// compare blocks. No block is still held when it returns.
std::vector<TzdBlockNumber> TzdSimpleStreamEngine::CollectChain(TzdBaseTransaction* aTrans,
                                                                TzdBaseFileHeaderAccess& aHeader, uint32_t aStreamNr,
                                                                TzdBlockSignature aKind) {
  TzdHeldBlock block = ReadStreamBlock(aTrans, aStreamNr, aStreamNr, false);
  if (aKind != 0 && zdLoadLE32(block.Get() + kzdStreamKind) != aKind) {
    RaiseCorrupt(aStreamNr, u"the stream is of another kind");
  }
  const uint32_t blocks =
      BlocksOfLength(zdLoadLE32(block.Get() + kzdStreamLength), aHeader.GetUsedBlocks(), aStreamNr);
  std::vector<TzdBlockNumber> chain{aStreamNr};
  std::unordered_set<TzdBlockNumber> seen{aStreamNr};
  for (;;) {
    // The link is copied out before the release, as the block's memory may not be touched
    // afterwards.
    const TzdBlockNumber next = zdLoadLE32(block.Get() + kzdStreamNext);
    block.Release();
    if (next == kzdStreamLastBlock) {
      if (chain.size() != blocks) RaiseCorrupt(chain.back(), u"the chain ends before the stream's length");
      return chain;
    }
    // This test bounds the loop by the stored length; the set below finds shorter cycles. With a
    // length of three blocks, 7 -> 9 -> 7 is reported as a cycle; with a length of two, as a chain
    // that goes on too far.
    if (chain.size() == blocks) RaiseCorrupt(chain.back(), u"the chain goes on past the stream's length");
    if (!seen.insert(next).second) RaiseCorrupt(chain.back(), u"the chain of blocks runs in a cycle");
    block = ReadStreamBlock(aTrans, next, aStreamNr, false);
    chain.push_back(next);
  }
}

// Makes the checks of CollectChain while copying, in a single pass. A fault further down the chain
// therefore raises after earlier data has already reached aStream.
void TzdSimpleStreamEngine::ReadChain(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader,
                                      uint32_t aStreamNr, TzdStream& aStream, TzdBlockSignature aKind) {
  aStream.SetSize(0);
  aStream.SetPosition(0);
  const uint32_t perBlock = BytesPerBlock();
  TzdHeldBlock block = ReadStreamBlock(aTrans, aStreamNr, aStreamNr, false);
  if (aKind != 0 && zdLoadLE32(block.Get() + kzdStreamKind) != aKind) {
    RaiseCorrupt(aStreamNr, u"the stream is of another kind");
  }
  uint32_t remaining = zdLoadLE32(block.Get() + kzdStreamLength);
  BlocksOfLength(remaining, aHeader.GetUsedBlocks(), aStreamNr);
  std::unordered_set<TzdBlockNumber> seen{aStreamNr};
  TzdBlockNumber current = aStreamNr;
  for (;;) {
    // A length of 5000 at 4064 per block copies 4064 and then 936 bytes. A length of 0 copies
    // nothing, yet the first block's link is still checked.
    const uint32_t n = std::min(perBlock, remaining);
    if (n > 0) aStream.WriteBuffer(block.Get() + kzdStreamData, static_cast<int32_t>(n));
    remaining -= n;
    const TzdBlockNumber next = zdLoadLE32(block.Get() + kzdStreamNext);
    // The stored length decides where the stream ends; the link has to agree with it in both
    // directions.
    if (remaining == 0) {
      if (next != kzdStreamLastBlock) RaiseCorrupt(current, u"the chain goes on past the stream's length");
      break;
    }
    if (next == kzdStreamLastBlock) RaiseCorrupt(current, u"the chain ends before the stream's length");
    if (!seen.insert(next).second) RaiseCorrupt(current, u"the chain of blocks runs in a cycle");
    block.Release();
    block = ReadStreamBlock(aTrans, next, aStreamNr, false);
    current = next;
  }
  // Rewinds so that the caller reads from the first byte, as LoadMap's and the public callers'
  // streams were filled up to their end.
  aStream.SetPosition(0);
}

// With aKeepFirst the first block stays allocated and its link still points at a freed block, so
// the caller must reset that link, as WriteChain does.
void TzdSimpleStreamEngine::FreeChain(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader,
                                      uint32_t aStreamNr, bool aKeepFirst, TzdBlockSignature aKind) {
  // The whole chain is checked before a block is given back.
  const std::vector<TzdBlockNumber> chain = CollectChain(aTrans, aHeader, aStreamNr, aKind);
  for (size_t i = aKeepFirst ? 1 : 0; i < chain.size(); ++i) aHeader.DeleteBlock(aTrans, chain[i]);
}

// aStreamNr is an output with aCreateNew and an input without it. An overwritten stream keeps its
// first block and thus its number, so references in the header or map stay valid.
void TzdSimpleStreamEngine::WriteChain(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader,
                                       uint32_t& aStreamNr, TzdStream& aStream, bool aCreateNew,
                                       TzdBlockSignature aKind, TzdBlockSignature aOverKind) {
  // The length field has 32 bits. The test comes before any block is freed or allocated, so an
  // oversized stream leaves the old content alone.
  const int64_t size = aStream.GetSize();
  if (size < 0 || size > 0xFFFFFFFFll) {
    throw EzdseStreamEngineExcpetion(9986, u"A stream of %d bytes is longer than a stream can be", {size});
  }
  const uint32_t perBlock = BytesPerBlock();
  aStream.SetPosition(0);
  TzdHeldBlock current;
  if (aCreateNew) {
    current = NewStreamBlock(aTrans, aHeader, nullptr);
    aStreamNr = zdBlockThisBlock(current.Get());
  } else {
    // Checks the old chain and its kind, then frees all but the first block. Only then is that
    // block fetched for writing and its stale link cut.
    FreeChain(aTrans, aHeader, aStreamNr, true, aOverKind);
    current = ReadStreamBlock(aTrans, aStreamNr, aStreamNr, true);
    zdStoreLE32(current.Get() + kzdStreamNext, kzdStreamLastBlock);
  }
  uint32_t remaining = static_cast<uint32_t>(size);
  zdStoreLE32(current.Get() + kzdStreamKind, aKind);
  // The length goes into the first block only; CheckStructure refuses a continuation block with
  // any other value than zero there.
  zdStoreLE32(current.Get() + kzdStreamLength, remaining);
  zdStoreLE32(current.Get() + kzdStreamNumber, aStreamNr);
  for (;;) {
    // The body runs once even for size 0, which clears the first block's data. A size of 8128 at
    // 4064 per block ends after the second block with no empty third, matching BlocksOfLength.
    const uint32_t n = std::min(perBlock, remaining);
    uint8_t* data = current.Get() + kzdStreamData;
    if (n > 0) aStream.ReadBuffer(data, static_cast<int32_t>(n));
    // Nothing of an earlier content stays behind the new one.
    std::memset(data + n, 0, perBlock - n);
    remaining -= n;
    if (remaining == 0) break;
    // The current block is still held here so that NewStreamBlock can link it to the new one; the
    // move then replaces it.
    TzdHeldBlock next = NewStreamBlock(aTrans, aHeader, current.Get());
    current = std::move(next);
    zdStoreLE32(current.Get() + kzdStreamKind, aKind);
    zdStoreLE32(current.Get() + kzdStreamNumber, aStreamNr);
  }
}

// A file without a map simply gives an empty list. The kind passed to ReadChain keeps a wrong
// header slot from being parsed as a map.
void TzdSimpleStreamEngine::LoadMap(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader,
                                    TzdStringList& aNames) {
  aNames.Clear();
  const uint32_t mapNr = zdLoadLE32(Section(aHeader) + kzdStreamSectionMap);
  if (mapNr == 0) return;
  TzdAnsiStringStream image;
  ReadChain(aTrans, aHeader, mapNr, image, kzdStreamKindMap);
  const std::string& bytes = image.GetDataString();
  zdReadStreamMap(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), aNames, bseDataFile->GetFileName(),
                  mapNr);
}

// Keeps the rule that a map stream exists only while there are names: the first name creates it,
// the last one removed frees it and zeroes the slot.
void TzdSimpleStreamEngine::SaveMap(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader,
                                    const TzdStringList& aNames) {
  uint32_t mapNr = zdLoadLE32(Section(aHeader) + kzdStreamSectionMap);
  if (aNames.Count() > 0) {
    TzdAnsiStringStream image(zdWriteStreamMap(aNames));
    // mapNr is updated by WriteChain when the map is new, which is why the slot is stored after
    // the call.
    WriteChain(aTrans, aHeader, mapNr, image, mapNr == 0, kzdStreamKindMap, kzdStreamKindMap);
    zdStoreLE32(Section(aHeader) + kzdStreamSectionMap, mapNr);
  } else if (mapNr != 0) {
    FreeChain(aTrans, aHeader, mapNr, false, kzdStreamKindMap);
    zdStoreLE32(Section(aHeader) + kzdStreamSectionMap, 0);
  }
}

// Takes a stream of any kind and changes neither header slots nor map, so a stream registered
// there has to go through DeleteNamedStream.
void TzdSimpleStreamEngine::DeleteStream(TzdBaseTransaction* aTrans, uint32_t aStreamNr) {
  TzdHeaderAccessPtr header(bseDataFile->HeaderAccess(aTrans, true));
  FreeChain(aTrans, *header, aStreamNr, false, 0);
}

void TzdSimpleStreamEngine::ReadStream(TzdBaseTransaction* aTrans, uint32_t aStreamNr, TzdStream& aStream) {
  TzdHeaderAccessPtr header(bseDataFile->HeaderAccess(aTrans, false));
  ReadChain(aTrans, *header, aStreamNr, aStream, 0);
}

// Kind 0 for the old content means that a stream of any kind may be overwritten; it takes on
// aStreamSig. With aCreateNew the caller must keep the number returned in aStreamNr, as nothing
// here records it.
void TzdSimpleStreamEngine::WriteStream(TzdBaseTransaction* aTrans, uint32_t& aStreamNr, TzdStream& aStream,
                                        bool aCreateNew, TzdBlockSignature aStreamSig) {
  TzdHeaderAccessPtr header(bseDataFile->HeaderAccess(aTrans, true));
  WriteChain(aTrans, *header, aStreamNr, aStream, aCreateNew, aStreamSig, 0);
}

// The map is loaded before aStreams is cleared, so a damaged map raises with the caller's list
// untouched. The dictionary is added from its header slot, since the map never lists it.
int32_t TzdSimpleStreamEngine::GetNamedStreamList(TzdBaseTransaction* aTrans, TzdStringList& aStreams) {
  TzdHeaderAccessPtr header(bseDataFile->HeaderAccess(aTrans, false));
  TzdStringList names = NewNameList();
  LoadMap(aTrans, *header, names);
  aStreams.Clear();
  for (int i = 0; i < names.Count(); ++i) aStreams.Add(names.Get(i));
  if (zdLoadLE32(Section(*header) + kzdStreamSectionDictionary) != 0) aStreams.Add(kDictionaryName);
  return 0;
}

// Counts map entries only. With two user streams and a dictionary it gives 2, while
// GetNamedStreamList gives three names.
int32_t TzdSimpleStreamEngine::GetNamedStreamCount(TzdBaseTransaction* aTrans, uint32_t& aCount) {
  TzdHeaderAccessPtr header(bseDataFile->HeaderAccess(aTrans, false));
  TzdStringList names = NewNameList();
  LoadMap(aTrans, *header, names);
  aCount = static_cast<uint32_t>(names.Count());
  return 0;
}

// The dictionary is handled first because its number lives in the header slot, so the map need not
// be loaded for it.
int32_t TzdSimpleStreamEngine::DeleteNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName) {
  TzdHeaderAccessPtr header(bseDataFile->HeaderAccess(aTrans, true));
  if (IsDictionaryName(aName)) {
    const uint32_t number = zdLoadLE32(Section(*header) + kzdStreamSectionDictionary);
    if (number == 0) return static_cast<int32_t>(zdSetMessage(8712, u"The file has no dictionary stream"));
    FreeChain(aTrans, *header, number, false, kzdStreamKindDictionary);
    zdStoreLE32(Section(*header) + kzdStreamSectionDictionary, 0);
    return 0;
  }
  TzdStringList names = NewNameList();
  LoadMap(aTrans, *header, names);
  int index = 0;
  if (!names.Find(aName, index)) {
    return static_cast<int32_t>(zdSetMessage(8712, u"The file has no stream named \"%s\"", {std::u16string(aName)}));
  }
  // The stream number is read from the list here, before Delete removes the entry that holds it.
  FreeChain(aTrans, *header, ObjectNumber(names.GetObject(index)), false, kzdStreamKindUser);
  names.Delete(index);
  SaveMap(aTrans, *header, names);
  return 0;
}

// An unknown name returns before ReadChain, so aStream keeps its content in that case.
int32_t TzdSimpleStreamEngine::ReadNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName,
                                               TzdStream& aStream) {
  TzdHeaderAccessPtr header(bseDataFile->HeaderAccess(aTrans, false));
  if (IsDictionaryName(aName)) {
    const uint32_t number = zdLoadLE32(Section(*header) + kzdStreamSectionDictionary);
    if (number == 0) return static_cast<int32_t>(zdSetMessage(8712, u"The file has no dictionary stream"));
    ReadChain(aTrans, *header, number, aStream, kzdStreamKindDictionary);
    return 0;
  }
  TzdStringList names = NewNameList();
  LoadMap(aTrans, *header, names);
  int index = 0;
  if (!names.Find(aName, index)) {
    return static_cast<int32_t>(zdSetMessage(8712, u"The file has no stream named \"%s\"", {std::u16string(aName)}));
  }
  ReadChain(aTrans, *header, ObjectNumber(names.GetObject(index)), aStream, kzdStreamKindUser);
  return 0;
}

int32_t TzdSimpleStreamEngine::WriteNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName,
                                                TzdStream& aStream) {
  // The name is checked before the header is requested for writing, so a refused name changes
  // nothing. The dictionary is exempt because its name is never stored.
  std::string bytes;
  if (!IsDictionaryName(aName) && !zdStreamNameBytes(aName, bytes)) {
    return static_cast<int32_t>(zdSetMessage(
        10068, u"Invalid stream name \"%s\": 1 to 255 characters that the engine's code page can hold",
        {std::u16string(aName)}));
  }
  TzdHeaderAccessPtr header(bseDataFile->HeaderAccess(aTrans, true));
  if (IsDictionaryName(aName)) {
    uint32_t number = zdLoadLE32(Section(*header) + kzdStreamSectionDictionary);
    // A zero slot makes WriteChain create the stream and set number; otherwise number stays the
    // same and storing it again is harmless.
    WriteChain(aTrans, *header, number, aStream, number == 0, kzdStreamKindDictionary, kzdStreamKindDictionary);
    zdStoreLE32(Section(*header) + kzdStreamSectionDictionary, number);
    return 0;
  }
  TzdStringList names = NewNameList();
  LoadMap(aTrans, *header, names);
  int index = 0;
  const bool found = names.Find(aName, index);
  // The 0 is only a placeholder for a new name: WriteChain replaces it before it reaches the map.
  uint32_t number = found ? ObjectNumber(names.GetObject(index)) : 0;
  WriteChain(aTrans, *header, number, aStream, !found, kzdStreamKindUser, kzdStreamKindUser);
  // Only a new name changes the map, and it can be added only now that its number is known.
  // Overwriting keeps the entry, including the letter case it was first stored with.
  if (!found) {
    names.AddObject(std::u16string(aName), NumberObject(number));
    SaveMap(aTrans, *header, names);
  }
  return 0;
}

std::set<TzdBlockNumber> TzdSimpleStreamEngine::CheckStructure(TzdBaseTransaction* aTrans,
                                                               const std::vector<uint32_t>& aStreams) {
  TzdHeaderAccessPtr header(bseDataFile->HeaderAccess(aTrans, false));
  // Shared by all walks below, so it finds a block claimed twice across streams as well as within
  // one.
  std::set<TzdBlockNumber> held;
  auto walk = [&](uint32_t aStreamNr, TzdBlockSignature aKind) {
    // The chain's block count matches its length (CollectChain checks it).
    const std::vector<TzdBlockNumber> chain = CollectChain(aTrans, *header, aStreamNr, aKind);
    // Taken from the first block even when aKind is 0, so that streams of unknown kind are still
    // checked for one kind throughout.
    const uint32_t kind = zdLoadLE32(ReadStreamBlock(aTrans, aStreamNr, aStreamNr, false).Get() + kzdStreamKind);
    for (size_t i = 0; i < chain.size(); ++i) {
      // The first block is left out because it alone may carry a length.
      if (i > 0) {
        TzdHeldBlock block = ReadStreamBlock(aTrans, chain[i], aStreamNr, false);
        if (zdLoadLE32(block.Get() + kzdStreamKind) != kind || zdLoadLE32(block.Get() + kzdStreamLength) != 0) {
          RaiseCorrupt(chain[i], u"a block that does not continue its stream");
        }
      }
      // Two names with the same number, or a number in aStreams that the map or dictionary already
      // covers, fail here as well.
      if (!held.insert(chain[i]).second) RaiseCorrupt(chain[i], u"a block in two streams");
    }
  };
  const uint32_t dictionary = zdLoadLE32(Section(*header) + kzdStreamSectionDictionary);
  if (dictionary != 0) walk(dictionary, kzdStreamKindDictionary);
  const uint32_t map = zdLoadLE32(Section(*header) + kzdStreamSectionMap);
  if (map != 0) {
    walk(map, kzdStreamKindMap);
    TzdStringList names = NewNameList();
    LoadMap(aTrans, *header, names);
    // SaveMap frees the map with its last name, so a map without entries cannot come from it.
    if (names.Count() == 0) RaiseCorrupt(map, u"an empty map is kept");
    for (int i = 0; i < names.Count(); ++i) walk(ObjectNumber(names.GetObject(i)), kzdStreamKindUser);
  }
  // Streams known only by number have no expected kind, hence 0.
  for (uint32_t number : aStreams) walk(number, 0);
  return held;
}

// ---------------------------------------------------------------------------
// Unit

void zdseStreamEngineSimpleStartup() { TzdSimpleStreamEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName); }

void zdseStreamEngineSimpleShutdown() { TzdSimpleStreamEngine::ClassInfo().UnregisterEngineClass(); }

// constinit guarantees initialisation without run-time code, so the unit can be used before
// dynamic initialisers have run.
constinit const TzdUnit zdseStreamEngineSimpleUnit{u"zdseStreamEngineSimple", &zdseStreamEngineSimpleStartup,
                                                   &zdseStreamEngineSimpleShutdown, kUsesStreamEngineSimple};
