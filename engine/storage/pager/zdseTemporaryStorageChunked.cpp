#include "engine/storage/pager/zdseTemporaryStorageChunked.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "platform/os/zdosThread.h"

// The bookkeeping of one chunk (2188 bytes, in memory only).
struct TzdChunkInfo {
  uint8_t ciSizeCode;  // block size code served
  uint8_t ciUnused;
  uint16_t ciInUse;  // blocks in use
  // Free block starts (units): entries from ciInUse upward are free; the
  // block freed last is taken first.
  uint16_t ciStack[TzdChunkedTempStorage::kUnitsPerChunk];
  // One bit per unit, set at the first unit of a live block, least
  // significant bit first.
  uint8_t ciBitmap[TzdChunkedTempStorage::kUnitsPerChunk / 8];
  int32_t ciPrev;  // neighbours in the chunk's list; -1 = none
  int32_t ciNext;
};
static_assert(sizeof(TzdChunkInfo) == 2188);
static_assert(offsetof(TzdChunkInfo, ciInUse) == 2);
static_assert(offsetof(TzdChunkInfo, ciStack) == 4);
static_assert(offsetof(TzdChunkInfo, ciBitmap) == 2052);
static_assert(offsetof(TzdChunkInfo, ciPrev) == 2180);
static_assert(offsetof(TzdChunkInfo, ciNext) == 2184);

// A 64 KB block of chunk infos: chunk i is slot i mod 29 of block i div 29.
struct TzdChunkInfoBlock {
  uint32_t cibUsedCount;
  TzdChunkInfo cibInfos[TzdChunkedTempStorage::kChunksPerInfoBlock];
};
static_assert(sizeof(TzdChunkInfoBlock) <= 65536);
static_assert(std::is_trivial_v<TzdChunkInfoBlock>);

struct TzdChunkedTempStorage::TChunk {
  int32_t Index = -1;
  TzdChunkInfo* Info = nullptr;
};

namespace {

constexpr char16_t kUnit[] = u"zdseTemporaryStorageChunked";
constexpr char16_t kAction[] = u"Temporary Storage Manager";
constexpr char16_t kNamePrefix[] = u"KavroDB_TemporaryStorage_";

// Key stream bytes dropped after each reset: the first bytes of an RC4
// stream are the least random.
constexpr int kDroppedKeyStreamWords = 768 / 4;

const TzdMMBlockClass& InfoBlockClass() { return zdMMBlockClasses[zdbs64k]; }

constexpr uint32_t UnitsPerBlock(TzdBlockSizeAll aSize) { return zdBlockBytes(aSize) / TzdChunkedTempStorage::kUnitBytes; }
constexpr uint32_t BlocksPerChunk(TzdBlockSizeAll aSize) {
  return TzdChunkedTempStorage::kUnitsPerChunk / UnitsPerBlock(aSize);
}

bool BitSet(const TzdChunkInfo& aInfo, uint32_t aUnit) { return (aInfo.ciBitmap[aUnit >> 3] >> (aUnit & 7)) & 1; }
void SetBit(TzdChunkInfo& aInfo, uint32_t aUnit) {
  aInfo.ciBitmap[aUnit >> 3] = static_cast<uint8_t>(aInfo.ciBitmap[aUnit >> 3] | (1u << (aUnit & 7)));
}
void ClearBit(TzdChunkInfo& aInfo, uint32_t aUnit) {
  aInfo.ciBitmap[aUnit >> 3] = static_cast<uint8_t>(aInfo.ciBitmap[aUnit >> 3] & ~(1u << (aUnit & 7)));
}

uint64_t FileOffset(TzdBlockTmpNum aBlockNum) { return uint64_t{aBlockNum} * TzdChunkedTempStorage::kUnitBytes; }

// The device (or the user's quota, or the largest file) has no room.
bool IsFull(int aError) { return aError == ENOSPC || aError == EDQUOT || aError == EFBIG; }

std::u16string KiloBytesWithSeparators(int64_t aBytes) {
  return zdFormat(u"%.0n kbyte", {static_cast<double>(aBytes / 1024)});
}

constexpr const TzdUnit* kUsesTemporaryStorageChunked[] = {&zdsrTemporaryStorageBaseUnit, &zdllBlowfishRC4Unit};

}  // namespace

