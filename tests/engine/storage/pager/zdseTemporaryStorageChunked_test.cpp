/*
 * Drives a chunked spill storage through its public calls and checks the outcome from two sides:
 * what the storage reports and what its file really holds. Most tests use a fixture that puts a
 * recording, fault-raising file system over one in memory, so writes, cuts and holes can be
 * counted or made to fail. Contents come from a seed, so an expected block is computed again
 * instead of being kept. Reading a block also gives it back while peeking keeps it, so the order
 * of reads, peeks and writes decides which numbers come next. The last two tests work without the
 * fixture, on the process-wide class registration and on the system's own files.
 */
#include "engine/storage/pager/zdseTemporaryStorageChunked.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "tests/engine/base/zdllTestThread.h"
#include "platform/os/zdosFileTesting.h"

namespace {

using TStorage = std::unique_ptr<TzdChunkedTempStorage, TzdFreeDeleter>;

// The expected numbers rest on chunks of 4 MB split into 1024 units of 4096 bytes. A block number
// is the chunk shifted left by 10, or'ed with the first unit: 1026 is chunk 1, unit 2, at file
// offset 1026 * 4096.
constexpr uint64_t kChunk = TzdChunkedTempStorage::kChunkBytes;

// The thread sanitizer looks for races; it makes the cipher very slow, so
// single-threaded tests that spill a hundred megabytes run in the other
// builds only.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// The faulty file system that also hands the test the storage's file, to
// look at its raw bytes and size.
class TSpyFileSystem : public TzdosFaultyFileSystem {
 public:
  using TzdosFaultyFileSystem::TzdosFaultyFileSystem;
  int OpenTemporary(const std::string& aFolder, const std::string& aNamePrefix,
                    std::unique_ptr<TzdosFile>& aFile) override {
    int e = TzdosFaultyFileSystem::OpenTemporary(aFolder, aNamePrefix, aFile);
    // The caller keeps ownership, so this pointer lives only as long as the storage that opened
    // the file. A second storage overwrites it, and Raw and FileSize then look at the newer file.
    File = aFile.get();
    Prefix = aNamePrefix;
    return e;
  }
  TzdosFile* File = nullptr;
  std::string Prefix;
};

// A block of bytes that differ from those of any other seed.
std::vector<uint8_t> Block(TzdBlockSizeAll aSize, uint32_t aSeed) {
  // The words follow the SplitMix64 scheme: a counter moved by a constant, then mixed by steps
  // that can be undone. Two different seeds therefore differ in each 8-byte word at the same
  // position. A smaller block is a prefix of a larger one with the same seed. Block sizes are
  // multiples of 8, so the copy ends exactly at the end of the buffer.
  std::vector<uint8_t> b(zdBlockBytes(aSize));
  uint64_t x = aSeed;
  for (size_t at = 0; at < b.size(); at += 8) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(b.data() + at, &z, 8);
  }
  return b;
}

