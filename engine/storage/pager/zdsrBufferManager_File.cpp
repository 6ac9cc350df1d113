/*
 * Moves database blocks between a file and memory, with optional encryption, and maps spilled
 * block numbers to temporary slots. TzdSpilledBlocks is the changing map, split into pages that
 * start as sorted lists and become arrays; Sorted turns it into a compact TzdSpilledRuns. A
 * TzdBaseFile comes from Alloc, and ReadHeader or AddHeader then sets up its header factory and
 * cipher engine. Block reads decipher first and then compare the number stored in the block with
 * its place in the file. Writes encipher into a pooled scratch block, so the caller's buffer stays
 * as it was.
 */
#include "engine/storage/pager/zdsrBufferManager_File.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "engine/base/zdllUtils.h"
#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"
#include "platform/os/zdosFile.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrBufferManager";
constexpr uint32_t kHeaderProbeSize = 4096;

// "/a/./b/../c" -> "/a/c/"; the result always ends with "/".
std::u16string NormalizeAbsolute(const std::u16string& aPath) {
  // Splits at each slash and keeps a stack of folder names, from which ".." takes the last one. At
  // the root ".." has nothing to take, so "/../a" gives "/a/". An empty path gives "/".
  std::vector<std::u16string> parts;
  size_t i = 0;
  // The bound includes the end position, so the text after the last slash is handled too. There
  // find returns npos, j becomes the size and i moves past it, which ends the loop.
  while (i <= aPath.size()) {
    size_t j = aPath.find(u'/', i);
    if (j == std::u16string::npos) j = aPath.size();
    std::u16string part = aPath.substr(i, j - i);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::u16string result = u"/";
  for (const auto& p : parts) result += p + u"/";
  return result;
}

}  // namespace

// Both pointers start out null and must be set before TzdBaseFile::Alloc asks for that kind of
// file.
std::atomic<const TzdFileClassInfo*> TableFileInfoClass{nullptr};
std::atomic<const TzdFileClassInfo*> DefaultFileInfoClass{nullptr};

// ---------------------------------------------------------------------------
// TzdPooledBlock

TzdPooledBlock::TzdPooledBlock(TzdBlockSizeAll aSize)
    : pbSize(aSize), pbBlock(static_cast<uint8_t*>(zdMMBlockAlloc(zdMMBlockClasses[aSize]))) {}

TzdPooledBlock::~TzdPooledBlock() {
  try {
    zdMMBlockFreeAndNil(zdMMBlockClasses[pbSize], pbBlock);
  } catch (...) {
    // A refused release is the allocator's corruption report; a destructor
    // cannot pass it on.
  }
}

// ---------------------------------------------------------------------------
// TzdSpilledRuns

TzdBlockNumber TzdSpilledRuns::Block(size_t aIndex) const {
  // The last run that starts at or before aIndex.
  auto run = std::upper_bound(srRuns.begin(), srRuns.end(), aIndex,
                              [](size_t aAt, const TRun& aRun) { return aAt < aRun.First; });
  // The first run starts at index 0, so a valid index has a run at or before it. With runs {First
  // 0, Block 10} and {First 3, Block 20}, index 4 falls in the second run and gives block 21.
  zdAssert(aIndex < srSlots.size() && run != srRuns.begin(), kUnit);
  --run;
  return run->Block + static_cast<TzdBlockNumber>(aIndex - run->First);
}

// Works because the runs ascend by block number as well as by index. With runs {0, 10} and {3,
// 20}, block 12 gives index 2, while block 15 would give 5, past the first run's end at 3, and is
// not found. aIndex is left alone on a miss.
bool TzdSpilledRuns::Find(TzdBlockNumber aBlock, size_t& aIndex) const {
  auto run = std::upper_bound(srRuns.begin(), srRuns.end(), aBlock,
                              [](TzdBlockNumber aNumber, const TRun& aRun) { return aNumber < aRun.Block; });
  if (run == srRuns.begin()) return false;
  // Must be taken before the step back: here run still points at the following run, whose First is
  // where the wanted run ends.
  const size_t end = run != srRuns.end() ? run->First : srSlots.size();
  --run;
  const size_t at = run->First + (aBlock - run->Block);
  if (at >= end) return false;
  aIndex = at;
  return true;
}