// ---------------------------------------------------------------------------
// Making and freeing

TzdChunkedTempStorage::TzdChunkedTempStorage(const std::u16string& aDir) {
  // Keys first: without them nothing may be spilled.
  std::string key(16, '\0');
  uint8_t streamKey[32];
  try {
    TzdBlowFishRC4::GenerateRandom(key.data(), key.size());
    TzdBlowFishRC4::GenerateRandom(streamKey, sizeof streamKey);
    tsInitCipher.reset(zdCreate<TzdBlowFishRC4>(key));
    tsStream.reset(zdCreate<TzdRC4>(streamKey, sizeof streamKey));
  } catch (...) {
    zdWipeString(key);
    zdSecureZero(streamKey, sizeof streamKey);
    throw;
  }
  zdWipeString(key);
  zdSecureZero(streamKey, sizeof streamKey);

  // The file has no name, so it is gone with the storage, also after a
  // crash; where the file system cannot make one without a name, the name
  // it gets for a moment says whose it is.
  std::string prefix = zdUtf16ToUtf8(kNamePrefix) + std::to_string(zdosCurrentProcessId()) + "_";
  if (int e = zdosFileSystem().OpenTemporary(zdUtf16ToUtf8(aDir), prefix, tsFile); e != 0) RaiseOSError(e);
  // Holes are given back where the file system can make them.
  tsSparse = tsFile->PunchHole(0, kChunkBytes) == 0;
  SetWriteBehind(kWriteBehindBytes);
}

TzdChunkedTempStorage::~TzdChunkedTempStorage() {
  if (tsFile != nullptr) tsFile->Close();
  for (TzdChunkInfoBlock*& block : tsChunkBlocks) zdMMBlockFreeAndNil(InfoBlockClass(), block);
}

// ---------------------------------------------------------------------------
// Errors

void TzdChunkedTempStorage::RaiseOSError(int aError) const {
  throw zdOSErrorException<EzdChunkedTempStorageException>(0, aError, std::u16string_view(kAction));
}

void TzdChunkedTempStorage::RaiseFull(int aError) {
  // Remembered, so that the cache stops spilling for a while.
  tsFullAt.store(std::max<uint64_t>(zdosTickCount64(), 1), std::memory_order_relaxed);
  tsFullRefusals.fetch_add(1, std::memory_order_relaxed);
  EzdChunkedTempStorageException e(15497);
  if (aError != 0) {
    e.SetOSError(static_cast<uint32_t>(aError));
    e.GetCustomInfos().SetValue(u"OSError", zdAsciiToUtf16(std::to_string(aError)));
    e.GetCustomInfos().SetValue(u"Action", kAction);
  }
  throw e;
}

// ---------------------------------------------------------------------------
// Chunks and their lists

TzdChunkedTempStorage::TChunk TzdChunkedTempStorage::Chunk(int32_t aChunk) {
  zdAssert(aChunk >= 0 && aChunk < GetChunkCount(), kUnit);
  TzdChunkInfoBlock* block = tsChunkBlocks[static_cast<size_t>(aChunk / kChunksPerInfoBlock)];
  return {aChunk, &block->cibInfos[aChunk % kChunksPerInfoBlock]};
}

void TzdChunkedTempStorage::PushFront(int32_t& aHead, int32_t aChunk) {
  TzdChunkInfo& info = *Chunk(aChunk).Info;
  info.ciPrev = -1;
  info.ciNext = aHead;
  if (aHead >= 0) Chunk(aHead).Info->ciPrev = aChunk;
  aHead = aChunk;
}

void TzdChunkedTempStorage::Unlink(int32_t& aHead, int32_t aChunk) {
  TzdChunkInfo& info = *Chunk(aChunk).Info;
  if (info.ciPrev >= 0) {
    Chunk(info.ciPrev).Info->ciNext = info.ciNext;
  } else {
    zdAssert(aHead == aChunk, kUnit);
    aHead = info.ciNext;
  }
  if (info.ciNext >= 0) Chunk(info.ciNext).Info->ciPrev = info.ciPrev;
  info.ciPrev = -1;
  info.ciNext = -1;
}

