/*
 * Checks how the simple BLOB engine lays content out on disk and which numbers and ranges it
 * refuses, running its engine tests at two block sizes. A BLOB is a chain of blocks named by the
 * number of its first one, so the tests write at offsets measured in `capacity` and then compare
 * content, chain and per-block counts with a plain string. Uncommitted work is visible through the
 * transaction that made it, while the raw block helpers look at committed images. Damage is made
 * by storing bytes straight into a block, and refusals are compared as codes, where 0 means that
 * nothing was raised.
 */
#include "engine/storage/blob/zdseBlobEngineSimple.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/storage/zdsrBlobTestSupport.h"

namespace {

using zdtest::BlobContent;
using zdtest::RaisedCode;
using zdtest::TTransPtr;

// Gives a test a fresh table whose BLOB engine is the simple one, at the block size of the test
// parameter. The helpers without a transaction argument show committed state, so a test calls them
// after its commit.
class SimpleBlobTest : public zdtest::BlobFixture, public ::testing::WithParamInterface<TzdBlockSize> {
 protected:
  // The order matters: the engine's unit is started before a table asks for its BLOB engine, and
  // the capacity is read last because it depends on the table's block size.
  void SetUp() override {
    BlobFixture::SetUp();
    zdStartupUnit(zdseBlobEngineSimpleUnit);
    NewTable(u"zd1xSimple", GetParam());
    capacity = Simple().GetBlockCapacity();
  }
  // Runs in the opposite order to SetUp, so the fixture lets go of the table while the engine's
  // unit is still up.
  void TearDown() override {
    BlobFixture::TearDown();
    zdShutdownUnit(zdseBlobEngineSimpleUnit);
  }
  // The cast to a reference throws std::bad_cast if the table got another engine class, so a wrong
  // setup fails here and not in a later comparison.
  TzdSimpleBlobEngine& Simple() { return dynamic_cast<TzdSimpleBlobEngine&>(*engine); }
  // Passes no transaction. Tests that look at a chain they have changed but not committed call
  // CheckBlob with their own transaction instead.
  std::vector<TzdBlockNumber> Blocks(TzdBlobNumber aBlob) { return Simple().CheckBlob(nullptr, aBlob); }
  // Reads the block's own 16-bit little-endian count of data bytes, which is separate from the
  // length of the whole BLOB.
  uint16_t Held(TzdBlockNumber aBlock) { return zdLoadLE16(Committed(file, aBlock).data() + kzdSimpleBlobHeld); }

