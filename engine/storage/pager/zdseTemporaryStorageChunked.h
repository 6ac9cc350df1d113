// The temporary storage the block cache spills blocks into by default: one
// scratch file without a name in the temporary folder, divided into chunks
// of 4 MB, each chunk serving blocks of one size.
//
// A spilled block is known by its temporary block number: (chunk shl 10) or
// the block's first 4 KB unit inside the chunk; its bytes lie at number x
// 4096 in the file (offsets are computed in 64 bits). Each chunk is in
// exactly one state: on the partial list of its size (some blocks free), on
// no list (full), or on the empty list (no block in use; its size is chosen
// again when it is reused). The bookkeeping of a chunk (its info: size
// code, blocks in use, a stack of free block starts, a bitmap of the units
// that start a live block) lives in memory only, 29 infos to a 64 KB block
// of the engine's block memory.
//
// Space goes back as blocks are read back or released: trailing empty
// chunks are cut off the file, and the range of a chunk that empties is
// given back to the file system (a hole) where the file system can.
//
// What the storage keeps true, and why:
// - Spilled blocks never reach the file in clear: every block written with
//   WriteBlock is enciphered with a key stream of the engine's cipher (RC4,
//   its init code drawn from Blowfish over a number used once per write)
//   under keys drawn from the system's random source when the storage is
//   made; the keys live only in this process, so nothing spilled can be
//   read back from the device once the process is gone. Only the cache can
//   tell an encrypted table's block from another: a block it writes with
//   WriteBlockInClear (its table is in clear on the device anyway) is stored
//   as it is, since enciphering every spilled block takes most of the time
//   of a transaction larger than the cache.
// - A write that fails or stores only part of the block raises (15497
//   "Temporary Storage: Full" when the device is full or the write was
//   short), and the storage stays as it was before the write: the block is
//   not counted, and a chunk opened for it goes back to the empty list (cut
//   off the file when it is the last).
// - A failed cut of the file or a failed hole is not raised from a release:
//   the block is released either way, and the file only keeps some space.
// - A device found full is remembered: HasSpaceFor answers false until a
//   block is given back or kFullRetryAfter milliseconds have passed, so
//   that the cache stays above its budget instead of failing the reads
//   and writes whose eviction would spill, and does not try the device
//   again for every block. The statistics mark the used size
//   " <device full>" while the last refusal is less than 5 seconds old.
//
// Spilled blocks are written behind: a block up to the write-behind size
// (kWriteBehindBytes unless SetWriteBehind says otherwise) is placed and
// counted at once, but its bytes (enciphered as they go to the file) wait
// in memory with the others until they fill that size, and then reach the
// file together in one batch (TzdosFile::WriteAtMany). A block read back or
// released while it waits is served from memory and never written. A batch
// that fails keeps every block it could not write waiting (nothing is
// lost) and raises from the write that needed the room, as that write's
// own failure would, before that block is placed.
//
// The buffer manager calls the storage under its padlock; the storage keeps
// a lock of its own as well, and its size counters can be read without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/storage/pager/zdsrTemporaryStorageBase.h"
#include "platform/os/zdosFile.h"

ZD_DECLARE_EXCEPTION(EzdChunkedTempStorageException, EzdBaseTempStorageException);

struct TzdChunkInfoBlock;

class TzdChunkedTempStorage : public TzdBaseTempStorage {
 public:
  ZD_DECLARE_CLASS(TzdChunkedTempStorage, TzdBaseTempStorage)

  static constexpr uint32_t kUnitBytes = 4096;
  static constexpr uint32_t kUnitsPerChunk = 1024;
  static constexpr uint64_t kChunkBytes = uint64_t{kUnitBytes} * kUnitsPerChunk;
  static constexpr int32_t kChunksPerInfoBlock = 29;
  // Block numbers are 32 bits with the unit in the low 10.
  static constexpr int32_t kMaxChunks = 1 << 22;
  // Bytes of spilled blocks held back to reach the file in one batch.
  static constexpr uint32_t kWriteBehindBytes = 128 * 1024;
  // After a full device, the next try of the device (ms).
  static constexpr uint64_t kFullRetryAfter = 1000;
  // How long the statistics show the full device (ms).
  static constexpr uint64_t kFullShownFor = 5000;

  // Makes the file in aDir (the current folder when empty); raises the
  // operating-system error with "Temporary Storage Manager" when it cannot.
  explicit TzdChunkedTempStorage(const std::u16string& aDir);
  ~TzdChunkedTempStorage() override;