int32_t TzdChunkedTempStorage::AddChunk() {
  const int32_t index = GetChunkCount();
  if (index >= kMaxChunks) RaiseFull(0);
  bool newBlock = tsChunkBlocks.empty() || tsChunkBlocks.back()->cibUsedCount == kChunksPerInfoBlock;
  if (newBlock) {
    void* memory = zdMMBlockAlloc(InfoBlockClass());
    auto* block = new (memory) TzdChunkInfoBlock{};
    try {
      tsChunkBlocks.push_back(block);
    } catch (...) {
      zdMMBlockFree(InfoBlockClass(), block);
      throw;
    }
  }
  TzdChunkInfoBlock* last = tsChunkBlocks.back();
  ++last->cibUsedCount;
  tsChunkCount.store(index + 1, std::memory_order_relaxed);

  // Takes the chunk back when the file cannot grow.
  auto takeBack = [&] {
    tsChunkCount.store(index, std::memory_order_relaxed);
    if (--last->cibUsedCount == 0) {
      tsChunkBlocks.pop_back();
      zdMMBlockFree(InfoBlockClass(), last);
    } else {
      last->cibInfos[index % kChunksPerInfoBlock] = TzdChunkInfo{};
    }
  };
  if (int e = tsFile->Truncate(static_cast<uint64_t>(index + 1) * kChunkBytes); e != 0) {
    takeBack();
    if (IsFull(e)) RaiseFull(e);
    RaiseOSError(e);
  }
  return index;
}

void TzdChunkedTempStorage::InitChunk(int32_t aChunk, TzdBlockSizeAll aBlockSize) {
  TzdChunkInfo& info = *Chunk(aChunk).Info;
  info.ciSizeCode = static_cast<uint8_t>(aBlockSize);
  info.ciInUse = 0;
  const uint32_t units = UnitsPerBlock(aBlockSize);
  for (uint32_t i = 0; i < BlocksPerChunk(aBlockSize); ++i) info.ciStack[i] = static_cast<uint16_t>(i * units);
  std::memset(info.ciBitmap, 0, sizeof info.ciBitmap);
  PushFront(tsPartialChunkHeads[aBlockSize], aChunk);
}

void TzdChunkedTempStorage::MakeEmpty(int32_t aChunk) {
  TzdChunkInfo& info = *Chunk(aChunk).Info;
  zdAssert(info.ciInUse == 0, kUnit);
  Unlink(tsPartialChunkHeads[info.ciSizeCode], aChunk);
  PushFront(tsEmptyChunkHead, aChunk);
}

bool TzdChunkedTempStorage::DropTrailingEmptyChunks() {
  bool dropped = false;
  while (GetChunkCount() > 0) {
    const int32_t last = GetChunkCount() - 1;
    if (Chunk(last).Info->ciInUse != 0) break;
    // A chunk without blocks is on the empty list.
    Unlink(tsEmptyChunkHead, last);
    TzdChunkInfoBlock* block = tsChunkBlocks.back();
    tsChunkCount.store(last, std::memory_order_relaxed);
    if (--block->cibUsedCount == 0) {
      tsChunkBlocks.pop_back();
      zdMMBlockFree(InfoBlockClass(), block);
    } else {
      block->cibInfos[last % kChunksPerInfoBlock] = TzdChunkInfo{};
    }
    dropped = true;
  }
  if (dropped) {
    if (tsNonces.size() > static_cast<size_t>(GetChunkCount()) * kUnitsPerChunk) {
      tsNonces.resize(static_cast<size_t>(GetChunkCount()) * kUnitsPerChunk);
    }
    // A cut that fails only leaves space in the file: the next change of
    // its size sets it again.
    tsFile->Truncate(static_cast<uint64_t>(GetChunkCount()) * kChunkBytes);
  }
  return dropped;
}

