// Transactions and transaction contexts over a table kept by the real
// storage engines (static records, a B*-tree index, segmented BLOBs):
// levels, the context's refusals, corrupted and failed commits, readers
// beside a commit, and the tables a start names.
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/blob/zdseBlobEngineSegmented.h"
#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"
#include "engine/storage/record/zdseHeapEngineCached.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsrServerTransactionTestSupport.h"
#include "tests/engine/storage/zdseIndexEngineStaticKeyBstarTreeTestSupport.h"

namespace {

using namespace zdtest;

// A server cursor over one locked table: its content lock goes through the
// transaction of its database's context.
class TLockingCursor : public TTestCursor, public IzdContentLockCursor {
 public:
  ZD_CLASS_NAME(TLockingCursor)
  TLockingCursor(TTestDatabase* aDatabase, TTestLockedTable* aTable)
      : TTestCursor(aDatabase, 0, &aDatabase->Table), lcTable(aTable) {}
  // A start with cursors gets its locks through this call, and the lock table test calls it
  // directly. The transaction is looked up at each call, so one cursor serves whatever transaction
  // its context has open at that moment. The cast needs a database opened with a
  // TzdServerTransContext, as NewCursor does.
  uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) override {
    // This check comes before the context is touched. Its code reaches the caller of
    // TransactionStartWith unchanged, which the test with noTable relies on.
    if (lcTable == nullptr) return zdResultCode(9990);
    auto* context = static_cast<TzdServerTransContext*>(GetDatabase()->GetTransContext());
    return Hold.Lock(context->GetTransaction(), *lcTable, aExclusive, aConditional);
  }
  // Public so that a test can look at the link that was granted and at the text of a refusal.
  THolder Hold;

 private:
  TTestLockedTable* lcTable = nullptr;
};

// Rows as a transaction sees them: id -> (value, BLOB text).
using TRows = std::map<int32_t, std::pair<int32_t, std::string>>;

// The helpers take the transaction whose view they use, and a null one reads what is committed.
// They take no table locks of their own: a test that needs locking locks the table member itself,
// beside its calls to the storage helpers.
class ServerTransactionTest : public TableFileFixture {
 protected:
  void SetUp() override {
    TableFileFixture::SetUp();
    // The storage units are started before BuildTable asks the CreateEngine functions for engines,
    // and TearDown shuts them down in the reverse order once the engines are gone.
    for (const TzdUnit* unit : kUnits) zdStartupUnit(*unit);
    engine.reset(zdCreate<TTestEngine>(nullptr));
    session = OpenSession(u"alice");
    bob = OpenSession(u"bob");
    BuildTable();
  }
  void TearDown() override {
    zdSetThreadTimeout(0, true);
    // Sessions go before the engine that opened them. The storage engines go in the reverse of
    // their creation, indices before the records they were given, and all of them before the base
    // fixture takes down what lies beneath.
    zdFree(session);
    zdFree(bob);
    engine.reset();
    blobs.reset();
    indices.reset();
    records.reset();
    TableFileFixture::TearDown();
    for (auto unit = std::rbegin(kUnits); unit != std::rend(kUnits); ++unit) zdShutdownUnit(**unit);
  }

  TzdAbstractSession* OpenSession(const std::u16string& aUser) {
    TzdAbstractSession* opened = nullptr;
    EXPECT_EQ(engine->SessionOpen(opened, aUser, u"", u"", 0), 0u);
    return opened;
  }
  // The context works on the fixture's own buffer manager, so its transactions and those from
  // Begin() act on the same file. The caller frees the context, and must do so before TearDown
  // frees the session.
  TzdServerTransContext* NewContext(TzdAbstractSession* aSession) {
    return zdCreate<TzdServerTransContext>(aSession, 0, bm.get());
  }
  TLockingCursor* NewCursor(TzdServerTransContext* aContext, TTestLockedTable* aTable) {
    TzdAbstractDatabase* database = nullptr;
    // The context is handed over at the opening because TLockingCursor later asks its database for
    // it.
    EXPECT_EQ(aContext->GetSession()->DatabaseOpen(database, u"Path", u"#memory", aContext, omReadWrite, smShared, 0),
              0u);
    return zdCreate<TLockingCursor>(static_cast<TTestDatabase*>(database), aTable);
  }