// Turns a raised engine error into its number and a call that returns normally into 0, so
// comparing with a code such as 15496 also fails when nothing was raised. Exceptions of other
// kinds pass through to the test framework.
template <class F>
uint32_t CodeOf(F aCall) {
  try {
    aCall();
  } catch (const EzdBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

class ChunkedTempStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { memory.AddDirectory("/tmp"); }

  // Without write-behind unless asked: most tests look at each write.
  TStorage Make(uint32_t aWriteBehind = 0) {
    TStorage s(zdCreate<TzdChunkedTempStorage>(u"/tmp"));
    // Set before the first block is written, so the chosen size holds for all blocks of the test.
    s->SetWriteBehind(aWriteBehind);
    return s;
  }

  // Returns the number the storage gave out. The caller has to remember size and seed, as both are
  // needed to read the block and to rebuild its expected bytes.
  TzdBlockTmpNum Write(TzdChunkedTempStorage& aStorage, TzdBlockSizeAll aSize, uint32_t aSeed, bool aInClear = false) {
    std::vector<uint8_t> b = Block(aSize, aSeed);
    return aInClear ? aStorage.WriteBlockInClear(b.data(), aSize) : aStorage.WriteBlock(b.data(), aSize);
  }

  // Without aPeek the block is given back by the read: its number is free afterwards, and a chunk
  // emptied this way can shrink the file. Tests that look at a block twice have to peek first.
  std::vector<uint8_t> Read(TzdChunkedTempStorage& aStorage, TzdBlockTmpNum aNumber, TzdBlockSizeAll aSize,
                            bool aPeek = false) {
    std::vector<uint8_t> b(zdBlockBytes(aSize));
    if (aPeek) {
      aStorage.PeekBlock(aNumber, aSize, b.data());
    } else {
      aStorage.ReadBlock(aNumber, aSize, b.data());
    }
    return b;
  }

  // Asks the file itself, so that the size the storage reports can be compared with an independent
  // one.
  uint64_t FileSize() {
    uint64_t size = 0;
    EXPECT_EQ(spy.File->GetSize(size), 0);
    return size;
  }

  // Reads the file around the storage, so enciphered blocks come back enciphered and blocks still
  // waiting in memory are not seen. The range must lie inside the file, or the length check fails.
  std::vector<uint8_t> Raw(uint64_t aOffset, size_t aLength) {
    std::vector<uint8_t> b(aLength);
    size_t done = 0;
    EXPECT_EQ(spy.File->ReadAt(b.data(), aLength, aOffset, done), 0);
    EXPECT_EQ(done, aLength);
    return b;
  }

  // aOps is a bit mask, so several kinds of operation can be asked for together; the records keep
  // the order in which they happened.
  std::vector<TzdosFileOpRecord> Records(uint32_t aOps) {
    std::vector<TzdosFileOpRecord> r;
    for (const auto& record : spy.Records()) {
      if ((record.Op & aOps) != 0) r.push_back(record);
    }
    return r;
  }

  // The order of these three matters: spy is built on memory and scope on spy, and destruction
  // runs the other way round. Storages are locals of the tests, so they are gone before any of the
  // three.
  TzdosPowerCutFileSystem memory;
  TSpyFileSystem spy{memory};
  TzdosFileSystemScope scope{spy};
};

TEST_F(ChunkedTempStorageTest, NumbersFollowTheChunkGeometryOfEachSize) {
  TStorage s = Make();
  EXPECT_EQ(Write(*s, zdbs4k, 1), 0u) << "the first 4 KB block";
  EXPECT_EQ(Write(*s, zdbs8k, 2), 1024u) << "an 8 KB block opens a second chunk";
  EXPECT_EQ(Write(*s, zdbs4M, 3), 2048u) << "a 4 MB block takes a whole chunk";
  EXPECT_EQ(Write(*s, zdbs4M, 4), 3072u) << "and fills it at once";
  EXPECT_EQ(s->GetSize(), static_cast<int64_t>(4 * kChunk));
  EXPECT_EQ(FileSize(), 4 * kChunk);
  // Counts the bytes of the blocks, not of the chunks: 4096 + 8192 + 8388608, although the file
  // already has four chunks.
  EXPECT_EQ(s->GetInUse(), 4096 + 8192 + 2 * 4194304);
  // The second block of each size starts one block further in its chunk.
  const struct {
    TzdBlockSizeAll Size;
    TzdBlockTmpNum Second;
  } cases[] = {{zdbs4k, 1}, {zdbs8k, 1026}, {zdbs16k, 4 << 10 | 4}, {zdbs32k, 5 << 10 | 8}, {zdbs64k, 6 << 10 | 16}};
  // The 4 KB and 8 KB sizes have their first block from above. The larger ones get it here, which
  // opens chunks 4, 5 and 6 in turn. The second 16 KB block then starts 16384 / 4096 = 4 units
  // into chunk 4, at number 4100.
  for (const auto& c : cases) {
    if (c.Size >= zdbs16k) Write(*s, c.Size, 10);
    EXPECT_EQ(Write(*s, c.Size, 11), c.Second) << "size code " << int(c.Size);
  }
  EXPECT_EQ(Read(*s, 0, zdbs4k), Block(zdbs4k, 1));
  EXPECT_EQ(Read(*s, 1024, zdbs8k), Block(zdbs8k, 2));
  EXPECT_EQ(Read(*s, 3072, zdbs4M), Block(zdbs4M, 4));
  EXPECT_EQ(Read(*s, 6 << 10 | 16, zdbs64k), Block(zdbs64k, 11));
  s->CheckStructure();
}

TEST_F(ChunkedTempStorageTest, OnlyLiveBlocksOfTheirOwnSizeCanBeReadPeekedOrReleased) {
  TStorage s = Make();
  const TzdBlockTmpNum n = Write(*s, zdbs16k, 5);
  ASSERT_EQ(n, 0u);
  EXPECT_EQ(Read(*s, n, zdbs16k, true), Block(zdbs16k, 5));
  EXPECT_EQ(Read(*s, n, zdbs16k, true), Block(zdbs16k, 5)) << "a peek keeps the block";
  // Large enough for the biggest block size, whichever size a refused call names.
  std::vector<uint8_t> buffer(zdBlockBytes(zdbs4M));
  // Block 0 of 16 KB covers units 0 to 3. Number 1 thus lies inside it, 4 is the next possible
  // start but holds nothing, and 1 << 10 names chunk 1 while the file has only chunk 0. Size code
  // 6 is one past the 4 MB code.
  const std::pair<const char*, std::function<void()>> refused[] = {
      {"another size", [&] { s->ReadBlock(n, zdbs8k, buffer.data()); }},
      {"a size code out of range", [&] { s->PeekBlock(n, static_cast<TzdBlockSizeAll>(6), buffer.data()); }},
      {"a unit inside the block", [&] { s->ReadBlock(n + 1, zdbs16k, buffer.data()); }},
      {"a free block start", [&] { s->PeekBlock(n + 4, zdbs16k, buffer.data()); }},
      {"a chunk beyond the file", [&] { s->ReleaseBlock(1 << 10, zdbs16k); }},
      {"the highest number", [&] { s->ReleaseBlock(0xFFFFFFFFu, zdbs16k); }},
  };
  for (const auto& [what, call] : refused) EXPECT_EQ(CodeOf(call), 15496u) << what;
  // The block must have come through all the refused calls unharmed. This read also gives it back,
  // which the next two checks rely on.
  EXPECT_EQ(Read(*s, n, zdbs16k), Block(zdbs16k, 5));
  EXPECT_EQ(CodeOf([&] { Read(*s, n, zdbs16k); }), 15496u) << "reading gave the block back";
  EXPECT_EQ(CodeOf([&] { s->ReleaseBlock(n, zdbs16k); }), 15496u);
  try {
    s->ReleaseBlock(n, zdbs16k);
  } catch (const EzdChunkedTempStorageException& e) {
    EXPECT_EQ(e.Message(), u"KavroDB: Temporary Storage: Invalid block number [$3C88/15496]");
  }
  // Two peeks and one read took place, yet only 16384 bytes are counted: peeks and refused calls
  // leave the total alone.
  EXPECT_EQ(s->GetTotalRead(), 16384);
  EXPECT_EQ(s->GetTotalWrite(), 16384);
  s->CheckStructure();
}

TEST_F(ChunkedTempStorageTest, FreedBlocksAreReusedLastFreedFirstAndAFullChunkTakesBlocksAgain) {
  TStorage s = Make();
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(Write(*s, zdbs4k, i), i);
  s->ReleaseBlock(1, zdbs4k);
  s->ReleaseBlock(0, zdbs4k);
  // Slot 0 was freed after slot 1, so it goes out first, then 1. Only when no freed slot is left
  // does the unused unit 3 follow.
  EXPECT_EQ(Write(*s, zdbs4k, 7), 0u);
  EXPECT_EQ(Write(*s, zdbs4k, 8), 1u);
  EXPECT_EQ(Write(*s, zdbs4k, 9), 3u);

  // 64 blocks of 64 KB fill a chunk; the next one opens another; a block
  // freed in the full chunk puts it first in line again.
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(Write(*s, zdbs64k, i), (1u << 10) | (i * 16));
  EXPECT_EQ(Write(*s, zdbs64k, 64), 2u << 10);
  // Number 1024 | 32 is the third block of the full chunk 1. Chunk 2 still has room, so the next
  // write shows which chunk is preferred; after it chunk 1 is full again and the one after goes to
  // unit 16 of chunk 2.
  s->ReleaseBlock((1u << 10) | 32, zdbs64k);
  s->CheckStructure();
  EXPECT_EQ(Write(*s, zdbs64k, 65), (1u << 10) | 32);
  EXPECT_EQ(Write(*s, zdbs64k, 66), (2u << 10) | 16);
  s->CheckStructure();
}

TEST_F(ChunkedTempStorageTest, EmptiedChunksBecomeHolesAndTrailingOnesAreCutOff) {
  spy.SetRecording(true);
  TStorage s = Make();
  // The hole expected below depends on this: without sparse files an emptied middle chunk would
  // just stay.
  ASSERT_TRUE(s->GetSparse());
  const TzdBlockTmpNum a = Write(*s, zdbs4k, 1);
  const TzdBlockTmpNum b = Write(*s, zdbs8k, 2);
  const TzdBlockTmpNum c = Write(*s, zdbs16k, 3);
  spy.ClearRecords();
  s->ReleaseBlock(b, zdbs8k);
  // Both operations are asked for together, so a count of one proves that a hole was made and that
  // no cut came with it.
  auto holes = Records(zdosOpPunchHole | zdosOpTruncate);
  ASSERT_EQ(holes.size(), 1u);
  EXPECT_EQ(holes[0].Op, zdosOpPunchHole);
  EXPECT_EQ(holes[0].Offset, kChunk);
  EXPECT_EQ(holes[0].Length, kChunk);
  EXPECT_EQ(s->GetSize(), static_cast<int64_t>(3 * kChunk)) << "a chunk in the middle stays";
  EXPECT_EQ(Write(*s, zdbs32k, 4), 1024u) << "an empty chunk serves any size";
  s->CheckStructure();

  spy.ClearRecords();
  // Block c was alone in chunk 2, the last one, so reading it empties that chunk and the file is
  // cut from three chunks to two.
  EXPECT_EQ(Read(*s, c, zdbs16k), Block(zdbs16k, 3));
  auto cuts = Records(zdosOpTruncate);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].Offset, 2 * kChunk);
  EXPECT_EQ(FileSize(), 2 * kChunk);
  EXPECT_TRUE(Records(zdosOpPunchHole).empty()) << "a chunk cut off needs no hole";

  // Chunk 0 is now empty, but chunk 1 behind it still holds a block, so the size stays at two
  // chunks. Releasing that block leaves both empty, and the cut goes back over the two of them to
  // zero.
  s->ReleaseBlock(a, zdbs4k);
  EXPECT_EQ(s->GetSize(), static_cast<int64_t>(2 * kChunk));
  s->ReleaseBlock(1024, zdbs32k);
  EXPECT_EQ(s->GetSize(), 0) << "releasing every block cuts the whole file";
  EXPECT_EQ(s->GetInUse(), 0);
  EXPECT_EQ(FileSize(), 0u);
  EXPECT_EQ(s->GetInfoBlockCount(), 0);
  s->CheckStructure();
  EXPECT_EQ(Write(*s, zdbs8k, 5), 0u) << "and starts again at the beginning";
}