void TzdSpilledRuns::Reserve(size_t aBlocks, size_t aRuns) {
  srSlots.reserve(aBlocks);
  srRuns.reserve(aRuns);
}

// Blocks must arrive in strictly ascending order, since both searches are binary. After blocks 10,
// 11 and 12 the last one is computed as 10 + (3 - 1 - 0) = 12, so block 13 extends the run and
// block 20 opens a new run {3, 20}.
void TzdSpilledRuns::Append(TzdBlockNumber aBlock, TzdBlockTmpNum aSlot) {
  if (!srSlots.empty()) {
    const TRun& run = srRuns.back();
    const TzdBlockNumber last = run.Block + static_cast<TzdBlockNumber>(srSlots.size() - 1 - run.First);
    zdAssert(aBlock > last, kUnit);
    if (aBlock == last + 1) {
      srSlots.push_back(aSlot);
      return;
    }
  }
  srRuns.push_back(TRun{static_cast<uint32_t>(srSlots.size()), aBlock});
  srSlots.push_back(aSlot);
}

// ---------------------------------------------------------------------------
// TzdSpilledBlocks

size_t TzdSpilledBlocks::PagePlace(uint32_t aNumber) const {
  // When no page has this number, the result is the place where Reserve must insert one to keep
  // sbPages sorted. That may be the end, so callers test the bound before they look at the page.
  auto at = std::lower_bound(sbPages.begin(), sbPages.end(), aNumber,
                             [](const TPage& aPage, uint32_t aValue) { return aPage.Number < aValue; });
  return static_cast<size_t>(at - sbPages.begin());
}

const TzdSpilledBlocks::TPage* TzdSpilledBlocks::PageOf(TzdBlockNumber aBlock) const {
  const uint32_t number = aBlock >> kPageShift;
  const size_t at = PagePlace(number);
  return at < sbPages.size() && sbPages[at].Number == number ? &sbPages[at] : nullptr;
}

namespace {

// The first record of a page's list at or past aBlock.
auto ListedBefore(const std::vector<TzdSpilledBlocks::TRecord>& aList, TzdBlockNumber aBlock) {
  return std::lower_bound(
      aList.begin(), aList.end(), aBlock,
      [](const TzdSpilledBlocks::TRecord& aRecord, TzdBlockNumber aNumber) { return aRecord.Block < aNumber; });
}

// aBlock's record in a page's list, or the list's end.
auto Listed(const std::vector<TzdSpilledBlocks::TRecord>& aList, TzdBlockNumber aBlock) {
  auto at = ListedBefore(aList, aBlock);
  return at != aList.end() && at->Block == aBlock ? at : aList.end();
}

}  // namespace

// Block 0 is never stored, as Add refuses it. On a miss aSlot keeps its old value.
bool TzdSpilledBlocks::Find(TzdBlockNumber aBlock, TzdBlockTmpNum& aSlot) const {
  if (sbCount == 0 || aBlock == 0) return false;
  const TPage* page = PageOf(aBlock);
  if (page == nullptr) return false;
  if (page->Dense != nullptr) {
    // The high bits of the block number chose the page, and the low bits choose the place in it.
    // The mask needs kPageBlocks to be a power of two that matches kPageShift.
    const TzdBlockTmpNum slot = page->Dense[aBlock & (kPageBlocks - 1)];
    if (slot == kzdNoTempBlock) return false;
    aSlot = slot;
    return true;
  }
  auto at = Listed(page->Sparse, aBlock);
  if (at == page->Sparse.end()) return false;
  aSlot = at->Slot;
  return true;
}