  // Chunks x 4 MB.
  int64_t GetSize() override;
  int64_t GetInUse() override;
  // True unless the device was found full less than kFullRetryAfter ms ago
  // and no block was given back since: the file grows as needed.
  bool HasSpaceFor(TzdBlockSizeAll aBlockSize) override;
  // 15496 "Temporary Storage: Invalid block number" unless aBlockNum is a
  // live block of size aBlockSize.
  void ReadBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) override;
  void PeekBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) override;
  void ReleaseBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize) override;
  TzdBlockTmpNum WriteBlock(const void* aBlock, TzdBlockSizeAll aBlockSize) override;
  // Stored as it is (read back without the key stream).
  TzdBlockTmpNum WriteBlockInClear(const void* aBlock, TzdBlockSizeAll aBlockSize) override;

  // The base's two lines, then "Temporary Storage Total Written" and
  // "Temporary Storage Total Read".
  static void GetStatsCaptions(TzdStringList& aList);
  // The base's values, then the bytes written and read in kilobytes with
  // thousands separators: "<n> kbyte".
  void GetStatsValues(TzdStringList& aList) override;
  // The base's static values, then "0 kbyte" twice.
  static void GetStatsValuesStatic(TzdStringList& aList);

  int32_t GetChunkCount() const { return tsChunkCount.load(std::memory_order_relaxed); }
  int32_t GetInfoBlockCount();
  int64_t GetTotalWrite() const { return tsTotalWrite.load(std::memory_order_relaxed); }
  int64_t GetTotalRead() const { return tsTotalRead.load(std::memory_order_relaxed); }
  // Emptied chunks are given back to the file system as holes.
  bool GetSparse();
  // Writes refused for a full device.
  int64_t GetFullRefusals() const { return tsFullRefusals.load(std::memory_order_relaxed); }

  // Writes the waiting blocks, then holds back at most aBytes of blocks
  // (0: each block is written by its own call); raises as a batch does.
  void SetWriteBehind(uint32_t aBytes);
  // Writes the waiting blocks; raises as a batch does.
  void Flush();
  // Blocks waiting to be written.
  int32_t GetWaitingCount();

  // Checks every invariant of the chunk infos and their lists against each
  // other (an assertion failure names the first that does not hold).
  void CheckStructure();

 private:
  struct TChunk;
  TChunk Chunk(int32_t aChunk);
  int32_t AddChunk();
  void InitChunk(int32_t aChunk, TzdBlockSizeAll aBlockSize);
  void PushFront(int32_t& aHead, int32_t aChunk);
  void Unlink(int32_t& aHead, int32_t aChunk);
  // The chunk and unit of a live block, or 15496.
  TChunk Validate(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, uint32_t& aUnit);
  void Release(TChunk aChunk, uint32_t aUnit, TzdBlockSizeAll aBlockSize);
  void MakeEmpty(int32_t aChunk);
  // Drops the empty chunks at the end of the file; true when any went.
  bool DropTrailingEmptyChunks();
  void ReadInto(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock);
  // WriteBlock and WriteBlockInClear.
  TzdBlockTmpNum Store(const void* aBlock, TzdBlockSizeAll aBlockSize, bool aEncipher);
  // XORs the key stream of the write aNonce over aLength bytes.
  void ApplyKeyStream(uint64_t aNonce, uint8_t* aData, size_t aLength);
  [[noreturn]] void RaiseOSError(int aError) const;
  // 15497, the device remembered as full.
  [[noreturn]] void RaiseFull(int aError);
  // A block waiting to be written: its number and where its bytes lie in
  // tsStaged.
  struct TWaiting {
    TzdBlockTmpNum Number;
    uint32_t Bytes;
    uint32_t At;
  };
  TWaiting* FindWaiting(TzdBlockTmpNum aBlockNum);
  void DropWaiting(TzdBlockTmpNum aBlockNum);
  void FlushLocked();
  // The nonce of unit aNumber (0: in clear, as every unit past the table).
  uint64_t NonceOf(size_t aNumber) const { return aNumber < tsNonces.size() ? tsNonces[aNumber] : 0; }

  // A leaf: under it only the scratch file and the block memory are used.
  TzdRankedMutex tsLock{kzdLockRankLeaf};
  std::unique_ptr<TzdosFile> tsFile;
  bool tsSparse = false;
  std::atomic<int64_t> tsInUse{0};
  std::atomic<int64_t> tsTotalWrite{0};
  std::atomic<int64_t> tsTotalRead{0};
  // The tick of the last write refused for a full device; 0: none since a
  // block was given back.
  std::atomic<uint64_t> tsFullAt{0};
  std::atomic<int64_t> tsFullRefusals{0};
  std::vector<TzdChunkInfoBlock*> tsChunkBlocks;
  std::atomic<int32_t> tsChunkCount{0};
  int32_t tsEmptyChunkHead = -1;
  int32_t tsPartialChunkHeads[kzdBlockClassCount] = {-1, -1, -1, -1, -1, -1};

  // The cipher of spilled blocks: Blowfish turns the number of a write into
  // the init code of the RC4 stream. Each live block keeps the number of
  // the write that stored it (0: stored in clear). The table grows with
  // the first enciphered block past its end, so that a storage holding
  // only blocks in clear keeps none (8 bytes a unit add up in large
  // transactions); a unit past its end is in clear.
  std::unique_ptr<TzdBlowFishRC4, TzdFreeDeleter> tsInitCipher;
  std::unique_ptr<TzdRC4, TzdFreeDeleter> tsStream;
  uint64_t tsWriteCount = 0;
  std::vector<uint64_t> tsNonces;
  // Live blocks stored enciphered. While there are none every number in
  // tsNonces is 0 and the table is not looked at: a table in clear spills
  // and reads back without touching it.
  int64_t tsEnciphered = 0;
  std::vector<uint8_t> tsScratch;

  // Write-behind: the waiting blocks in the order they were stored, their
  // bytes one after the other in tsStaged (sized to the write-behind
  // bytes), of which tsStagedUsed are taken (a block that left while
  // waiting keeps its bytes taken until the next batch).
  std::vector<TWaiting> tsWaiting;
  std::vector<uint8_t> tsStaged;
  uint32_t tsStagedUsed = 0;
  std::vector<TzdosWriteRequest> tsRequests;
};

void zdseTemporaryStorageChunkedStartup();
void zdseTemporaryStorageChunkedShutdown();
extern const TzdUnit zdseTemporaryStorageChunkedUnit;