  // Data bytes that fit in one block of the current table. Offsets built from it land on or next
  // to a block border at either block size.
  uint32_t capacity = 0;
};

// A BLOB without content still owns its first block, because that block's number is the BLOB's
// number. FreeBlob gives the block back only if the BLOB is empty and a transaction is passed.
TEST_P(SimpleBlobTest, ANewBlobIsOneEmptyBlockThatFreeBlobDeletes) {
  // The remaining 27 bytes of a block are not available for data: a block of 4096 bytes holds 4096
  // - 27 = 4069.
  EXPECT_EQ(capacity, file->fiBlockSizeBytes - 27);
  const TzdBlobNumber blob = Add();
  EXPECT_EQ(std::u16string(engine->ClassName()), u"TzdSimpleBlobEngine");
  EXPECT_EQ(Length(blob), 0u);
  EXPECT_EQ(Blocks(blob).size(), 1u);
  // The BLOB number can be cast to a block number because it names the first block of the chain.
  const std::vector<uint8_t> block = Committed(file, static_cast<TzdBlockNumber>(blob));
  EXPECT_EQ(zdBlockSignature(block.data()), kzdSimpleBlobSignature);
  EXPECT_EQ(block[kzdSimpleBlobKind], 0);
  EXPECT_EQ(zdLoadLE32(block.data() + kzdSimpleBlobNext), kzdSimpleBlobLast);
  EXPECT_FALSE(engine->FreeBlob(nullptr, blob)) << "nothing is freed without a transaction";
  TTransPtr t = Begin();
  EXPECT_TRUE(engine->FreeBlob(t.get(), blob));
  t->Commit();
  // Once freed, the number no longer names a BLOB, and reading it raises the same code as reading
  // a deleted one.
  EXPECT_EQ(RaisedCode([&] { Read(blob); }), 11896u);

  // A BLOB with content is kept.
  const TzdBlobNumber kept = Add();
  Write(kept, 0, "abc");
  t = Begin();
  EXPECT_FALSE(engine->FreeBlob(t.get(), kept));
  t->Commit();
  EXPECT_EQ(Read(kept), "abc");
}

// Exactly `capacity` bytes must not bring an empty second block with them; the block after it is
// linked when there is a byte to put in it.
TEST_P(SimpleBlobTest, AFullBlockThenOneMoreByteLinksASecondBlock) {
  const TzdBlobNumber blob = Add();
  const std::string full = BlobContent(capacity, 1);
  Write(blob, 0, full);
  ASSERT_EQ(Blocks(blob).size(), 1u);
  EXPECT_EQ(Held(static_cast<TzdBlockNumber>(blob)), capacity);
  Write(blob, capacity, "x");
  const std::vector<TzdBlockNumber> blocks = Blocks(blob);
  ASSERT_EQ(blocks.size(), 2u);
  // The first block's next field holds the plain number of the second block, in 32 bits, little
  // endian.
  EXPECT_EQ(zdLoadLE32(Committed(file, blocks[0]).data() + kzdSimpleBlobNext), blocks[1]);
  EXPECT_EQ(Held(blocks[1]), 1u);
  EXPECT_EQ(Length(blob), capacity + 1);
  EXPECT_EQ(Read(blob), full + "x");
  // Reads at or past the end write nothing and succeed.
  EXPECT_EQ(Read(blob, capacity + 1, 10), "");
  // Offset 0xFFFFFFFF plus 10 wraps to 9 in 32 bits, which lies inside the BLOB. The read must be
  // judged by its offset and not by the wrapped end.
  EXPECT_EQ(Read(blob, 0xFFFFFFFFu, 10), "");
  // A count of 0 gives nothing even where a byte is there to read.
  EXPECT_EQ(Read(blob, capacity - 1, 0), "");
}

TEST_P(SimpleBlobTest, OverwritesKeepEveryCountCoherent) {
  // Three blocks, then the middle rewritten across both borders.
  const TzdBlobNumber blob = Add();
  // Fills two blocks and puts 100 bytes in a third.
  std::string model = BlobContent(2 * capacity + 100, 2);
  Write(blob, 0, model);
  const std::string middle = BlobContent(capacity + 50, 3);
  // The write covers the last 25 bytes of the first block, the whole second block and the first 25
  // bytes of the third: it ends at (capacity - 25) + (capacity + 50) = 2 * capacity + 25. The
  // third block must still count 100 bytes and not 25.
  Write(blob, capacity - 25, middle);
  model.replace(capacity - 25, middle.size(), middle);
  const std::vector<TzdBlockNumber> blocks = Blocks(blob);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(Held(blocks[0]), capacity);
  EXPECT_EQ(Held(blocks[1]), capacity);
  EXPECT_EQ(Held(blocks[2]), 100u) << "a write inside the data keeps what the block held";
  EXPECT_EQ(Read(blob), model);
  // A write that starts inside the last block and runs past the end grows it.
  const std::string tail = BlobContent(capacity, 4);
  // Overwrites the last 50 of the 100 bytes in the third block, fills that block and ends at 3 *
  // capacity + 50, so a fourth block with 50 bytes is needed.
  Write(blob, 2 * capacity + 50, tail);
  model.replace(2 * capacity + 50, std::string::npos, tail);
  EXPECT_EQ(Read(blob), model);
  EXPECT_EQ(Blocks(blob).size(), 4u);
}

// Random writes, truncates and reads of two BLOBs in one transaction that
// starts, commits and rolls back nested levels (nothing else is said to the
// engine), against plain strings; after every step the chains are checked
// whole and the numbers of their later blocks are refused.
TEST_P(SimpleBlobTest, RandomWorkInNestedLevelsMatchesPlainStrings) {
  const std::vector<TzdBlobNumber> blobs = {Add(), Add()};
  zdtest::TLevelledModel<std::vector<std::string>> levels;
  levels.Current.resize(blobs.size());
  // The seed depends on the block size alone, so a failing run repeats with the same steps.
  std::mt19937 random(static_cast<uint32_t>(GetParam()) + 7);
  // Bounds a BLOB to five full blocks, enough for chains with several middle blocks.
  const uint32_t limit = 5 * capacity;
  TTransPtr t = Begin();
  // The model has to be told of the outermost level too, or its levels would be one behind those
  // of the transaction.
  levels.Started();
  for (int step = 0; step < 80; ++step) {
    SCOPED_TRACE(step);
    const size_t which = random() % blobs.size();
    const TzdBlobNumber blob = blobs[which];
    std::string& model = levels.Current[which];
    const auto length = static_cast<uint32_t>(model.size());
    const uint32_t op = random() % 12;
    if (op < 2) {
      // The new length may be anything from 0 to the present length, both included; a longer one
      // would be refused with 10029.
      const uint32_t to = length == 0 ? 0 : random() % (length + 1);
      engine->Truncate(t.get(), blob, to);
      model.resize(to);
    } else if (op < 9) {
      // Mostly appends in pieces, as a BLOB stream writes.
      const uint32_t at = op < 6 ? length : random() % (length + 1);
      // Clips the write so that it ends within `limit`. At an offset of 4 * capacity, for example,
      // at most one more block's worth is written; at `limit` the size is 0, which makes an empty
      // write part of the test.
      const uint32_t size = std::min<uint32_t>(random() % (2 * capacity), limit - std::min(limit, at));
      const std::string bytes = BlobContent(size, step);
      engine->Write(t.get(), blob, at, size, bytes.data());
      // Replaces what lies under the write and lets the string grow by the rest. With 10 bytes, an
      // offset of 8 and a size of 5, two bytes are replaced and the length becomes 13.
      model.replace(at, std::min<size_t>(size, model.size() - at), bytes);
    } else {
      // An op of 9 opens a level while there are fewer than four; at four levels it commits
      // instead, as 10 does, and 11 rolls back.
      const zdtest::TLevelStep level = op == 9 && levels.Levels() < 4 ? zdtest::TLevelStep::Start
                                       : op < 11                      ? zdtest::TLevelStep::Commit
                                                                      : zdtest::TLevelStep::Rollback;
      // Gets `t` together with a way to begin another transaction, so the loop asks `t.get()` anew
      // at each use and keeps no raw pointer across steps.
      zdtest::StepLevels(t, levels, level, [&] { return Begin(); });
    }
    for (size_t i = 0; i < blobs.size(); ++i) {
      const std::string& expected = levels.Current[i];
      uint32_t stored = 0;
      ASSERT_EQ(engine->GetBlobLength(t.get(), blobs[i], {}, stored), 0);
      ASSERT_EQ(stored, expected.size());
      const std::vector<TzdBlockNumber> blocks = Simple().CheckBlob(t.get(), blobs[i]);
      // Rounds up to whole blocks with a minimum of one: 0 bytes and `capacity` bytes both take
      // one block, and `capacity + 1` bytes take two.
      EXPECT_EQ(blocks.size(), std::max<size_t>(1, (expected.size() + capacity - 1) / capacity))
          << "whole blocks but the last";
      // Starts at 1 because the first block's number is the BLOB's own and a write to it would be
      // accepted.
      for (size_t k = 1; k < blocks.size(); ++k) {
        EXPECT_EQ(RaisedCode([&] { engine->Write(t.get(), blocks[k], 0, 1, "x"); }), 10030u) << "block " << k;
      }
      // An empty string would make the remainder a division by 0.
      const uint32_t from = expected.empty() ? 0 : random() % static_cast<uint32_t>(expected.size());
      const uint32_t count = random() % (3 * capacity);
      // substr cuts the count at the end of the string, which is what the engine must do with a
      // read that runs past the end.
      EXPECT_EQ(Read(blobs[i], from, count, t.get()), expected.substr(from, count));
    }
    // Stops at the first bad step, since later steps would repeat the same difference.
    if (HasFailure()) return;
  }
  while (!t->Finished()) t->Commit();
  // Reads without a transaction, so this compares what was really committed with the outermost
  // level of the model.
  for (size_t i = 0; i < blobs.size(); ++i) EXPECT_EQ(Read(blobs[i]), levels.Current[i]);
  // Truncating to 0 leaves one block of count 0.
  Truncate(blobs[0], 0);
  ASSERT_EQ(Blocks(blobs[0]).size(), 1u);
  EXPECT_EQ(Held(static_cast<TzdBlockNumber>(blobs[0])), 0u);
  EXPECT_EQ(Read(blobs[0]), "");
}

// A number that names a block inside another BLOB's chain is refused before
// anything changes; the last block of a chain reads as an empty BLOB (an
// older engine left BLOBs truncated to 0 that way) but is not changed.
TEST_P(SimpleBlobTest, NumbersInsideAnotherChainAreRefused) {
  const TzdBlobNumber blob = Add();
  const std::string content = BlobContent(2 * capacity + 10, 8);
  Write(blob, 0, content);
  const std::vector<TzdBlockNumber> blocks = Blocks(blob);
  ASSERT_EQ(blocks.size(), 3u);
  TTransPtr t = Begin();
  uint32_t length = 0;
  std::u16string name;
  TzdAnsiStringStream stream;
  // One engine call on a given number and the codes it must raise for a middle and for a last
  // block.
  struct TCase {
    const char* Name;
    std::function<void(TzdBlobNumber)> Call;
    uint32_t Middle;  // for the middle block
    uint32_t Last;    // for the last block
  };
  const TCase cases[] = {
      {"read", [&](TzdBlobNumber b) { engine->Read(t.get(), b, 0, 10, {}, stream); }, 10030, 0},
      {"length", [&](TzdBlobNumber b) { engine->GetBlobLength(t.get(), b, {}, length); }, 10030, 0},
      {"is a file", [&](TzdBlobNumber b) { engine->IsFileBlob(t.get(), b, name); }, 10030, 0},
      {"write", [&](TzdBlobNumber b) { engine->Write(t.get(), b, 0, 3, "abc"); }, 10030, 10030},
      {"delete", [&](TzdBlobNumber b) { engine->DeleteBlob(t.get(), b); }, 10030, 10030},
      {"free", [&](TzdBlobNumber b) { engine->FreeBlob(t.get(), b); }, 10030, 10030},
      {"truncate", [&](TzdBlobNumber b) { engine->Truncate(t.get(), b, 0); }, 10030, 10030},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The first block is left out because its number is the valid one.
    EXPECT_EQ(RaisedCode([&] { c.Call(blocks[1]); }), c.Middle);
    EXPECT_EQ(RaisedCode([&] { c.Call(blocks[2]); }), c.Last);
  }
  EXPECT_EQ(stream.GetDataString(), "") << "the last block read as an empty BLOB";
  // None of the refused calls may have cut, freed or relinked a block before it raised.
  EXPECT_EQ(Simple().CheckBlob(t.get(), blob), blocks);
  EXPECT_EQ(Read(blob, 0, 0xFFFFFFFFu, t.get()), content);
  t->Commit();

  // A BLOB that an older engine truncated to 0 kept its count: it is an
  // empty BLOB that can be written and deleted.
  const TzdBlobNumber emptied = Add();
  Write(emptied, 0, "stale");
  t = Begin();
  {
    TzdReleaseMethod release;
    void* b = bm->GetBlock(file, t.get(), static_cast<TzdBlockNumber>(emptied), true, release);
    // Sets the BLOB's length to 0 and leaves the block's own count at the 5 bytes of "stale", so
    // the two fields disagree.
    zdStoreLE32(static_cast<uint8_t*>(b) + kzdSimpleBlobLength, 0);
    release(b);
  }
  t->Commit();
  EXPECT_EQ(Length(emptied), 0u);
  // The stale count must not survive this write: keeping it would give "newle", the three new
  // bytes and two old ones.
  Write(emptied, 0, "new");
  EXPECT_EQ(Read(emptied), "new");
  t = Begin();
  engine->DeleteBlob(t.get(), emptied);
  t->Commit();
  EXPECT_EQ(Read(blob), content);
}

// The position the engine remembers goes with a nested level that is
// rolled back: the outer level goes on from a chain as it was.
TEST_P(SimpleBlobTest, ARolledBackLevelTakesTheRememberedPositionWithIt) {
  const TzdBlobNumber blob = Add();
  // Takes four blocks, the last holding 10 bytes.
  std::string model = BlobContent(3 * capacity + 10, 1);
  TTransPtr t = Begin();
  engine->Write(t.get(), blob, 0, static_cast<uint32_t>(model.size()), model.data());
  t->StartNested(false);
  // The chain is cut and grown again with new blocks, the last one
  // remembered.
  const std::string other = BlobContent(3 * capacity, 2);
  // Leaves one block with 5 bytes. The write after it ends at 3 * capacity + 5 and so links three
  // further blocks, which belong to the nested level alone.
  engine->Truncate(t.get(), blob, 5);
  engine->Write(t.get(), blob, 5, static_cast<uint32_t>(other.size()), other.data());
  t->Rollback();
  const std::string more = BlobContent(capacity, 3);
  // Appends at 3 * capacity + 10, in the fourth block of the restored chain. A position kept from
  // the nested level would lead into a block that the rollback took out of the chain.
  engine->Write(t.get(), blob, static_cast<uint32_t>(model.size()), static_cast<uint32_t>(more.size()), more.data());
  model += more;
  EXPECT_EQ(Read(blob, 3 * capacity, 0xFFFFFFFFu, t.get()), model.substr(3 * capacity));
  // The block list is not needed here; a broken chain raises and fails the test.
  Simple().CheckBlob(t.get(), blob);
  t->Commit();
  EXPECT_EQ(Read(blob), model);
}

// Writing a BLOB in pieces and reading it back in pieces costs about as many
// block fetches per piece at the end as at the start: the engine goes on
// from the position it reached instead of walking the chain again.
TEST_P(SimpleBlobTest, PiecesAtTheEndCostAsMuchAsPiecesAtTheStart) {
  const TzdBlobNumber blob = Add();
  // Just over half a block, so pieces do not line up with blocks and a window of eight contains
  // some that cross a border. The 400 pieces fill about 200 blocks.
  const uint32_t piece = capacity / 2 + 3;
  const uint32_t pieces = 400;
  int64_t early = 0;
  int64_t late = 0;
  TTransPtr t = Begin();
  for (uint32_t i = 0; i < pieces; ++i) {
    const std::string bytes = BlobContent(piece, i);
    const int64_t before = CacheFetches();
    engine->Write(t.get(), blob, i * piece, piece, bytes.data());
    const int64_t cost = CacheFetches() - before;
    // Keeps the costliest of eight early pieces, leaving out the first eight, to be compared with
    // the costliest of the last eight.
    if (i >= 8 && i < 16) early = std::max(early, cost);
    if (i >= pieces - 8) late = std::max(late, cost);
  }
  t->Commit();
  // A difference of 2 allows for small variations, while walking the chain again would add up to
  // about 200 fetches to a late piece.
  EXPECT_LE(late, early + 2) << "early " << early << ", late " << late;
  early = late = 0;
  // The same comparison for reads, now on the committed BLOB and without a transaction.
  for (uint32_t i = 0; i < pieces; ++i) {
    const int64_t before = CacheFetches();
    const std::string read = Read(blob, i * piece, piece);
    const int64_t cost = CacheFetches() - before;
    if (i >= 8 && i < 16) early = std::max(early, cost);
    if (i >= pieces - 8) late = std::max(late, cost);
    ASSERT_EQ(read, BlobContent(piece, i));
  }
  EXPECT_LE(late, early + 2) << "early " << early << ", late " << late;
}

TEST_P(SimpleBlobTest, RefusalsCarryTheirCodes) {
  const TzdBlobNumber blob = Add();
  Write(blob, 0, "0123456789");
  TTransPtr t = Begin();
  // The cases with huge lengths pass these 16 bytes too, so the engine has to refuse the range
  // before it reads from the buffer.
  const char bytes[16] = {};
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    uint32_t Code;
  };
  // The cases share one transaction and run in order. The first appends at offset 10 and makes the
  // length 11, which is why 12 is the first offset and length refused after it. In the wrapping
  // case 100 + 0xFFFFFFF0 comes to 84 in 32 bits, which would look like a small end. With the high
  // half set, the low 32 bits still name the real BLOB, so the number must be tested before it is
  // narrowed.
  const TCase cases[] = {
      {"one past the end appends", [&] { engine->Write(t.get(), blob, 10, 1, bytes); }, 0},
      {"two past the end", [&] { engine->Write(t.get(), blob, 12, 1, bytes); }, 9998},
      {"offset and length wrap", [&] { engine->Write(t.get(), blob, 100, 0xFFFFFFF0u, bytes); }, 15490},
      {"beyond the largest BLOB", [&] { engine->Write(t.get(), blob, 11, 0x7FFFFFFFu, bytes); }, 15490},
      {"truncate beyond the length", [&] { engine->Truncate(t.get(), blob, 12); }, 10029},
      {"BLOB number 0", [&] { engine->Write(t.get(), 0, 0, 1, bytes); }, 10030},
      {"high half set", [&] { engine->Truncate(t.get(), blob | (1ll << 32), 0); }, 10030},
      {"beyond the file", [&] { engine->Truncate(t.get(), 100000, 0); }, 15409},
      {"the file header", [&] { engine->DeleteBlob(t.get(), 0); }, 10030},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RaisedCode(c.Call), c.Code);
  }
  t->Commit();
  // The extra byte is the zero appended by the first case; the refused calls changed nothing.
  EXPECT_EQ(Read(blob), std::string("0123456789") + '\0');
}