// Does the allocating for one later Add of the same block, so a lack of memory shows up here,
// before the map records anything. A full list grows from 0 to 4 records, then doubles up to
// kMostListed; when it is full at that size, it is turned into an array.
void TzdSpilledBlocks::Reserve(TzdBlockNumber aBlock) {
  const uint32_t number = aBlock >> kPageShift;
  const size_t at = PagePlace(number);
  // A page made here stays valid while empty (when no Add follows); Clear
  // frees it.
  if (at == sbPages.size() || sbPages[at].Number != number) {
    TPage page;
    page.Number = number;
    sbPages.insert(sbPages.begin() + at, std::move(page));
  }
  // Fetched after the insert, because inserting may move the pages and would leave an earlier
  // reference dangling.
  TPage& page = sbPages[at];
  if (page.Dense != nullptr) return;
  std::vector<TRecord>& list = page.Sparse;
  if (list.size() < list.capacity()) return;
  if (list.size() < kMostListed) {
    list.reserve(std::min(kMostListed, std::max<size_t>(4, list.capacity() * 2)));
    return;
  }
  // The array is filled completely before the page takes it over, so a failed allocation leaves
  // the list in use and intact.
  auto dense = std::make_unique<TzdBlockTmpNum[]>(kPageBlocks);
  std::fill_n(dense.get(), kPageBlocks, kzdNoTempBlock);
  for (const TRecord& r : list) dense[r.Block & (kPageBlocks - 1)] = r.Slot;
  page.Dense = std::move(dense);
  // Swapping with an empty vector gives the list's memory back; clear() would keep the capacity.
  std::vector<TRecord>().swap(list);
}

// Call Reserve for this block first: the page must exist and have room. A block may not be added
// twice, and kzdNoTempBlock cannot be a slot because it marks a free place in the array form.
void TzdSpilledBlocks::Add(TzdBlockNumber aBlock, TzdBlockTmpNum aSlot) {
  TPage* page = PageOf(aBlock);
  zdAssert(aBlock != 0 && aSlot != kzdNoTempBlock && page != nullptr, kUnit);
  if (page->Dense != nullptr) {
    TzdBlockTmpNum& place = page->Dense[aBlock & (kPageBlocks - 1)];
    zdAssert(place == kzdNoTempBlock, kUnit);
    place = aSlot;
  } else {
    auto at = ListedBefore(page->Sparse, aBlock);
    // Spare capacity is required so that the insert cannot reallocate.
    zdAssert((at == page->Sparse.end() || at->Block != aBlock) && page->Sparse.size() < page->Sparse.capacity(),
             kUnit);
    page->Sparse.insert(at, TRecord{aBlock, aSlot});
  }
  ++page->Count;
  ++sbCount;
}

// Removing a block that is not in the map does nothing.
void TzdSpilledBlocks::Remove(TzdBlockNumber aBlock) {
  if (sbCount == 0 || aBlock == 0) return;
  TPage* page = PageOf(aBlock);
  if (page == nullptr) return;
  if (page->Dense != nullptr) {
    TzdBlockTmpNum& place = page->Dense[aBlock & (kPageBlocks - 1)];
    if (place == kzdNoTempBlock) return;
    place = kzdNoTempBlock;
  } else {
    auto at = Listed(page->Sparse, aBlock);
    if (at == page->Sparse.end()) return;
    page->Sparse.erase(at);
  }
  // A page that shrinks keeps its form until it is empty: a Remove never
  // allocates.
  if (--page->Count == 0) sbPages.erase(sbPages.begin() + (page - sbPages.data()));
  // Clear also frees pages that Reserve made and no Add filled; their Count is 0 already, so the
  // line above never drops them.
  if (--sbCount == 0) Clear();
}

std::vector<TzdSpilledBlocks::TRecord> TzdSpilledBlocks::Records() const {
  std::vector<TRecord> all;
  all.reserve(static_cast<size_t>(sbCount));
  ForEach([&](const TRecord& aRecord) { all.push_back(aRecord); });
  return all;
}

// Walks the map twice: first to count the runs, so that the memory is reserved once, then to fill
// them. ForEach has to visit blocks in ascending order, which Append asserts.
TzdSpilledRuns TzdSpilledBlocks::Sorted() const {
  size_t runs = 0;
  TzdBlockNumber last = 0;
  ForEach([&](const TRecord& aRecord) {
    // The test for the first run is needed because last starts at 0: block 1 would otherwise look
    // like the continuation of a block 0. Blocks 1, 2 and 5 count as two runs.
    if (runs == 0 || aRecord.Block != last + 1) ++runs;
    last = aRecord.Block;
  });
  TzdSpilledRuns sorted;
  sorted.Reserve(static_cast<size_t>(sbCount), runs);
  ForEach([&](const TRecord& aRecord) { sorted.Append(aRecord.Block, aRecord.Slot); });
  return sorted;
}