TEST_F(ChunkedTempStorageTest, WithoutHolesTheFileOnlyShrinksAtTheEnd) {
  spy.SetRecording(true);
  // The fault has to be in place before the storage is made, because that is when it tries out
  // whether holes work.
  spy.SetFault({zdosOpPunchHole, 1, "", EOPNOTSUPP, false, true});
  TStorage s = Make();
  EXPECT_FALSE(s->GetSparse());
  Write(*s, zdbs4k, 1);
  Write(*s, zdbs8k, 2);
  // Chunk 0 is emptied with chunk 1 in use behind it, the case in which a sparse file would get a
  // hole.
  s->ReleaseBlock(0, zdbs4k);
  EXPECT_EQ(Records(zdosOpPunchHole).size(), 1u) << "only the probe when the storage was made";
  s->CheckStructure();
}

TEST_F(ChunkedTempStorageTest, TheThirtiethChunkOpensASecondInfoBlock) {
  if (kThreadSanitizer) GTEST_SKIP() << "single-threaded, run by the other builds";
  TStorage s = Make();
  std::vector<uint8_t> block(zdBlockBytes(zdbs4M), 0x5C);
  // A 4 MB block fills a chunk, so block i gets number i << 10. One info block describes 29
  // chunks, so indexes 0 to 28 need one and index 29 needs the second.
  for (int32_t i = 0; i < 29; ++i) ASSERT_EQ(s->WriteBlock(block.data(), zdbs4M), static_cast<uint32_t>(i) << 10);
  EXPECT_EQ(s->GetInfoBlockCount(), 1);
  EXPECT_EQ(s->WriteBlock(block.data(), zdbs4M), 29u << 10);
  EXPECT_EQ(s->GetChunkCount(), 30);
  EXPECT_EQ(s->GetInfoBlockCount(), 2);
  s->CheckStructure();
  s->ReleaseBlock(29u << 10, zdbs4M);
  EXPECT_EQ(s->GetInfoBlockCount(), 1) << "the info block left empty goes back";
  EXPECT_EQ(s->GetSize(), static_cast<int64_t>(29 * kChunk));
  s->CheckStructure();
}