TEST_P(SimpleBlobTest, ADeletedBlobAndADamagedChainAreRefused) {
  const TzdBlobNumber blob = Add();
  Write(blob, 0, BlobContent(3 * capacity, 5));
  const std::vector<TzdBlockNumber> blocks = Blocks(blob);
  ASSERT_EQ(blocks.size(), 3u);
  // The last block's link back to the first: a loop.
  TTransPtr t = Begin();
  {
    TzdReleaseMethod release;
    void* b = bm->GetBlock(file, t.get(), blocks[2], true, release);
    // With this link a walk comes back to the first block and finds no end mark, so it has to
    // notice the loop and raise instead of running on.
    zdStoreLE32(static_cast<uint8_t*>(b) + kzdSimpleBlobNext, blocks[0]);
    release(b);
  }
  EXPECT_EQ(RaisedCode([&] { Simple().CheckBlob(t.get(), blob); }), 8961u);
  EXPECT_EQ(RaisedCode([&] { engine->DeleteBlob(t.get(), blob); }), 8961u);
  // Takes the damage back, so that the next case starts from a sound chain.
  t->Rollback();
  // A count beyond the block.
  t = Begin();
  {
    TzdReleaseMethod release;
    void* b = bm->GetBlock(file, t.get(), blocks[1], true, release);
    // One more than the data area holds. Trusting this count would make a read run past the end of
    // the block.
    zdStoreLE16(static_cast<uint8_t*>(b) + kzdSimpleBlobHeld, static_cast<uint16_t>(capacity + 1));
    release(b);
  }
  TzdAnsiStringStream stream;
  EXPECT_EQ(RaisedCode([&] { engine->Read(t.get(), blob, 0, 0xFFFFFFFFu, {}, stream); }), 8961u);
  t->Rollback();

  t = Begin();
  engine->DeleteBlob(t.get(), blob);
  t->Commit();
  // The delete has to reach the whole chain: a block that kept its signature could still be taken
  // for part of a BLOB.
  for (TzdBlockNumber b : blocks) EXPECT_NE(zdBlockSignature(Committed(file, b).data()), kzdSimpleBlobSignature);
  EXPECT_EQ(RaisedCode([&] { Read(blob); }), 11896u);
  EXPECT_EQ(RaisedCode([&] { Length(blob); }), 11896u);
  t = Begin();
  EXPECT_EQ(RaisedCode([&] { engine->Write(t.get(), blob, 0, 1, "x"); }), 11896u);
  t->Rollback();
}