void TzdSpilledBlocks::Clear() {
  std::vector<TPage>().swap(sbPages);
  sbCount = 0;
}

// ---------------------------------------------------------------------------
// TzdBaseFile

TzdBaseFile::TzdBaseFile() = default;

TzdBaseFile::~TzdBaseFile() { FreeHeaderObjects(); }

// The snapshot links are released under the buffer manager's lock, and the lock is given up on the
// error path as well. The destructor calls FreeHeaderObjects again, which is harmless because the
// first call leaves both pointers nil.
void TzdBaseFile::BeforeDestruction() {
  if (fiSnapShotLinkHead != nullptr) {
    zdAssert(fiBufMgr != nullptr, kUnit);
    fiBufMgr->Lock();
    try {
      fiBufMgr->FreeFileSnapShotLinks(this);
    } catch (...) {
      fiBufMgr->Unlock();
      throw;
    }
    fiBufMgr->Unlock();
  }
  FreeHeaderObjects();
  TzdObject::BeforeDestruction();
}

void TzdBaseFile::FreeHeaderObjects() {
  zdFreeAndNil(fiEncryptionEngine);
  zdFreeAndNil(fiHeaderAccessFactory);
}

// The caller owns the returned file. If setting the name or the path fails, for instance because
// the current folder cannot be read, the half-built file is freed before the error goes on.
TzdBaseFile* TzdBaseFile::Alloc(bool aForTable, const std::u16string& aName, TzdFileBufferManager* aBufMgr) {
  const TzdFileClassInfo* cls = aForTable ? TableFileInfoClass.load() : DefaultFileInfoClass.load();
  if (cls == nullptr) {
    zdAssertionFailure(aForTable ? u"TableFileInfoClass not defined" : u"DefaultFileInfoClass not defined", kUnit,
                       __LINE__);
  }
  TzdBaseFile* file = cls->Create();
  try {
    file->fiName = aName;
    file->fiPath = NormalizeFolder(aName);
  } catch (...) {
    file->Free();
    throw;
  }
  file->fiBufMgr = aBufMgr;
  return file;
}

// Cuts off what follows the last slash and puts the current folder before a relative rest. With
// "/srv" as the current folder, "data/x" gives "/srv/data/" and plain "x" gives "/srv/".
std::u16string TzdBaseFile::NormalizeFolder(const std::u16string& aName) {
  size_t slash = aName.rfind(u'/');
  std::u16string folder = slash == std::u16string::npos ? std::u16string() : aName.substr(0, slash + 1);
  if (folder.empty() || folder[0] != u'/') {
    std::string cwd;
    if (int e = zdosFileSystem().GetCurrentDirectory(cwd); e != 0) {
      EzdBaseFileException error(11047, u"Operating system error in %s: %s",
                                 {std::u16string(u"the current folder"), zdUtf8ToUtf16(zdosErrorText(e))});
      error.SetOSError(static_cast<uint32_t>(e));
      throw error;
    }
    folder = zdUtf8ToUtf16(cwd) + u"/" + folder;
  }
  return NormalizeAbsolute(folder);
}

// An absolute name is returned trimmed but otherwise unchanged. A relative one is added to fiPath,
// which ends with a slash after NormalizeFolder; dots inside the relative name itself stay.
std::u16string TzdBaseFile::ExpandRelativeFileName(const std::u16string& aFileName) {
  std::u16string name = zdTrim(aFileName);
  if (!name.empty() && name[0] == u'/') return name;
  fiPath = NormalizeFolder(fiPath);
  return fiPath + name;
}

// Takes just the last part of fiName, since fiPath already holds the folder and a relative folder
// would otherwise appear twice.
std::u16string TzdBaseFile::FileName() const {
  if (IsTemporary()) return u"(memory)";
  size_t slash = fiName.rfind(u'/');
  return fiPath + (slash == std::u16string::npos ? fiName : fiName.substr(slash + 1));
}