TEST_F(ChunkedTempStorageTest, SpilledBlocksNeverReachTheFileInClear) {
  TStorage s = Make();
  std::vector<uint8_t> secret(4096);
  const std::string text = "Chiffre d'affaires confidentiel ";
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(text[i % text.size()]);
  ASSERT_EQ(s->WriteBlock(secret.data(), zdbs4k), 0u);
  const std::vector<uint8_t> first = Raw(0, 4096);
  EXPECT_NE(first, secret);
  // Stronger than the comparison before it: the first eight characters may not turn up at any
  // offset, not just at the start.
  EXPECT_EQ(std::search(first.begin(), first.end(), text.begin(), text.begin() + 8), first.end());
  std::vector<uint8_t> back(4096);
  // A peek, as the block must stay live to be released below.
  s->PeekBlock(0, zdbs4k, back.data());
  EXPECT_EQ(back, secret);

  // The same bytes written again at the same place, or by another storage,
  // look different: no key stream is used twice.
  s->ReleaseBlock(0, zdbs4k);
  ASSERT_EQ(s->WriteBlock(secret.data(), zdbs4k), 0u);
  EXPECT_NE(Raw(0, 4096), first);
  // Making the other storage points spy.File at its file, so the next Raw reads that one. The
  // first storage is still alive, so its pointer can be put back afterwards.
  TzdosFile* firstFile = spy.File;
  TStorage other = Make();
  ASSERT_EQ(other->WriteBlock(secret.data(), zdbs4k), 0u);
  EXPECT_NE(Raw(0, 4096), first);
  spy.File = firstFile;
  s->ReadBlock(0, zdbs4k, back.data());
  EXPECT_EQ(back, secret);
}

// A block of a table kept in clear is stored as it is, beside enciphered
// ones in the same chunk, and each reads back as it was written.
TEST_F(ChunkedTempStorageTest, ABlockWrittenInClearIsStoredAsItIs) {
  TStorage s = Make();
  const std::vector<uint8_t> plain = Block(zdbs4k, 1), secret = Block(zdbs4k, 2);
  ASSERT_EQ(s->WriteBlockInClear(plain.data(), zdbs4k), 0u);
  ASSERT_EQ(s->WriteBlock(secret.data(), zdbs4k), 1u);
  EXPECT_EQ(Raw(0, 4096), plain);
  EXPECT_NE(Raw(4096, 4096), secret);
  EXPECT_EQ(Read(*s, 1, zdbs4k), secret);
  EXPECT_EQ(Read(*s, 0, zdbs4k, true), plain);
  // Block 1 was already given back, so this read empties the storage and the next write starts at
  // number 0 again.
  EXPECT_EQ(Read(*s, 0, zdbs4k), plain);
  // The slot serves an enciphered block next.
  ASSERT_EQ(s->WriteBlock(plain.data(), zdbs4k), 0u);
  EXPECT_NE(Raw(0, 4096), plain);
  EXPECT_EQ(Read(*s, 0, zdbs4k), plain);
  s->CheckStructure();
}

// Once no enciphered block is left the storage stops looking up key
// numbers: a slot that held one serves a block in clear as it is, and
// enciphered blocks written later still read back deciphered beside it.
TEST_F(ChunkedTempStorageTest, TheLastEncipheredBlockGoneSlotsServeBlocksInClear) {
  TStorage s = Make();
  const std::vector<uint8_t> plain = Block(zdbs4k, 5), secret = Block(zdbs4k, 6);
  ASSERT_EQ(s->WriteBlock(secret.data(), zdbs4k), 0u);
  EXPECT_EQ(Read(*s, 0, zdbs4k), secret);
  s->CheckStructure();
  ASSERT_EQ(s->WriteBlockInClear(plain.data(), zdbs4k), 0u);
  EXPECT_EQ(Raw(0, 4096), plain);
  // If the key number of the block that held slot 0 before were still applied, these plain bytes
  // would come back scrambled.
  EXPECT_EQ(Read(*s, 0, zdbs4k, true), plain);
  ASSERT_EQ(s->WriteBlock(secret.data(), zdbs4k), 1u);
  EXPECT_NE(Raw(4096, 4096), secret);
  s->CheckStructure();
  EXPECT_EQ(Read(*s, 1, zdbs4k), secret);
  EXPECT_EQ(Read(*s, 0, zdbs4k), plain);
  s->CheckStructure();
}