// ---------------------------------------------------------------------------
// Blocks

TzdChunkedTempStorage::TChunk TzdChunkedTempStorage::Validate(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize,
                                                              uint32_t& aUnit) {
  const uint32_t chunk = aBlockNum >> 10;
  aUnit = aBlockNum & (kUnitsPerChunk - 1);
  if (aBlockSize < kzdBlockClassCount && chunk < static_cast<uint32_t>(GetChunkCount())) {
    TChunk c = Chunk(static_cast<int32_t>(chunk));
    if (c.Info->ciSizeCode == aBlockSize && BitSet(*c.Info, aUnit)) return c;
  }
  throw EzdChunkedTempStorageException(15496);
}

void TzdChunkedTempStorage::Release(TChunk aChunk, uint32_t aUnit, TzdBlockSizeAll aBlockSize) {
  // A place given back may take the next block.
  tsFullAt.store(0, std::memory_order_relaxed);
  TzdChunkInfo& info = *aChunk.Info;
  tsInUse.fetch_sub(zdBlockBytes(aBlockSize), std::memory_order_relaxed);
  const size_t number = static_cast<size_t>(aChunk.Index) * kUnitsPerChunk + aUnit;
  if (tsEnciphered > 0 && NonceOf(number) != 0) {
    --tsEnciphered;
    tsNonces[number] = 0;
  }
  ClearBit(info, aUnit);
  const bool wasFull = info.ciInUse == BlocksPerChunk(aBlockSize);
  --info.ciInUse;
  if (info.ciInUse > 0) {
    info.ciStack[info.ciInUse] = static_cast<uint16_t>(aUnit);
    if (wasFull) PushFront(tsPartialChunkHeads[aBlockSize], aChunk.Index);
    return;
  }
  // No block left: the chunk goes to the empty list (from its partial list,
  // or from no list when its one block had filled it).
  info.ciStack[0] = static_cast<uint16_t>(aUnit);
  if (!wasFull) Unlink(tsPartialChunkHeads[aBlockSize], aChunk.Index);
  PushFront(tsEmptyChunkHead, aChunk.Index);
  DropTrailingEmptyChunks();
  if (tsSparse && aChunk.Index < GetChunkCount()) {
    // The emptied chunk's space goes back to the file system; when that
    // fails the space only stays taken.
    int e = tsFile->PunchHole(static_cast<uint64_t>(aChunk.Index) * kChunkBytes, kChunkBytes);
    if (e == EOPNOTSUPP) tsSparse = false;
  }
}

void TzdChunkedTempStorage::ApplyKeyStream(uint64_t aNonce, uint8_t* aData, size_t aLength) {
  // The write's own 32-byte key: Blowfish over (low word of the number,
  // high word of the number x 4 + i) for i in 0..3 (numbers stay below
  // 2^62), repeated over the init code as RC4 repeats a key.
  zdAssert(aNonce < (uint64_t{1} << 62), kUnit);
  uint8_t code[TzdRC4::kInitCodeLength];
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t l = static_cast<uint32_t>(aNonce);
    uint32_t r = static_cast<uint32_t>(aNonce >> 32) * 4 + i;
    tsInitCipher->EncryptBlock(l, r);
    zdStoreLE32(code + 8 * i, l);
    zdStoreLE32(code + 8 * i + 4, r);
  }
  for (size_t at = 32; at < sizeof code; at += 32) std::memcpy(code + at, code, 32);
  tsStream->Reset(code);
  zdSecureZero(code, sizeof code);
  for (int i = 0; i < kDroppedKeyStreamWords; ++i) tsStream->KeyStream();
  tsStream->XorKeyStream(aData, aLength);
}

void TzdChunkedTempStorage::ReadInto(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) {
  const uint32_t bytes = zdBlockBytes(aBlockSize);
  if (const TWaiting* waiting = FindWaiting(aBlockNum)) {
    std::memcpy(aBlock, tsStaged.data() + waiting->At, bytes);
  } else {
    size_t done = 0;
    int e = tsFile->ReadAt(aBlock, bytes, FileOffset(aBlockNum), done);
    // The file holds every live block whole: less is a failure of the device.
    if (e == 0 && done != bytes) e = EIO;
    if (e != 0) RaiseOSError(e);
  }
  if (const uint64_t nonce = tsEnciphered > 0 ? NonceOf(aBlockNum) : 0; nonce != 0) {
    ApplyKeyStream(nonce, static_cast<uint8_t*>(aBlock), bytes);
  }
}

