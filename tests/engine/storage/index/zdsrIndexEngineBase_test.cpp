/*
 * Drives an engine that keeps several indexes over one table file and checks that they stay in
 * step through inserts, deletes, updates, bulk builds and changes to the index set. A test first
 * describes its indexes, then builds the engine in a committed transaction, then works in a second
 * transaction. Results are read from three places: the returned code with its pending error text,
 * the operation log shared through the fixture, and the transaction's state, where 0 means it may
 * commit and 15443 that the indexes no longer agree. The later tests cover index paths, which hold
 * a position in one index and turn it into bookmarks and back.
 */
#include "engine/storage/index/zdsrIndexEngineBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/storage/zdsdKeyEngineTestSupport.h"
#include "tests/engine/storage/zdsrIndexEngineTestSupport.h"

namespace zdtest {
namespace {

using Strings = std::vector<std::string>;

class IndicesEngineTest : public IndexFixture {
 protected:
  // Builds the engine over t.zd1 in a committed transaction.
  void BuildCommitted() {
    // The indexes must be described before this point; one added later also needs
    // engine->AddIndex.
    MakeFiles();
    TTransPtr t = Begin();
    Build(t.get());
    t->Commit();
  }
  // A record inserted into every index; the test fails when one refuses.
  void Insert(TzdBaseTransaction* aTrans, int64_t aRefNr, const TRecord& aRecord) {
    // A fatal assertion leaves only this helper, so after a failure here the calling test still
    // runs on.
    ASSERT_EQ(engine->InsertKeys(aTrans, aRefNr, aRecord.data(), nullptr), 0u);
  }
};

TEST_F(IndicesEngineTest, ARefusedInsertTakesBackTheKeysAlreadyInserted) {
  AddIndex(u"I0", {0});
  // The filter lets even values of A through, so this index can be skipped by an insert without
  // that being a failure.
  AddIndex(u"I1", {1})->GetKeyDescriptor()->SetFilter(zdCreate<zd_keytest::TzdEvenFilterDescriptor>());
  // idNone refuses a second record with an equal key, which makes I2 the index that stops the
  // insert.
  AddIndex(u"I2", {2}, idNone);
  AddIndex(u"I3", {3});
  // Must exist before the build: without the filter engines, the key engine of I1 cannot be
  // created.
  zd_keytest::TFilterFactoryScope filters;
  BuildCommitted();
  TTransPtr t = Begin();
  // A = 2 is even, so I1 takes this record too and all four indexes start with one entry.
  Insert(t.get(), 1, Record(2, 20, 5, 40));
  log.clear();

  // A is odd: I1's filter leaves the record out; I2 already holds C = 5.
  EXPECT_EQ(engine->InsertKeys(t.get(), 2, Record(3, 21, 5, 41).data(), nullptr), 9729u);
  // A log entry is the sign of the operation, "!" if it failed, the index number, the key and the
  // reference. Index 0 takes key 3, index 1 is skipped, index 2 refuses key 5, and index 0 gives
  // key 3 back. Index 3 comes after the refusal and is not reached.
  EXPECT_EQ(log, (Strings{"+0 3 #2", "+!2 5 #2", "-0 3 #2"}));
  EXPECT_EQ(PendingText(9729),
            u"Key violation.\r\nOperation: Insert\r\nFile: \"/db/t.zd1\"\r\nIndex: \"I2\"\r\nKey: 5\r\nRefNr: 2");
  // Each remaining index holds just the entry of record 1, whether it was undone, skipped or not
  // reached.
  EXPECT_EQ(Index(0).Keys(), Strings{"2 #1"});
  EXPECT_EQ(Index(1).Keys(), Strings{"20 #1"});
  EXPECT_EQ(Index(3).Keys(), Strings{"40 #1"});
  EXPECT_EQ(t->CheckState(), 0) << "every index is back in step";

  // When taking back fails, the indexes are out of step: the transaction
  // cannot be committed.
  Index(0).FailDeletes = true;
  // The caller still gets the code of the original violation, not one for the failed undo; the
  // failed undo shows only in the transaction's state.
  EXPECT_EQ(engine->InsertKeys(t.get(), 3, Record(4, 22, 5, 42).data(), nullptr), 9729u);
  EXPECT_EQ(t->CheckState(), 15443);
  t->Rollback();
}

TEST_F(IndicesEngineTest, AFailedDeleteFlagsTheTransactionCorrupted) {
  AddIndex(u"I0", {0});
  AddIndex(u"I1", {1});
  BuildCommitted();
  TTransPtr t = Begin();
  Insert(t.get(), 1, Record(1, 10, 0, 0));
  // The record's fields are passed again because the keys to delete are built from them, not
  // looked up by reference.
  ASSERT_EQ(engine->DeleteKeys(t.get(), 1, Record(1, 10, 0, 0).data(), nullptr), 0u);
  EXPECT_TRUE(Index(0).Entries.empty() && Index(1).Entries.empty());
  EXPECT_EQ(t->CheckState(), 0);

  // A record the indexes do not hold: its delete fails at index 0.
  log.clear();
  EXPECT_EQ(engine->DeleteKeys(t.get(), 7, Record(7, 70, 0, 0).data(), nullptr), 9729u);
  // The log ends at index 0, so index 1 is not tried after the failure. Unlike a refused insert,
  // which can be undone completely, a failed delete means an index already disagreed with the
  // table.
  EXPECT_EQ(log, Strings{"-!0 7 #7"});
  EXPECT_NE(PendingText(9729).find(u"\r\nOperation: Delete\r\n"), std::u16string::npos);
  // The server's commit checks the state first and refuses.
  EXPECT_EQ(t->CheckState(), 15443);
  t->Rollback();
}

TEST_F(IndicesEngineTest, AnExceptionInsideAnIndexFlagsTheTransactionCorrupted) {
  AddIndex(u"I0", {0});
  AddIndex(u"I1", {1});
  BuildCommitted();
  TTransPtr t = Begin();
  Insert(t.get(), 1, Record(1, 10, 0, 0));
  // The in-memory index counts its keys in the index header: with the
  // header block damaged, its insert fails after the entry went in.
  {
    // SectionValue gives the block number where the header of index 0 lies, read within the same
    // transaction that will do the insert.
    TzdHeldBlock block = zdReadIndexBlock(t.get(), *tableFiles[0], Indices().GetID(),
                                          static_cast<TzdBlockNumber>(SectionValue(0, t.get())), true);
    block.Get()[kzdIndexBlockKind] = kzdIndexBlockKindLeaf;
  }
  // The error leaves InsertKeys as an exception, not as a returned code, and the transaction must
  // be flagged on that way out as well.
  EXPECT_EQ(RaisedCode([&] { engine->InsertKeys(t.get(), 2, Record(2, 20, 0, 0).data(), nullptr); }), 8961u);
  EXPECT_EQ(t->CheckState(), 15443);
  t->Rollback();
}

// The two cases shift the changed indexes by one position, so an undo that mixes up index numbers
// with the count of changed indexes would fail in one of them.
struct TUpdateCase {
  const char* Name;
  bool UnchangedIndexFirst;  // an index whose key stays comes before the two that change
};
// GoogleTest calls this to show a parameter in its messages; without it the struct would be
// printed as raw bytes.
void PrintTo(const TUpdateCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class UpdateTest : public IndicesEngineTest, public ::testing::WithParamInterface<TUpdateCase> {};

TEST_P(UpdateTest, AnUpdateRefusedByTheSecondChangedIndexRestoresTheFirst) {
  if (GetParam().UnchangedIndexFirst) AddIndex(u"ID", {3});
  // Number of IA, the first index that changes: 1 when ID is placed before it, otherwise 0. IB
  // follows directly.
  const int32_t first = GetParam().UnchangedIndexFirst ? 1 : 0;
  AddIndex(u"IA", {0});
  AddIndex(u"IB", {1}, idNone);
  BuildCommitted();
  TTransPtr t = Begin();
  // Both records have D = 9, so the key of ID is the same before and after the update and that
  // index must not appear in the log.
  Insert(t.get(), 1, Record(1, 1, 0, 9));
  Insert(t.get(), 2, Record(2, 2, 0, 9));
  log.clear();

  const TRecord before = Record(2, 2, 0, 9);
  const TRecord after = Record(3, 1, 0, 9);  // B = 1 is taken
  EXPECT_EQ(engine->UpdateKeys(t.get(), 2, before.data(), 2, after.data(), nullptr), 9729u);
  const std::string a = std::to_string(first);
  const std::string b = std::to_string(first + 1);
  // IA moves from 2 to 3, then IB gives up 2 and is refused 1, which record 1 holds. The undo runs
  // backwards: IB gets 2 back first, then IA drops 3 and gets 2 back.
  EXPECT_EQ(log, (Strings{"-" + a + " 2 #2", "+" + a + " 3 #2", "-" + b + " 2 #2", "+!" + b + " 1 #2",
                          "+" + b + " 2 #2", "-" + a + " 3 #2", "+" + a + " 2 #2"}));
  EXPECT_EQ(Index(first).Keys(), (Strings{"1 #1", "2 #2"}));
  EXPECT_EQ(Index(first + 1).Keys(), (Strings{"1 #1", "2 #2"}));
  // The operation text names the half of the update that failed: here the old key was already out
  // and the new one was refused.
  EXPECT_NE(PendingText(9729).find(u"\r\nOperation: Modify/Insert\r\nFile: \"/db/t.zd1\"\r\nIndex: \"IB\"\r\nKey: 1\r\nRefNr: 2"),
            std::u16string::npos);
  EXPECT_EQ(t->CheckState(), 0);
  t->Rollback();
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateTest,
                         ::testing::Values(TUpdateCase{"FirstChangedIsIndexZero", false},
                                           TUpdateCase{"FirstChangedIsIndexOne", true}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST_F(IndicesEngineTest, UpdatesTouchOnlyTheIndexesWhoseEntryChanges) {
  AddIndex(u"IA", {0});
  AddIndex(u"IB", {1});
  // A key of two fields; the log shows its parts separated by a comma, as in "3, 4".
  AddIndex(u"ICD", {2, 3});
  BuildCommitted();
  TTransPtr t = Begin();
  Insert(t.get(), 1, Record(1, 2, 3, 4));
  log.clear();

  // Same keys, same reference: nothing moves.
  EXPECT_EQ(engine->UpdateKeys(t.get(), 1, Record(1, 2, 3, 4).data(), 1, Record(1, 2, 3, 4).data(), nullptr), 0u);
  EXPECT_TRUE(log.empty());
  // One key field changes: only its index.
  EXPECT_EQ(engine->UpdateKeys(t.get(), 1, Record(1, 2, 3, 4).data(), 1, Record(1, 5, 3, 4).data(), nullptr), 0u);
  // B goes from 2 to 5 and the old entry leaves before the new one enters. A, C and D are
  // unchanged, so indexes 0 and 2 stay out of the log.
  EXPECT_EQ(log, (Strings{"-1 2 #1", "+1 5 #1"}));
  // Only the reference changes: equal keys of another record are another
  // entry in every index.
  log.clear();
  EXPECT_EQ(engine->UpdateKeys(t.get(), 1, Record(1, 5, 3, 4).data(), 8, Record(1, 5, 3, 4).data(), nullptr), 0u);
  // The keys are equal but the reference goes from 1 to 8. Each index finishes its delete and
  // insert before the next one starts.
  EXPECT_EQ(log, (Strings{"-0 1 #1", "+0 1 #8", "-1 5 #1", "+1 5 #8", "-2 3, 4 #1", "+2 3, 4 #8"}));
  EXPECT_EQ(Index(2).Keys(), Strings{"3, 4 #8"});
  t->Commit();
}

TEST_F(IndicesEngineTest, AFailedModifyDeleteFlagsTheTransaction) {
  AddIndex(u"IA", {0});
  BuildCommitted();
  TTransPtr t = Begin();
  // The old record was never indexed.
  EXPECT_EQ(engine->UpdateKeys(t.get(), 1, Record(1, 0, 0, 0).data(), 1, Record(2, 0, 0, 0).data(), nullptr), 9729u);
  EXPECT_NE(PendingText(9729).find(u"Operation: Modify/Delete"), std::u16string::npos);
  EXPECT_EQ(t->CheckState(), 15443);
  t->Rollback();
}

TEST_F(IndicesEngineTest, RemovingAnIndexRenumbersTheLaterOnes) {
  AddIndex(u"I0", {0});
  AddIndex(u"I1", {1});
  AddIndex(u"I2", {2});
  BuildCommitted();
  TTransPtr t = Begin();
  Insert(t.get(), 1, Record(1, 2, 3, 4));
  // Kept to prove later that the same engine object moves down to number 1 and is not replaced by
  // a new one.
  TMemIndexEngine* third = &Index(2);

  // The descriptor must have dropped the index first.
  EXPECT_EQ(RaisedCode([&] { engine->RemoveIndex(t.get(), 1); }), 15425u);
  Indices().RemoveIndex(1);
  // The descriptor is now one index short, but 3 lies outside the engine's numbers 0 to 2.
  EXPECT_EQ(RaisedCode([&] { engine->RemoveIndex(t.get(), 3); }), 15425u);
  log.clear();
  engine->RemoveIndex(t.get(), 1);
  // Removing an index also clears its keys; the indexes that stay are not touched.
  EXPECT_EQ(log, Strings{"clear 1"});
  ASSERT_EQ(engine->GetIndexCount(), 2);
  EXPECT_EQ(&Index(1), third);
  EXPECT_EQ(third->GetIndexNumber(), 1);
  EXPECT_EQ(third->GetBookmarkHandler()->GetIndexID(), 1);

  // Its bookmarks carry the new number; the key buffers fit the new set.
  TzdIndexPathPtr path(third->CreateIndexPath());
  ASSERT_EQ(path->SetToRecord(Record(1, 2, 3, 4).data(), 1), 0u);
  std::vector<uint8_t> bookmark(path->GetBookmarkSize());
  ASSERT_EQ(path->GetBookmark(bookmark.data(), static_cast<uint32_t>(bookmark.size())), 0u);
  // A bookmark holds its index number as a little-endian 32-bit value at byte 4, so a bookmark
  // made under the old number would no longer match.
  EXPECT_EQ(zdLoadLE32(bookmark.data() + 4), 1u);
  Insert(t.get(), 2, Record(5, 6, 7, 8));
  // Number 1 now stands for the index over C: 3 from the record inserted before the removal and 7
  // from the new one.
  EXPECT_EQ(Index(1).Keys(), (Strings{"3 #1", "7 #2"}));

  // Adding: only the descriptor's new last index.
  EXPECT_EQ(RaisedCode([&] { engine->AddIndex(t.get(), 2); }), 15425u);
  AddIndex(u"I3", {3});
  // Number 1 is an index the engine already has; a new one can only go at the end.
  EXPECT_EQ(RaisedCode([&] { engine->AddIndex(t.get(), 1); }), 15425u);
  engine->AddIndex(t.get(), 2);
  ASSERT_EQ(engine->GetIndexCount(), 3);
  EXPECT_EQ(Index(2).GetIndexName(), u"I3");
  Insert(t.get(), 3, Record(9, 9, 9, 9));
  // Records 1 and 2 are missing here: adding an index does not fill it from the records already in
  // the table.
  EXPECT_EQ(Index(2).Keys(), Strings{"9 #3"});
  t->Commit();
}

TEST_F(IndicesEngineTest, BulkBuildersByIndexCount) {
  AddIndex(u"I0", {0}, idNone);
  BuildCommitted();
  TTransPtr t = Begin();
  {
    // With one index its own builder is returned directly; a hub appears once there are several to
    // feed. The inner scope frees the builder before the next one is asked for.
    TzdBulkBuilderPtr single(engine->CreateBulkBuilder(t.get()));
    EXPECT_EQ(std::u16string(single->ClassName()), u"TzdDefaultIndexBulkBuilder");
    EXPECT_EQ(single->InsertKey(1, Record(5, 0, 0, 0).data(), t.get()), 0u);
    EXPECT_EQ(single->Finalize(t.get()), 0u);
  }
  // The index is no longer empty.
  EXPECT_EQ(zd_test::ErrorTextOf([&] { TzdBulkBuilderPtr again(engine->CreateBulkBuilder(t.get())); }),
            u"Index is not empty. Index: \"I0\"");

  AddIndex(u"I1", {1});
  engine->AddIndex(t.get(), 1);
  // A builder is refused for an index that holds keys, so the 5 from the first build has to go
  // before the hub can be made.
  engine->biseGetIndex(0)->DeleteAllKeys(t.get());
  TzdBulkBuilderPtr hub(engine->CreateBulkBuilder(t.get()));
  ASSERT_EQ(std::u16string(hub->ClassName()), u"TzdBulkBuilderHub");
  EXPECT_EQ(static_cast<TzdBulkBuilderHub*>(hub.get())->GetBuilderCount(), 2);
  EXPECT_EQ(hub->InsertKey(1, Record(5, 1, 0, 0).data(), t.get()), 0u);
  EXPECT_EQ(t->CheckState(), 0);
  // A duplicate in the unique index: a key violation that leaves the table
  // and the index out of step.
  EXPECT_EQ(hub->InsertKey(2, Record(5, 2, 0, 0).data(), t.get()), 9729u);
  EXPECT_NE(PendingText(9729).find(u"Operation: Insert"), std::u16string::npos);
  EXPECT_EQ(t->CheckState(), 15443);
  // Finalize reports success even after the violation, so its result alone does not show that the
  // build was good; the transaction's state does.
  EXPECT_EQ(hub->Finalize(t.get()), 0u);
  hub.reset();
  t->Rollback();

  TTransPtr t2 = Begin();
  // Removed from the last to the first, so that no index changes its number in between. For each
  // one the descriptor goes before the engine.
  Indices().RemoveIndex(1);
  engine->RemoveIndex(t2.get(), 1);
  Indices().RemoveIndex(0);
  engine->RemoveIndex(t2.get(), 0);
  // With no indexes left there is nothing to build, and the answer is a null pointer, not an
  // error.
  EXPECT_EQ(engine->CreateBulkBuilder(t2.get()), nullptr);
  t2->Rollback();
}

TEST_F(IndicesEngineTest, ChecksFindTheKindsAndRefuseLongKeys) {
  AddIndex(u"I0", {0});
  // The check works on the table's descriptor alone, so it can run before any file or engine
  // exists.
  EXPECT_NO_THROW(TzdBaseIndicesEngine::CheckValidTable(table.Table));
  Indices().SetIndicesEngine(u"NoSuch");
  EXPECT_EQ(zd_test::ErrorTextOf([&] { TzdBaseIndicesEngine::CheckValidTable(table.Table); }),
            u"Unknown indices engine: \"NoSuch\"");
  Indices().SetIndicesEngine(u"GG8GNHMGVOF");  // names match without regard to case
  EXPECT_NO_THROW(TzdBaseIndicesEngine::CheckValidTable(table.Table));
  Indices().GetIndexDescriptor(0)->SetIndexEngine(u"NoTree");
  EXPECT_EQ(zd_test::ErrorTextOf([&] { TzdBaseIndicesEngine::CheckValidTable(table.Table); }),
            u"Unknown index engine: \"NoTree\"");
  // The valid name is put back so that the next check gets as far as the key length.
  Indices().GetIndexDescriptor(0)->SetIndexEngine(kzdDefaultEngineName);

  // Index headers keep key lengths in 16 bits.
  table.AddField(u"Raw", zdtByteArray, 70000);
  // The fixture's records have fields 0 to 3, so Raw is field 4. Its 70000 bytes are more than the
  // 65535 that 16 bits can hold.
  AddIndex(u"Long", {4});
  EXPECT_EQ(zd_test::ErrorTextOf([&] { TzdBaseIndicesEngine::CheckValidTable(table.Table); }),
            u"Maximum key size has been exceeded. Index: #1 Long");
  MakeFiles();
  TTransPtr t = Begin();
  // Building the engine without the check first is refused as well, with its own code.
  EXPECT_EQ(RaisedCode([&] { Build(t.get()); }), 15494u);
  t->Rollback();
}

TEST_F(IndicesEngineTest, DuplicateRulesAndIdentityComeFromTheDescriptor) {
  AddIndex(u"Unique", {0}, idNone);
  AddIndex(u"NullDups", {0}, idNull);
  Indices().AddIndex(u"Refs", 0, idNull, u"", &TzdRefKeyDescriptor::ClassInfo());
  table.AddField(u"E", zdtInt32, 0, true);
  auto* noNull = Indices().AddIndex(u"NoNulls", 0, idNull, u"", &TzdNoNullCompKeyDescriptor::ClassInfo());
  // E was added after the fixture's four fields, so its number is 4.
  dynamic_cast<TzdCompKeyDescriptor*>(noNull->GetKeyDescriptor())->Add(4);
  BuildCommitted();
  struct TExpected {
    bool Dups, DupsNullOnly, KeysAreRefs;
  };
  // idNull allows duplicates among null keys. A reference key and a key without nulls cannot have
  // any, so for Refs and NoNulls the same setting comes out as no duplicates at all.
  const TExpected expected[] = {{false, false, false}, {true, true, false}, {false, false, true}, {false, false, false}};
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Index(i).GetDups(), expected[i].Dups);
    EXPECT_EQ(Index(i).GetDupsNullOnly(), expected[i].DupsNullOnly);
    EXPECT_EQ(Index(i).GetKeysAreRefs(), expected[i].KeysAreRefs);
    EXPECT_EQ(Index(i).GetIndexNumber(), i);
    EXPECT_EQ(Index(i).GetID(), Indices().GetIndexDescriptor(i)->GetID());
    EXPECT_EQ(Index(i).GetIndexFile(), tableFiles[0]);
  }
  EXPECT_EQ(Index(0).GetMaxFieldCount(), 1);
  EXPECT_EQ(engine->GetID(), Indices().GetID());
  EXPECT_EQ(engine->GetTableVersion(), 30000);

  auto container = zdNewExceptionDataContainer(u"Index", nullptr);
  // The dump is searched for names and not compared as a whole, so new entries in it do not break
  // the test.
  Index(1).FillExceptionData(*container, false);
  const std::u16string dump = container->ToString();
  for (const char16_t* part : {u"IndexNumber", u"NullDups", u"DupsNullOnly", u"KeysAreRefs", u"KeyEngine"}) {
    EXPECT_NE(dump.find(part), std::u16string::npos) << zdUtf16ToUtf8(part);
  }
}

// ---------------------------------------------------------------------------
// Index paths

class IndexPathTest : public IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    // The filter is there to show that a path can be set to a record which the index itself would
    // leave out.
    AddIndex(u"I0", {0, 1})->GetKeyDescriptor()->SetFilter(zdCreate<zd_keytest::TzdEvenFilterDescriptor>());
    MakeFiles();
    TTransPtr t = Begin();
    Build(t.get());
    t->Commit();
    path.reset(Index(0).CreateIndexPath());
  }
  void TearDown() override {
    // The path was created by an index of the engine, so it is released before the base fixture
    // takes its own parts down.
    path.reset();
    IndexFixture::TearDown();
  }