// Key numbers are kept only as far as enciphered blocks reach: blocks in
// clear in chunks past them read back, go and come again as they are, and
// an enciphered block there is deciphered.
TEST_F(ChunkedTempStorageTest, BlocksInClearPastTheEncipheredOnesNeedNoKeyNumbers) {
  TStorage s = Make();
  const TzdBlockTmpNum secret = Write(*s, zdbs4k, 1);
  std::vector<TzdBlockTmpNum> clear;
  // The enciphered block has unit 0 of chunk 0. The first 1023 blocks in clear fill that chunk and
  // the other 77 go to chunk 1, so block i gets number i + 1 and the last one is 1100.
  for (uint32_t i = 0; i < 1100; ++i) clear.push_back(Write(*s, zdbs4k, 10 + i, true));
  ASSERT_EQ(s->GetChunkCount(), 2);
  const TzdBlockTmpNum far = clear.back();
  ASSERT_GE(far, TzdChunkedTempStorage::kUnitsPerChunk);
  // Widened before multiplying, because a block number times 4096 can exceed 32 bits: that happens
  // from number 1048576 on.
  EXPECT_EQ(Raw(uint64_t{far} * 4096, 4096), Block(zdbs4k, 10 + 1099));
  EXPECT_EQ(Read(*s, far, zdbs4k, true), Block(zdbs4k, 10 + 1099));
  s->CheckStructure();
  // Chunk 1 keeps its other 76 blocks and so stays open. Chunk 0 is full, so the slot just freed
  // is the next one handed out.
  s->ReleaseBlock(far, zdbs4k);
  const TzdBlockTmpNum again = Write(*s, zdbs4k, 7);
  EXPECT_EQ(again, far) << "the slot serves an enciphered block next";
  EXPECT_NE(Raw(uint64_t{far} * 4096, 4096), Block(zdbs4k, 7));
  EXPECT_EQ(Read(*s, again, zdbs4k, true), Block(zdbs4k, 7));
  EXPECT_EQ(Read(*s, secret, zdbs4k), Block(zdbs4k, 1));
  EXPECT_EQ(Read(*s, clear[5], zdbs4k), Block(zdbs4k, 15));
  s->CheckStructure();
}

TEST_F(ChunkedTempStorageTest, AFullDeviceOrAShortWriteRaisesFullAndChangesNothing) {
  TStorage s = Make();
  // In the last case the error number is 0: the device takes fewer bytes than asked without
  // reporting a failure, and the storage has to treat that as full too.
  const struct {
    const char* What;
    TzdosFault Fault;
  } cases[] = {
      {"no space", {zdosOpWrite, 1, "", ENOSPC, false, false}},
      {"quota", {zdosOpWrite, 1, "", EDQUOT, false, false}},
      {"short write", {zdosOpWrite, 1, "", 0, true, false}},
  };
  for (const auto& c : cases) {
    // Into a new chunk: the chunk goes again and the file is cut back.
    const int64_t written = s->GetTotalWrite();
    spy.SetFault(c.Fault);
    EXPECT_EQ(CodeOf([&] { Write(*s, zdbs8k, 1); }), 15497u) << c.What;
    s->CheckStructure();
    EXPECT_EQ(s->GetSize(), 0) << c.What;
    EXPECT_EQ(FileSize(), 0u) << c.What;
    EXPECT_EQ(s->GetInUse(), 0) << c.What;
    EXPECT_EQ(s->GetTotalWrite(), written) << c.What;
    // The cache is told to keep its blocks for a while.
    EXPECT_FALSE(s->HasSpaceFor(zdbs8k)) << c.What;

    // Into a chunk with blocks: the block is not counted, its place serves
    // the next write.
    spy.ClearFault();
    ASSERT_EQ(Write(*s, zdbs8k, 2), 0u);
    spy.SetFault(c.Fault);
    EXPECT_EQ(CodeOf([&] { Write(*s, zdbs8k, 3); }), 15497u) << c.What;
    s->CheckStructure();
    spy.ClearFault();
    // The refused block had been meant for unit 2, the second 8 KB place. Getting number 2 here
    // shows that the place went back to the free ones.
    EXPECT_EQ(Write(*s, zdbs8k, 4), 2u) << c.What;
    // A write that succeeds does not lift the full state; only giving a block back does, as the
    // read below shows.
    EXPECT_FALSE(s->HasSpaceFor(zdbs4k)) << c.What;
    EXPECT_EQ(Read(*s, 0, zdbs8k), Block(zdbs8k, 2));
    EXPECT_TRUE(s->HasSpaceFor(zdbs4k)) << c.What << ": a block given back makes room";
    EXPECT_EQ(Read(*s, 2, zdbs8k), Block(zdbs8k, 4));
    EXPECT_EQ(s->GetSize(), 0);
  }
  // Three cases with two refused writes each, one into a new chunk and one into a chunk already in
  // use.
  EXPECT_EQ(s->GetFullRefusals(), 6);
  try {
    spy.SetFault({zdosOpWrite, 1, "", ENOSPC, false, false});
    Write(*s, zdbs4k, 1);
    ADD_FAILURE() << "not raised";
  } catch (const EzdChunkedTempStorageException& e) {
    EXPECT_EQ(e.Message(), u"KavroDB: Temporary Storage: Full [$3C89/15497]");
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOSPC));
  }
}

TEST_F(ChunkedTempStorageTest, OtherDeviceFailuresRaiseTheSystemErrorAndKeepTheBlocks) {
  TStorage s = Make();
  const TzdBlockTmpNum n = Write(*s, zdbs4k, 1);

  spy.SetFault({zdosOpWrite, 1, "", EIO, false, false});
  try {
    Write(*s, zdbs4k, 2);
    ADD_FAILURE() << "not raised";
  } catch (const EzdChunkedTempStorageException& e) {
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(EIO));
    EXPECT_NE(e.GetErrorString().find(u"Temporary Storage Manager"), std::u16string::npos);
  }
  s->CheckStructure();

  spy.SetFault({zdosOpRead, 1, "", EIO, false, false});
  std::vector<uint8_t> b(4096);
  // The block may be given back only once its bytes have arrived, otherwise a failed read would
  // lose it.
  EXPECT_NE(CodeOf([&] { s->ReadBlock(n, zdbs4k, b.data()); }), 0u);
  spy.ClearFault();
  EXPECT_EQ(Read(*s, n, zdbs4k), Block(zdbs4k, 1)) << "a block that could not be read stays stored";

  // The file cannot grow: the new chunk is taken back with its info block.
  spy.SetFault({zdosOpTruncate, 1, "", ENOSPC, false, false});
  // A new chunk is made by lengthening the file, which is also a truncate operation. The same step
  // reports 15497 for a lack of space and 11047 for another system error.
  EXPECT_EQ(CodeOf([&] { Write(*s, zdbs4M, 3); }), 15497u);
  spy.SetFault({zdosOpTruncate, 1, "", EIO, false, false});
  EXPECT_EQ(CodeOf([&] { Write(*s, zdbs4M, 3); }), 11047u);
  EXPECT_EQ(s->GetChunkCount(), 0);
  EXPECT_EQ(s->GetInfoBlockCount(), 0);
  s->CheckStructure();
  spy.ClearFault();
  EXPECT_EQ(Write(*s, zdbs4M, 3), 0u);

  // A cut that fails leaves space in the file, never a broken storage.
  spy.SetFault({zdosOpTruncate, 1, "", EIO, false, false});
  // Called without CodeOf, so an exception here fails the test: a failed cut must not reach the
  // caller, whose block is gone in any case.
  s->ReleaseBlock(0, zdbs4M);
  EXPECT_EQ(s->GetSize(), 0);
  s->CheckStructure();
  spy.ClearFault();
  // The file still had its 4 MB, and the new chunk takes that range over, so the file ends at one
  // chunk and not two.
  EXPECT_EQ(Write(*s, zdbs16k, 4), 0u);
  EXPECT_EQ(FileSize(), kChunk);
}