TEST_P(SimpleBlobTest, FileBlobsReadOnlyFilesOfTheTablesFolder) {
  PutFile("/db/picture.bin", "0123456789");
  TTransPtr t = Begin();
  TzdBlobNumber blob = 0;
  engine->AddFileBlob(t.get(), u"picture.bin", blob);
  // The names climb out of the folder directly, start at the root, climb out after going down, use
  // a backslash, or are empty.
  for (const char16_t* bad : {u"../picture.bin", u"/db/picture.bin", u"sub/../../x", u"..\\x", u""}) {
    TzdBlobNumber refused = 0;
    EXPECT_EQ(RaisedCode([&] { engine->AddFileBlob(t.get(), bad, refused); }), 9986u) << zdUtf16ToUtf8(bad);
  }
  t->Commit();
  std::u16string name;
  EXPECT_TRUE(engine->IsFileBlob(nullptr, blob, name));
  EXPECT_EQ(name, u"picture.bin");
  EXPECT_EQ(Length(blob), 10u);
  EXPECT_EQ(Read(blob, 3, 4), "3456");
  // The count is cut to the two bytes left after offset 8.
  EXPECT_EQ(Read(blob, 8, 0xFFFFFFF0u), "89") << "only what the file holds is read";
  EXPECT_EQ(Read(blob, 20, 5), "");
  t = Begin();
  // Content that lives outside the table cannot be changed through the engine; links are refused
  // with the same code.
  EXPECT_EQ(RaisedCode([&] { engine->Write(t.get(), blob, 0, 1, "x"); }), 10502u);
  EXPECT_EQ(RaisedCode([&] { engine->Truncate(t.get(), blob, 0); }), 10502u);
  t->Rollback();

  // A name stored by someone else that leads out of the folder is refused
  // when it is read.
  PutFile("/secret", "secret");
  const TzdBlockNumber block = static_cast<TzdBlockNumber>(blob);
  t = Begin();
  {
    TzdReleaseMethod release;
    void* raw = bm->GetBlock(file, t.get(), block, true, release);
    auto* b = static_cast<uint8_t*>(raw);
    const std::string outside = "../secret";
    // The stored name is a 16-bit length followed by its bytes. Writing it here goes round the
    // check in AddFileBlob, so the read has to make its own.
    zdStoreLE16(b + kzdSimpleBlobData, static_cast<uint16_t>(outside.size()));
    std::memcpy(b + kzdSimpleBlobData + 2, outside.data(), outside.size());
    release(raw);
  }
  // The Read helper gives the engine's error code as text in angle brackets.
  EXPECT_EQ(Read(blob, 0, 100, t.get()), "<15440>");
  t->Rollback();
  // A missing file.
  ASSERT_EQ(zdosFileSystem().Unlink("/db/picture.bin"), 0);
  EXPECT_EQ(Read(blob), "<15440>");
  uint32_t length = 1;
  EXPECT_EQ(engine->GetBlobLength(nullptr, blob, {}, length), 15440);
}