// The shift rounds down, so a partial block at the end is not counted: 10000 bytes in 4 KB blocks
// make 2. The cap keeps a huge size from wrapping in the 32-bit result.
uint32_t TzdBaseFile::PhysicalBlockCount() {
  uint64_t blocks = static_cast<uint64_t>(FileSize()) >> BlockShift();
  return static_cast<uint32_t>(std::min<uint64_t>(blocks, 0xFFFFFFFFu));
}

// Walks the three levels of the block tree and adds up the counts kept in the leaves; empty
// branches are null.
uint32_t TzdBaseFile::CachedBlockCount() const {
  uint32_t count = 0;
  for (const TzdBlockContainer* second : fiBlocks) {
    if (second == nullptr) continue;
    for (void* p : second->bcBlocks) {
      const auto* third = static_cast<const TzdBlockContainer*>(p);
      if (third == nullptr) continue;
      for (void* q : third->bcBlocks) {
        const auto* leaf = static_cast<const TzdBlockContainer*>(q);
        if (leaf != nullptr) count += leaf->bcCount;
      }
    }
  }
  return count;
}

void TzdBaseFile::fiUpdateTableChecksum(void* aHeader) {
  if (fiHeaderAccessFactory == nullptr || fiCheckSumSize == 0) return;
  auto* area = static_cast<uint8_t*>(fiHeaderAccessFactory->GetTableChecksum(aHeader));
  if (area == nullptr) return;
  // The two lengths may differ. With an area of 32 bytes and a checksum of 20, 20 bytes are copied
  // and the other 12 set to zero; a longer checksum is cut to the area.
  size_t n = std::min<size_t>(fiCheckSumSize, fiChecksum.size());
  std::copy_n(fiChecksum.begin(), n, area);
  std::fill(area + n, area + fiCheckSumSize, 0);
}

// aToRead doubles as the block size, so a call must cover exactly one block at a multiple of that
// size: 8192 bytes at offset 24576 are block 3. A zero length returns before the division.
void TzdBaseFile::ReadDecryptFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset,
                                         std::vector<uint8_t>& aCookie) {
  ReadDecipher(aToRead, aBuffer, aOffset, aCookie);
  if (aToRead == 0) return;
  CheckBlockPlace(aBuffer, aToRead, static_cast<TzdBlockNumber>(aOffset / aToRead));
}

void TzdBaseFile::ReadDecipher(uint32_t aToRead, void* aBuffer, int64_t aOffset, std::vector<uint8_t>& aCookie) {
  // Cleared before the read, so that a failed read cannot leave the cookie of an earlier block
  // behind.
  aCookie.clear();
  ReadFileExactAt(aToRead, aBuffer, aOffset);
  if (aToRead == 0) return;
  const auto block = static_cast<TzdBlockNumber>(aOffset / aToRead);
  if (fiEncryptionEngine != nullptr) {
    // Block 0 is stored unenciphered, since the header must be readable before an engine exists.
    // Its checksum is verified instead.
    if (block != 0) {
      DecipherBlock(aBuffer, aToRead, block, aCookie);
    } else {
      fiEncryptionEngine->VerifyHeaderChecksum(aBuffer, aToRead);
    }
  }
}

void TzdBaseFile::DecipherBlock(void* aBuffer, uint32_t aLength, TzdBlockNumber aBlock, std::vector<uint8_t>& aCookie) {
  try {
    fiEncryptionEngine->DecodeBlockEx(aBuffer, aLength, aBlock, aCookie);
  } catch (const EzdBaseException& e) {
    // The engine knows neither the file nor the place; the reader needs
    // both to find the damage.
    if (e.GetErrorCode() != 8962) throw;
    throw EzdBaseFileException(
        8962, u"Block %d in file \"%s\" fails its MAC check: it is damaged or was enciphered under another key",
        {aBlock, FileName()});
  }
}

// aStored is set on every path, so a caller can report it after a refusal. A buffer too short for
// the common block header holds no number to compare and passes.
bool TzdBaseFile::BlockInPlace(const void* aBuffer, uint32_t aLength, TzdBlockNumber aBlock,
                               TzdBlockNumber& aStored) const {
  aStored = aBlock;
  if (aLength < kzdBlockCommonHeaderSize) return true;
  aStored = zdBlockThisBlock(aBuffer);
  if (aStored == aBlock) return true;
  // A block the file grew by and nobody wrote yet is all zero.
  const auto* bytes = static_cast<const uint8_t*>(aBuffer);
  // A stored 0 is not enough by itself: one non-zero byte anywhere in the block means that it was
  // written, and then its number is wrong.
  return aStored == 0 && std::all_of(bytes, bytes + aLength, [](uint8_t b) { return b == 0; });
}

