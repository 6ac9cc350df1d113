/*
 * Tests file headers in both formats and the block access that rests on them: byte layout, named
 * sections, allocation and freeing of blocks, child headers of sub-engines, block checks and
 * password changes. The usual path is to make a file, take a header access for a transaction,
 * change the file through it, let the access go, end the transaction, and then compare the bytes
 * on the device or open the file again. The header access has to go before its transaction ends,
 * so it is either reset by hand or declared after the transaction and destroyed first. Larger
 * structures are compared with a plain model, and one test lets readers run beside a writer.
 */
#include "engine/storage/tablefile/zdseHeaderAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/pager/zdseEncryptionEngineBlowfishRC4.h"
#include "tests/engine/base/zdllFreedSecretScan.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"

namespace {

using namespace zdtest;

// The same path in two forms: the narrow one for reading the bytes from the device, the UTF-16 one
// for the engine's file objects.
constexpr char kPath[] = "/db/t.zd1";
constexpr char16_t kName[] = u"/db/t.zd1";

// Takes a new block for sub-engine aID and sets only its signature, as a
// format that relies on a cleared block does: the bytes handed over past
// the common header must all be zero.
TzdBlockNumber TakeBareBlock(TzdBaseFileHeaderAccess& aHeader, TzdBaseTransaction* aTrans, int32_t aID) {
  TzdReleaseMethod release;
  auto* b = static_cast<uint8_t*>(aHeader.GetNewBlock(aTrans, aID, release));
  // GetNewBlock answers with the memory of the block, so its number is read from the block's own
  // header.
  const TzdBlockNumber number = zdBlockThisBlock(b);
  const uint32_t usable = aHeader.GetHeaderFile()->fiBlockSizeBytes;
  // If every byte is zero the search ends at b + usable, so the distance equals the usable size.
  // Otherwise it is the offset of the first old byte. The owner word lies past the usable size and
  // is not looked at.
  const uint8_t* left = std::find_if(b + kzdBlockCommonHeaderSize, b + usable, [](uint8_t x) { return x != 0; });
  EXPECT_EQ(static_cast<uint32_t>(left - b), usable) << "block " << number << " keeps an old byte";
  zdSetBlockSignature(b, zdSignature("BARE"));
  void* p = b;
  release(p);
  return number;
}

// Block aBlock on disk holds the signature "BARE" and zeros up to aUsable.
::testing::AssertionResult BareOnDisk(const std::vector<uint8_t>& aBlock, uint32_t aUsable) {
  if (zdBlockSignature(aBlock.data()) != zdSignature("BARE")) return ::testing::AssertionFailure() << "signature";
  // Signature and block number stand in the common header and are not zero, and the owner follows
  // after aUsable, so both ends are left out.
  for (uint32_t i = kzdBlockCommonHeaderSize; i < aUsable; ++i) {
    if (aBlock[i] != 0) return ::testing::AssertionFailure() << "byte " << i << " is " << int(aBlock[i]);
  }
  return ::testing::AssertionSuccess();
}

class HeaderAccessTest : public HeaderFixture {
 protected:
  // A header access of the main access of aFile for aTrans.
  TzdHeaderAccessPtr Header(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, bool aDirty) {
    return TzdHeaderAccessPtr(Access(aFile)->HeaderAccess(aTrans, aDirty));
  }
  static Tzd2xFileHeaderAccess& V2(const TzdHeaderAccessPtr& aHeader) {
    // A cast to a reference throws std::bad_cast if the header is of the other format, so a test
    // cannot go on with the wrong kind.
    return dynamic_cast<Tzd2xFileHeaderAccess&>(*aHeader);
  }
};

// Files enciphered by the Blowfish/RC4 engine.
class CipherHeaderTest : public HeaderAccessTest {
 protected:
  void SetUp() override {
    HeaderAccessTest::SetUp();
    zdseEncryptionEngineBlowfishRC4Startup();
  }
  void TearDown() override {
    // Reverse order of SetUp: the fixture lets its files go while the cipher engine they may use
    // is still there.
    HeaderAccessTest::TearDown();
    zdseEncryptionEngineBlowfishRC4Shutdown();
  }
};

// ---------------------------------------------------------------------------
// The "ZD!2" header of a new file

TEST_F(HeaderAccessTest, ANewHeaderIsByteExactAndItsFirstBlockIsAppended) {
  TzdBaseFile* f = NewFile(kName);
  EXPECT_EQ(f->fiBlockSizeBytes, 4092u) << "4 bytes of every block keep its owner";
  EXPECT_EQ(f->fiUsedBlocks, 1u);
  // Read from offset 16: size code 0, engine area 0, usable size 0x0FFC = 4092, no free-block map
  // (FFFFFFFF), 0 free blocks, 1 used block and version 0x7530 = 30000. At 72 stands the engine
  // name after its length 11. At 256 the section top 0x0FFB = 4091 is followed by the zero that
  // ends an empty directory.
  const std::vector<uint8_t> golden = Image(4096, {
                                                      {0, "5A442132 00000000"},
                                                      {16, "00 0000 00 FC0F0000 FFFFFFFF 00000000 01000000 30750000"},
                                                      {72, "0B 6767 3867 4E68 6D67 766F 66"},
                                                      {256, "FB0F 00"},
                                                  });
  EXPECT_TRUE(SameImage(DiskBlock(kPath, 0).data(), golden));

  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  EXPECT_EQ(NewBlock(*h, t.get(), 7), 1u);
  EXPECT_EQ(h->GetUsedBlocks(), 2u);
  EXPECT_EQ(h->GetAvailableBlocks(), 0u);
  EXPECT_EQ(h->GetCurrentLSN(), t->GetLSN());
  // The header access is given up before the commit. The bytes on the device are looked at only
  // after both.
  h.reset();
  t->Commit();
  const std::vector<uint8_t> block = DiskBlock(kPath, 1);
  EXPECT_EQ(zdBlockThisBlock(block.data()), 1u);
  // 4092 is the first offset past the usable size, which is why usable bytes and owner never
  // overlap.
  EXPECT_EQ(zdLoadLE32(block.data() + 4092), 7u) << "the owner";
  EXPECT_EQ(zdLoadLE32(DiskBlock(kPath, 0).data() + kzdfhUsedBlocks), 2u);
  EXPECT_EQ(f->fiUsedBlocks, 2u);

  // Read back from the file.
  ASSERT_EQ(Reopen(f), 0);
  EXPECT_EQ(f->fiBlockSize, zdbs4k);
  EXPECT_EQ(f->fiBlockSizeBytes, 4092u);
  EXPECT_EQ(f->fiUsedBlocks, 2u);
  EXPECT_EQ(f->fiKavroVersion, 30000);
  EXPECT_EQ(f->fiStreamEngineName, kzdDefaultEngineName);
  EXPECT_EQ(f->fiEncryptionEngineName, u"");
  EXPECT_EQ(Access(f)->baGetCurrentLSN(nullptr), zdBlockLSN(DiskBlock(kPath, 0).data()));
}

TEST_F(CipherHeaderTest, AnEncipheredHeaderKeepsTheEnginesAreaBelowItsSections) {
  TzdBaseFile* f = NewFile(kName, zdbs4k, kzdBlowfishRC4EngineName, {u"Secret"});
  // Of 4096 bytes the cipher takes 16 from each block and the owner 4, which leaves 4076.
  EXPECT_EQ(f->fiBlockSizeBytes, 4096u - 16 - 4);
  const std::vector<uint8_t> header = Committed(f, 0);
  EXPECT_EQ(zdLoadLE16(header.data() + kzdfhEngineAreaSize), 48u);
  EXPECT_EQ(zdLoadLE32(header.data() + kzdfhUsableSize), 4076u);
  // The 48 bytes of the engine's area end at 4075, one below the usable size, and begin at 4027.
  // Sections grow down from there, so a section can't reach into the key data.
  EXPECT_EQ(zdLoadLE16(header.data() + kzdfhSectionTop), 4076u - 48 - 1);
  EXPECT_EQ(header[kzdfhEncryptionEngineName], 11);
  EXPECT_EQ(f->fiHeaderAccessFactory->GetEncryptionEngineHeader(const_cast<uint8_t*>(header.data())),
            header.data() + 4027);
  EXPECT_EQ(f->fiHeaderAccessFactory->GetTableChecksum(const_cast<uint8_t*>(header.data())), nullptr);
  EXPECT_EQ(f->fiCheckSumSize, 0u);
}

// ---------------------------------------------------------------------------
// Sections

TEST_F(HeaderAccessTest, SectionsAreCarvedDownwardAndFoundRegardlessOfCase) {
  TzdBaseFile* f = NewFile(kName);
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  // Sections are laid end to end below 4091: the first starts at 4083, the second at 4083 - 12 =
  // 4071. The third argument permits creating, the fourth accepts a section that is already there.
  EXPECT_EQ(h->RegisterHeaderSection("Stream", 8, true, false), 4091 - 8);
  EXPECT_EQ(h->RegisterHeaderSection("AutoInc", 12, true, false), 4091 - 8 - 12);
  EXPECT_EQ(h->RegisterHeaderSection("STREAM", 8, false, false), 4083);
  EXPECT_EQ(h->RegisterHeaderSection("stream", 8, true, true), 4083) << "overwrite answers the existing one";
  EXPECT_EQ(Raised([&] { h->RegisterHeaderSection("Stream", 8, true, false); }).Code, 10009u);
  // A size that differs from the stored one gets the same code as a damaged header, while a
  // missing name has a code of its own, 8712.
  TRaised wrongSize = Raised([&] { h->RegisterHeaderSection("AutoInc", 8, false, false); });
  EXPECT_EQ(wrongSize.Code, 8961u);
  EXPECT_EQ(wrongSize.Class, u"Ezd2xFileHeaderAccessException");
  EXPECT_EQ(Raised([&] { h->RegisterHeaderSection("Nothing", 8, false, false); }).Code, 8712u);
  EXPECT_EQ(Raised([&] { h->RegisterHeaderSection("", 8, true, false); }).Code, 9986u);
  // 255 is the largest size accepted, as the next test shows by using it. An empty name is refused
  // with the same code as a size of 256.
  EXPECT_EQ(Raised([&] { h->RegisterHeaderSection("Big", 256, true, false); }).Code, 9986u);
  h.reset();
  t->Commit();

  // An entry of the directory is a length byte, the name as first written and the section's
  // offset: 0x0FF3 = 4083 and 0x0FE7 = 4071. The lookups in other letter case above have not
  // changed the stored name. A zero length ends the directory.
  const std::vector<uint8_t> golden =
      Image(4096, {{0, "5A442132"},
                   {16, "00 0000 00 FC0F0000 FFFFFFFF 00000000 01000000 30750000"},
                   {72, "0B 6767 3867 4E68 6D67 766F 66"},
                   {256, "FB0F 06 53747265616D F30F 07 4175746F496E63 E70F 00"}});
  EXPECT_TRUE(SameImage(DiskBlock(kPath, 0).data(), golden));

  // Reading needs no change; creating does.
  TzdHeaderAccessPtr reader = Header(f, nullptr, false);
  EXPECT_EQ(reader->RegisterHeaderSection("autoinc", 12, false, false), 4071);
  EXPECT_EQ(Raised([&] { reader->RegisterHeaderSection("New", 4, true, false); }).Code, 9218u);
}

TEST_F(HeaderAccessTest, ASectionThatExactlyFitsIsTakenAndOneByteMoreIsRefused) {
  // 14 sections of 255 bytes with two-letter names leave 3833 - 14 * 260 =
  // 193 bytes: "Last" (4 letters) with its offset word and the terminator
  // leaves room for 185 bytes of section.
  for (uint32_t size : {185u, 186u}) {
    SCOPED_TRACE(size);
    TzdBaseFile* f = NewFile(size == 185 ? u"/db/a.zd1" : u"/db/b.zd1");
    TTransPtr t = Begin();
    TzdHeaderAccessPtr h = Header(f, t.get(), true);
    // A section costs its 255 bytes at the upper end and 5 in the directory: length byte, two
    // letters and offset word. The 3833 bytes at the start are what lies between the directory at
    // 258 and 4091.
    for (int i = 0; i < 14; ++i) h->RegisterHeaderSection("S" + std::string(1, char('A' + i)), 255, true, false);
    if (size == 185) {
      EXPECT_EQ(h->RegisterHeaderSection("Last", size, true, false), 4091 - 14 * 255 - 185);
      // Even the smallest section would need 5 bytes, 1 for itself and 4 for its entry, and none
      // are left.
      EXPECT_EQ(Raised([&] { h->RegisterHeaderSection("X", 1, true, false); }).Code, 9473u) << "now full";
    } else {
      TRaised full = Raised([&] { h->RegisterHeaderSection("Last", size, true, false); });
      EXPECT_EQ(full.Code, 9473u);
      EXPECT_EQ(full.Text, u"File header is full");
    }
    h.reset();
    t->Rollback();
  }
}

// ---------------------------------------------------------------------------
// Allocation, the free array and the free-block maps

TEST_F(HeaderAccessTest, DeletionsSpillIntoFreeBlockMapsAndAllocationsRefillFromThem) {
  TzdBaseFile* f = NewFile(kName);
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  // A new file hands out numbers in rising order, so the test can name blocks 1 to 40 directly
  // from here on.
  for (TzdBlockNumber n = 1; n <= 40; ++n) ASSERT_EQ(NewBlock(*h, t.get(), 1, 0), n);
  h.reset();
  t->Commit();

  // 20 deletions fill the array; the 21st spills 15 numbers into the
  // deleted block, which becomes the first map.
  t = Begin();
  h = Header(f, t.get(), true);
  for (TzdBlockNumber n = 1; n <= 20; ++n) h->DeleteBlock(t.get(), n);
  EXPECT_EQ(h->GetAvailableBlocks(), 20u);
  h->DeleteBlock(t.get(), 21);
  EXPECT_EQ(h->GetAvailableBlocks(), 5u);
  h.reset();
  t->Commit();
  // The array held 1 to 20 and gave up its newest 15, so 6 to 20 move and 1 to 5 stay. Block 21 is
  // in neither list, because it carries the map. The map states no next map, a capacity of 0x3F8 =
  // 1016 entries, which is (4092 - 28) / 4, and a count of 15.
  const std::string entries = LE32Run({6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  EXPECT_TRUE(SameImage(DiskBlock(kPath, 21).data(),
                        Image(4096, {{0, "46424D48 15000000"},
                                     {16, "FFFFFFFF F8030000 0F000000"},
                                     {28, entries.c_str()},
                                     {4092, "FFFFFF7F"}})));
  const std::string array =
      LE32Run({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  EXPECT_TRUE(SameImage(DiskBlock(kPath, 0).data(),
                        Image(4096, {{0, "5A442132"},
                                     {16, "00 0000 00 FC0F0000 15000000 05000000 29000000 30750000"},
                                     {72, "0B 6767 3867 4E68 6D67 766F 66"},
                                     {104, array.c_str()},
                                     {256, "FB0F 00"}})))
      << "the array keeps the numbers it gave up beyond its count";
  EXPECT_EQ(zdBlockSignature(DiskBlock(kPath, 20).data()), zdSignature("DATA"))
      << "a block in the array is never written: its content is dropped";

  // 15 more fill the array again; the next deletion spills into the map
  // and joins the array, which then holds 6.
  t = Begin();
  h = Header(f, t.get(), true);
  // Blocks 22 to 36 bring the array from 5 to 20. For 37 the array spills 22 to 36 into map 21,
  // which still has room, so 37 does not become a map but joins 1 to 5. That makes 30 + 6 = 36
  // free blocks and one map.
  for (TzdBlockNumber n = 22; n <= 37; ++n) h->DeleteBlock(t.get(), n);
  EXPECT_EQ(h->GetAvailableBlocks(), 6u);
  Tzd2xFileHeaderAccess::TzdFreeStructure s = V2(h).CheckStructure(t.get());
  EXPECT_EQ(s.MapBlocks, std::vector<TzdBlockNumber>{21});
  EXPECT_EQ(s.FreeBlocks.size(), 36u);
  h.reset();
  t->Commit();
  const std::vector<uint8_t> map = DiskBlock(kPath, 21);
  EXPECT_EQ(zdLoadLE32(map.data() + kzdFbmCount), 30u);
  // The spilled numbers are appended after the 15 already there, so entry 15 is the first of the
  // second spill.
  EXPECT_EQ(zdLoadLE32(map.data() + kzdFbmEntries + 4 * 15), 22u);
  EXPECT_EQ(zdLoadLE32(DiskBlock(kPath, 0).data() + kzdfhFreeArray + 4 * 5), 37u);

  // Allocation takes the newest numbers first, refills 15 from the map,
  // and the map emptied by a refill is itself the block handed out.
  t = Begin();
  h = Header(f, t.get(), true);
  std::vector<TzdBlockNumber> got;
  for (int i = 0; i < 24; ++i) got.push_back(NewBlock(*h, t.get(), 3));
  // The array 1, 2, 3, 4, 5, 37 is emptied from its end. The first refill brings 22 to 36, handed
  // out from 36 down. The second takes 6 to 20 and empties the map, so block 21 itself is given
  // out before 20 and 19. 6 to 18 remain, which are the 13 available blocks.
  const std::vector<TzdBlockNumber> expected = {37, 5,  4,  3,  2,  1,  36, 35, 34, 33, 32, 31,
                                                30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(h->GetAvailableBlocks(), 13u);
  // With the map given away the header must no longer point to it, or the next spill would write
  // into a block that belongs to someone else.
  EXPECT_EQ(zdLoadLE32(h->GetHeader() + kzdfhFirstFree), kzdNoBlock);
  EXPECT_EQ(h->GetUsedBlocks(), 41u) << "nothing was appended";
  h.reset();
  t->Commit();
  EXPECT_EQ(zdLoadLE32(DiskBlock(kPath, 21).data() + 4092), 3u) << "the old map belongs to its new owner";
}

// Freed blocks handed out again, from the free array or as an emptied
// free-block map, carry nothing of their earlier life, whether they were
// freed in the same transaction, in a committed one whose entries are
// still cached, or before the file was opened again.
TEST_F(HeaderAccessTest, BlocksHandedOutAgainKeepNothingOfTheirEarlierLife) {
  enum TBetween { bSameTransaction, bCommitted, bReopened };
  for (const TBetween between : {bSameTransaction, bCommitted, bReopened}) {
    SCOPED_TRACE(between);
    const std::string path = "/db/t" + std::to_string(between) + ".zd1";
    TzdBaseFile* f = NewFile(std::u16string(path.begin(), path.end()));
    TTransPtr t = Begin();
    TzdHeaderAccessPtr h = Header(f, t.get(), true);
    // The fill byte is not zero, so a leftover shows up in TakeBareBlock and in the check on the
    // device.
    for (TzdBlockNumber n = 1; n <= 40; ++n) ASSERT_EQ(NewBlock(*h, t.get(), 1, 0xAB), n);
    h.reset();
    t->Commit();

    // The 21st deletion makes block 21 a map of 15 numbers.
    t = Begin();
    h = Header(f, t.get(), true);
    for (TzdBlockNumber n = 1; n <= 21; ++n) h->DeleteBlock(t.get(), n);
    if (between != bSameTransaction) {
      h.reset();
      t->Commit();
      if (between == bReopened) {
        ASSERT_EQ(Reopen(f), 0);
      }
      t = Begin();
      // The old header access belonged to the committed transaction, so both are made anew before
      // going on. In the first case neither is touched and the frees are still uncommitted.
      h = Header(f, t.get(), true);
    }
    std::set<TzdBlockNumber> taken;
    // 21 takes use up exactly what was freed: 5 numbers in the array, 15 in the map and the map
    // block itself.
    for (int i = 0; i < 21; ++i) taken.insert(TakeBareBlock(*h, t.get(), 2));
    EXPECT_EQ(taken.size(), 21u);
    EXPECT_EQ(*taken.rbegin(), 21u) << "the emptied map among them";
    EXPECT_EQ(h->GetUsedBlocks(), 41u) << "nothing was appended";
    h.reset();
    t->Commit();
    for (const TzdBlockNumber n : taken) EXPECT_TRUE(BareOnDisk(DiskBlock(path, n), f->fiBlockSizeBytes)) << n;
  }
}

TEST_F(HeaderAccessTest, AFullFileRefusesAnotherBlock) {
  TzdBaseFile* f = NewFile(kName);
  // The limit counts block 0, so two more blocks fill the file.
  f->fiMaxBlocks = 3;
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  NewBlock(*h, t.get(), 1);
  NewBlock(*h, t.get(), 1);
  TRaised full = Raised([&] { NewBlock(*h, t.get(), 1); });
  EXPECT_EQ(full.Code, 9479u);
  EXPECT_EQ(full.Class, u"Ezd2xFileHeaderAccessException");
  // The refused request must not have raised the count, or the file would claim a block that it
  // does not have.
  EXPECT_EQ(h->GetUsedBlocks(), 3u);
  // A block given back makes room again.
  h->DeleteBlock(t.get(), 2);
  EXPECT_EQ(NewBlock(*h, t.get(), 1), 2u);
}

TEST_F(HeaderAccessTest, AHeaderReadForReadingRefusesToChange) {
  TzdBaseFile* f = NewFile(kName);
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), false);
  TzdReleaseMethod release;
  EXPECT_EQ(Raised([&] { h->GetNewBlock(t.get(), 1, release); }).Code, 9218u);
  EXPECT_EQ(Raised([&] { h->DeleteBlock(t.get(), 1); }).Code, 9218u);
  // Refused calls must leave no trace: a header taken for reading does not tie block 0 to the
  // transaction until MarkDirty is called.
  EXPECT_EQ(f->fiTrans, nullptr);
  h->MarkDirty(t.get());
  EXPECT_TRUE(h->GetIsDirty());
  EXPECT_EQ(f->fiTrans, t.get()) << "block 0 joined the transaction";
  EXPECT_EQ(NewBlock(*h, t.get(), 1), 1u);
  // The count of the open transaction is kept apart from the committed fiUsedBlocks, which is why
  // the rollback below finds 1 there.
  EXPECT_EQ(f->fiTransUsedBlocks, 2u);
  h.reset();
  t->Rollback();
  EXPECT_EQ(f->fiUsedBlocks, 1u);
}

TEST_F(HeaderAccessTest, GivingBackABlockTwiceOrABlockOutsideTheFileIsRefused) {
  TzdBaseFile* f = NewFile(kName);
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  for (int i = 0; i < 3; ++i) NewBlock(*h, t.get(), 1);
  h->DeleteBlock(t.get(), 2);
  // Block 0 is the header, 4 is the first number past the four used blocks, and 2 is free already.
  // Accepting any of them would later hand out the header, a block beyond the end, or one block to
  // two owners.
  for (TzdBlockNumber bad : {0u, 4u, 2u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Raised([&] { h->DeleteBlock(t.get(), bad); }).Code, 8961u);
  }
  EXPECT_EQ(h->GetAvailableBlocks(), 1u);
}

// The free lists against a plain model: random allocations and deletions,
// committed and rolled back, with the whole structure checked after every
// step; on the smallest block size (maps of 1016 entries: the head map fills
// and the chain grows) and the largest.
class FreeMapModelTest : public HeaderAccessTest, public ::testing::WithParamInterface<TzdBlockSize> {};

// The set of allocated numbers is the model. After each step the lists in the file must account
// for exactly the blocks that the model does not hold.
TEST_P(FreeMapModelTest, AllocationsAndDeletionsMatchAReferenceSet) {
  const TzdBlockSize size = GetParam();
  const bool small = size == zdbs4k;
  TzdBaseFile* f = NewFile(kName, size);
  // Fixed seeds repeat the same sequence of steps on every run, so a failure can be reproduced.
  std::mt19937 random(small ? 4 : 64);
  std::set<TzdBlockNumber> allocated;  // as the open transaction sees it
  std::set<TzdBlockNumber> committed = allocated;
  uint32_t committedUsed = 1;
  size_t mostMaps = 0;
  size_t mostFree = 0;

  // Every used block but block 0 is either allocated, free or a map.
  auto check = [&](TzdBaseFileHeaderAccess& aHeader, TzdBaseTransaction* aTrans) {
    Tzd2xFileHeaderAccess::TzdFreeStructure s = dynamic_cast<Tzd2xFileHeaderAccess&>(aHeader).CheckStructure(aTrans);
    mostMaps = std::max(mostMaps, s.MapBlocks.size());
    mostFree = std::max(mostFree, s.FreeBlocks.size());
    const uint32_t used = aHeader.GetUsedBlocks();
    // The sum alone could hide a block listed twice while another is lost, so the loops below also
    // prove that no allocated block appears as free or as a map.
    ASSERT_EQ(allocated.size() + s.FreeBlocks.size() + s.MapBlocks.size(), used - 1);
    for (TzdBlockNumber n : s.FreeBlocks) ASSERT_EQ(allocated.count(n), 0u) << n;
    for (TzdBlockNumber n : s.MapBlocks) ASSERT_EQ(allocated.count(n), 0u) << n;
    for (TzdBlockNumber n : allocated) ASSERT_LT(n, used);
  };

  struct TPhase {
    int Steps;
    int AllocatePercent;
  };
  // For small blocks about 1500 allocations are followed by a long run of deletions, because more
  // than 1016 free numbers are needed before one map is full. For large blocks one spill is
  // enough, so the phases are short. The last phase mixes both kinds of step.
  const std::vector<TPhase> phases = small ? std::vector<TPhase>{{1500, 98}, {1400, 2}, {400, 55}}
                                           : std::vector<TPhase>{{160, 90}, {160, 10}, {120, 55}};
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  int step = 0;
  for (const TPhase& phase : phases) {
    for (int i = 0; i < phase.Steps; ++i, ++step) {
      // With nothing allocated there is nothing to delete, so the step becomes an allocation
      // whatever number was drawn.
      if (static_cast<int>(random() % 100) < phase.AllocatePercent || allocated.empty()) {
        const TzdBlockNumber n = NewBlock(*h, t.get(), 1 + static_cast<int32_t>(random() % 5));
        ASSERT_EQ(allocated.count(n), 0u) << "block " << n << " handed out twice";
        allocated.insert(n);
      } else {
        auto it = allocated.begin();
        std::advance(it, random() % allocated.size());
        h->DeleteBlock(t.get(), *it);
        allocated.erase(it);
      }
      check(*h, t.get());
      // A fatal assertion inside the lambda leaves just the lambda, so the test has to stop
      // itself.
      if (HasFatalFailure()) return;
      // The transaction ends after every 97th step. About one time in eight it is rolled back, and
      // the model then returns to the last committed set.
      if (step % 97 == 96) {
        h.reset();
        if (random() % 8 == 0) {
          t->Rollback();
          allocated = committed;
        } else {
          t->Commit();
          committed = allocated;
          committedUsed = f->fiUsedBlocks;
        }
        t = Begin();
        // What was committed reads the same without a transaction.
        TzdHeaderAccessPtr reader = Header(f, nullptr, false);
        EXPECT_EQ(reader->GetUsedBlocks(), committedUsed);
        check(*reader, nullptr);
        if (HasFatalFailure()) return;
        // The reading access is dropped before the next transaction takes the header for writing.
        reader.reset();
        h = Header(f, t.get(), true);
      }
    }
  }
  h.reset();
  t->Commit();
  // The small blocks' head map filled up and the chain grew; the large
  // blocks spilled into a map.
  EXPECT_GE(mostMaps, small ? 2u : 1u) << "most free blocks at once: " << mostFree;
  // The file read anew holds the same structure.
  ASSERT_EQ(Reopen(f), 0);
  TzdHeaderAccessPtr reader = Header(f, nullptr, false);
  check(*reader, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, FreeMapModelTest, ::testing::Values(zdbs4k, zdbs64k));

// ---------------------------------------------------------------------------
// Child headers of sub-engines

TEST_F(HeaderAccessTest, The32ndChildHeaderGoesToAnOverflowBlock) {
  TzdBaseFile* f = NewFile(kName);
  TzdBlockAccess* main = Access(f);
  TTransPtr t = Begin();
  std::map<int32_t, TzdBlockNumber> blocks;
  for (int32_t id = 1; id <= 32; ++id) {
    TzdBlockAccess* sub = Access(f, id, main);
    TzdHeaderAccessPtr h(sub->HeaderAccess(t.get(), true));
    EXPECT_EQ(h->RegisterHeaderSection("Record", 16, true, false), 4091 - 16);
    blocks[id] = h->GetHeaderBlockNumber();
    // If the access remembered the number now and the transaction rolled back, it would later lead
    // to a block that is no header.
    EXPECT_EQ(sub->GetHeaderBlock(), 0u) << "not kept while the transaction may roll back";
  }
  t->Commit();
  EXPECT_EQ(blocks[1], 1u);
  EXPECT_EQ(blocks[32], 32u);

  const std::vector<uint8_t> zero = DiskBlock(kPath, 0);
  // The table of child headers is a section of block 0 like any other and, being the first one
  // made here, ends at 4091.
  const uint32_t section = 4091 - kzdSubHeadersSize;
  EXPECT_EQ(zero[section + kzdSubHeadersCount], 31);
  EXPECT_EQ(zdLoadLE32(zero.data() + section + kzdSubHeadersOverflow), 33u) << "made after the 32nd header";
  // The overflow block says: no next block, capacity 0x1FC = 508 pairs, 1 pair in use. The pair at
  // 24 is ID 32 with header block 32. Since (4092 - 24) / 8 is 508.5, half a pair at the end stays
  // unused.
  const std::string pair = LE32Run({32, 32});
  EXPECT_TRUE(SameImage(DiskBlock(kPath, 33).data(),
                        Image(4096, {{0, "43484F46 21000000"},
                                     {16, "00000000 FC01 0100"},
                                     {24, pair.c_str()},
                                     {4092, "FEFFFF7F"}})));
  EXPECT_TRUE(SameImage(DiskBlock(kPath, 5).data(),
                        Image(4096, {{0, "5A442132 05000000"},
                                     {256, "FB0F 06 5265636F7264 EB0F 00"},
                                     {4092, "05000000"}})))
      << "a child header of sub-engine 5 with its section";

  // Found again without a transaction, and then kept by the access.
  for (int32_t id : {1, 17, 31, 32}) {
    TzdBlockAccess* sub = Access(f, id, main);
    TzdHeaderAccessPtr h(sub->HeaderAccess(nullptr, false));
    EXPECT_EQ(h->GetHeaderBlockNumber(), blocks[id]);
    EXPECT_EQ(sub->GetHeaderBlock(), blocks[id]);
    EXPECT_EQ(h->RegisterHeaderSection("record", 16, false, false), 4075);
  }
  EXPECT_EQ(f->fiTrans, nullptr);
}

TEST_F(HeaderAccessTest, AMissingChildHeaderIsNotMadeWithoutATransaction) {
  TzdBaseFile* f = NewFile(kName);
  TzdBlockAccess* main = Access(f);
  TzdBlockAccess* sub = Access(f, 9, main);
  // Without a transaction nothing can be written, so a missing child header is an error here and
  // is not created on demand.
  TRaised missing = Raised([&] { TzdHeaderAccessPtr(sub->HeaderAccess(nullptr, false)); });
  EXPECT_EQ(missing.Code, 8961u);
  EXPECT_EQ(missing.Text, u"No header block for the sub-engine 9 in file \"/db/t.zd1\"");
  TTransPtr snapshot = Begin(true);
  EXPECT_EQ(Raised([&] { TzdHeaderAccessPtr(sub->HeaderAccess(snapshot.get(), false)); }).Code, 8961u)
      << "a snapshot changes nothing";
  EXPECT_EQ(f->fiTrans, nullptr);
  snapshot.reset();

  // A child header made by a transaction that rolls back is not trusted
  // afterwards.
  TTransPtr t = Begin();
  // The temporary access is destroyed at the end of this statement, before the transaction ends.
  TzdHeaderAccessPtr(sub->HeaderAccess(t.get(), true));
  t->Rollback();
  // The same access is asked again: had it kept the block number from the rolled back transaction,
  // it would not raise.
  EXPECT_EQ(Raised([&] { TzdHeaderAccessPtr(sub->HeaderAccess(nullptr, false)); }).Code, 8961u);

  // A reader's transaction finds an existing child header without changing
  // block 0.
  t = Begin();
  TzdHeaderAccessPtr(sub->HeaderAccess(t.get(), true));
  t->Commit();
  TzdBlockAccess* other = Access(f, 9, main);
  t = Begin();
  TzdHeaderAccessPtr reader(other->HeaderAccess(t.get(), false));
  EXPECT_EQ(f->fiTrans, nullptr);
  // The rollback took back the appended block, so the second attempt got number 1 again. A new
  // access learns it by reading, without making block 0 part of the transaction.
  EXPECT_EQ(other->GetHeaderBlock(), 1u);
}

TEST_F(HeaderAccessTest, AnIDBelowAFullSectionsLastMovesTheLastPairIntoTheChain) {
  TzdBaseFile* f = NewFile(kName);
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  Tzd2xFileHeaderAccess& v2 = V2(h);
  std::map<int32_t, TzdBlockNumber> blocks;
  // The IDs 2, 4, ... 62 are 31 in number and fill the section exactly, with no overflow block
  // yet.
  for (int32_t id = 2; id <= 62; id += 2) blocks[id] = v2.GetHeaderBlockForID(t.get(), id);
  EXPECT_EQ(v2.CheckStructure(t.get()).OverflowBlocks.size(), 0u);
  // 33 belongs between 32 and 34. The section is full, so its last pair, 62, has to move on to a
  // new overflow block, and 60 becomes the last one in the section at index 30.
  blocks[33] = v2.GetHeaderBlockForID(t.get(), 33);
  Tzd2xFileHeaderAccess::TzdFreeStructure s = v2.CheckStructure(t.get());
  ASSERT_EQ(s.OverflowBlocks.size(), 1u);
  ASSERT_EQ(s.ChildHeaders.size(), 32u);
  EXPECT_EQ(s.ChildHeaders[30], (std::pair<int32_t, TzdBlockNumber>(60, blocks[60])));
  EXPECT_EQ(s.ChildHeaders[31], (std::pair<int32_t, TzdBlockNumber>(62, blocks[62]))) << "in the overflow block";
  for (const auto& [id, block] : blocks) EXPECT_EQ(v2.GetHeaderBlockForID(t.get(), id), block) << id;
}

TEST_F(HeaderAccessTest, ChildHeadersInAnyOrderStaySortedAcrossOverflowBlocks) {
  // 31 in the section and 508 per overflow block: 700 IDs need two.
  TzdBaseFile* f = NewFile(kName);
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  Tzd2xFileHeaderAccess& v2 = V2(h);
  std::vector<int32_t> ids(700);
  // The IDs are 1, 4, 7 and so on up to 2098. None of them is 2, which the lookup at the end
  // relies on.
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(3 * i + 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  std::map<int32_t, TzdBlockNumber> model;
  for (size_t i = 0; i < ids.size(); ++i) {
    model[ids[i]] = v2.GetHeaderBlockForID(t.get(), ids[i]);
    // Walking the whole structure is slow, so it is compared with the sorted model after every 50
    // insertions and after the last.
    if (i % 50 == 49 || i + 1 == ids.size()) {
      Tzd2xFileHeaderAccess::TzdFreeStructure s = v2.CheckStructure(t.get());
      ASSERT_EQ(s.ChildHeaders, (std::vector<std::pair<int32_t, TzdBlockNumber>>(model.begin(), model.end())));
    }
  }
  // One overflow block would give 31 + 508 = 539 places, two give 1047, so 700 IDs fit only if
  // blocks are filled well.
  EXPECT_EQ(v2.CheckStructure(t.get()).OverflowBlocks.size(), 2u);
  h.reset();
  t->Commit();
  TzdHeaderAccessPtr reader = Header(f, nullptr, false);
  for (const auto& [id, block] : model) ASSERT_EQ(V2(reader).GetHeaderBlockForID(nullptr, id), block);
  EXPECT_EQ(Raised([&] { V2(reader).GetHeaderBlockForID(nullptr, 2); }).Code, 8961u);
}

TEST_F(HeaderAccessTest, SubEnginesAllocateThroughBlockZero) {
  TzdBaseFile* f = NewFile(kName);
  TzdBlockAccess* main = Access(f);
  TzdBlockAccess* sub = Access(f, 4, main);
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h(sub->HeaderAccess(t.get(), true));
  ASSERT_NE(h->GetMainHeader(), nullptr);
  EXPECT_EQ(h->GetHeaderBlockNumber(), 1u);
  // Block 1 is the child header, so the new block is 2 and the file has 3. The child answers both
  // counts from block 0.
  const TzdBlockNumber n = NewBlock(*h, t.get(), 4);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(h->GetUsedBlocks(), 3u);
  h->DeleteBlock(t.get(), n);
  EXPECT_EQ(h->GetAvailableBlocks(), 1u);
  // The freed number is in the array of block 0: a child header has no free list of its own, so
  // two sub-engines can't hand out the same block.
  EXPECT_EQ(zdLoadLE32(h->GetMainHeader()->GetHeader() + kzdfhFreeArray), 2u);
  EXPECT_EQ(Raised([&] { h->ChangePassword(u"x"); }).Code, 12289u);
}

// ---------------------------------------------------------------------------
// Block access

TEST_F(HeaderAccessTest, BlocksAreCheckedForTheirNumberAndOwner) {
  TzdBaseFile* f = NewFile(kName);
  TzdBlockAccess* main = Access(f);
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  NewBlock(*h, t.get(), 2);
  NewBlock(*h, t.get(), 2);
  NewBlock(*h, t.get(), 2);
  h.reset();
  t->Commit();
  // Block 3 never written: zeros on the device.
  ASSERT_EQ(Reopen(f), 0);
  std::vector<uint8_t> zeros(4096, 0);
  // The zeros are written after the reopen and before anyone reads block 3, so the access gets
  // them from the device.
  f->WriteFileExactAt(4096, zeros.data(), 3 * 4096);
  main = Access(f);

  TzdReleaseMethod release;
  // The last argument is the owner to expect. With 0 the call accepts a block full of zeros, whose
  // own number reads 0, while a sub-engine's ID makes the same block an error.
  void* b = main->GetBlock(nullptr, 1, release, false, 2);
  EXPECT_EQ(zdBlockThisBlock(b), 1u);
  release(b);
  b = main->GetBlock(nullptr, 3, release, false, 0);
  EXPECT_EQ(zdBlockThisBlock(b), 0u) << "the main access accepts a block never written";
  release(b);

  struct TCase {
    TzdBlockNumber Block;
    int32_t ID;
    const char16_t* Text;
  };
  for (const TCase& c : {TCase{1, 5, u"Expected BlockOwnerID 5 but found 2 in file \"/db/t.zd1\" for block 1"},
                         TCase{3, 2, u"Block 3 is identified as block 0 in the block header in file \"/db/t.zd1\""}}) {
    SCOPED_TRACE(c.Block);
    TRaised r = Raised([&] { main->GetBlock(nullptr, c.Block, release, false, c.ID); });
    EXPECT_EQ(r.Code, 8962u);
    EXPECT_EQ(r.Text, c.Text);
    // On failure the release method stays empty and the reference count is back at 0. A block that
    // stayed held would have no one left to release it.
    EXPECT_FALSE(release) << "nothing is held";
    EXPECT_EQ(bm->FindEntry(f, c.Block)->GetRefCount(), 0) << "the block went back";
  }
}

TEST_F(HeaderAccessTest, ValidBlocksFollowTheReader) {
  TzdBaseFile* f = NewFile(kName);
  TzdBlockAccess* main = Access(f);
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  NewBlock(*h, t.get(), 1);
  NewBlock(*h, t.get(), 1);
  h.reset();
  t->Commit();

  // A snapshot looks at the file while it has three blocks.
  TTransPtr snapshot = Begin(true);
  // This first read fixes how many blocks the snapshot sees, so it must come before the writer
  // appends block 3.
  Read(f, snapshot.get(), 1);
  TTransPtr writer = Begin();
  h = Header(f, writer.get(), true);
  NewBlock(*h, writer.get(), 1);
  EXPECT_TRUE(main->ValidBlock(3, writer.get())) << "the writer sees what it appended";
  // Without a transaction the committed count of three blocks applies, so block 3 does not exist
  // yet. The writer and its header access already count four.
  EXPECT_FALSE(main->ValidBlock(3, static_cast<TzdBaseTransaction*>(nullptr)));
  EXPECT_TRUE(main->ValidBlock(3, h.get()));
  EXPECT_FALSE(main->ValidBlock(0, writer.get())) << "block 0 is the header";
  EXPECT_FALSE(main->ValidBlock(0, h.get()));
  h.reset();
  writer->Commit();

  EXPECT_TRUE(main->ValidBlock(3, static_cast<TzdBaseTransaction*>(nullptr)));
  EXPECT_TRUE(main->ValidBlock(3, static_cast<TzdBaseFileHeaderAccess*>(nullptr)));
  EXPECT_TRUE(main->ValidBlock(2, snapshot.get()));
  EXPECT_FALSE(main->ValidBlock(3, snapshot.get())) << "the snapshot keeps the count of its first look";
  TTransPtr later = Begin(true);
  EXPECT_TRUE(main->ValidBlock(3, later.get())) << "a snapshot that has not looked yet sees the committed count";
  EXPECT_FALSE(main->ValidBlock(4, later.get()));
}

TEST_F(HeaderAccessTest, ReadersFindHeadersWhileAWriterAllocatesAndCommits) {
  TzdBaseFile* f = NewFile(kName);
  TzdBlockAccess* main = Access(f);
  {
    TTransPtr t = Begin();
    TzdHeaderAccessPtr(Access(f, 5, main)->HeaderAccess(t.get(), true));
    t->Commit();
  }
  // Whichever reader comes first learns the sub-engine's header block.
  TzdBlockAccess* shared = Access(f, 5, main);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  {
    // The checks after this scope count on the threads having ended when the vector is destroyed.
    std::vector<TzdTestThread> threads;
    for (int r = 0; r < 3; ++r) {
      threads.emplace_back([&] {
        // Readers read through snapshots, as the server's do when a writer
        // may commit meanwhile.
        while (!done.load()) {
          TTransPtr snapshot = Begin(true);
          TzdHeaderAccessPtr h(shared->HeaderAccess(snapshot.get(), false));
          if (h->GetHeaderBlockNumber() != 1) ++bad;
          const uint32_t used = h->GetUsedBlocks();
          // The last block the snapshot counts must be valid and the one after it not, even if the
          // writer commits between the two calls. Both answers have to come from the same view as
          // the header.
          if (!main->ValidBlock(used - 1, snapshot.get()) || main->ValidBlock(used, snapshot.get())) ++bad;
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        TTransPtr t = Begin();
        TzdHeaderAccessPtr h(main->HeaderAccess(t.get(), true));
        NewBlock(*h, t.get(), 5);
        h.reset();
        t->Commit();
      }
      // Set after the last commit, so the readers keep going while any block is still being
      // appended.
      done = true;
    });
  }
  EXPECT_EQ(bad.load(), 0);
  // Block 0, the child header and the 40 blocks of the writer.
  EXPECT_EQ(f->fiUsedBlocks, 42u);
  EXPECT_EQ(shared->GetHeaderBlock(), 1u);
}

// ---------------------------------------------------------------------------
// Changing the password

TEST_F(CipherHeaderTest, APasswordChangeRewrapsTheKeyAndLeavesTheDataBlocks) {
  TzdBaseFile* f = NewFile(kName, zdbs4k, kzdBlowfishRC4EngineName, {u"old"});
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  for (uint8_t fill = 1; fill <= 3; ++fill) NewBlock(*h, t.get(), 1, fill);
  h.reset();
  t->Commit();
  const std::vector<uint8_t> before = OnDisk(kPath);

  TzdBlockAccess* main = Access(f);
  // The access of a sub-engine is turned away before the transaction matters, so a null one will
  // do.
  EXPECT_EQ(Raised([&] { Access(f, 3, main)->ChangePassword(nullptr, u"new"); }).Text,
            u"ChangePassword is only allowed for the root table");
  t = Begin();
  main->ChangePassword(t.get(), u"new");
  t->Commit();
  const std::vector<uint8_t> after = OnDisk(kPath);
  ASSERT_EQ(after.size(), before.size());
  // The data stays enciphered with the same key, and the new password merely wraps that key again.
  // Blocks from 4096 on are therefore identical, while the 48 bytes of the key area from 4027 to
  // 4075 differ.
  EXPECT_TRUE(std::equal(before.begin() + 4096, before.end(), after.begin() + 4096)) << "no data block rewritten";
  EXPECT_FALSE(std::equal(before.begin() + 4027, before.begin() + 4075, after.begin() + 4027)) << "the key area";

  EXPECT_EQ(Reopen(f, {u"old"}), 10015);
  ASSERT_EQ(Reopen(f, {u"new"}), 0);
  for (uint8_t fill = 1; fill <= 3; ++fill) {
    const std::vector<uint8_t> block = Committed(f, fill);
    EXPECT_EQ(block[100], fill);
    // In an enciphered file the owner stands at 4076, the usable size, and not at 4092.
    EXPECT_EQ(zdLoadLE32(block.data() + 4076), 1u);
  }
}

TEST_F(CipherHeaderTest, ThePasswordInUseIsTheOneTheCommittedHeaderWraps) {
  TzdBaseFile* f = NewFile(kName, zdbs4k, kzdBlowfishRC4EngineName, {u"old"});
  TzdBlockAccess* main = Access(f);
  // Opening the file again in this process, while its header is cached.
  auto openWith = [&](const std::u16string& aPassword) { return Register(f, {aPassword}); };
  struct TCase {
    const char* Name;
    bool Nested;  // the change is made at level 1
    bool CommitNested;
    bool Commit;
  };
  const TCase cases[] = {
      {"rolled back", false, false, false},
      {"rolled back at its level, the transaction committed", true, false, true},
      {"committed at its level, the transaction rolled back", true, true, false},
      {"committed", false, false, true},
  };
  std::u16string current = u"old";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The password grows by one character, so the new one always differs from the current one.
    const std::u16string next = current + u"+";
    TTransPtr t = Begin();
    if (c.Nested) t->StartNested(false);
    main->ChangePassword(t.get(), next);
    // Inside the open transaction others are still checked against the committed header: the old
    // password opens the file and the new one gets 10015.
    EXPECT_EQ(openWith(current), 0) << "nothing is committed yet";
    EXPECT_EQ(openWith(next), 10015);
    // A nested level is ended first, then the transaction itself, so the first Commit or Rollback
    // here settles just the inner level.
    if (c.Nested) {
      if (c.CommitNested) {
        t->Commit();
      } else {
        t->Rollback();
      }
    }
    if (c.Commit) {
      t->Commit();
    } else {
      t->Rollback();
    }
    // The change lasts only if every level that holds it commits. In the third case the inner
    // commit is undone by the outer rollback.
    const bool changed = c.Commit && (!c.Nested || c.CommitNested);
    const std::u16string expected = changed ? next : current;
    const std::u16string refused = changed ? current : next;
    EXPECT_EQ(openWith(expected), 0);
    EXPECT_EQ(openWith(refused), 10015);
    // The engine object in use must go back as well. If it kept the password of a rolled back
    // change, a later use of it would not match the file.
    EXPECT_EQ(f->fiEncryptionEngine->ExtractPassword(), expected);
    EXPECT_EQ(Reopen(f, {refused}), 10015) << "the file agrees";
    ASSERT_EQ(Reopen(f, {expected}), 0);
    main = Access(f);
    current = expected;
  }
}

// Every copy of a password is wiped before its memory goes: after a table
// was made with one password, given another, had a change rolled back and
// one refused, lost its password and was opened again with each, no freed
// block held any of them, in UTF-16 or in 8-bit form.
TEST_F(CipherHeaderTest, NoFreedMemoryKeepsAPassword) {
  if (!TFreedSecretScan::Available()) GTEST_SKIP() << "needs the address-sanitizer allocator";
  // Kept alive beyond the scan: the test's own copies are not the engine's.
  const std::vector<std::u16string> first{u"First-Password-Of-Table-0123"};
  const std::vector<std::u16string> second{u"Second-Password-Of-Table-4567"};
  const std::u16string dropped = u"Dropped-Password-Of-Table-89";
  // Refused: the default code page has no such character.
  const std::u16string refused = u"Refused-Password-Of-Table-\u4E2D";
  std::vector<std::string> patterns;
  for (const std::u16string& p : {first[0], second[0], dropped, refused}) {
    patterns.push_back(TFreedSecretScan::Utf16Bytes(p));
    // Cut to 26 characters, so that the character without an 8-bit form at the end of the refused
    // password is left out and the rest can be searched as plain bytes.
    patterns.push_back(TFreedSecretScan::AsciiBytes(p.substr(0, 26)));
  }
  // The scan begins before the file exists and ends after it is gone, so copies made while
  // creating, opening and closing are covered too.
  TFreedSecretScan scan(patterns);
  ASSERT_TRUE(scan.Watching());
  {
    TzdBaseFile* f = NewFile(kName, zdbs4k, kzdBlowfishRC4EngineName, first);
    TzdBlockAccess* main = Access(f);
    TTransPtr t = Begin();
    main->ChangePassword(t.get(), second[0]);
    t->Commit();
    t = Begin();
    main->ChangePassword(t.get(), dropped);
    t->Rollback();
    t = Begin();
    EXPECT_EQ(Raised([&] { main->ChangePassword(t.get(), refused); }).Code, 9986u);
    t->Rollback();
    EXPECT_EQ(Reopen(f, first), 10015);
    ASSERT_EQ(Reopen(f, second), 0);
    main = Access(f);
    t = Begin();
    main->ChangePassword(t.get(), u"");
    t->Commit();
    // The transaction, the accesses and the files are all given up inside the scan, because memory
    // still in use at its end would not be looked at.
    t.reset();
    EXPECT_EQ(Reopen(f, second), 0) << "without a password any list opens it";
    accesses.clear();
    for (auto& file : files) RemoveAndClose(file.get());
    files.clear();
  }
  scan.Stop();
  const char* kForms[] = {"first, UTF-16",   "first, 8-bit",   "second, UTF-16",  "second, 8-bit",
                          "dropped, UTF-16", "dropped, 8-bit", "refused, UTF-16", "refused, 8-bit"};
  // Two patterns were added for each password, the UTF-16 form first, which is the order of the
  // names in kForms.
  for (size_t i = 0; i < patterns.size(); ++i) {
    EXPECT_EQ(scan.Hits(i), 0u) << kForms[i] << ": a freed block of " << scan.LastSize(i) << " bytes";
  }
}

TEST_F(HeaderAccessTest, AFileWithoutCipherHasNoPasswordToChange) {
  TzdBaseFile* f = NewFile(kName);
  TTransPtr t = Begin();
  EXPECT_EQ(Raised([&] { Access(f)->ChangePassword(t.get(), u"new"); }).Text,
            u"ChangePassword is only supported for tables with an encryption engine");
}

// ---------------------------------------------------------------------------
// Block checks of the format

TEST_F(HeaderAccessTest, BlocksAreValidatedByOwnerAndSignature) {
  TzdBaseFile* f = NewFile(kName);
  f->fiMaxID = 1000;
  TzdBaseFileHeaderAccessFactory& factory = *f->fiHeaderAccessFactory;
  struct TCase {
    TzdBlockNumber Block;
    const char* Signature;
    int32_t Owner;
    const char16_t* Text;  // nil: accepted
  };
  // Owners of overflow blocks and maps lie above the limit of 1000 and are accepted with their own
  // signature alone. Any other owner has to be from 0 to 1000: the limit itself passes, 1001 and
  // -1 do not.
  const TCase cases[] = {
      {0, "ZD!2", 0, nullptr},
      {0, "ZD!1", 0, u"Block 0 has not the correct signature"},
      {4, "CHOF", kzdOwnerChildHeaderOverflow, nullptr},
      {4, "DATA", kzdOwnerChildHeaderOverflow,
       u"Block 4 in file \"/db/t.zd1\" has the BlockOwnerID of a child header overflow block but has a signature "
       u"of \"DATA\""},
      {4, "FBMH", kzdOwnerFreeBlockMap, nullptr},
      {4, "CHOF", kzdOwnerFreeBlockMap,
       u"Block 4 in file \"/db/t.zd1\" has the BlockOwnerID of the free block map but has a signature of \"CHOF\""},
      {4, "DATA", 1000, nullptr},
      {4, "DATA", 1001,
       u"Expected BlockOwnerID smaller or equal to 1000 but found 1001 in file \"/db/t.zd1\" for block 4. The "
       u"header signature is \"DATA\""},
      {4, "DATA", -1,
       u"Expected BlockOwnerID smaller or equal to 1000 but found -1 in file \"/db/t.zd1\" for block 4. The header "
       u"signature is \"DATA\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Signature);
    std::vector<uint8_t> block(4096, 0);
    // The four characters are read as one little-endian number, the form in which a signature is
    // stored.
    zdSetBlockSignature(block.data(), zdLoadLE32(c.Signature));
    zdSetBlockThisBlock(block.data(), c.Block);
    zdStoreLE32(block.data() + 4092, static_cast<uint32_t>(c.Owner));
    TRaised r = Raised([&] { factory.ValidateBlock(block.data(), c.Block); });
    if (c.Text == nullptr) {
      // Code 0 means that nothing was raised. The text is printed to show what went wrong if
      // something was.
      EXPECT_EQ(r.Code, 0u) << zdUtf16ToUtf8(r.Text);
    } else {
      EXPECT_EQ(r.Code, 8962u);
      EXPECT_EQ(r.Class, u"Ezd2xFileHeaderAccessException");
      EXPECT_EQ(r.Text, c.Text);
    }
  }
  EXPECT_EQ(Raised([&] {
              std::vector<uint8_t> block(4096, 0);
              zdSetBlockThisBlock(block.data(), 5);
              factory.ValidateBlock(block.data(), 6);
            }).Text,
            u"Block 6 is identified as block 5 in the block header in file \"/db/t.zd1\"");
}

// A damaged header or list is reported as corrupt, never trusted: each case
// changes bytes of a committed file on the device and reopens it.
TEST_F(HeaderAccessTest, DamagedHeadersAndListsAreReportedAsCorrupt) {
  enum TWhere { wBlock0, wMap, wOverflow };
  struct TCase {
    const char* What;
    TWhere Where;
    uint32_t Offset;
    std::vector<uint8_t> Bytes;
    std::function<void(TzdBaseFile*)> Use;  // nil: the reopen fails
    uint32_t Code;
  };
  auto allocate = [this](TzdBaseFile* aFile) {
    TTransPtr t = Begin();
    TzdHeaderAccessPtr h = Header(aFile, t.get(), true);
    // 30 blocks are more than the 21 freed ones, so the run empties the array, refills from the
    // map and takes over the map block, meeting any damage on the way.
    for (int i = 0; i < 30; ++i) NewBlock(*h, t.get(), 1);
  };
  auto lookup = [this](TzdBaseFile* aFile) {
    // The name does not exist, so the search has to walk the directory to its end. In an undamaged
    // file this would give 8712, not 8961.
    Header(aFile, nullptr, false)->RegisterHeaderSection("Nothing", 8, false, false);
  };
  auto childHeader = [this](TzdBaseFile* aFile) {
    TzdHeaderAccessPtr h = Header(aFile, nullptr, false);
    // 43 is the last ID, so the lookup passes through the section and goes on into the overflow
    // block.
    dynamic_cast<Tzd2xFileHeaderAccess&>(*h).GetHeaderBlockForID(nullptr, 43);
  };
  const uint32_t section = 4091 - 8 - kzdSubHeadersSize;  // below "Stream"
  // The values lie just outside what the format allows. The array holds 20 numbers, so a count of
  // 21 is too many. Number 255 is past the 75 blocks of the file. The section holds 31 pairs, so
  // 32 is refused. A first ID of 127 in place of 11 breaks the rising order.
  const TCase cases[] = {
      {"block size code", wBlock0, kzdfhBlockSizeCode, {9}, nullptr, 8961},
      {"usable above the block", wBlock0, kzdfhUsableSize, {0xFD, 0x0F}, nullptr, 8961},
      {"no used blocks", wBlock0, kzdfhUsedBlocks, {0}, nullptr, 8961},
      {"engine name too long", wBlock0, kzdfhStreamEngineName, {40}, nullptr, 8961},
      {"section top beyond the area", wBlock0, kzdfhSectionTop, {0xFC, 0x0F}, nullptr, 8961},
      {"encryption area too large", wBlock0, kzdfhEngineAreaSize, {0x00, 0x10}, nullptr, 8961},
      {"free count", wBlock0, kzdfhFreeCount, {21}, allocate, 8961},
      {"free number beyond the file", wBlock0, kzdfhFreeArray, {0xFF, 0x00}, allocate, 8961},
      {"map signature", wMap, 0, {'X'}, allocate, 8961},
      {"map count above its capacity", wMap, kzdFbmCount, {0xFF, 0xFF}, allocate, 8961},
      {"map entry", wMap, kzdFbmEntries + 4 * 14, {0, 0, 0, 0}, allocate, 8961},
      {"map owner", wMap, 4092, {1}, allocate, 8962},
      {"section offset", wBlock0, kzdfhDirectory + 7, {0xFF, 0x0F}, lookup, 8961},
      {"directory without end", wBlock0, kzdfhDirectory + 9 + 13, {0xF0}, lookup, 8961},
      {"child header count", wBlock0, section + kzdSubHeadersCount, {32}, childHeader, 8961},
      {"child headers out of order", wBlock0, section, {0x7F}, childHeader, 8961},
      {"overflow block signature", wOverflow, 0, {'X'}, childHeader, 8961},
      {"overflow block owner", wOverflow, 4092, {1}, childHeader, 8962},
  };
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::u16string name = u"/db/c" + std::u16string(1, char16_t(u'a' + index++)) + u".zd1";
    // A section, child headers of 33 sub-engines (the last two in an
    // overflow block), 40 data blocks and a map made by 21 deletions.
    TzdBaseFile* f = NewFile(name);
    TzdBlockNumber map = 0;
    TzdBlockNumber overflow = 0;
    {
      TTransPtr t = Begin();
      TzdHeaderAccessPtr h = Header(f, t.get(), true);
      h->RegisterHeaderSection("Stream", 8, true, false);
      // Of the 33 IDs, 11 to 41 fill the section, and 42 and 43 go to the overflow block that the
      // last cases damage.
      for (int32_t id = 11; id <= 43; ++id) V2(h).GetHeaderBlockForID(t.get(), id);
      std::vector<TzdBlockNumber> data;
      for (int i = 0; i < 40; ++i) data.push_back(NewBlock(*h, t.get(), 1));
      // The last 21 of the 40 data blocks are freed: 5 numbers stay in the array, 15 go to the
      // map, and the block freed last carries it.
      for (int i = 19; i < 40; ++i) h->DeleteBlock(t.get(), data[i]);
      Tzd2xFileHeaderAccess::TzdFreeStructure s = V2(h).CheckStructure(t.get());
      ASSERT_EQ(s.MapBlocks.size(), 1u);
      ASSERT_EQ(s.OverflowBlocks.size(), 1u);
      map = s.MapBlocks[0];
      overflow = s.OverflowBlocks[0];
      h.reset();
      t->Commit();
    }
    const TzdBlockNumber block = c.Where == wMap ? map : c.Where == wOverflow ? overflow : 0;
    // Written past the header access straight to the device, after the commit, so that the next
    // opening finds the damage.
    f->WriteFileExactAt(static_cast<uint32_t>(c.Bytes.size()), c.Bytes.data(),
                        static_cast<int64_t>(block) * 4096 + c.Offset);
    // Damage in the fixed fields of block 0 is found on opening. Damage in lists, maps and the
    // directory lets the file open and is reported by the call that first reads it.
    if (c.Use == nullptr) {
      EXPECT_EQ(RaisedCode([&] { Reopen(f); }), c.Code);
      continue;
    }
    ASSERT_EQ(Reopen(f), 0);
    EXPECT_EQ(Raised([&] { c.Use(f); }).Code, c.Code);
  }
}

// ---------------------------------------------------------------------------
// "ZD!1": opened, never created

class V1HeaderTest : public HeaderAccessTest {
 protected:
  // A "ZD!1" file of three blocks written byte by byte.
  TzdBaseFile* MakeV1File() {
    std::vector<uint8_t> content(3 * 4096, 0);
    // Here the usable size is 0x1000 = 4096, the whole block: this format keeps no owner at the
    // end of a block. The file has 3 used blocks and no deleted ones.
    const std::vector<uint8_t> zero = Image(4096, {{0, "5A442131"},
                                                   {16, "00 000000 00100000 FFFFFFFF 00000000 03000000 30750000"},
                                                   {72, "0B 6767 3867 4E68 6D67 766F 66"}});
    std::copy(zero.begin(), zero.end(), content.begin());
    for (TzdBlockNumber n = 1; n < 3; ++n) FillBlock(content.data() + n * 4096, n, static_cast<uint8_t>(n));
    // The first file object just writes the bytes and is freed. The second one, owned by the
    // fixture's list, is opened and made known to the block manager like any existing file.
    TzdBaseFile* raw = TzdBaseFile::Alloc(true, kName, bm.get());
    raw->OpenFile(omReadWrite, smExclusive, true, false);
    raw->WriteFileExactAt(static_cast<uint32_t>(content.size()), content.data(), 0);
    raw->CloseFile();
    raw->Free();
    TzdBaseFile* f = TzdBaseFile::Alloc(true, kName, bm.get());
    files.emplace_back(f);
    f->OpenFile(omReadWrite, smExclusive, false, false);
    bool readOnly = false;
    void* header = nullptr;
    TzdReleaseMethod release;
    EXPECT_EQ(bm->AddFile(f, nullptr, readOnly, header, release, false, {}), 0);
    // AddFile hands over the header block still held, so it has to be given back here.
    release(header);
    return f;
  }
};

TEST_F(V1HeaderTest, AV1FileOpensAndKeepsItsDeletedBlocksInAChain) {
  TzdBaseFile* f = MakeV1File();
  EXPECT_EQ(f->fiHeaderSignature, kzdHeaderSignature1x);
  EXPECT_EQ(f->fiBlockSizeBytes, 4096u);
  EXPECT_EQ(f->fiUsedBlocks, 3u);
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  EXPECT_NE(dynamic_cast<Tzd1xFileHeaderAccess*>(h.get()), nullptr);
  // Sections have fixed places in this format, so size and creation flag make no difference, and a
  // name outside the fixed set can't be added.
  EXPECT_EQ(h->RegisterHeaderSection("record", 99, true, false), 1024) << "whatever size is asked";
  EXPECT_EQ(h->RegisterHeaderSection("Indices", 4, false, false), 1536);
  TRaised custom = Raised([&] { h->RegisterHeaderSection("Custom", 4, true, false); });
  EXPECT_EQ(custom.Code, 12289u);
  EXPECT_EQ(custom.Text, u"Custom HeaderSections are not supported in a v1 header");
  EXPECT_EQ(custom.Class, u"Ezd1xFileHeaderAccessException");

  h->DeleteBlock(t.get(), 1);
  h->DeleteBlock(t.get(), 2);
  // Freeing a block twice would make it its own successor in the chain, and allocation would hand
  // it out again and again.
  EXPECT_EQ(Raised([&] { h->DeleteBlock(t.get(), 2); }).Code, 8961u) << "already deleted";
  EXPECT_EQ(h->GetAvailableBlocks(), 2u);
  h.reset();
  t->Commit();
  // Block 2 was freed last and points to block 1 at offset 16. Only the first 20 bytes change, and
  // the rest keeps the old fill of 2.
  EXPECT_TRUE(SameImage(DiskBlock(kPath, 2).data(), [&] {
    std::vector<uint8_t> image(4096, 2);
    std::copy_n(Image(20, {{0, "44454144 02000000 0000000000000000 01000000"}}).begin(), 20, image.begin());
    return image;
  }())) << "signature DEAD and the next of the chain at 16";
  // The header names block 2 as the head of the chain, with 2 deleted blocks among 3 used ones.
  EXPECT_TRUE(SameImage(DiskBlock(kPath, 0).data(),
                        Image(4096, {{0, "5A442131"},
                                     {16, "00 000000 00100000 02000000 02000000 03000000 30750000"},
                                     {72, "0B 6767 3867 4E68 6D67 766F 66"}})));

  t = Begin();
  h = Header(f, t.get(), true);
  // The chain is taken from its head, so the block freed last comes back first: 2, then 1.
  EXPECT_EQ(NewBlock(*h, t.get(), 1), 2u);
  EXPECT_EQ(NewBlock(*h, t.get(), 1), 1u);
  EXPECT_EQ(NewBlock(*h, t.get(), 1), 3u) << "the chain is empty: appended";
  EXPECT_EQ(h->GetUsedBlocks(), 4u);
  EXPECT_EQ(h->GetAvailableBlocks(), 0u);
}

TEST_F(V1HeaderTest, ADeletedBlockIsHandedOutCleared) {
  TzdBaseFile* f = MakeV1File();
  TTransPtr t = Begin();
  TzdHeaderAccessPtr h = Header(f, t.get(), true);
  h->DeleteBlock(t.get(), 2);
  h.reset();
  t->Commit();
  t = Begin();
  h = Header(f, t.get(), true);
  // The block still held its fill of 2 on the device after the deletion, so the clearing must
  // happen when it is handed out.
  EXPECT_EQ(TakeBareBlock(*h, t.get(), 1), 2u);
  h.reset();
  t->Commit();
  EXPECT_TRUE(BareOnDisk(DiskBlock(kPath, 2), 4096));
}

TEST_F(V1HeaderTest, NoV1FileIsCreated) {
  zdStartupUnit(zdsrTypesUnit);  // the dictionary's classes
  TzdBaseFile* f = TzdBaseFile::Alloc(true, kName, bm.get());
  files.emplace_back(f);
  f->fiKavroVersion = 30000;
  f->OpenFile(omReadWrite, smExclusive, true, false);
  TTransPtr t = Begin();
  TRaised r = Raised([&] { f->AddHeader(t.get(), {}, kzdHeaderSignature1x); });
  EXPECT_EQ(r.Code, 12289u);
  EXPECT_EQ(r.Text, u"Can't create new files with v1 header");

  TzdDataDictionary dictionary;
  dictionary.SetHeaderSignature(kzdHeaderSignatureV1);
  // The second argument asks whether a file is to be created. The old format is refused then and
  // accepted for an existing file, while an unknown signature gets a different code, 15504.
  EXPECT_EQ(Raised([&] { TzdBaseFileHeaderAccessFactory::CheckValid(&dictionary, true); }).Code, 12289u);
  EXPECT_NO_THROW(TzdBaseFileHeaderAccessFactory::CheckValid(&dictionary, false));
  dictionary.SetHeaderSignature(kzdHeaderSignatureV2);
  EXPECT_NO_THROW(TzdBaseFileHeaderAccessFactory::CheckValid(&dictionary, true));
  dictionary.SetHeaderSignature(zdSignature("ZZZZ"));
  EXPECT_EQ(Raised([&] { TzdBaseFileHeaderAccessFactory::CheckValid(&dictionary, true); }).Code, 15504u);
  zdShutdownUnit(zdsrTypesUnit);
}

}  // namespace