TEST_P(SimpleBlobTest, LinksResolveThroughTheCallersMethods) {
  TTransPtr t = Begin();
  TzdBlobNumber link = 0;
  // The linked number needs more than 32 bits, so storing it in a block number's width would show
  // when it is read back.
  engine->AddBlobLink(t.get(), u"Source", 0x123456789ll, link);
  TzdBlobNumber refused = 0;
  EXPECT_EQ(RaisedCode([&] { engine->AddBlobLink(t.get(), u" Source", 1, refused); }), 10039u);
  EXPECT_EQ(RaisedCode([&] { engine->AddBlobLink(t.get(), u"", 1, refused); }), 10039u);
  t->Commit();
  std::u16string table;
  TzdBlobNumber source = 0;
  EXPECT_TRUE(engine->IsBlobLink(nullptr, link, table, source));
  EXPECT_EQ(table, u"Source");
  EXPECT_EQ(source, 0x123456789ll);
  std::u16string file;
  EXPECT_FALSE(engine->IsFileBlob(nullptr, link, file));
  // The answer depends on both arguments, which shows that the stored name and number reach the
  // caller's method: 6 letters plus a remainder of 5 give 11.
  EXPECT_EQ(Length(link, [](const std::u16string& aTable, TzdBlobNumber aBlob, uint32_t& aLength) {
              aLength = static_cast<uint32_t>(aTable.size() + aBlob % 7);
              return 0;
            }),
            6u + 0x123456789ll % 7);
  // The method gets the offset and length as the caller gave them, and what it writes to the
  // stream is the result.
  EXPECT_EQ(Read(link, 2, 3, nullptr,
                 [](const std::u16string&, TzdBlobNumber, uint32_t aOffset, uint32_t aLen, TzdStream& aStream) {
                   const std::string text = std::to_string(aOffset) + "+" + std::to_string(aLen);
                   aStream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
                   return 0;
                 }),
            "2+3");
  t = Begin();
  EXPECT_EQ(RaisedCode([&] { engine->Write(t.get(), link, 0, 1, "x"); }), 10502u);
  t->Rollback();
}