void TzdBaseFile::CheckBlockPlace(const void* aBuffer, uint32_t aLength, TzdBlockNumber aBlock) const {
  TzdBlockNumber stored = 0;
  if (!BlockInPlace(aBuffer, aLength, aBlock, stored)) zdsrRaiseWrongBlockNumber(aBlock, stored, this);
}

void TzdBaseFile::WriteEncryptFileExactAt(uint32_t aToWrite, const void* aBuffer, int64_t aOffset,
                                          std::vector<uint8_t>& aCookie) {
  if (fiEncryptionEngine == nullptr || aToWrite == 0) {
    WriteFileExactAt(aToWrite, aBuffer, aOffset);
    return;
  }
  // The scratch block holds one file block, so a longer write would run past its end.
  zdAssert(aToWrite <= BlockBytes(), kUnit);
  TzdPooledBlock scratch(fiBlockSize);
  uint32_t block = static_cast<uint32_t>(aOffset / aToWrite);
  if (block != 0) {
    fiEncryptionEngine->CodeBlockEx(aBuffer, scratch.Get(), aToWrite, block, aCookie, fiChecksum);
  } else {
    // The checksums go into a copy: the caller's block 0 may be read by
    // others meanwhile.
    std::copy_n(static_cast<const uint8_t*>(aBuffer), aToWrite, scratch.Get());
    // The table checksum goes in before the header checksum is computed, so that the latter is
    // taken over the final content.
    if (!fiChecksum.empty()) fiUpdateTableChecksum(scratch.Get());
    fiEncryptionEngine->UpdateHeaderChecksum(scratch.Get(), aToWrite);
  }
  WriteFileExactAt(aToWrite, scratch.Get(), aOffset);
}

void TzdBaseFile::ReadBlock(TzdFileBlockEntry* aBlock) {
  TzdBlockNumber stored = 0;
  if (!TryReadBlock(aBlock, stored)) zdsrRaiseWrongBlockNumber(aBlock->GetBlockNumber(), stored, this);
}

// Returns false just for a wrong block number, which lets the caller decide what to do; read and
// decipher errors are still thrown. ReadBlock is the variant that raises for a wrong number too.
bool TzdBaseFile::TryReadBlock(TzdFileBlockEntry* aBlock, TzdBlockNumber& aStored) {
  zdAssert(aBlock != nullptr, kUnit);
  void* data = aBlock->GetLoadBuffer();
  zdAssert(data != nullptr, kUnit);
  std::vector<uint8_t> none;
  // Only a cipher hands out a cookie.
  std::vector<uint8_t>& cookie = fiEncryptionEngine != nullptr ? aBlock->EncryptionCookie() : none;
  const TzdBlockNumber number = aBlock->GetBlockNumber();
  // The number is widened before the shift, because block 1048576 of 4 KB already lies at 4 GiB,
  // beyond 32 bits.
  ReadDecipher(BlockBytes(), data, static_cast<int64_t>(number) << BlockShift(), cookie);
  // A refused block counts as no read, as any other failed one.
  if (!BlockInPlace(data, BlockBytes(), number, aStored)) return false;
  if (fiBufMgr != nullptr) fiBufMgr->bmBlocksRead.fetch_add(1);
  return true;
}

// Serves unenciphered files and does not compare block numbers, so that check is left to the
// caller. The length is passed as a 32-bit count, so a run must stay below 4 GiB.
size_t TzdBaseFile::ReadBlockRun(TzdBlockNumber aFirst, uint32_t aCount, uint8_t* aBuffer) {
  zdAssert(fiEncryptionEngine == nullptr && aCount > 0, kUnit);
  const uint32_t bytes = BlockBytes();
  // Clears each block's header so that a number found there afterwards cannot be left over from
  // earlier use of the buffer.
  for (uint32_t i = 0; i < aCount; ++i) std::memset(aBuffer + size_t{i} * bytes, 0, kzdBlockCommonHeaderSize);
  // Through the same read as a single block, whatever a file class puts
  // in its way.
  ReadFileExactAt(aCount * bytes, aBuffer, static_cast<int64_t>(aFirst) << BlockShift());
  return size_t{aCount} * bytes;
}