// Blocks wait in memory until they fill the write-behind size, then reach
// the file in one batch, enciphered; a block read back or released while it
// waits is never written.
TEST_F(ChunkedTempStorageTest, BlocksWaitUntilABatchIsFullAndReachTheFileTogether) {
  // Room for exactly four 4 KB blocks: the fourth still fits, and a fifth would force a batch.
  TStorage s = Make(4 * 4096);
  spy.SetRecording(true);
  const size_t writesBefore = Records(zdosOpWrite).size();
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(Write(*s, zdbs4k, 10 + i), i);
  EXPECT_EQ(s->GetWaitingCount(), 4);
  // Waiting blocks already have their numbers and count as in use, although no byte of them has
  // been written.
  EXPECT_EQ(s->GetInUse(), 4 * 4096);
  EXPECT_EQ(Records(zdosOpWrite).size(), writesBefore);
  // The file was lengthened by a whole chunk when the first block got its place, so the range
  // exists and reads as zeros.
  EXPECT_EQ(Raw(0, 4096), std::vector<uint8_t>(4096, 0)) << "nothing written yet";
  EXPECT_EQ(Read(*s, 1, zdbs4k, true), Block(zdbs4k, 11));
  EXPECT_EQ(Read(*s, 2, zdbs4k), Block(zdbs4k, 12));
  s->ReleaseBlock(3, zdbs4k);
  EXPECT_EQ(s->GetWaitingCount(), 2);
  s->CheckStructure();

  // The staging bytes of the blocks that left are taken until the batch:
  // the next block needs room, so blocks 0 and 1 go, in one batch.
  EXPECT_EQ(Write(*s, zdbs4k, 20), 3u);
  const std::vector<TzdosFileOpRecord> written = Records(zdosOpWrite);
  // The batch holds one write for each of blocks 0 and 1. Blocks 2 and 3 had left before it, and
  // the new block now waits alone in the emptied memory, under the freed number 3.
  ASSERT_EQ(written.size(), writesBefore + 2);
  EXPECT_EQ(s->GetWaitingCount(), 1);
  EXPECT_NE(Raw(0, 4096), Block(zdbs4k, 10)) << "enciphered in the file";
  EXPECT_NE(Raw(0, 4096), std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(Raw(2 * 4096, 4096), std::vector<uint8_t>(4096, 0)) << "read back before the batch: never written";
  // Blocks 0 and 1 come from the file and are deciphered; block 3 still comes from memory, which
  // brings the waiting count to 0.
  EXPECT_EQ(Read(*s, 0, zdbs4k), Block(zdbs4k, 10));
  EXPECT_EQ(Read(*s, 1, zdbs4k), Block(zdbs4k, 11));
  EXPECT_EQ(Read(*s, 3, zdbs4k), Block(zdbs4k, 20));
  EXPECT_EQ(s->GetWaitingCount(), 0);
  s->CheckStructure();

  // A block larger than the write-behind size goes at once.
  const TzdBlockTmpNum big = Write(*s, zdbs64k, 30);
  EXPECT_EQ(s->GetWaitingCount(), 0);
  // 64 KB is more than the 16 KB set for waiting, so the bytes must be in the file as soon as the
  // write returns.
  EXPECT_NE(Raw(uint64_t{big} * 4096, 65536), std::vector<uint8_t>(65536, 0));
  EXPECT_EQ(Read(*s, big, zdbs64k), Block(zdbs64k, 30));
  EXPECT_EQ(s->GetSize(), 0);
}

// A batch that fails keeps the blocks it could not write waiting, readable,
// and raises from the write that needed the room, whose block is left out;
// the next batch writes them.
TEST_F(ChunkedTempStorageTest, AFailingBatchKeepsItsBlocksAndRaisesFromTheWriteThatNeededRoom) {
  const struct {
    const char* What;
    int Error;
    uint32_t Code;
  } cases[] = {{"no space", ENOSPC, 15497u}, {"device failure", EIO, 11047u}};
  for (const auto& c : cases) {
    TStorage s = Make(3 * 4096);
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(Write(*s, zdbs4k, 40 + i), i);
    // The second write of the batch fails.
    spy.SetFault({zdosOpWrite, 2, "", c.Error, false, false});
    // The three blocks fill the 12 KB, so this fourth one starts the batch and receives its error.
    // Nothing of it is kept, and the in-use count below stays at three blocks.
    EXPECT_EQ(CodeOf([&] { Write(*s, zdbs4k, 50); }), c.Code) << c.What;
    spy.ClearFault();
    s->CheckStructure();
    // A count of 1 shows that the batch went on past the failed write: two of the three blocks
    // reached the file.
    EXPECT_EQ(s->GetWaitingCount(), 1) << c.What;
    EXPECT_EQ(s->GetInUse(), 3 * 4096) << c.What << ": the refused block is not counted";
    // Only a lack of space makes the storage advise against more blocks; a device failure does not
    // change the answer.
    EXPECT_EQ(s->HasSpaceFor(zdbs4k), c.Error != ENOSPC) << c.What;
    EXPECT_EQ(Read(*s, 1, zdbs4k, true), Block(zdbs4k, 41)) << c.What;

    // Flush writes what is waiting without needing a new block to force it. The earlier peek at
    // block 1 was served while it was still in memory.
    s->Flush();
    EXPECT_EQ(s->GetWaitingCount(), 0) << c.What;
    EXPECT_NE(Raw(4096, 4096), std::vector<uint8_t>(4096, 0)) << c.What;
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Read(*s, i, zdbs4k), Block(zdbs4k, 40 + i)) << c.What;
    s->CheckStructure();
    EXPECT_EQ(s->GetSize(), 0) << c.What;
  }
}