int64_t TzdChunkedTempStorage::GetSize() { return static_cast<int64_t>(GetChunkCount()) * static_cast<int64_t>(kChunkBytes); }

int64_t TzdChunkedTempStorage::GetInUse() { return tsInUse.load(std::memory_order_relaxed); }

bool TzdChunkedTempStorage::HasSpaceFor(TzdBlockSizeAll) {
  const uint64_t fullAt = tsFullAt.load(std::memory_order_relaxed);
  return fullAt == 0 || zdosTickCount64() - fullAt >= kFullRetryAfter;
}

void TzdChunkedTempStorage::ReadBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) {
  std::lock_guard<TzdRankedMutex> guard(tsLock);
  uint32_t unit = 0;
  TChunk chunk = Validate(aBlockNum, aBlockSize, unit);
  // A block that cannot be read stays stored.
  ReadInto(aBlockNum, aBlockSize, aBlock);
  DropWaiting(aBlockNum);
  Release(chunk, unit, aBlockSize);
  tsTotalRead.fetch_add(zdBlockBytes(aBlockSize), std::memory_order_relaxed);
}

void TzdChunkedTempStorage::PeekBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) {
  std::lock_guard<TzdRankedMutex> guard(tsLock);
  uint32_t unit = 0;
  Validate(aBlockNum, aBlockSize, unit);
  ReadInto(aBlockNum, aBlockSize, aBlock);
}

void TzdChunkedTempStorage::ReleaseBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize) {
  std::lock_guard<TzdRankedMutex> guard(tsLock);
  uint32_t unit = 0;
  TChunk chunk = Validate(aBlockNum, aBlockSize, unit);
  DropWaiting(aBlockNum);
  Release(chunk, unit, aBlockSize);
}

TzdBlockTmpNum TzdChunkedTempStorage::WriteBlock(const void* aBlock, TzdBlockSizeAll aBlockSize) {
  return Store(aBlock, aBlockSize, true);
}

TzdBlockTmpNum TzdChunkedTempStorage::WriteBlockInClear(const void* aBlock, TzdBlockSizeAll aBlockSize) {
  return Store(aBlock, aBlockSize, false);
}