// Returns 0 or a message code, while read errors and an invalid block size are thrown. On either
// kind of failure fiHeaderAccessFactory ends up nil.
int32_t TzdBaseFile::ReadHeader(TzdPasswords aPasswords, bool& aIsReadOnly) {
  aIsReadOnly = false;
  zdFreeAndNil(fiHeaderAccessFactory);
  // The probe goes into a block of the smallest class; a larger block is
  // taken only when the header names a larger block size. A 64 KB block
  // for every open was mapped and unmapped by the allocator each time (its
  // alignment puts it beyond the small-block pools) while most files have
  // 4 KB blocks.
  static_assert(kHeaderProbeSize == 4096, "the probe fills one block of the smallest class");
  TzdPooledBlock probe(zdbs4k);
  std::optional<TzdPooledBlock> whole;
  TzdPooledBlock* header = &probe;
  int32_t result = 0;
  try {
    ReadFileExactAt(kHeaderProbeSize, probe.Get(), 0);
    fiHeaderSignature = zdBlockSignature(probe.Get());
    fiHeaderAccessFactory = TzdBaseFileHeaderAccessFactory::CreateFactory(0, probe.Get(), this);
    // Everything that follows depends on the block size the header names.
    if (!zdIsFileBlockSize(fiBlockSize) || fiBlockSizeBytes > BlockBytes()) {
      throw EzdBaseFileException(8961, u"File header of \"%s\" names an invalid block size", {FileName()});
    }
    if (BlockBytes() > kHeaderProbeSize) {
      header = &whole.emplace(static_cast<TzdBlockSizeAll>(fiBlockSize));
      // Reads again from offset 0, because the probe holds just the first 4096 bytes and the
      // header checksum is verified over the whole block.
      ReadFileExactAt(BlockBytes(), header->Get(), 0);
    }
    if (fiKavroVersion > kzdEngineVersion) {
      result = static_cast<int32_t>(zdSetMessage(
          15415,
          u"Table \"%s\" was created with version %5.4f of KavroDB, which is newer than this server's version "
          u"(%5.4f).",
          {FileName(), fiKavroVersion / 10000.0, kzdEngineVersion / 10000.0}));
    } else {
      int64_t largest = CalcMaxFileSize();
      // The size limit becomes a block count: 1 TiB in 4 KB blocks gives 268435456. A limit of
      // zero or less gives 0, and larger counts are capped at the 32-bit maximum.
      fiMaxBlocks =
          largest <= 0
              ? 0
              : static_cast<uint32_t>(std::min<uint64_t>(0xFFFFFFFFu, static_cast<uint64_t>(largest) >> BlockShift()));
      zdFreeAndNil(fiEncryptionEngine);
      if (!fiEncryptionEngineName.empty()) {
        result = TzdBaseEncryptionEngine::CreateEngine(fiEncryptionEngineName, aPasswords, fiEncryptionEngine,
                                                       fiForServer, false,
                                                       fiHeaderAccessFactory->GetEncryptionEngineHeader(header->Get()));
        if (result == 10763) {
          aIsReadOnly = true;
          result = 0;
        }
        if (result == 0 && fiEncryptionEngine != nullptr) {
          // Without the password, or on a file opened for reading, the
          // engine deciphers but refuses to encipher (10763).
          if (aIsReadOnly || fiOpenMode == omReadOnly) fiEncryptionEngine->SetReadOnly(true);
          fiHeaderAccessFactory->AttachEncryptionEngine(header->Get(), false);
          fiEncryptionEngine->VerifyHeaderChecksum(header->Get(), BlockBytes());
        }
      }
    }
  } catch (...) {
    zdFreeAndNil(fiHeaderAccessFactory);
    throw;
  }
  if (result != 0) zdFreeAndNil(fiHeaderAccessFactory);
  return result;
}