  // The table: Id (the index's key), Value, the number of its BLOB.
  void BuildTable() {
    // The order of these three calls fixes the field numbers 0, 1 and 2 that Record, Field and
    // Rows use.
    def.AddField(u"Id", zdtInt32);
    def.AddField(u"Value", zdtInt32);
    def.AddField(u"Blob", zdtInt64);
    TzdIndexDescriptor* index = def.Indices().AddIndex(u"ById", 0, idNone, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(0);
    TzdBaseBlobDescriptor* blob = def.Table->AddBlobDescriptor(nullptr);
    static_cast<TzdHeapBlobDescriptor*>(blob)->AddHeapDescriptor()->AddBlockHeapDescriptor();
    TzdBaseRecordDescriptor* record = def.Table->AddRecordDescriptor();
    file = NewFile(u"/db/t.zd1");
    main = Access(file);
    // The three engines are created within one transaction and committed together, so a test
    // starts from an empty table that a null transaction can already read.
    TTransPtr t = Begin();
    records.reset(TzdBaseRecordEngine::CreateEngine(record, {Access(file, record->GetID(), main)}, t.get()));
    // The index engine takes the record engine, which therefore has to exist first and outlive it.
    indices.reset(TzdBaseIndicesEngine::CreateEngine(&def.Indices(), {Access(file, def.Indices().GetID(), main)},
                                                     records.get(), t.get(), false));
    blobs.reset(TzdBaseBlobEngine::CreateEngine(def.Table, {main}, t.get()));
    t->Commit();
  }

  std::vector<uint8_t> Record(int32_t aId, int32_t aValue, TzdBlobNumber aBlob) {
    std::vector<uint8_t> r(static_cast<size_t>(def.Fields().GetRecordLength()));
    def.Fields().InitRecord(r.data());
    def.Fields().fsdSetFieldByIndexAsVariant(r.data(), 0, TzdVariant::Integer(aId));
    def.Fields().fsdSetFieldByIndexAsVariant(r.data(), 1, TzdVariant::Integer(aValue));
    def.Fields().fsdSetFieldByIndexAsVariant(r.data(), 2, TzdVariant::Int64(aBlob));
    return r;
  }
  // The value comes back as 64 bits so that a BLOB number passes whole; callers that want Id or
  // Value narrow it to 32 bits.
  int64_t Field(const std::vector<uint8_t>& aRecord, int32_t aField) {
    return def.Fields().fsdGetFieldByIndexAsVariant(aRecord.data(), aField).AsInt64();
  }
  // A row with its key and its BLOB.
  TzdRecordRef Insert(TzdBaseTransaction* aTrans, int32_t aId, int32_t aValue, const std::string& aText) {
    // The order matters: the record stores the BLOB's number, so the BLOB comes first, and the key
    // stores the record's reference, so the key comes last.
    TzdBlobNumber blob = 0;
    blobs->AddBlob(aTrans, blob);
    blobs->Write(aTrans, blob, 0, static_cast<uint32_t>(aText.size()), aText.data());
    const std::vector<uint8_t> r = Record(aId, aValue, blob);
    TzdRecordRef ref = 0;
    records->AddRecord(aTrans, ref, r.data());
    EXPECT_EQ(indices->InsertKeys(aTrans, ref, r.data(), nullptr), 0u);
    return ref;
  }
  // The record is read before anything is removed: DeleteKeys needs its contents to find the key,
  // and field 2 is where the BLOB's number is found. The record itself goes last.
  void Delete(TzdBaseTransaction* aTrans, TzdRecordRef aRef) {
    std::vector<uint8_t> r(static_cast<size_t>(def.Fields().GetRecordLength()));
    records->ReadRecord(aTrans, aRef, r.data());
    EXPECT_EQ(indices->DeleteKeys(aTrans, aRef, r.data(), nullptr), 0u);
    blobs->DeleteBlob(aTrans, Field(r, 2));
    records->DeleteRecord(aTrans, aRef);
  }
  void WriteBlob(TzdBaseTransaction* aTrans, TzdRecordRef aRef, const std::string& aText) {
    std::vector<uint8_t> r(static_cast<size_t>(def.Fields().GetRecordLength()));
    records->ReadRecord(aTrans, aRef, r.data());
    // Emptying the BLOB first keeps the tail of a longer old text from surviving behind a shorter
    // new one. The BLOB keeps its number, so the record needs no update.
    blobs->Truncate(aTrans, Field(r, 2), 0);
    blobs->Write(aTrans, Field(r, 2), 0, static_cast<uint32_t>(aText.size()), aText.data());
  }
  void SetValue(TzdBaseTransaction* aTrans, TzdRecordRef aRef, int32_t aValue) {
    std::vector<uint8_t> r(static_cast<size_t>(def.Fields().GetRecordLength()));
    records->ReadRecord(aTrans, aRef, r.data());
    // Id and the BLOB's number are carried over from the stored record. As Id is the index's whole
    // key, a change of Value leaves the index alone.
    const std::vector<uint8_t> changed = Record(static_cast<int32_t>(Field(r, 0)), aValue, Field(r, 2));
    records->UpdateRecord(aTrans, aRef, changed.data(), nullptr);
  }
  // Reads the one record and skips the checks of Rows, so it can be called over and over while
  // another thread commits.
  int32_t ValueOf(TzdBaseTransaction* aTrans, TzdRecordRef aRef) {
    std::vector<uint8_t> r(static_cast<size_t>(def.Fields().GetRecordLength()));
    records->ReadRecord(aTrans, aRef, r.data());
    return static_cast<int32_t>(Field(r, 1));
  }

  // The rows aTrans sees, after checking that records, keys and BLOBs
  // agree and that every structure is sound.
  TRows Rows(TzdBaseTransaction* aTrans) {
    TRows rows;
    // The visitor runs for each record of the step and fills the map by Id, while the references
    // it returns are kept for the comparison with the index below. The length 0xFFFFFFFF asks for
    // the BLOB up to its end, whatever its size.
    std::vector<TzdRecordRef> refs = StepRecords(*records, aTrans, false, [&](TzdRecordRef, const std::vector<uint8_t>& r) {
      TzdAnsiStringStream text;
      EXPECT_EQ(blobs->Read(aTrans, Field(r, 2), 0, 0xFFFFFFFFu, {}, text), 0);
      rows[static_cast<int32_t>(Field(r, 0))] = {static_cast<int32_t>(Field(r, 1)), text.GetDataString()};
    });
    // The casts to references throw std::bad_cast if a factory made another kind of engine, so a
    // wrong choice of engine cannot pass unnoticed.
    dynamic_cast<TzdStaticRecordEngine&>(*records).CheckStructure(aTrans);
    const TBtShape shape =
        CheckBstarTree(dynamic_cast<TzdStaticKeyBstarTreeIndexEngine&>(*indices->biseGetIndex(0)), aTrans);
    EXPECT_EQ(shape.Error, "");
    std::vector<TzdRecordRef> keyed;
    for (const TBtEntry& entry : shape.Entries) keyed.push_back(entry.second);
    // Records come in storage order and keys in key order, so both lists are sorted before they
    // are compared. Duplicates are kept: a reference with two keys fails just as one with none
    // does.
    std::sort(refs.begin(), refs.end());
    std::sort(keyed.begin(), keyed.end());
    EXPECT_EQ(keyed, refs) << "every record has its key";
    auto& segmented = dynamic_cast<TzdSegmentedBlobEngine&>(*blobs);
    dynamic_cast<TzdCachedHeapEngine&>(*segmented.GetHeapEngine()).CheckStructure(aTrans);
    return rows;
  }

  static constexpr const TzdUnit* kUnits[] = {
      &zdseRecordEngineStaticUnit,           &zdseIndicesEngineSimpleUnit,
      &zdseIndexEngineStaticKeyBstarTreeUnit, &zdseBlockHeapEngineNonfragmentingUnit,
      &zdseHeapEngineCachedUnit,             &zdseBlobEngineSegmentedUnit,
  };

  std::unique_ptr<TTestEngine, TzdFreeDeleter> engine;
  TzdAbstractSession* session = nullptr;
  TzdAbstractSession* bob = nullptr;
  zd_test::TTable def;
  std::unique_ptr<TzdBaseRecordEngine, TzdFreeDeleter> records;
  std::unique_ptr<TzdBaseIndicesEngine, TzdFreeDeleter> indices;
  std::unique_ptr<TzdBaseBlobEngine, TzdFreeDeleter> blobs;
  // These two carry lock state and are not tied to the record, index and BLOB engines above.
  // Locking them protects the stored rows just as far as the tests take the lock before they read
  // or write.
  TTestLockedTable table{u"T"};
  TTestLockedTable other{u"U"};
};

TEST_F(ServerTransactionTest, NestedLevelsCommitAndRollBackOnTheirOwn) {
  TzdServerTransContext* context = NewContext(session);
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  // The same transaction object serves the nested levels too, so this pointer stays in use until
  // the outermost commit. After that GetTransaction gives null and the pointer must not be used.
  TzdServerTransaction* trans = context->GetTransaction();
  const TzdRecordRef one = Insert(trans, 1, 10, "one");
  const TRows atOne = Rows(trans);

  // A level that adds, changes and removes, rolled back.
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  int32_t level = -1;
  EXPECT_EQ(context->TransactionGetLevel(level), 0u);
  // Levels count from 0: the first start made level 0, this second one level 1, and the delete
  // further down runs in level 2.
  EXPECT_EQ(level, 1);
  Insert(trans, 2, 20, std::string(5000, 'b'));
  WriteBlob(trans, one, std::string(9000, 'x'));
  SetValue(trans, one, 11);
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  Delete(trans, one);
  EXPECT_EQ(Rows(trans).count(1), 0u);
  // Ends level 2 alone. Row 1 comes back as level 1 had left it, with value 11 and 9000 bytes of
  // text, and row 2 is still there.
  ASSERT_EQ(context->TransactionRollback(), 0u);
  EXPECT_EQ(Rows(trans), (TRows{{1, {11, std::string(9000, 'x')}}, {2, {20, std::string(5000, 'b')}}}));
  // Ends level 1: row 2 disappears and row 1 returns to value 10 and the text "one", the state
  // saved in atOne.
  ASSERT_EQ(context->TransactionRollback(), 0u);
  EXPECT_EQ(Rows(trans), atOne);

  // The heap's memory of free space followed the rollback: a level that
  // now fills blocks again stays sound, and keeps what it did once
  // committed.
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  Insert(trans, 3, 30, std::string(7000, 'c'));
  // Committing level 1 hands row 3 to level 0. The transaction sees it from then on, but a null
  // transaction sees nothing before the outermost commit below.
  ASSERT_EQ(context->TransactionCommit(), 0u);
  const TRows expected{{1, {10, "one"}}, {3, {30, std::string(7000, 'c')}}};
  EXPECT_EQ(Rows(trans), expected);
  EXPECT_EQ(Rows(nullptr), TRows{}) << "nothing is committed yet";

  ASSERT_EQ(context->TransactionCommit(), 0u);
  EXPECT_EQ(context->GetTransaction(), nullptr);
  EXPECT_EQ(context->TransactionGetLevel(level), 10257u);
  EXPECT_EQ(Rows(nullptr), expected);
  // And on disk.
  blobs.reset();
  // The engines are released before the file is reopened, then built again over new accesses. They
  // get a null transaction this time because their structures already exist in the file, so the
  // last check reads what was really written.
  indices.reset();
  records.reset();
  ASSERT_EQ(Reopen(file), 0);
  main = Access(file);
  records.reset(TzdBaseRecordEngine::CreateEngine(def.Table->GetRecordDescriptor(),
                                                  {Access(file, def.Table->GetRecordDescriptor()->GetID(), main)},
                                                  nullptr));
  indices.reset(TzdBaseIndicesEngine::CreateEngine(&def.Indices(), {Access(file, def.Indices().GetID(), main)},
                                                   records.get(), nullptr, false));
  blobs.reset(TzdBaseBlobEngine::CreateEngine(def.Table, {main}, nullptr));
  EXPECT_EQ(Rows(nullptr), expected);
  zdFree(context);
}

TEST_F(ServerTransactionTest, TheContextRefusesWhatCannotBeDone) {
  TzdServerTransContext* context = NewContext(session);
  int32_t level = -1;
  EXPECT_EQ(context->TransactionCommit(), 10257u);
  EXPECT_EQ(context->TransactionRollback(), 10257u);
  EXPECT_EQ(context->TransactionCorrupted(), 10257u);
  EXPECT_EQ(context->TransactionGetLevel(level), 10257u);
  EXPECT_TRUE(PendingText(10257).find(u"No user transaction is currently in progress.") != std::u16string::npos);

  // A level in use by a running operation cannot end.
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  // The lock marks the level as in use. Both ways of ending it are refused with 8455 and leave the
  // transaction open, which is why the commit after Unlock succeeds.
  context->GetTransaction()->Lock();
  EXPECT_EQ(context->TransactionCommit(), 8455u);
  EXPECT_TRUE(PendingText(8455).find(u"The current transaction level is in use. Can't commit or rollback") !=
              std::u16string::npos);
  EXPECT_EQ(context->TransactionRollback(), 8455u);
  context->GetTransaction()->Unlock();
  EXPECT_EQ(context->TransactionCommit(), 0u);

  // A level that takes no nested ones counts a second start instead: one
  // commit leaves the transaction open.
  ASSERT_EQ(context->stcTransactionStart(false, false, false, true, false), 0u);
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  ASSERT_EQ(context->TransactionGetLevel(level), 0u);
  // The second start raised the reported level to 1 without making a level that could be rolled
  // back on its own. The commit that follows takes the count back to 0.
  EXPECT_EQ(level, 1);
  EXPECT_EQ(context->TransactionCommit(), 0u);
  ASSERT_NE(context->GetTransaction(), nullptr);
  // A forced nested start makes a real level; rolled back, it takes its
  // rows along.
  ASSERT_EQ(context->stcTransactionStart(false, false, false, false, true), 0u);
  Insert(context->GetTransaction(), 1, 1, "x");
  EXPECT_EQ(context->TransactionRollback(), 0u);
  EXPECT_EQ(Rows(context->GetTransaction()), TRows{});
  EXPECT_EQ(context->TransactionCommit(), 0u);
  EXPECT_EQ(context->GetTransaction(), nullptr);

  // A failed context rolls back and starts nothing more.
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  Insert(context->GetTransaction(), 2, 2, "y");
  // Failed ends the transaction by itself, with no call of TransactionRollback. The 15443 below
  // shows that the context stays unusable afterwards.
  context->Failed();
  EXPECT_EQ(context->GetTransaction(), nullptr);
  EXPECT_EQ(context->TransactionStart(false, false), 15443u);
  EXPECT_EQ(Rows(nullptr), TRows{});
  zdFree(context);
}

TEST_F(ServerTransactionTest, ACorruptedTransactionCommitsNothing) {
  TzdServerTransContext* context = NewContext(session);
  TzdServerTransContext* elsewhere = NewContext(bob);
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  THolder writer;
  ASSERT_EQ(writer.Lock(context->GetTransaction(), table, true), 0u);
  Insert(context->GetTransaction(), 1, 1, "lost");
  // This call marks the transaction and leaves it open with its lock. The refusal comes later,
  // from the commit.
  ASSERT_EQ(context->TransactionCorrupted(), 0u);
  // The image is taken after the insert and before the commit, so equal bytes afterwards show that
  // the refused commit wrote nothing.
  const std::vector<uint8_t> before = OnDisk("/db/t.zd1");
  EXPECT_EQ(context->TransactionCommit(), 15443u);
  EXPECT_EQ(OnDisk("/db/t.zd1"), before);
  EXPECT_EQ(Rows(nullptr), TRows{});
  EXPECT_TRUE(table.ContentLocks.CheckLists().GrantedExclusive) << "the table stays held until the rollback";
  EXPECT_EQ(context->TransactionStart(false, false), 15443u) << "nor may it go on";
  // The rollback is still accepted. It ends the transaction and drops the table's links, after
  // which another session can start and finds no row.
  EXPECT_EQ(context->TransactionRollback(), 0u);
  EXPECT_EQ(context->GetTransaction(), nullptr);
  EXPECT_FALSE(table.ContentLocks.HasLinks());
  ASSERT_EQ(elsewhere->TransactionStart(false, false), 0u);
  EXPECT_EQ(Rows(elsewhere->GetTransaction()), TRows{});
  ASSERT_EQ(elsewhere->TransactionRollback(), 0u);
  zdFree(elsewhere);
  zdFree(context);
}

TEST_F(ServerTransactionTest, AFailedCommitLetsTheTablesGoAndLeavesOnlyARollback) {
  TzdServerTransContext* context = NewContext(session);
  TzdServerTransContext* elsewhere = NewContext(bob);
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  THolder writer, next;
  ASSERT_EQ(writer.Lock(context->GetTransaction(), table, true), 0u);
  Insert(context->GetTransaction(), 1, 1, "one");
  const std::vector<uint8_t> before = OnDisk("/db/t.zd1");
  // The buffer manager's commit fails before anything changes.
  std::vector<std::string> log;
  // The journal throws at its "finalize" call, and the exception's code 10005 comes back as the
  // result of the commit. The log is passed by address, so it has to outlive the journals made
  // here.
  bm->SetJournalFactory([&](TzdBaseTransaction*) {
    return zdCreate<TRecordingJournal>(&log, [](const std::string& aCall) {
      if (aCall == "finalize") throw EzdBaseJournalEngineException(10005);
    });
  });
  EXPECT_EQ(context->TransactionCommit(), 10005u);
  // The test's factory is taken away again before the other session's transaction and the second
  // commit run.
  bm->SetJournalFactory({});
  EXPECT_EQ(OnDisk("/db/t.zd1"), before);
  ASSERT_NE(context->GetTransaction(), nullptr) << "the transaction stays";
  EXPECT_FALSE(table.ContentLocks.HasLinks()) << "its tables do not";
  // The commit padlock must have been released on the failure path too. Since a successful TryLock
  // takes it, it has to be unlocked again straight away.
  EXPECT_EQ(table.ContentLocks.GetCommitPadlock()->TryLock(), true);
  table.ContentLocks.GetCommitPadlock()->Unlock();
  ASSERT_EQ(elsewhere->TransactionStart(false, false), 0u);
  // The other session gets the exclusive lock while the failed transaction is still open, which
  // shows that the lock does not wait for the rollback.
  EXPECT_EQ(next.Lock(elsewhere->GetTransaction(), table, true, true), 0u);
  EXPECT_EQ(elsewhere->TransactionRollback(), 0u);
  // Committing again would write without its locks.
  EXPECT_EQ(context->TransactionCommit(), 15443u);
  EXPECT_EQ(context->TransactionRollback(), 0u);
  EXPECT_EQ(context->GetTransaction(), nullptr);
  EXPECT_EQ(Rows(nullptr), TRows{});
  zdFree(elsewhere);
  zdFree(context);
}

TEST_F(ServerTransactionTest, AReaderBesideACommitSeesAllOfItOrNone) {
  // Two rows, always changed together.
  TzdRecordRef first = 0;
  TzdRecordRef second = 0;
  {
    // Both rows start with value 0, so the reader's comparison already holds before the writer's
    // first commit.
    TTransPtr t = Begin();
    first = Insert(t.get(), 1, 0, "a");
    second = Insert(t.get(), 2, 0, "b");
    t->Commit();
  }
  TzdServerTransContext* context = NewContext(bob);
  constexpr int kCommits = 60;
  std::atomic<bool> done{false};
  TzdTestThread writer([&] {
    THolder holder;
    for (int i = 1; i <= kCommits; ++i) {
      ASSERT_EQ(context->TransactionStart(false, false), 0u);
      ASSERT_EQ(holder.Lock(context->GetTransaction(), table, true), 0u);
      // Both rows get the number of the commit. Equal values therefore mean a whole commit, and a
      // value below an earlier one would mean that the reader went back in time.
      SetValue(context->GetTransaction(), first, i);
      SetValue(context->GetTransaction(), second, i);
      ASSERT_EQ(context->TransactionCommit(), 0u);
    }
    done = true;
  });
  THolder reader;
  int reads = 0;
  int32_t last = 0;
  // The second condition guarantees at least one read, even if the writer has finished its 60
  // commits before this loop begins.
  while (!done.load() || reads == 0) {
    // One shared lock spans both reads. Without it a commit could fall between them, giving for
    // example 5 for the first row and 6 for the second. It is ended on each turn so that the
    // writer can get its exclusive lock.
    ASSERT_EQ(reader.Lock(nullptr, table, false), 0u);
    const int32_t a = ValueOf(nullptr, first);
    const int32_t b = ValueOf(nullptr, second);
    reader.Holder.End(nullptr, table.ContentLocks, smShared);
    ASSERT_EQ(a, b) << "half of a commit";
    EXPECT_GE(a, last);
    last = a;
    ++reads;
  }
  // The writer thread uses the context, so it must have ended before the final value is checked
  // and the context freed.
  writer.join();
  EXPECT_EQ(ValueOf(nullptr, first), kCommits);
  zdFree(context);
}

TEST_F(ServerTransactionTest, AStartWithCursorsTakesTheirTables) {
  TzdServerTransContext* context = NewContext(session);
  TzdServerTransContext* elsewhere = NewContext(bob);
  TLockingCursor* onTable = NewCursor(context, &table);
  TLockingCursor* onOther = NewCursor(context, &other);
  TLockingCursor* foreign = NewCursor(elsewhere, &table);
  TLockingCursor* noTable = NewCursor(context, nullptr);

  TzdAbstractCursor* mixed[] = {onTable, foreign};
  // Both cursors have a table, so this 9990 does not come from sbcBeginContentLock: the context
  // itself refuses a cursor that belongs to another context.
  EXPECT_EQ(context->TransactionStartWith(false, false, mixed), 9990u);
  EXPECT_EQ(context->GetTransaction(), nullptr) << "nothing started";

  TzdAbstractCursor* both[] = {onTable, onOther};
  ASSERT_EQ(context->TransactionStartWith(false, false, both), 0u);
  EXPECT_TRUE(table.ContentLocks.CheckLists().GrantedExclusive);
  EXPECT_TRUE(other.ContentLocks.CheckLists().GrantedExclusive);
  // Both tables are held through the commit (their padlocks in order).
  Insert(context->GetTransaction(), 1, 1, "one");
  ASSERT_EQ(context->TransactionCommit(), 0u);
  EXPECT_FALSE(table.ContentLocks.HasLinks());
  EXPECT_FALSE(other.ContentLocks.HasLinks());

  // A snapshot takes shared links; a cursor without a table refuses and
  // the level goes.
  TzdAbstractCursor* single[] = {onTable};
  ASSERT_EQ(context->TransactionStartWith(false, true, single), 0u);
  EXPECT_FALSE(onTable->Hold.Holder.GetLink()->GetExclusive());
  EXPECT_EQ(table.ContentLocks.CheckLists().Snapshot, 1);
  ASSERT_EQ(context->TransactionCommit(), 0u);
  TzdAbstractCursor* refusing[] = {onTable, noTable};
  // Here the code comes from the cursor without a table. The level ends with it, and no link may
  // remain on the table of the other cursor in the list.
  EXPECT_EQ(context->TransactionStartWith(false, false, refusing), 9990u);
  EXPECT_EQ(context->GetTransaction(), nullptr);
  EXPECT_FALSE(table.ContentLocks.HasLinks());

  // A table another session holds: the level goes, the refusal stays.
  TzdAbstractCursor* theirs[] = {foreign};
  ASSERT_EQ(elsewhere->TransactionStartWith(false, false, theirs), 0u);
  // Two results of one failed start are checked: the code of the refused lock survives the removal
  // of the level, and the cursor's holder still names the user who has the table. Bob's own
  // transaction is untouched and commits below.
  EXPECT_EQ(context->TransactionStartWith(false, false, single), 10249u);
  EXPECT_TRUE(onTable->Hold.Says(u"Username: bob"));
  EXPECT_EQ(context->GetTransaction(), nullptr);
  EXPECT_EQ(elsewhere->TransactionCommit(), 0u);
  zdFree(elsewhere);
  zdFree(context);
}

// A record changed inside a transaction binds the table's lock container to
// it; the end of the transaction unbinds it, whatever mix of reads, writes,
// nested levels and rollbacks it made: no container keeps a transaction
// that has ended, and the table is free for every other transaction.
TEST_F(ServerTransactionTest, TheEndOfATransactionFreesTheTablesLockContainer) {
  TzdServerTransContext* context = NewContext(session);
  TzdServerTransContext* theirs = NewContext(bob);
  TLockingCursor* cursor = NewCursor(context, &table);
  TLockingCursor* theirCursor = NewCursor(theirs, &table);
  struct TCase {
    const char* Name;
    bool ReadFirst;      // the outermost level reads the table first
    bool Nested;         // the record changes in a nested level ...
    bool NestedCommits;  // ... which commits (else rolls back)
    bool Commit;         // the outermost level commits (else rolls back)
  };
  const TCase cases[] = {
      {"write, commit", false, false, false, true},
      {"write, rollback", false, false, false, false},
      {"read, nested write rolled back, commit", true, true, false, true},
      {"read, nested write rolled back, rollback", true, true, false, false},
      {"read, nested write committed, commit", true, true, true, true},
      {"nested write rolled back, commit", false, true, false, true},
  };
  // The rounds share the contexts, the cursors and the table, so a binding left over from one case
  // would also disturb the next. The trace names the case that failed.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    if (c.ReadFirst) {
      ASSERT_EQ(cursor->sbcBeginContentLock(false, false), 0u);
    }
    if (c.Nested) {
      // The nested level starts after the read and before the write. With ReadFirst the shared
      // lock thus belongs to level 0, and the exclusive one is asked for in level 1.
      ASSERT_EQ(context->TransactionStart(false, false), 0u);
    }
    ASSERT_EQ(cursor->sbcBeginContentLock(true, false), 0u);
    ASSERT_EQ(table.Locks.GetRecordLock(context->GetTransaction(), cursor, nullptr, true, 1), lrGrantedNew);
    // The record lock is given back at once, yet the container stays bound to the transaction, as
    // the next check shows. It is the end of the level or of the transaction that has to undo the
    // binding.
    ASSERT_TRUE(table.Locks.ReleaseRecordLock(cursor, context->GetTransaction(), 1));
    EXPECT_EQ(table.Locks.GetTransaction(), context->GetTransaction());
    if (c.Nested) {
      EXPECT_EQ(c.NestedCommits ? context->TransactionCommit() : context->TransactionRollback(), 0u);
      // A rolled-back level changed nothing: the table is not reserved.
      if (!c.NestedCommits) {
        // The container is already unbound here, while the outermost transaction is still running.
        EXPECT_EQ(table.Locks.GetTransaction(), nullptr);
      }
    }
    EXPECT_EQ(c.Commit ? context->TransactionCommit() : context->TransactionRollback(), 0u);
    EXPECT_EQ(context->GetTransaction(), nullptr);
    EXPECT_EQ(table.Locks.GetTransaction(), nullptr);
    // Another session's transaction writes the table.
    ASSERT_EQ(theirs->TransactionStart(false, false), 0u);
    ASSERT_EQ(theirCursor->sbcBeginContentLock(true, false), 0u);
    // Beyond the null pointer checked above, this proves by use that the table is free: bob's
    // transaction gets a record lock of its own, then commits and leaves the container unbound for
    // the next round.
    EXPECT_EQ(table.Locks.GetRecordLock(theirs->GetTransaction(), theirCursor, nullptr, true, 2), lrGrantedNew);
    EXPECT_TRUE(table.Locks.ReleaseRecordLock(theirCursor, theirs->GetTransaction(), 2));
    EXPECT_EQ(theirs->TransactionCommit(), 0u);
    EXPECT_EQ(table.Locks.GetTransaction(), nullptr);
  }
  zdFree(theirs);
  zdFree(context);
}

}  // namespace