// In a block of 65536 bytes the capacity is 65509, close to the 65535 that the 16-bit count can
// hold.
INSTANTIATE_TEST_SUITE_P(BlockSizes, SimpleBlobTest, ::testing::Values(zdbs4k, zdbs64k));

}  // namespace

namespace {

// The byte E9 followed by a full stop is not valid UTF-8, so the name is read as code page 1252,
// where E9 is the same letter that UTF-8 stores as C3 A9.
TEST(BlobFileNameTest, NamesAreStoredAsUtf8AndOlderCodePageNamesStillRead) {
  EXPECT_EQ(TzdBaseBlobEngine::FileNameToBytes(u"caf\u00E9.txt"), "caf\xC3\xA9.txt");
  EXPECT_EQ(TzdBaseBlobEngine::FileNameFromBytes("caf\xC3\xA9.txt"), u"caf\u00E9.txt");
  EXPECT_EQ(TzdBaseBlobEngine::FileNameFromBytes("caf\xE9.txt"), u"caf\u00E9.txt") << "code page 1252";
  // The literal is in two parts because a hexadecimal escape takes in as many digits as follow,
  // and the b would become part of it.
  EXPECT_EQ(RaisedCode([] { TzdBaseBlobEngine::CheckFileBlobName(u"a\xD800" u"b"); }), 9986u)
      << "a lone surrogate cannot be stored exactly";
  EXPECT_EQ(RaisedCode([] { TzdBaseBlobEngine::CheckFileBlobName(u"sub/pic.png"); }), 0u);
}

}  // namespace
