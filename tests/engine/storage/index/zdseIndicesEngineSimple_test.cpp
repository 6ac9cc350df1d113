#include "engine/storage/index/zdseIndicesEngineSimple.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/dictionary/zdsdDictionaryTestSupport.h"
#include "tests/engine/storage/zdsrIndexEngineTestSupport.h"

namespace zdtest {
namespace {

// One index's entry of a header block.
struct TEntry {
  uint16_t KeyLen = 0;
  uint32_t KeyCount = 0;
  uint32_t Root = kzdEmptyIndexRoot;
  uint32_t PageCount = 0;
  uint8_t Flags = 0;
  bool operator==(const TEntry&) const = default;
};
void PrintTo(const TEntry& aEntry, std::ostream* aOut) {
  *aOut << "{len " << aEntry.KeyLen << ", keys " << aEntry.KeyCount << ", root " << aEntry.Root << ", pages "
        << aEntry.PageCount << ", flags " << int(aEntry.Flags) << "}";
}

TEntry EntryOf(const std::vector<uint8_t>& aBlock, uint32_t aIndex) {
  const uint8_t* h = aBlock.data() + kzdIndicesHeaderOffset;
  return {zdLoadLE16(h + kzdIndicesHeaderKeyLen + 2 * aIndex), zdLoadLE32(h + kzdIndicesHeaderKeyCount + 4 * aIndex),
          zdLoadLE32(h + kzdIndicesHeaderRoot + 4 * aIndex), zdLoadLE32(h + kzdIndicesHeaderPageCount + 4 * aIndex),
          h[kzdIndicesHeaderFlags + aIndex]};
}

class SimpleIndicesTest : public IndexFixture {
 protected:
  // Builds the engine in a committed transaction.
  void BuildCommitted() {
    TTransPtr t = Begin();
    Build(t.get());
    t->Commit();
  }
  // The header block of file aFile as aTrans sees it (committed: nil).
  std::vector<uint8_t> HeaderBlock(int32_t aFile, TzdBaseTransaction* aTrans = nullptr) {
    const int32_t block = SectionValue(aFile, aTrans);
    EXPECT_GT(block, 0);
    TzdReleaseMethod release;
    void* b = bm->GetBlock(fileObjects.at(aFile), aTrans, static_cast<TzdBlockNumber>(block), false, release);
    std::vector<uint8_t> copy(static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + 4096);
    release(b);
    return copy;
  }
  // Sets index aIndex's values through a header access for change.
  void SetEntry(TzdBaseTransaction* aTrans, int32_t aIndex, uint32_t aRoot, uint32_t aKeys, uint32_t aPages) {
    TzdIndexHeaderAccessPtr access(engine->biseGetIndex(aIndex)->CreateHeaderAccess(aTrans, false, true, 0, 0));
    access->SetIndexRoot(aRoot);
    access->SetIndexKeyCount(aKeys);
    access->SetIndexPageCount(aPages);
  }
  // A block of owner aID with the index signature and block kind aKind.
  TzdBlockNumber NewBlockOfKind(TzdBaseTransaction* aTrans, int32_t aID, uint8_t aKind, int32_t aFile = 0) {
    TzdHeaderAccessPtr header(tableFiles.at(aFile)->HeaderAccess(aTrans, true));
    TzdReleaseMethod release;
    void* block = header->GetNewBlock(aTrans, aID, release);
    TzdHeldBlock held(block, release);
    zdSetBlockSignature(held.Get(), kzdIndexBlockSignature);
    held.Get()[kzdIndexBlockKind] = aKind;
    return zdBlockThisBlock(held.Get());
  }
  // Drops every file from the cache and opens them again.
  void ReopenFiles() {
    engine.reset();
    accesses.clear();
    for (TzdBaseFile*& f : fileObjects) ASSERT_EQ(Reopen(f), 0);
    ReopenAccesses();
  }
};

TEST_F(SimpleIndicesTest, AHeaderBlockOnlyInFilesThatHoldAnIndex) {
  AddIndex(u"ByA", {0}, idNone);
  AddIndex(u"ByAB", {0, 1});
  MakeFiles(true);
  BuildCommitted();
  EXPECT_EQ(std::u16string(engine->ClassName()), u"TzdSimpleIndicesEngine");
  EXPECT_EQ(SectionValue(1), -1) << "no index lives in t.ix1";
  const int32_t block = SectionValue(0);
  // Block 1 is the indices' own header block (its sections), block 2 the
  // index header block.
  ASSERT_EQ(block, 2);
  ASSERT_EQ(Indices().GetID(), 19);

  // The stored format: frame, key lengths 5 (bitmap and Int32) and 9, every
  // root empty, the change counter raised by each index's set-up, the owner
  // (the indices descriptor) after the usable bytes.
  std::string roots(2048, 'F');
  const std::vector<uint8_t> golden = Image(4096, {{0, "5A444948 02000000"},
                                                   {16, "02000000 00000000"},
                                                   {40, "0500 0900"},
                                                   {1576, roots.c_str()},
                                                   {4092, "13000000"}});
  EXPECT_TRUE(SameImage(HeaderBlock(0).data(), golden));

  // The first index placed in t.ix1 gives it a header block of its own.
  TTransPtr t = Begin();
  AddIndex(u"ByC", {2}, idAll, 1);
  engine->AddIndex(t.get(), 2);
  t->Commit();
  ASSERT_GT(SectionValue(1), 0);
  const std::vector<uint8_t> second = HeaderBlock(1);
  EXPECT_EQ(EntryOf(second, 2), (TEntry{5, 0, kzdEmptyIndexRoot, 0}));
  EXPECT_EQ(EntryOf(second, 0), TEntry{}) << "entries of indexes of another file stay empty";
  EXPECT_EQ(EntryOf(HeaderBlock(0), 2), TEntry{});
}

TEST_F(SimpleIndicesTest, RemovingAnIndexShiftsTheEntriesOfEveryFile) {
  MakeFiles(true);
  AddIndex(u"I0", {0});
  AddIndex(u"I1", {1}, idAll, 1);
  AddIndex(u"I2", {0, 1});
  TTransPtr t = Begin();
  Build(t.get());
  for (int32_t i = 0; i < 3; ++i) SetEntry(t.get(), i, 100 + i, 10 + i, 20 + i);
  // Entry 255 holds something: it is reset at the end of the shift.
  for (int32_t f = 0; f < 2; ++f) {
    TzdHeaderAccessPtr header(tableFiles[f]->HeaderAccess(t.get(), false));
    TzdHeldBlock block = zdReadIndexBlock(t.get(), header.get(), Indices().GetID(),
                                          static_cast<TzdBlockNumber>(SectionValue(f, t.get())), true);
    uint8_t* h = block.Get() + kzdIndicesHeaderOffset;
    zdStoreLE16(h + kzdIndicesHeaderKeyLen + 2 * 255, 7);
    zdStoreLE32(h + kzdIndicesHeaderRoot + 4 * 255, 55);
    zdStoreLE32(h + kzdIndicesHeaderKeyCount + 4 * 255, 56);
    zdStoreLE32(h + kzdIndicesHeaderPageCount + 4 * 255, 57);
    h[kzdIndicesHeaderFlags + 255] = kzdIndicesFlagIncomplete;
  }
  t->Commit();

  t = Begin();
  Indices().RemoveIndex(0);
  engine->RemoveIndex(t.get(), 0);
  t->Commit();
  const std::vector<uint8_t> first = HeaderBlock(0);
  const std::vector<uint8_t> second = HeaderBlock(1);
  EXPECT_EQ(EntryOf(first, 0), TEntry{}) << "the entry of I1, which lives in the other file";
  EXPECT_EQ(EntryOf(first, 1), (TEntry{9, 12, 102, 22}));
  EXPECT_EQ(EntryOf(second, 0), (TEntry{5, 11, 101, 21}));
  EXPECT_EQ(EntryOf(second, 1), TEntry{});
  for (const auto* block : {&first, &second}) {
    EXPECT_EQ(EntryOf(*block, 2), TEntry{});
    EXPECT_EQ(EntryOf(*block, 254), (TEntry{7, 56, 55, 57, kzdIndicesFlagIncomplete}));
    EXPECT_EQ(EntryOf(*block, 255), TEntry{});
  }
  // The moved engines find their own entries.
  EXPECT_EQ(engine->biseGetIndex(0)->GetIndexName(), u"I1");
  TzdIndexHeaderAccessPtr access(engine->biseGetIndex(1)->CreateHeaderAccess(nullptr, false, false, 0, 0));
  EXPECT_EQ(access->GetIndexRoot(), 102u);
}

// A removal taken back (files rolled back, the descriptor holding the index
// again): the engine stands for the stored index at its place, whether the
// removal had finished or not.
TEST_F(SimpleIndicesTest, ARolledBackRemovalIsRestoredAtItsPlace) {
  MakeFiles(true);
  AddIndex(u"I0", {0});
  AddIndex(u"I1", {1}, idAll, 1);
  AddIndex(u"I2", {0, 1});
  TTransPtr t = Begin();
  Build(t.get());
  for (int32_t i = 0; i < 3; ++i) SetEntry(t.get(), i, 100 + i, 10 + i, 20 + i);
  t->Commit();
  auto putBack = [&] {
    TzdIndexDescriptor* index = Indices().InsertIndexAt(1, u"I1", 1, idAll, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(1);
    engine->RestoreIndex(1);
  };
  auto expectWhole = [&](const char* aCase) {
    ASSERT_EQ(engine->GetIndexCount(), 3) << aCase;
    for (int32_t i = 0; i < 3; ++i) {
      TzdBaseIndexEngine* index = engine->biseGetIndex(i);
      EXPECT_EQ(index->GetIndexNumber(), i) << aCase;
      EXPECT_EQ(index->GetBookmarkHandler()->GetIndexID(), i) << aCase;
      EXPECT_EQ(index->GetIndexName(), u"I" + std::u16string(1, char16_t(u'0' + i))) << aCase;
      TzdIndexHeaderAccessPtr access(index->CreateHeaderAccess(nullptr, false, false, 0, 0));
      EXPECT_EQ(access->GetIndexRoot(), uint32_t(100 + i)) << aCase;
    }
  };
  // The engine had removed the index.
  t = Begin();
  Indices().RemoveIndex(1);
  engine->RemoveIndex(t.get(), 1);
  t->Rollback();
  putBack();
  expectWhole("after a finished removal");
  // Only the descriptor had gone: the engine left there is made again.
  Indices().RemoveIndex(1);
  putBack();
  expectWhole("after the descriptor alone went");
  // Counts that fit neither case.
  EXPECT_EQ(RaisedCode([&] { engine->RestoreIndex(3); }), 15425u);
}

// A failed rebuild's mark: kept per index with the transaction, and what
// marks the index invalid when the table is opened again.
TEST_F(SimpleIndicesTest, TheIncompleteFlagIsStoredPerIndexAndReadAtOpen) {
  AddIndex(u"I0", {0});
  AddIndex(u"I1", {1});
  MakeFiles();
  BuildCommitted();
  const auto mark = [&](int32_t aIndex, bool aValue, bool aCommit) {
    TTransPtr t = Begin();
    TzdIndexHeaderAccessPtr access(engine->biseGetIndex(aIndex)->CreateHeaderAccess(t.get(), true, true, 0, 0));
    access->SetIndexIncomplete(aValue);
    EXPECT_EQ(access->GetIndexIncomplete(), aValue);
    access.reset();
    if (aCommit) {
      t->Commit();
    } else {
      t->Rollback();
    }
  };
  mark(1, true, true);
  mark(0, true, false);
  EXPECT_EQ(EntryOf(HeaderBlock(0), 1).Flags, kzdIndicesFlagIncomplete);
  EXPECT_EQ(EntryOf(HeaderBlock(0), 0).Flags, 0);
  ReopenFiles();
  ASSERT_NO_THROW(Open());
  EXPECT_FALSE(engine->biseGetIndex(0)->GetInvalid());
  EXPECT_TRUE(engine->biseGetIndex(1)->GetInvalid());
  // Incomplete keys are not keys of another collation version: the table
  // stays writable.
  EXPECT_FALSE(engine->biseGetIndex(1)->GetNLSVersionChanged());
  mark(1, false, true);
  ReopenFiles();
  ASSERT_NO_THROW(Open());
  EXPECT_FALSE(engine->biseGetIndex(1)->GetInvalid());
}

TEST_F(SimpleIndicesTest, RemovingTheLastPossibleIndexOnlyResetsItsEntry) {
  for (int32_t i = 0; i < 256; ++i) AddIndex(u"I" + zdIntToStr(i), {i % 4});
  MakeFiles();
  TTransPtr t = Begin();
  Build(t.get());
  SetEntry(t.get(), 254, 1, 2, 3);
  SetEntry(t.get(), 255, 4, 5, 6);
  Indices().RemoveIndex(255);
  engine->RemoveIndex(t.get(), 255);
  const std::vector<uint8_t> block = HeaderBlock(0, t.get());
  EXPECT_EQ(EntryOf(block, 254), (TEntry{5, 2, 1, 3}));
  EXPECT_EQ(EntryOf(block, 255), TEntry{});
  t->Rollback();
}

TEST_F(SimpleIndicesTest, AFileWithoutHeaderBlockIsSkippedWhenAnIndexGoes) {
  AddIndex(u"I0", {0});
  AddIndex(u"I1", {1});
  MakeFiles(true);
  BuildCommitted();
  TTransPtr t = Begin();
  Indices().RemoveIndex(0);
  engine->RemoveIndex(t.get(), 0);
  t->Commit();
  EXPECT_EQ(SectionValue(1), -1);
  EXPECT_EQ(EntryOf(HeaderBlock(0), 0), (TEntry{5, 0, kzdEmptyIndexRoot, 0}));
}

TEST_F(SimpleIndicesTest, OpeningChecksSectionsAndKeyLengths) {
  AddIndex(u"I0", {0});
  AddIndex(u"I1", {0, 1});
  MakeFiles(true);
  BuildCommitted();
  ReopenFiles();
  ASSERT_NO_THROW(Open());
  TzdIndexHeaderAccessPtr access(engine->biseGetIndex(1)->CreateHeaderAccess(nullptr, false, false, 0, 0));
  EXPECT_EQ(access->GetIndexRoot(), kzdEmptyIndexRoot);
  access.reset();

  // The key layout changed since the index was built.
  engine.reset();
  dynamic_cast<TzdCompKeyDescriptor*>(Indices().GetIndexDescriptor(0)->GetKeyDescriptor())->Add(2);
  const std::u16string text = zd_test::ErrorTextOf([&] { Open(); });
  EXPECT_NE(text.find(u"Corrupt table/index header. [/db/t.zd1, block 2]: index 0 (\"I0\") was built with keys of 5 "
                      u"bytes, its key is of 9 bytes"),
            std::u16string::npos)
      << zdUtf16ToUtf8(text);
  EXPECT_EQ(zd_test::ErrorCodeOf([&] { Open(); }), 8961u);
  EXPECT_EQ(engine, nullptr);

  // An index placed in a file that has no header block.
  dynamic_cast<TzdCompKeyDescriptor*>(Indices().GetIndexDescriptor(0)->GetKeyDescriptor())->Delete(1);
  Indices().GetIndexDescriptor(1)->SetFileNumber(1);
  EXPECT_EQ(zd_test::ErrorCodeOf([&] { Open(); }), 8961u);
}

TEST_F(SimpleIndicesTest, OpeningFilesThatNeverHadTheEngineFails) {
  AddIndex(u"I0", {0});
  MakeFiles();
  // No header of the indices at all, then a header without their section.
  EXPECT_EQ(zd_test::ErrorCodeOf([&] { Open(); }), 8961u);
  TTransPtr t = Begin();
  { TzdHeaderAccessPtr header(tableFiles[0]->HeaderAccess(t.get(), true)); }
  t->Commit();
  EXPECT_EQ(zd_test::ErrorCodeOf([&] { Open(); }), 8712u);
}

TEST_F(SimpleIndicesTest, TheHeaderAccessReadsItsBlockOnce) {
  AddIndex(u"I0", {0});
  AddIndex(u"I1", {1});
  MakeFiles();
  BuildCommitted();
  const uint64_t counter = zdLoadLE64(HeaderBlock(0).data() + kzdIndexBlockChangeCounter);

  TTransPtr t = Begin();
  {
    TzdIndexHeaderAccessPtr access(engine->biseGetIndex(1)->CreateHeaderAccess(t.get(), false, true, 2, 3));
    EXPECT_EQ(access->GetFieldCount(), 2);
    EXPECT_EQ(access->GetPartialLen(), 3);
    for (uint32_t i = 0; i < 5; ++i) {
      access->SetIndexRoot(40 + i);
      access->SetIndexKeyCount(i);
      access->SetIndexPageCount(2 * i);
      EXPECT_EQ(access->GetIndexRoot(), 40 + i);
      EXPECT_EQ(access->GetIndexKeyCount(), i);
      EXPECT_EQ(access->GetIndexPageCount(), 2 * i);
    }
    EXPECT_EQ(access->GetIndexLSN(), zdBlockLSN(static_cast<TzdSimpleIndicesHeaderAccess*>(access.get())->GetHeaderBlock()));
  }
  const std::vector<uint8_t> changed = HeaderBlock(0, t.get());
  EXPECT_EQ(zdLoadLE64(changed.data() + kzdIndexBlockChangeCounter), counter + 1);
  EXPECT_EQ(EntryOf(changed, 1), (TEntry{5, 4, 44, 8}));
  EXPECT_EQ(EntryOf(changed, 0), (TEntry{5, 0, kzdEmptyIndexRoot, 0}));
  // Other transactions read the committed values until the commit.
  EXPECT_EQ(EntryOf(HeaderBlock(0), 1), (TEntry{5, 0, kzdEmptyIndexRoot, 0}));
  t->Commit();
  EXPECT_EQ(EntryOf(HeaderBlock(0), 1), (TEntry{5, 4, 44, 8}));

  t = Begin();
  SetEntry(t.get(), 0, 9, 9, 9);
  t->Rollback();
  EXPECT_EQ(EntryOf(HeaderBlock(0), 0), (TEntry{5, 0, kzdEmptyIndexRoot, 0}));
}

TEST_F(SimpleIndicesTest, OnlyIndexHeaderBlocksAreRead) {
  AddIndex(u"I0", {0});
  MakeFiles();
  BuildCommitted();
  const int32_t id = Indices().GetID();
  TTransPtr t = Begin();
  TzdBlockNumber data = 0;
  TzdBlockNumber foreign = 0;
  {
    TzdHeaderAccessPtr header(tableFiles[0]->HeaderAccess(t.get(), true));
    data = NewBlock(*header, t.get(), id);
    foreign = NewBlock(*header, t.get(), id + 100);
  }
  TzdBlockNumber node = NewBlockOfKind(t.get(), id, kzdIndexBlockKindLeaf);
  struct TCase {
    uint32_t Section;
    uint32_t Code;
  };
  const TCase cases[] = {{0, 15409}, {5000, 15409}, {data, 15424}, {foreign, 8962}, {node, 8961}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Section);
    {
      TzdHeaderAccessPtr header(tableFiles[0]->HeaderAccess(t.get(), true));
      zdStoreLE32(header->GetHeader() + header->RegisterHeaderSection("Indices", 4, false, false), c.Section);
    }
    TzdIndexHeaderAccessPtr access(engine->biseGetIndex(0)->CreateHeaderAccess(t.get(), false, false, 0, 0));
    EXPECT_EQ(RaisedCode([&] { access->GetIndexRoot(); }), c.Code);
  }
  const std::u16string text = zd_test::ErrorTextOf([&] {
    TzdIndexHeaderAccessPtr access(engine->biseGetIndex(0)->CreateHeaderAccess(t.get(), false, false, 0, 0));
    access->GetIndexKeyCount();
  });
  EXPECT_NE(text.find(u"[/db/t.zd1, block " + zdIntToStr(static_cast<int32_t>(node)) + u"]"), std::u16string::npos);
  t->Rollback();
}

// The engine keeps the header block's number once an access has read it:
// a level that made the block and goes without a commit takes the number
// back with it, and every transaction still reads its own view of the
// block.
TEST_F(SimpleIndicesTest, AKeptHeaderBlockNumberFollowsRollbacksAndViews) {
  AddIndex(u"I0", {0});
  MakeFiles(true);
  BuildCommitted();
  const auto rootAs = [&](int32_t aIndex, TzdBaseTransaction* aTrans) {
    TzdIndexHeaderAccessPtr access(engine->biseGetIndex(aIndex)->CreateHeaderAccess(aTrans, false, false, 0, 0));
    return access->GetIndexRoot();
  };

  TTransPtr t = Begin();
  t->StartNested(true);
  AddIndex(u"I1", {1}, idAll, 1);
  engine->AddIndex(t.get(), 1);
  const int32_t made = SectionValue(1, t.get());
  SetEntry(t.get(), 1, 7, 7, 7);
  EXPECT_EQ(rootAs(1, t.get()), 7u);
  t->Rollback();
  // The file has no index header block again, and the number went to a
  // tree node: the section is read again, not the node.
  ASSERT_EQ(SectionValue(1, t.get()), -1);
  ASSERT_EQ(static_cast<int32_t>(NewBlockOfKind(t.get(), Indices().GetID(), kzdIndexBlockKindLeaf, 1)), made);
  EXPECT_EQ(RaisedCode([&] { rootAs(1, t.get()); }), 15409u);
  t->Rollback();

  // A writer's values stay its own until it commits; a snapshot keeps
  // what it first saw.
  t = Begin();
  SetEntry(t.get(), 0, 100, 1, 1);
  t->Commit();
  TTransPtr snapshot = Begin(true);
  EXPECT_EQ(rootAs(0, snapshot.get()), 100u);
  t = Begin();
  SetEntry(t.get(), 0, 200, 2, 2);
  EXPECT_EQ(rootAs(0, t.get()), 200u);
  EXPECT_EQ(rootAs(0, nullptr), 100u);
  t->Commit();
  EXPECT_EQ(rootAs(0, nullptr), 200u);
  EXPECT_EQ(rootAs(0, snapshot.get()), 100u);
  snapshot->Rollback();
}

TEST_F(SimpleIndicesTest, AFailedIndexAddLeavesTheEngineAsItWas) {
  AddIndex(u"I0", {0});
  MakeFiles(true);
  BuildCommitted();
  TTransPtr t = Begin();
  {
    TzdHeaderAccessPtr header(tableFiles[1]->HeaderAccess(t.get(), true));
    zdStoreLE32(header->GetHeader() + header->RegisterHeaderSection("Indices", 4, false, false), 5000);
  }
  AddIndex(u"I1", {1}, idAll, 1);
  EXPECT_EQ(RaisedCode([&] { engine->AddIndex(t.get(), 1); }), 15409u);
  EXPECT_EQ(engine->GetIndexCount(), 1);
  EXPECT_EQ(engine->InsertKeys(t.get(), 1, Record(1, 2, 3, 4).data(), nullptr), 0u);
  EXPECT_EQ(Index(0).Keys(), std::vector<std::string>{"1 #1"});
  t->Rollback();
}

}  // namespace
}  // namespace zdtest