// Creates block 0 through the buffer manager and holds it until the factory and the engine have
// been set up on it. release must run on both ways out, or the block would stay held.
int32_t TzdBaseFile::AddHeader(TzdBaseTransaction* aTrans, TzdPasswords aPasswords, TzdBlockSignature aSignature) {
  zdAssert(fiBufMgr != nullptr, kUnit);
  TzdReleaseMethod release;
  void* block = fiBufMgr->AddBlock(this, aTrans, 0, release);
  int32_t result = 0;
  try {
    zdFreeAndNil(fiHeaderAccessFactory);
    fiHeaderSignature = aSignature;
    fiHeaderAccessFactory = TzdBaseFileHeaderAccessFactory::CreateFactory(aSignature, block, this);
    zdFreeAndNil(fiEncryptionEngine);
    if (!fiEncryptionEngineName.empty()) {
      result =
          TzdBaseEncryptionEngine::CreateEngine(fiEncryptionEngineName, aPasswords, fiEncryptionEngine, fiForServer,
                                                true, fiHeaderAccessFactory->GetEncryptionEngineHeader(block));
      if (result == 0 && fiEncryptionEngine != nullptr) fiHeaderAccessFactory->AttachEncryptionEngine(block, true);
    }
  } catch (...) {
    release(block);
    throw;
  }
  release(block);
  return result;
}

// All blocks share one buffer and one cookie, so a callback must copy what it wants to keep. The
// block count is taken once, so blocks added during the walk are not visited.
TzdBlockIteratorResult TzdBaseFile::Iterate(
    bool aDecrypt,
    const std::function<TzdBlockIteratorResult(TzdBlockNumber, const std::vector<uint8_t>&, const void*)>& aCall) {
  TzdPooledBlock buffer(fiBlockSize);
  uint32_t count = PhysicalBlockCount();
  TzdBlockIteratorResult result = birContinue;
  std::vector<uint8_t> cookie;
  for (uint32_t n = 0; n < count; ++n) {
    bool read = true;
    try {
      int64_t offset = static_cast<int64_t>(n) << BlockShift();
      if (aDecrypt) {
        // This read also compares the block number, so a misplaced block reaches the callback as
        // null too.
        ReadDecryptFileExactAt(BlockBytes(), buffer.Get(), offset, cookie);
      } else {
        cookie.clear();
        ReadFileExactAt(BlockBytes(), buffer.Get(), offset);
      }
    } catch (const std::exception&) {
      // The iterator learns of an unreadable block by its nil content.
      read = false;
    }
    result = aCall(n, cookie, read ? buffer.Get() : nullptr);
    if (result == birStop) break;
  }
  return result;
}

// With an empty iterator the walk still reads the blocks, and the result is birContinue.
TzdBlockIteratorResult TzdBaseFile::IterateBlocks(void* aCookie, const TzdBlockIterator& aIterator) {
  TzdBlockIteratorResult last = birContinue;
  Iterate(true, [&](TzdBlockNumber aNumber, const std::vector<uint8_t>&, const void* aBlock) {
    if (!aIterator) return birContinue;
    return last = aIterator(aCookie, aNumber, aBlock);
  });
  return last;
}

// The cookie is empty for block 0 and for files without an encryption engine.
TzdBlockIteratorResult TzdBaseFile::IterateBlockCookies(void* aCookie, const TzdBlockCookieIterator& aIterator) {
  TzdBlockIteratorResult last = birContinue;
  Iterate(true, [&](TzdBlockNumber aNumber, const std::vector<uint8_t>& aEncryptionCookie, const void* aBlock) {
    if (!aIterator) return birContinue;
    return last = aIterator(aCookie, aNumber, aEncryptionCookie, aBlock);
  });
  return last;
}

// Hands out the bytes as stored, with neither deciphering nor a check of the block number, so null
// here means that the read itself failed.
TzdBlockIteratorResult TzdBaseFile::IterateBlocksRaw(void* aCookie, const TzdBlockIterator& aIterator) {
  TzdBlockIteratorResult last = birContinue;
  Iterate(false, [&](TzdBlockNumber aNumber, const std::vector<uint8_t>&, const void* aBlock) {
    if (!aIterator) return birContinue;
    return last = aIterator(aCookie, aNumber, aBlock);
  });
  return last;
}