TzdBlockTmpNum TzdChunkedTempStorage::Store(const void* aBlock, TzdBlockSizeAll aBlockSize, bool aEncipher) {
  zdAssert(aBlockSize < kzdBlockClassCount, kUnit);
  std::lock_guard<TzdRankedMutex> guard(tsLock);
  const uint32_t bytes = zdBlockBytes(aBlockSize);
  // A block that fits waits with the others; the room it needs is made
  // before it is placed, so that a failing batch leaves this block out.
  const bool behind = bytes <= tsStaged.size();
  if (behind && tsStaged.size() - tsStagedUsed < bytes) FlushLocked();
  if (!behind && aEncipher && tsScratch.size() < bytes) tsScratch.resize(bytes);

  int32_t chunk = tsPartialChunkHeads[aBlockSize];
  if (chunk < 0) {
    if (tsEmptyChunkHead >= 0) {
      chunk = tsEmptyChunkHead;
      Unlink(tsEmptyChunkHead, chunk);
    } else {
      chunk = AddChunk();
    }
    InitChunk(chunk, aBlockSize);
  }
  TzdChunkInfo& info = *Chunk(chunk).Info;
  const uint32_t unit = info.ciStack[info.ciInUse];
  zdAssert(!BitSet(info, unit), kUnit);
  const TzdBlockTmpNum number = (static_cast<uint32_t>(chunk) << 10) | unit;

  uint64_t nonce = 0;
  const void* data = aBlock;
  if (aEncipher) {
    if (number >= tsNonces.size()) {
      try {
        tsNonces.resize(static_cast<size_t>(GetChunkCount()) * kUnitsPerChunk, 0);
      } catch (...) {
        if (info.ciInUse == 0) {
          MakeEmpty(chunk);
          DropTrailingEmptyChunks();
        }
        throw;
      }
    }
    nonce = ++tsWriteCount;
  }
  if (behind || nonce != 0) {
    uint8_t* copy = behind ? tsStaged.data() + tsStagedUsed : tsScratch.data();
    std::memcpy(copy, aBlock, bytes);
    if (nonce != 0) ApplyKeyStream(nonce, copy, bytes);
    data = copy;
  }
  if (behind) {
    // Room for every waiting block was reserved with the staging bytes.
    tsWaiting.push_back({number, bytes, tsStagedUsed});
    tsStagedUsed += bytes;
  } else {
    size_t done = 0;
    int e = tsFile->WriteAt(data, bytes, FileOffset(number), done);
    if (e != 0 || done != bytes) {
      // Nothing is counted; a chunk opened for this block is empty again.
      if (info.ciInUse == 0) {
        MakeEmpty(chunk);
        DropTrailingEmptyChunks();
      }
      if (e == 0 || IsFull(e)) RaiseFull(e);
      RaiseOSError(e);
    }
  }

  // A free unit's number is 0 already.
  if (nonce != 0) {
    tsNonces[number] = nonce;
    ++tsEnciphered;
  }
  SetBit(info, unit);
  if (++info.ciInUse == BlocksPerChunk(aBlockSize)) Unlink(tsPartialChunkHeads[aBlockSize], chunk);
  tsInUse.fetch_add(bytes, std::memory_order_relaxed);
  tsTotalWrite.fetch_add(bytes, std::memory_order_relaxed);
  return number;
}

// ---------------------------------------------------------------------------
// Write-behind

TzdChunkedTempStorage::TWaiting* TzdChunkedTempStorage::FindWaiting(TzdBlockTmpNum aBlockNum) {
  for (TWaiting& w : tsWaiting) {
    if (w.Number == aBlockNum) return &w;
  }
  return nullptr;
}

void TzdChunkedTempStorage::DropWaiting(TzdBlockTmpNum aBlockNum) {
  const TWaiting* waiting = FindWaiting(aBlockNum);
  if (waiting == nullptr) return;
  tsWaiting.erase(tsWaiting.begin() + (waiting - tsWaiting.data()));
  if (tsWaiting.empty()) tsStagedUsed = 0;
}

void TzdChunkedTempStorage::FlushLocked() {
  zdAssertLockHeld(tsLock.HeldByThisThread(), kUnit);
  tsRequests.clear();
  for (const TWaiting& w : tsWaiting) {
    tsRequests.push_back({tsStaged.data() + w.At, w.Bytes, FileOffset(w.Number), 0, 0});
  }
  if (!tsRequests.empty()) tsFile->WriteAtMany(tsRequests.data(), tsRequests.size());
  // The blocks written leave; the others wait on, their bytes moved to the
  // front (they only move towards it, in order).
  int error = 0;
  bool full = false;
  size_t kept = 0;
  uint32_t used = 0;
  for (size_t i = 0; i < tsWaiting.size(); ++i) {
    const TzdosWriteRequest& r = tsRequests[i];
    if (r.Error == 0 && r.Done == r.Count) continue;
    if (error == 0 && !full) {
      full = r.Error == 0 || IsFull(r.Error);
      error = r.Error;
    }
    TWaiting w = tsWaiting[i];
    std::memmove(tsStaged.data() + used, tsStaged.data() + w.At, w.Bytes);
    w.At = used;
    used += w.Bytes;
    tsWaiting[kept++] = w;
  }
  tsWaiting.resize(kept);
  tsStagedUsed = used;
  if (full) RaiseFull(error);
  if (error != 0) RaiseOSError(error);
}