TEST_F(ChunkedTempStorageTest, AFileThatCannotBeMadeRaisesTheSystemError) {
  spy.SetFault({zdosOpOpen, 1, "", EACCES, false, false});
  try {
    // The file is opened while the storage is being made, so the error comes out of Make and no
    // storage exists afterwards.
    Make();
    ADD_FAILURE() << "not raised";
  } catch (const EzdChunkedTempStorageException& e) {
    EXPECT_EQ(e.GetErrorCode(), 11047u);
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(EACCES));
    EXPECT_NE(e.GetErrorString().find(u"Temporary Storage Manager"), std::u16string::npos);
  }
  spy.ClearFault();
  TStorage s = Make();
  EXPECT_EQ(spy.Prefix, "KavroDB_TemporaryStorage_" + std::to_string(getpid()) + "_");
}

TEST_F(ChunkedTempStorageTest, RandomSpillsMatchAModelAndKeepEveryInvariant) {
  if (kThreadSanitizer) GTEST_SKIP() << "single-threaded, run by the other builds";
  // Write-behind of 64 KB: blocks up to 64 KB wait, 4 MB ones go at once.
  TStorage s = Make(64 * 1024);
  // A fixed seed gives the same sequence on each run, so a failing step can be repeated.
  std::mt19937 random(20240611);
  struct TLive {
    TzdBlockSizeAll Size;
    uint32_t Seed;
  };
  // The model of what the storage must hold. It is ordered by number, so its last entry tells how
  // far the file has to reach.
  std::map<TzdBlockTmpNum, TLive> live;
  int64_t inUse = 0;
  for (uint32_t step = 0; step < 1500; ++step) {
    // Of ten values, 0 to 4 write, 5 reads and gives back, 6 peeks, and 7 to 9 release. An empty
    // model forces a write, which also keeps the modulo by live.size() below from dividing by
    // zero.
    const uint32_t action = random() % 10;
    if (live.empty() || action < 5) {
      uint32_t pick = random() % 100;
      // One pick in a hundred is a 4 MB block, code 5; the rest spread over codes 0 to 4, that is
      // 4 KB to 64 KB.
      auto size = static_cast<TzdBlockSizeAll>(pick == 0 ? 5u : pick % 5);
      TzdBlockTmpNum n = Write(*s, size, step, step % 3 == 0);
      ASSERT_TRUE(live.emplace(n, TLive{size, step}).second) << "number " << n << " handed out twice";
      // A block starts at a multiple of its own length in units: a 64 KB block only at multiples
      // of 65536 / 4096 = 16.
      ASSERT_EQ(n % (zdBlockBytes(size) / 4096), 0u);
      inUse += zdBlockBytes(size);
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      // This copies the entry. The copy is needed because block.Size is still used after the entry
      // has been erased.
      const auto [n, block] = *it;
      if (action < 7) {
        ASSERT_EQ(Read(*s, n, block.Size, action == 6), Block(block.Size, block.Seed));
        if (action == 6) continue;
      } else {
        s->ReleaseBlock(n, block.Size);
      }
      live.erase(it);
      inUse -= zdBlockBytes(block.Size);
    }
    ASSERT_NO_THROW(s->CheckStructure()) << "step " << step;
    ASSERT_EQ(s->GetInUse(), inUse);
    ASSERT_EQ(FileSize(), static_cast<uint64_t>(s->GetSize()));
    if (!live.empty()) {
      // The file ends with the chunk of the highest live number. If that is 2050, then 2050 >> 10
      // is chunk 2 and the size must be three chunks.
      ASSERT_EQ(s->GetSize(), static_cast<int64_t>(((live.rbegin()->first >> 10) + 1) * kChunk));
    }
  }
  for (const auto& [n, block] : live) s->ReleaseBlock(n, block.Size);
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_EQ(FileSize(), 0u);
  s->CheckStructure();
}