  // As a member it is constructed before SetUp runs, in time for the engine that needs the filter.
  zd_keytest::TFilterFactoryScope filters;
  TzdIndexPathPtr path;
};

TEST_F(IndexPathTest, PositionsMoveOnlyWhereTheyMay) {
  using TSet = void (TzdBaseIndexPath::*)();
  struct TCase {
    const char* Name;
    TSet Set;
    TzdIndexPathPosition From;
    TzdIndexPathPosition To;
    bool Deleted;
  };
  // Only a path on a key can become deleted: it moves to the crack before that key and sets the
  // flag. A crack can change sides, while BOF, EOF and unknown are not turned into cracks.
  const TCase cases[] = {
      {"deleted from a key", &TzdBaseIndexPath::SetToDeleted, ippOnKey, ippOnCrackBefore, true},
      {"deleted from a crack", &TzdBaseIndexPath::SetToDeleted, ippOnCrackAfter, ippOnCrackAfter, false},
      {"deleted from BOF", &TzdBaseIndexPath::SetToDeleted, ippBof, ippBof, false},
      {"crack before from a key", &TzdBaseIndexPath::SetToCrackBefore, ippOnKey, ippOnCrackBefore, false},
      {"crack after from a crack", &TzdBaseIndexPath::SetToCrackAfter, ippOnCrackBefore, ippOnCrackAfter, false},
      {"crack before from EOF", &TzdBaseIndexPath::SetToCrackBefore, ippEof, ippEof, false},
      {"crack after from unknown", &TzdBaseIndexPath::SetToCrackAfter, ippUnknown, ippUnknown, false},
      {"BOF from a key", &TzdBaseIndexPath::SetToBof, ippOnKey, ippBof, false},
      {"EOF from a crack", &TzdBaseIndexPath::SetToEof, ippOnCrackAfter, ippEof, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    path->Clear();
    // Set directly, after Clear has removed what the previous case left, so that a start such as
    // ippUnknown or ippEof does not depend on the methods under test.
    path->Position = c.From;
    (path.get()->*c.Set)();
    EXPECT_EQ(path->Position, c.To);
    EXPECT_EQ(path->Deleted, c.Deleted);
  }
  // Leaving a deleted place for a crack clears the flag.
  path->SetToRecord(Record(2, 1, 0, 0).data(), 4);
  path->SetToDeleted();
  path->SetToCrackAfter();
  EXPECT_FALSE(path->IsDeleted());
}

TEST_F(IndexPathTest, CurrentStateCodes) {
  path->SetToBof();
  EXPECT_EQ(path->CheckCurrentState(), 8705u);
  path->SetToEof();
  EXPECT_EQ(path->CheckCurrentState(), 8706u);
  path->Clear();
  // A cleared path and a path on a crack give the same code, 8709: neither has a current key. A
  // deleted place has its own, 8708.
  EXPECT_EQ(path->CheckCurrentState(), 8709u);
  ASSERT_EQ(path->SetToRecord(Record(2, 1, 0, 0).data(), 4), 0u);
  EXPECT_EQ(path->CheckCurrentState(), 0u);
  path->SetToCrackBefore();
  EXPECT_EQ(path->CheckCurrentState(), 8709u);
  // Back on the key first, because SetToDeleted does nothing from the crack where the path now
  // stands.
  path->Position = ippOnKey;
  path->SetToDeleted();
  EXPECT_EQ(path->CheckCurrentState(), 8708u);
}

TEST_F(IndexPathTest, SetToRecordIgnoresTheFilter) {
  // A is odd: the index's filter would leave the record out.
  ASSERT_EQ(path->SetToRecord(Record(3, 7, 0, 0).data(), 12), 0u);
  EXPECT_TRUE(path->IsOnKey());
  EXPECT_TRUE(path->KeyValid);
  EXPECT_EQ(path->RefNr, 12);
  EXPECT_EQ(Index(0).GetKeyEngine()->KeyAsString(path->Key), u"3, 7");
  // No record: the reference alone.
  ASSERT_EQ(path->SetToRecord(nullptr, 13), 0u);
  EXPECT_TRUE(path->IsOnKey());
  EXPECT_FALSE(path->KeyValid);
  EXPECT_EQ(path->RefNr, 13);
}

TEST_F(IndexPathTest, BookmarksRoundTrip) {
  // The reference needs more than 32 bits and has a different value in each half, so losing or
  // swapping a half would show in the comparison below.
  ASSERT_EQ(path->SetToRecord(Record(2, 9, 0, 0).data(), 0x100000002LL), 0u);
  path->SetToDeleted();
  const uint32_t size = path->GetBookmarkSize();
  // 24 bytes of fixed data, then the key at its full length. A buffer even one byte shorter is
  // refused with 9986.
  EXPECT_EQ(size, 24u + Index(0).GetKeyEngine()->GetKeyLength());
  std::vector<uint8_t> bookmark(size);
  EXPECT_EQ(path->GetBookmark(bookmark.data(), size - 1), 9986u);
  ASSERT_EQ(path->GetBookmark(bookmark.data(), size), 0u);

  TzdIndexPathPtr other(Index(0).CreateIndexPath());
  ASSERT_EQ(other->SetToBookmark(bookmark.data(), size), 0u);
  // The bookmark was taken after SetToDeleted, so it carries the crack before the key along with
  // the flag.
  EXPECT_EQ(other->Position, ippOnCrackBefore);
  EXPECT_TRUE(other->Deleted);
  EXPECT_TRUE(other->KeyValid);
  EXPECT_EQ(other->RefNr, 0x100000002LL);
  EXPECT_EQ(Index(0).GetKeyEngine()->KeyAsString(other->Key), u"2, 9");
  std::vector<uint8_t> again(size);
  ASSERT_EQ(other->GetBookmark(again.data(), size), 0u);
  // Starts at a value that no comparison gives, so the 0 below must have been written by the call.
  int relation = 7;
  ASSERT_EQ(path->CompareBookmarks(bookmark.data(), again.data(), size, relation), 0u);
  EXPECT_EQ(relation, 0);
  TzdKeyVariant value;
  ASSERT_EQ(path->BookmarkAsVariant(bookmark.data(), size, value), 0u);
  ASSERT_TRUE(value.IsArray);
  EXPECT_EQ(value.Items.size(), 2u);

  // A tampered bookmark leaves the path as it was.
  bookmark[24 + 2] ^= 1;
  other->SetToEof();
  EXPECT_EQ(other->SetToBookmark(bookmark.data(), size), 10021u);
  EXPECT_TRUE(other->IsEof());

  // A bookmark in reference order has 24 bytes and index number -1: a path
  // on an index refuses it.
  TzdIndexPathPtr plain(TzdBaseIndexPath::CreateStandalone());
  ASSERT_EQ(plain->SetToRecord(nullptr, 77), 0u);
  EXPECT_EQ(plain->GetBookmarkSize(), 24u);
  // As long as a bookmark of the index, with zeros after the first 24 bytes, so that a wrong
  // length is not what gets it refused.
  std::vector<uint8_t> refOrder(size, 0);
  ASSERT_EQ(plain->GetBookmark(refOrder.data(), 24), 0u);
  EXPECT_EQ(static_cast<int32_t>(zdLoadLE32(refOrder.data() + 4)), -1);
  EXPECT_EQ(path->CheckBookmark(refOrder.data(), size), 10021u);
  TzdIndexPathPtr plainAgain(TzdBaseIndexPath::CreateStandalone());
  ASSERT_EQ(plainAgain->SetToBookmark(refOrder.data(), 24), 0u);
  EXPECT_EQ(plainAgain->RefNr, 77);
  EXPECT_TRUE(plainAgain->IsOnKey());
}

TEST_F(IndexPathTest, DuplicateAndAssign) {
  ASSERT_EQ(path->SetToRecord(Record(4, 5, 0, 0).data(), 3), 0u);
  path->SetToCrackAfter();
  TzdIndexPathPtr copy(path->Duplicate());
  EXPECT_EQ(copy->GetIndexEngine(), &Index(0));
  EXPECT_EQ(copy->Position, ippOnCrackAfter);
  EXPECT_EQ(copy->RefNr, 3);
  // The copy has a key buffer of its own with equal contents, so either path can move or be freed
  // without affecting the other.
  EXPECT_NE(copy->Key, path->Key);
  EXPECT_EQ(Index(0).GetKeyEngine()->CompareKey(copy->Key, path->Key), 0);
  // Assigning a path to itself must not clear the key or the reference it is about to copy.
  copy->Assign(copy.get());
  EXPECT_EQ(copy->RefNr, 3);
  // A path of another index (here: reference order) is refused.
  TzdIndexPathPtr plain(TzdBaseIndexPath::CreateStandalone());
  EXPECT_THROW(copy->Assign(plain.get()), EzdConvertError);

  auto container = zdNewExceptionDataContainer(u"Path", nullptr);
  copy->FillExceptionData(*container, false);
  const std::u16string dump = container->ToString();
  for (const char16_t* part : {u"ippOnCrackAfter", u"RefNr", u"KeyValid", u"Deleted", u"IndexEngine"}) {
    EXPECT_NE(dump.find(part), std::u16string::npos) << zdUtf16ToUtf8(part);
  }
}

}  // namespace
}  // namespace zdtest