void TzdChunkedTempStorage::SetWriteBehind(uint32_t aBytes) {
  std::lock_guard<TzdRankedMutex> guard(tsLock);
  FlushLocked();
  // Every waiting block has its entry and its request reserved, so that
  // placing one cannot fail for memory.
  const size_t most = aBytes / kUnitBytes;
  tsWaiting.reserve(most);
  tsRequests.reserve(most);
  tsStaged.resize(aBytes);
  tsStaged.shrink_to_fit();
}

void TzdChunkedTempStorage::Flush() {
  std::lock_guard<TzdRankedMutex> guard(tsLock);
  FlushLocked();
}

int32_t TzdChunkedTempStorage::GetWaitingCount() {
  std::lock_guard<TzdRankedMutex> guard(tsLock);
  return static_cast<int32_t>(tsWaiting.size());
}

// ---------------------------------------------------------------------------
// Statistics and checks

void TzdChunkedTempStorage::GetStatsCaptions(TzdStringList& aList) {
  TzdBaseTempStorage::GetStatsCaptions(aList);
  aList.Add(u"Temporary Storage Total Written");
  aList.Add(u"Temporary Storage Total Read");
}

void TzdChunkedTempStorage::GetStatsValues(TzdStringList& aList) {
  TzdBaseTempStorage::GetStatsValues(aList);
  const uint64_t fullAt = tsFullAt.load(std::memory_order_relaxed);
  if (fullAt != 0 && zdosTickCount64() - fullAt < kFullShownFor) {
    const int used = aList.Count() - 1;
    aList.Put(used, aList.Get(used) + u" <device full>");
  }
  aList.Add(KiloBytesWithSeparators(GetTotalWrite()));
  aList.Add(KiloBytesWithSeparators(GetTotalRead()));
}

void TzdChunkedTempStorage::GetStatsValuesStatic(TzdStringList& aList) {
  TzdBaseTempStorage::GetStatsValuesStatic(aList);
  aList.Add(u"0 kbyte");
  aList.Add(u"0 kbyte");
}

int32_t TzdChunkedTempStorage::GetInfoBlockCount() {
  std::lock_guard<TzdRankedMutex> guard(tsLock);
  return static_cast<int32_t>(tsChunkBlocks.size());
}

bool TzdChunkedTempStorage::GetSparse() {
  std::lock_guard<TzdRankedMutex> guard(tsLock);
  return tsSparse;
}