TEST_F(ChunkedTempStorageTest, ThreadsSpillingAtOnceKeepTheirBlocksWhileStatisticsAreRead) {
  TStorage s = Make(TzdChunkedTempStorage::kWriteBehindBytes);
  // Declared outside the inner block, like the storage, so that both outlive the threads that use
  // them.
  std::atomic<bool> done{false};
  {
    std::vector<TzdTestThread> threads;
    threads.reserve(4);
    for (uint32_t t = 0; t < 3; ++t) {
      threads.emplace_back([&s, t] {
        std::vector<std::pair<TzdBlockTmpNum, uint32_t>> mine;
        for (uint32_t i = 0; i < 60; ++i) {
          const auto size = static_cast<TzdBlockSizeAll>((t + i) % 3);
          // The seed carries the step in its last three digits, so the size can be worked out
          // again from it. Thread 2 at step 7 uses seed 2007, and (2 + 2007 % 1000) % 3 = 0 gives
          // 4 KB.
          const uint32_t seed = t * 1000 + i;
          std::vector<uint8_t> b = Block(size, seed);
          mine.emplace_back(s->WriteBlock(b.data(), size), seed);
          // After each third write the oldest block is read back, so writes, reads and reuse of
          // freed places overlap between threads. Of 60 blocks 20 leave this way and 40 are
          // released at the end.
          if (i % 3 == 2) {
            const auto [n, first] = mine.front();
            const auto firstSize = static_cast<TzdBlockSizeAll>((t + first % 1000) % 3);
            std::vector<uint8_t> back(zdBlockBytes(firstSize));
            s->ReadBlock(n, firstSize, back.data());
            ASSERT_EQ(back, Block(firstSize, first));
            mine.erase(mine.begin());
          }
        }
        for (const auto& [n, seed] : mine) s->ReleaseBlock(n, static_cast<TzdBlockSizeAll>((t + seed % 1000) % 3));
      });
    }
    threads.emplace_back([&] {
      while (!done.load()) {
        TzdStringList values;
        s->GetStatsValues(values);
        ASSERT_EQ(values.Count(), 4);
      }
    });
    // The loop stops one short of the end: the last thread reads statistics until done is set, so
    // waiting for it here would never finish.
    for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
    done.store(true);
  }
  s->CheckStructure();
  // Each thread gave back all its blocks, so anything left over would mean a number was lost or
  // handed to two threads.
  EXPECT_EQ(s->GetSize(), 0);
}

TEST_F(ChunkedTempStorageTest, StatisticsAddTheTotalsWrittenAndRead) {
  TzdStringList captions;
  TzdChunkedTempStorage::GetStatsCaptions(captions);
  ASSERT_EQ(captions.Count(), 4);
  EXPECT_EQ(captions.Get(2), u"Temporary Storage Total Written");
  EXPECT_EQ(captions.Get(3), u"Temporary Storage Total Read");
  TzdStringList values;
  // Needs no storage: the same four values are delivered, all zero.
  TzdChunkedTempStorage::GetStatsValuesStatic(values);
  ASSERT_EQ(values.Count(), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(values.Get(i), u"0 kbyte");

  TStorage s = Make();
  TzdBlockTmpNum big = Write(*s, zdbs4M, 1);
  Write(*s, zdbs4k, 2);
  Read(*s, big, zdbs4M);
  values.Clear();
  s->GetStatsValues(values);
  ASSERT_EQ(values.Count(), 4);
  // The 4 MB block in chunk 0 has been read and given back, but the 4 KB block in chunk 1 holds
  // the file at two chunks, 8192 KB. Only 4 KB are in use, while the totals keep counting: 4096 +
  // 4 written and 4096 read.
  EXPECT_EQ(values.Get(0), u"8192 kbyte");
  EXPECT_EQ(values.Get(1), u"4 kbyte");
  EXPECT_EQ(values.Get(2), u"4,100 kbyte");
  EXPECT_EQ(values.Get(3), u"4,096 kbyte");

  // A full device shows on the used size.
  spy.SetFault({zdosOpWrite, 1, "", ENOSPC, false, false});
  EXPECT_EQ(CodeOf([&] { Write(*s, zdbs4k, 3); }), 15497u);
  values.Clear();
  s->GetStatsValues(values);
  // The refused 4 KB block is not added to the used size; only the marker is new.
  EXPECT_EQ(values.Get(1), u"4 kbyte <device full>");
}

TEST(ChunkedTempStorage, TheUnitInstallsItsClassOnlyWhereNoneIsAndTakesOnlyItsOwnOut) {
  // The installed class is shared by the whole process, so this test needs to find none and must
  // leave none behind.
  ASSERT_EQ(zdGetTempStorageClass(), nullptr);
  zdStartupUnit(zdseTemporaryStorageChunkedUnit);
  ASSERT_EQ(zdGetTempStorageClass(), &TzdChunkedTempStorage::ClassInfo());
  zdShutdownUnit(zdseTemporaryStorageChunkedUnit);
  EXPECT_EQ(zdGetTempStorageClass(), nullptr);

  // With another class in place first, startup must not replace it and shutdown must not remove
  // it. That is why the test takes it out itself at the end.
  ASSERT_TRUE(zdInstallTempStorageClass(TzdNullTempStorage::ClassInfo()));
  zdStartupUnit(zdseTemporaryStorageChunkedUnit);
  EXPECT_EQ(zdGetTempStorageClass(), &TzdNullTempStorage::ClassInfo());
  zdShutdownUnit(zdseTemporaryStorageChunkedUnit);
  EXPECT_EQ(zdGetTempStorageClass(), &TzdNullTempStorage::ClassInfo());
  zdUninstallTempStorageClass(TzdNullTempStorage::ClassInfo());
}

TEST(ChunkedTempStorage, OnTheSystemsFilesTheSpillFileHasNoName) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it picked.
  char templ[] = "/tmp/zdseTempStorage.XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  {
    // Made through the class object and used through the base type only. The deleter ends the
    // storage at the close of this block, before the folder is looked at again.
    std::unique_ptr<TzdBaseTempStorage, TzdFreeDeleter> s(
        TzdChunkedTempStorage::ClassInfo().Create(zdUtf8ToUtf16(dir)));
    std::vector<uint8_t> block = Block(zdbs32k, 9);
    TzdBlockTmpNum n = s->WriteBlock(block.data(), zdbs32k);
    // Checked while the block is still stored: the spill file is open and holds data, yet the
    // folder has no entry for it.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::vector<uint8_t> back(block.size());
    s->ReadBlock(n, zdbs32k, back.data());
    EXPECT_EQ(back, block);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