void TzdChunkedTempStorage::CheckStructure() {
  std::lock_guard<TzdRankedMutex> guard(tsLock);
  const int32_t count = GetChunkCount();
  // Info blocks: all full but the last, which holds at least one.
  zdAssert(tsChunkBlocks.size() == static_cast<size_t>((count + kChunksPerInfoBlock - 1) / kChunksPerInfoBlock),
           kUnit);
  for (size_t b = 0; b < tsChunkBlocks.size(); ++b) {
    const uint32_t used = tsChunkBlocks[b]->cibUsedCount;
    zdAssert(b + 1 < tsChunkBlocks.size() ? used == kChunksPerInfoBlock
                                          : used == static_cast<uint32_t>(count - kChunksPerInfoBlock * b),
             kUnit);
  }
  zdAssert(tsNonces.size() <= static_cast<size_t>(count) * kUnitsPerChunk, kUnit);

  // Each chunk's own invariants, and which list it must be on.
  std::vector<int> expected(static_cast<size_t>(count), -1);  // list: 0..5 partial, 6 empty, -1 none
  std::vector<int> seen(static_cast<size_t>(count), -1);
  int64_t inUse = 0;
  for (int32_t c = 0; c < count; ++c) {
    const TzdChunkInfo& info = *Chunk(c).Info;
    zdAssert(info.ciSizeCode < kzdBlockClassCount, kUnit);
    const auto size = static_cast<TzdBlockSizeAll>(info.ciSizeCode);
    const uint32_t units = UnitsPerBlock(size);
    const uint32_t blocks = BlocksPerChunk(size);
    zdAssert(info.ciInUse <= blocks, kUnit);
    uint32_t bits = 0;
    for (uint8_t byte : info.ciBitmap) bits += static_cast<uint32_t>(std::popcount(byte));
    zdAssert(bits == info.ciInUse, kUnit);
    // The free part of the stack holds exactly the block starts whose bit
    // is clear.
    std::vector<bool> listed(kUnitsPerChunk, false);
    for (uint32_t i = info.ciInUse; i < blocks; ++i) {
      const uint32_t unit = info.ciStack[i];
      zdAssert(unit < kUnitsPerChunk && unit % units == 0 && !BitSet(info, unit) && !listed[unit], kUnit);
      listed[unit] = true;
    }
    for (uint32_t unit = 0; unit < kUnitsPerChunk; ++unit) {
      if (BitSet(info, unit)) {
        zdAssert(unit % units == 0, kUnit);
      } else {
        zdAssert(unit % units != 0 || listed[unit], kUnit);
        zdAssert(NonceOf(static_cast<size_t>(c) * kUnitsPerChunk + unit) == 0, kUnit);
      }
    }
    expected[static_cast<size_t>(c)] = info.ciInUse == 0 ? kzdBlockClassCount
                                       : info.ciInUse < blocks ? static_cast<int>(size)
                                                               : -1;
    inUse += static_cast<int64_t>(info.ciInUse) * zdBlockBytes(size);
  }
  zdAssert(inUse == GetInUse(), kUnit);
  zdAssert(std::count_if(tsNonces.begin(), tsNonces.end(), [](uint64_t n) { return n != 0; }) == tsEnciphered, kUnit);
  // Waiting blocks are live, each once, their bytes within the taken ones.
  uint32_t staged = 0;
  for (size_t i = 0; i < tsWaiting.size(); ++i) {
    const TWaiting& w = tsWaiting[i];
    const uint32_t chunk = w.Number >> 10;
    zdAssert(chunk < static_cast<uint32_t>(count), kUnit);
    const TzdChunkInfo& info = *Chunk(static_cast<int32_t>(chunk)).Info;
    zdAssert(BitSet(info, w.Number & (kUnitsPerChunk - 1)), kUnit);
    zdAssert(w.Bytes == zdBlockBytes(static_cast<TzdBlockSizeAll>(info.ciSizeCode)), kUnit);
    zdAssert(w.At >= staged && w.At + w.Bytes <= tsStagedUsed && tsStagedUsed <= tsStaged.size(), kUnit);
    staged = w.At + w.Bytes;
    for (size_t j = 0; j < i; ++j) zdAssert(tsWaiting[j].Number != w.Number, kUnit);
  }
  zdAssert(!tsWaiting.empty() || tsStagedUsed == 0, kUnit);
  // The last chunk of the file is never empty.
  zdAssert(count == 0 || Chunk(count - 1).Info->ciInUse > 0, kUnit);

  auto walk = [&](int32_t aHead, int aList) {
    int32_t prev = -1;
    int32_t steps = 0;
    for (int32_t c = aHead; c >= 0; c = Chunk(c).Info->ciNext) {
      zdAssert(c < count && ++steps <= count, kUnit);
      zdAssert(Chunk(c).Info->ciPrev == prev && seen[static_cast<size_t>(c)] == -1, kUnit);
      seen[static_cast<size_t>(c)] = aList;
      prev = c;
    }
  };
  for (int s = 0; s < kzdBlockClassCount; ++s) walk(tsPartialChunkHeads[s], s);
  walk(tsEmptyChunkHead, kzdBlockClassCount);
  zdAssert(seen == expected, kUnit);
}

// ---------------------------------------------------------------------------
// Unit

void zdseTemporaryStorageChunkedStartup() { zdInstallTempStorageClass(TzdChunkedTempStorage::ClassInfo()); }

void zdseTemporaryStorageChunkedShutdown() { zdUninstallTempStorageClass(TzdChunkedTempStorage::ClassInfo()); }

constinit const TzdUnit zdseTemporaryStorageChunkedUnit{u"zdseTemporaryStorageChunked",
                                                        &zdseTemporaryStorageChunkedStartup,
                                                        &zdseTemporaryStorageChunkedShutdown,
                                                        kUsesTemporaryStorageChunked};
