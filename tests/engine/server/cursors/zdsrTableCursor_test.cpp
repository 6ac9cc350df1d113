// The table cursor's foundation: its place in the table, content locks
// through the session's transaction, the write guard of a shared cursor and
// the transaction frames of writes.
#include "engine/server/cursors/zdsrTableCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/tables/zdsrBlobHandlerCaching.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/tables/zdsrBlobHandlerPassthrough.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// The message of the last code a public operation of this thread answered.
std::u16string LastMessage() {
  uint32_t code = 0;
  std::u16string message;
  EzdBaseException::GetLastConvertedException(code, message);
  return message;
}

// Positioning belongs to the index operations; the frames need none.
class TFrameCursor : public TzdServerTableCursor {
 public:
  ZD_CLASS_NAME(TFrameCursor)
  using TzdServerTableCursor::TzdServerTableCursor;
  uint32_t sbcSetToBegin() override { return 0; }
  uint32_t GetRecordCountExAsync(TzdRecordCountOption, TzdAbstractTaskInfo*&) override { return 12289; }
};

class TableCursorTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    Database = OpenDatabase(Session);
    TzdDataDictionary dictionary;
    dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
    ASSERT_EQ(Database->TableBuild(false, u"Projet", u"", &dictionary, tsPersistent, false), 0u);
  }
  void TearDown() override {
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    // Databases go before their sessions: a session freed with open
    // databases takes the engine's folders padlock under its own list
    // padlock.
    for (TzdServerDatabase* database : Databases) zdFree(database);
    if (Other != nullptr) zdFree(Other);
    EmbeddedFixture::TearDown();
    Scope.reset();
  }
  TzdServerDatabase* OpenDatabase(TzdServerSession* aSession) {
    TzdAbstractDatabase* database = nullptr;
    EXPECT_EQ(aSession->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Databases.push_back(static_cast<TzdServerDatabase*>(database));
    return Databases.back();
  }
  TFrameCursor* Open(TzdServerDatabase* aDatabase, TzdShareMode aShareMode = smShared,
                     std::u16string_view aTable = u"Projet", bool aBlobCache = false) {
    TzdServerBaseTable* table = nullptr;
    bool readOnly = false;
    EXPECT_EQ(aDatabase->sdGetTable(table, aTable, false, readOnly, false, u""), 0u);
    Cursors.push_back(zdCreate<TFrameCursor>(aDatabase, table, 0, omReadWrite, aShareMode, aBlobCache));
    return Cursors.back();
  }
  TzdServerDatabase* OtherDatabase() {
    TzdAbstractSession* session = nullptr;
    EXPECT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
    Other = static_cast<TzdServerSession*>(session);
    return OpenDatabase(Other);
  }
  static int32_t Level(TzdServerTableCursor* aCursor) {
    int32_t level = -1;
    aCursor->GetTransContext()->TransactionGetLevel(level);
    return level;
  }

  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  TzdServerSession* Other = nullptr;
  std::vector<TFrameCursor*> Cursors;
  std::vector<TzdServerDatabase*> Databases;
};

TEST_F(TableCursorTest, ACursorIsInItsTableWhileItLives) {
  TFrameCursor* cursor = Open(Database);
  TzdServerBaseTable* table = cursor->GetTable();
  EXPECT_EQ(table->GetCursorCount(), 1);
  EXPECT_EQ(cursor->GetFullName(), table->FullName());
  ASSERT_NE(cursor->GetRecordBuffer(), nullptr);
  // The buffer holds a whole record (the sanitizer sees any overrun).
  std::memset(cursor->GetRecordBuffer(), 0xA5, cursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength());
  EXPECT_EQ(uint64_t(cursor->GetSelfRefNr()) >> 32, 0x7FFFFFFFu);
  TFrameCursor* second = Open(Database);
  EXPECT_NE(second->GetSelfRefNr(), cursor->GetSelfRefNr());
  EXPECT_EQ(table->GetCursorCount(), 2);
  Cursors.pop_back();
  second->Free();
  EXPECT_EQ(table->GetCursorCount(), 1);
}

TEST_F(TableCursorTest, OptionsAreLookedUpInTheTableBeforeTheDatabase) {
  TFrameCursor* cursor = Open(Database);
  ASSERT_EQ(Database->OptionSet(u"Both", u"database"), 0u);
  ASSERT_EQ(Database->OptionSet(u"OnlyDatabase", u"database"), 0u);
  ASSERT_EQ(cursor->GetTable()->OptionSet(u"Both", u"table"), 0u);
  std::u16string value;
  EXPECT_EQ(cursor->OptionGetEffective(u"Both", value), 0u);
  EXPECT_EQ(value, u"table");
  EXPECT_EQ(cursor->OptionGetEffective(u"OnlyDatabase", value), 0u);
  EXPECT_EQ(value, u"database");
  EXPECT_EQ(cursor->OptionGetEffective(u"Nowhere", value), 8712u);
}

TEST_F(TableCursorTest, ContentLocksFollowTheTransaction) {
  TFrameCursor* cursor = Open(Database);
  EXPECT_EQ(cursor->sbcBeginContentLock(true, false), 10257u);
  ASSERT_EQ(cursor->sbcBeginContentLock(false, false), 0u);
  cursor->sbcEndContentLock();
  EXPECT_EQ(cursor->GetTransLink(), nullptr);

  ASSERT_EQ(cursor->GetTransContext()->TransactionStart(false, false), 0u);
  ASSERT_EQ(cursor->sbcBeginContentLock(false, false), 0u);
  ASSERT_NE(cursor->GetTransLink(), nullptr);
  // The only granted link of the table becomes exclusive in place.
  EXPECT_EQ(cursor->sbcBeginContentLock(true, false), 0u);
  ASSERT_EQ(cursor->GetTransContext()->TransactionCommit(), 0u);
  EXPECT_EQ(cursor->GetTransLink(), nullptr);
}

TEST_F(TableCursorTest, AWriteOutsideATransactionRunsInItsOwn) {
  TFrameCursor* cursor = Open(Database);
  int32_t inside = -1;
  bool linked = false;
  EXPECT_EQ(cursor->stcRecordWriteFrame(TzdServerTableCursor::rwInsert, false,
                                        [&]() -> uint32_t {
                                          inside = Level(cursor);
                                          linked = cursor->GetTransLink() != nullptr;
                                          return 0;
                                        }),
            0u);
  EXPECT_EQ(inside, 0);
  EXPECT_TRUE(linked);
  EXPECT_EQ(cursor->ActiveTrans(), nullptr);
  // A failure rolls the own transaction back; an exception is a code.
  EXPECT_EQ(cursor->stcRecordWriteFrame(TzdServerTableCursor::rwDelete, false, []() -> uint32_t { return 8710; }),
            8710u);
  EXPECT_EQ(cursor->ActiveTrans(), nullptr);
  EXPECT_EQ(cursor->stcShortWriteFrame(true, []() -> uint32_t { throw EzdServerException(9217, u"x"); }), 9217u);
  EXPECT_EQ(cursor->ActiveTrans(), nullptr);
}

TEST_F(TableCursorTest, NestedTransactionsConfineAFailedWrite) {
  TFrameCursor* cursor = Open(Database);
  ASSERT_EQ(cursor->GetTransContext()->TransactionStart(false, false), 0u);
  int32_t inside = -1;
  auto write = [&](uint32_t aResult) {
    return cursor->stcRecordWriteFrame(TzdServerTableCursor::rwModify, false, [&]() -> uint32_t {
      inside = Level(cursor);
      return aResult;
    });
  };
  // Joins the user's transaction.
  EXPECT_EQ(write(0), 0u);
  EXPECT_EQ(inside, 0);
  // A BLOB handler that needs a level gets one.
  EXPECT_EQ(cursor->stcRecordWriteFrame(TzdServerTableCursor::rwInsert, true, [&]() -> uint32_t {
    inside = Level(cursor);
    return 0;
  }),
            0u);
  EXPECT_EQ(inside, 1);
  cursor->RequestNestedTransactions();
  EXPECT_EQ(write(8710), 8710u);
  EXPECT_EQ(inside, 1);
  // Only the nested level went; the user's transaction goes on.
  EXPECT_EQ(Level(cursor), 0);
  EXPECT_EQ(cursor->GetTransContext()->TransactionCommit(), 0u);
}

TEST_F(TableCursorTest, ASnapshotTransactionWritesNoPersistentTable) {
  TFrameCursor* cursor = Open(Database);
  ASSERT_EQ(cursor->GetTransContext()->TransactionStart(false, true), 0u);
  bool ran = false;
  EXPECT_EQ(cursor->stcShortWriteFrame(true, [&]() -> uint32_t {
    ran = true;
    return 0;
  }),
            10763u);
  EXPECT_FALSE(ran);
  EXPECT_EQ(cursor->GetTransContext()->TransactionCommit(), 0u);
}

TEST_F(TableCursorTest, TheWriteGuardMeetsOtherCursorsTableLocks) {
  TFrameCursor* cursor = Open(Database);
  TFrameCursor* sameSession = Open(Database);
  TFrameCursor* otherSession = Open(OtherDatabase());
  TzdTableLockContainer& locks = cursor->GetTable()->GetLocks();
  auto noop = []() -> uint32_t { return 0; };

  EXPECT_EQ(cursor->stcShortWriteFrame(true, noop), 0u);
  // The guard's own lock went with the write.
  EXPECT_EQ(locks.IsRecordLocked(cursor, cursor->GetSelfRefNr()), lpNotAtAll);

  struct {
    TFrameCursor* Holder;
    uint32_t Expected;
  } const cases[] = {{sameSession, 10254}, {otherSession, 10245}};
  for (const auto& c : cases) {
    ASSERT_TRUE(zdLockGranted(locks.GetWriteLock(nullptr, c.Holder, nullptr, true)));
    EXPECT_EQ(cursor->stcShortWriteFrame(true, noop), c.Expected);
    EXPECT_EQ(cursor->stcRecordWriteFrame(TzdServerTableCursor::rwInsertBatch, false, noop), c.Expected);
    // Index changes and modifications take no guard.
    EXPECT_EQ(cursor->stcShortWriteFrame(false, noop), 0u);
    EXPECT_TRUE(locks.ReleaseWriteLock(c.Holder));
  }
  // An exclusive cursor skips the guard.
  TFrameCursor* exclusive = Open(Database, smExclusive);
  ASSERT_TRUE(zdLockGranted(locks.GetWriteLock(nullptr, otherSession, nullptr, true)));
  EXPECT_EQ(exclusive->stcShortWriteFrame(true, noop), 0u);
  EXPECT_TRUE(locks.ReleaseWriteLock(otherSession));
}

TEST_F(TableCursorTest, TheBlobHandlerFollowsTheTablesBlobFields) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  dictionary.GetFieldsDescriptor()->AddField(u"Notes", u"", zdtBlobMemo, 0, 0, false);
  ASSERT_EQ(Database->TableBuild(false, u"Fiche", u"", &dictionary, tsPersistent, false), 0u);
  TFrameCursor* plain = Open(Database);
  EXPECT_NE(dynamic_cast<TzdNullBlobHandler*>(plain->GetBlobHandler()), nullptr);
  TzdBlobNumber blob = 0;
  EXPECT_EQ(plain->GetBlobHandler()->BlobCreate(nullptr, 0, blob), 12289u);
  for (bool cache : {false, true}) {
    TFrameCursor* withBlobs = Open(Database, smShared, u"Fiche", cache);
    if (cache)
      EXPECT_NE(dynamic_cast<TzdCachingBlobHandler*>(withBlobs->GetBlobHandler()), nullptr);
    else
      EXPECT_NE(dynamic_cast<TzdPassthroughBlobHandler*>(withBlobs->GetBlobHandler()), nullptr);
    // No full-text indexes, no full-text engine.
    EXPECT_EQ(withBlobs->GetFulltextEngine(), nullptr);
  }
}

TEST_F(TableCursorTest, AResultSetTableGoesWithItsLastCursor) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  TFrameCursor* first = TzdServerTableCursor::CreateResultSet<TFrameCursor>(Database, &dictionary, 0);
  EXPECT_TRUE(first->IsResultSet);
  EXPECT_EQ(first->GetShareMode(), smExclusive);
  EXPECT_FALSE(first->GetIsReadOnly());
  TzdServerRootTable* root = first->GetRootTable();
  EXPECT_EQ(root->GetTableScope(), tsTempUnnamed);
  const std::u16string name = root->GetName();
  TzdServerFolder* folder = Database->GetFolder();
  auto isOpen = [&] {
    TzdPadlockGuard guard(folder->GetTablesPadlock());
    return folder->sfFindTable(name) != nullptr;
  };
  ASSERT_TRUE(isOpen());
  // A second cursor on the same table (a duplicate) keeps it alive.
  TFrameCursor* second = zdCreate<TFrameCursor>(Database, root, 0, omReadWrite, smExclusive, false);
  first->Free();
  EXPECT_TRUE(isOpen());
  EXPECT_EQ(second->GetTable()->GetCursorCount(), 1);
  second->Free();
  EXPECT_FALSE(isOpen());
}

// A result table read in a transaction and written in a nested level is
// freed while the nested level is open (an inner query dropping its result
// inside the outer query's fill): the outer level's shared link, which the
// nested write upgraded, must go with the table, or the outer commit reads
// a freed table.
TEST_F(TableCursorTest, AResultSetFreedInANestedLevelLeavesNoLinkBehind) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  TFrameCursor* result = TzdServerTableCursor::CreateResultSet<TFrameCursor>(Database, &dictionary, 0);
  const std::u16string name = result->GetRootTable()->GetName();
  TzdServerFolder* folder = Database->GetFolder();
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  ASSERT_EQ(result->sbcBeginContentLock(false, false), 0u);
  result->sbcEndContentLock();
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  ASSERT_EQ(result->sbcBeginContentLock(true, false), 0u);
  result->sbcEndContentLock();
  result->Free();
  {
    TzdPadlockGuard guard(folder->GetTablesPadlock());
    EXPECT_EQ(folder->sfFindTable(name), nullptr) << "the table went with its cursor";
  }
  EXPECT_EQ(Database->TransactionCommit(), 0u);
  EXPECT_EQ(Database->TransactionCommit(), 0u);
}

TEST_F(TableCursorTest, OnlyTheSoleCursorOfAResultSetRenamesFields) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  dictionary.GetFieldsDescriptor()->AddField(u"Nom", u"", zdtWideString, 20, 0, false);
  TFrameCursor* result = TzdServerTableCursor::CreateResultSet<TFrameCursor>(Database, &dictionary, 0);
  Cursors.push_back(result);
  TzdFieldsDescriptor* fields = result->GetTableDescriptor()->GetFieldsDescriptor();
  EXPECT_EQ(result->sbcRenameField(2, u"Autre"), 9999u);
  EXPECT_EQ(result->sbcRenameField(-1, u"Autre"), 9999u);
  EXPECT_EQ(result->sbcRenameField(0, u"NOM"), 10009u);
  EXPECT_EQ(result->sbcRenameField(0, u"Numero"), 0u);
  EXPECT_EQ(fields->GetFieldDescriptor(0)->GetName(), u"Numero");
  // The dictionary is read-only again after the change.
  EXPECT_TRUE(result->GetRootTable()->GetDictionary()->GetReadOnly());
  // A second cursor on it, or a table others can see: refused.
  TFrameCursor* second = zdCreate<TFrameCursor>(Database, result->GetTable(), 0, omReadWrite, smExclusive, false);
  EXPECT_EQ(result->sbcRenameField(1, u"Libelle"), 12289u);
  second->Free();
  EXPECT_EQ(Open(Database)->sbcRenameField(0, u"Numero"), 12289u);
  EXPECT_EQ(fields->GetFieldDescriptor(1)->GetName(), u"Nom");
}

TEST_F(TableCursorTest, AResultSetThatCannotBeBuiltRaisesTheFoldersCode) {
  // A dictionary without fields describes no table.
  TzdDataDictionary dictionary;
  try {
    TzdServerTableCursor::CreateResultSet<TFrameCursor>(Database, &dictionary, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EzdServerEngineException& e) {
    EXPECT_NE(e.GetErrorCode(), 0u);
  }
}

// A table with its sequential index (every dictionary has it at 0) and two
// more, the last the default, opened through the database as a client does.
class OpenedTableCursorTest : public TableCursorTest {
 protected:
  void SetUp() override {
    TableCursorTest::SetUp();
    zdStartupUnit(zdsrTableCursorUnit);
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"Nom", u"", zdtWideString, 40, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    for (int32_t field : {0, 1}) {
      TzdIndexDescriptor* index = indices->AddIndex(field == 0 ? u"ById" : u"ByNom", 0, idNone, u"");
      dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(field);
    }
    indices->SetDefaultIndex(2);
    ASSERT_EQ(Database->TableBuild(false, u"Indexee", u"", &dictionary, tsPersistent, false), 0u);
  }
  void TearDown() override {
    for (TzdAbstractCursor* cursor : Opened) cursor->Free();
    TableCursorTest::TearDown();
    zdShutdownUnit(zdsrTableCursorUnit);
  }
  uint32_t OpenThroughDatabase(std::u16string_view aTable, TzdShareMode aShareMode, TzdServerTableCursor*& aCursor) {
    TzdAbstractCursor* cursor = nullptr;
    const uint32_t result = Database->CursorOpen(cursor, aTable, u"", omReadWrite, aShareMode, 0, false);
    aCursor = dynamic_cast<TzdServerTableCursor*>(cursor);
    if (cursor != nullptr) Opened.push_back(cursor);
    return result;
  }
  std::vector<TzdAbstractCursor*> Opened;
};

TEST_F(OpenedTableCursorTest, CursorOpenMakesATableCursorOnTheDefaultIndex) {
  TzdServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenThroughDatabase(u"Indexee", smShared, cursor), 0u);
  ASSERT_NE(cursor, nullptr);
  int32_t index = -2;
  EXPECT_EQ(cursor->GetIndexID(index), 0u);
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(cursor->GetIndexPath()->IsBof());
  EXPECT_TRUE(cursor->GetRangeStart().riKey != nullptr && !cursor->GetRangeStart().riValid);
  // Record order has no keys to hold.
  EXPECT_EQ(cursor->SwitchToIndex(u"", -1, false), 0u);
  EXPECT_EQ(cursor->GetIndexEngine(), nullptr);
  EXPECT_EQ(cursor->GetRangeStart().riKey, nullptr);
  // Without a default index of its own a table opens on its sequential one.
  TzdServerTableCursor* plain = nullptr;
  ASSERT_EQ(OpenThroughDatabase(u"Projet", smShared, plain), 0u);
  EXPECT_EQ(plain->GetIndexID(index), 0u);
  EXPECT_EQ(index, 0);
}

TEST_F(OpenedTableCursorTest, SwitchingIndexesByNameAndNumber) {
  TzdServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenThroughDatabase(u"Indexee", smShared, cursor), 0u);
  struct Case {
    std::u16string_view Name;
    int32_t ID;
    uint32_t Result;
    int32_t Index;  // after the switch
  };
  const Case cases[] = {
      {u"byid", 7, 0, 1},  // the name wins, letter case ignored
      {u"", 2, 0, 2},      {u"", -1, 0, -1}, {u"", 3, 9997, -1},
      {u"", -2, 9997, -1}, {u"Nothing", 0, 9997, -1},
  };
  for (const Case& c : cases) {
    cursor->SetToEnd();
    EXPECT_EQ(cursor->SwitchToIndex(c.Name, c.ID, false), c.Result) << std::string(c.Name.begin(), c.Name.end()) << c.ID;
    int32_t index = -2;
    cursor->GetIndexID(index);
    EXPECT_EQ(index, c.Index);
    // A switch starts at the beginning; a refused one leaves the cursor.
    EXPECT_EQ(cursor->GetIndexPath()->IsBof(), c.Result == 0);
  }
}

TEST_F(OpenedTableCursorTest, BookmarksAndReferencesMoveThePath) {
  TzdServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenThroughDatabase(u"Indexee", smShared, cursor), 0u);
  const int32_t size = cursor->sbcGetBookmarkSize();
  ASSERT_GT(size, 0);
  std::vector<uint8_t> atEnd(static_cast<size_t>(size)), atStart(static_cast<size_t>(size));
  ASSERT_EQ(cursor->SetToEnd(), 0u);
  ASSERT_EQ(cursor->GetBookmark(atEnd.data(), size), 0u);
  ASSERT_EQ(cursor->SetToBegin(), 0u);
  ASSERT_EQ(cursor->GetBookmark(atStart.data(), size), 0u);
  int32_t comparison = 0;
  EXPECT_EQ(cursor->CompareBookmarks(atStart.data(), atEnd.data(), size, comparison), 0u);
  EXPECT_LT(comparison, 0);
  EXPECT_EQ(cursor->SetToBookmark(atEnd.data(), size), 0u);
  EXPECT_EQ(cursor->sbcGetPosition(), ippEof);
  // Sizes below the bookmark's, negative ones included, are refused and
  // leave the position.
  for (int32_t bad : {size - 1, -1}) {
    EXPECT_EQ(cursor->GetBookmark(atEnd.data(), bad), 9986u) << bad;
    EXPECT_EQ(cursor->SetToBookmark(atStart.data(), bad), 10021u) << bad;
  }
  EXPECT_EQ(cursor->sbcGetPosition(), ippEof);
  cursor->sacSetRefNr(0x100000001);
  EXPECT_EQ(cursor->sacGetRefNr(), 0x100000001);
}

TEST_F(OpenedTableCursorTest, ARangeDecidesWhichKeysLieInside) {
  TzdServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenThroughDatabase(u"Indexee", smShared, cursor), 0u);
  EXPECT_EQ(cursor->SwitchToIndex(u"", -1, false), 0u);
  int32_t any = 0;
  EXPECT_EQ(cursor->sbcRangeSet(0, 0, true, &any, true, 0, 0, true, nullptr, true), 10764u);
  ASSERT_EQ(cursor->SwitchToIndex(u"ById", 0, false), 0u);
  TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
  const TzdBaseKeyEngine* keys = cursor->GetIndexEngine()->GetKeyEngine();
  std::vector<uint8_t> record(fields->GetRecordLength() + 4);
  std::vector<void*> owned;
  // The key of a record with that Id, built by the index (a record buffer
  // is what a client passes when its key is not direct).
  auto recordOf = [&](int32_t aId) {
    fields->fsdSetFieldByNameAsVariant(record.data(), u"Id", TzdVariant::Integer(aId));
    return std::vector<uint8_t>(record);
  };
  auto keyOf = [&](int32_t aId) {
    std::vector<uint8_t> source = recordOf(aId);
    owned.push_back(keys->AllocKey());
    EXPECT_EQ(keys->BuildKey(source.data(), owned.back(), 0, true), 0u);
    return owned.back();
  };
  struct Case {
    bool StartIncl, EndIncl;
    int Expected[5];  // for Ids 4, 5, 7, 10, 11
  };
  const Case cases[] = {
      {true, true, {-1, 0, 0, 0, 1}},
      {false, false, {-1, -1, 0, 1, 1}},  // an exclusive bound skips its own key
  };
  const std::vector<uint8_t> start = recordOf(5);
  const std::vector<uint8_t> end = recordOf(10);
  for (const Case& c : cases) {
    cursor->SetToEnd();
    ASSERT_EQ(cursor->sbcRangeSet(1, 0, false, start.data(), c.StartIncl, 1, 0, false, end.data(), c.EndIncl), 0u);
    EXPECT_TRUE(cursor->GetIndexPath()->IsBof());
    const int32_t ids[] = {4, 5, 7, 10, 11};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cursor->stcKeyRangeCheck(keyOf(ids[i])), c.Expected[i]) << ids[i];
  }
  // A direct key serves as well, and a missing end leaves the top open.
  ASSERT_EQ(cursor->sbcRangeSet(1, 0, true, keyOf(7), true, 0, 0, true, nullptr, true), 0u);
  EXPECT_EQ(cursor->stcKeyRangeCheck(keyOf(6)), -1);
  EXPECT_EQ(cursor->stcKeyRangeCheck(keyOf(1000)), 0);
  EXPECT_EQ(cursor->sbcRangeReset(), 0u);
  EXPECT_EQ(cursor->stcKeyRangeCheck(keyOf(6)), 0);
  // A new index starts without a range.
  ASSERT_EQ(cursor->sbcRangeSet(1, 0, true, keyOf(7), true, 0, 0, true, nullptr, true), 0u);
  ASSERT_EQ(cursor->SwitchToIndex(u"ById", 0, false), 0u);
  EXPECT_FALSE(cursor->GetRangeStart().riValid);
  for (void*& key : owned) keys->FreeKey(key);
}

TEST_F(OpenedTableCursorTest, TheShareCheckSeesTableCursors) {
  TzdServerTableCursor* exclusive = nullptr;
  ASSERT_EQ(OpenThroughDatabase(u"Indexee", smExclusive, exclusive), 0u);
  TzdServerTableCursor* second = nullptr;
  EXPECT_EQ(OpenThroughDatabase(u"Indexee", smShared, second), 10253u);
  EXPECT_EQ(second, nullptr);
  exclusive->Free();
  Opened.clear();
  EXPECT_EQ(OpenThroughDatabase(u"Indexee", smShared, second), 0u);
}

// Records posted and read back through cursors a client opens: "Fiche"
// has Id (unique index ById), Nom (index ByNom, with duplicates) and a
// record revision.
class RecordCursorTest : public OpenedTableCursorTest {
 protected:
  void SetUp() override {
    OpenedTableCursorTest::SetUp();
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"Nom", u"", zdtWideString, 20, 0, false);
    fields.AddField(u"Rev", u"", zdtRecRev, 0, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    for (int32_t field : {0, 1}) {
      TzdIndexDescriptor* index = indices->AddIndex(field == 0 ? u"ById" : u"ByNom", 0, field == 0 ? idNone : idAll, u"");
      dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(field);
    }
    indices->SetDefaultIndex(1);
    ASSERT_EQ(Database->TableBuild(false, u"Fiche", u"", &dictionary, tsPersistent, false), 0u);
  }
  TzdServerTableCursor* OpenFiche(TzdServerDatabase* aDatabase = nullptr) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ((aDatabase != nullptr ? aDatabase : Database)
                  ->CursorOpen(cursor, u"Fiche", u"", omReadWrite, smShared, 0, false),
              0u);
    if (cursor != nullptr) Opened.push_back(cursor);
    return dynamic_cast<TzdServerTableCursor*>(cursor);
  }
  TzdFieldsDescriptor* Fields(TzdServerTableCursor* aCursor) {
    return aCursor->GetTableDescriptor()->GetFieldsDescriptor();
  }
  std::vector<uint8_t> Record(TzdServerTableCursor* aCursor, int32_t aId, std::u16string aNom = u"") {
    std::vector<uint8_t> record(Fields(aCursor)->GetRecordLength() + 4);
    aCursor->RecordBufferClear(record.data());
    Fields(aCursor)->fsdSetFieldByNameAsVariant(record.data(), u"Id", TzdVariant::Integer(aId));
    if (aNom.empty()) aNom = u"n" + std::u16string(1, char16_t(u'a' + aId % 26));
    Fields(aCursor)->fsdSetFieldByNameAsVariant(record.data(), u"Nom", TzdVariant::UString(aNom));
    return record;
  }
  int32_t IdOf(TzdServerTableCursor* aCursor, const std::vector<uint8_t>& aRecord) {
    return int32_t(Fields(aCursor)->fsdGetFieldByNameAsVariant(aRecord.data(), u"Id").AsInt64());
  }
  uint32_t Post(TzdServerTableCursor* aCursor, int32_t aId, TzdLockType aLock = zdltNoLock) {
    std::vector<uint8_t> record = Record(aCursor, aId);
    return aCursor->RecordInsert(aLock, record.data());
  }
  // The Ids Next (or Prior) returns until it stops, and the code it stops
  // with.
  std::vector<int32_t> Scan(TzdServerTableCursor* aCursor, bool aForward, uint32_t* aLast = nullptr) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(Fields(aCursor)->GetRecordLength() + 4);
    for (;;) {
      const uint32_t result = aForward ? aCursor->RecordGetNext(zdltNoLock, record.data())
                                       : aCursor->RecordGetPrior(zdltNoLock, record.data());
      if (result != 0) {
        if (aLast != nullptr) *aLast = result;
        return ids;
      }
      ids.push_back(IdOf(aCursor, record));
    }
  }
  // The cursor on the record with aId in its current index.
  void MoveTo(TzdServerTableCursor* aCursor, int32_t aId) {
    aCursor->SetToBegin();
    std::vector<uint8_t> record(Fields(aCursor)->GetRecordLength() + 4);
    while (aCursor->RecordGetNext(zdltNoLock, record.data()) == 0)
      if (IdOf(aCursor, record) == aId) return;
    ADD_FAILURE() << "no record " << aId;
  }
  using Ids = std::vector<int32_t>;
};

TEST_F(RecordCursorTest, PostedRecordsComeBackInTheOrderOfEachIndex) {
  TzdServerTableCursor* cursor = OpenFiche();
  uint32_t last = 0;
  EXPECT_EQ(Scan(cursor, true, &last), Ids{});
  EXPECT_EQ(last, 8706u);
  // An empty table's batch says where it stopped and that it holds nothing.
  TzdMemoryStream batch;
  ASSERT_EQ(cursor->RecordGetBatch(std::numeric_limits<int32_t>::max(), 0, &batch, 0, true), 0u);
  ASSERT_GE(batch.GetSize(), 8);
  EXPECT_EQ(zdLoadLE32(batch.GetMemory()), 8706u);
  EXPECT_EQ(zdLoadLE32(static_cast<uint8_t*>(batch.GetMemory()) + 4), 0u);

  for (int32_t id : {30, 10, 50, 20, 40}) ASSERT_EQ(Post(cursor, id), 0u) << id;
  // After an insert the cursor stands on the new record.
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  ASSERT_EQ(cursor->RecordGet(zdltNoLock, record.data()), 0u);
  EXPECT_EQ(IdOf(cursor, record), 40);

  cursor->SetToBegin();
  EXPECT_EQ(Scan(cursor, true, &last), (Ids{10, 20, 30, 40, 50}));
  EXPECT_EQ(last, 8706u);
  EXPECT_EQ(Scan(cursor, false, &last), (Ids{50, 40, 30, 20, 10}));
  EXPECT_EQ(last, 8705u);
  // Record order holds the same records, and is walked both ways too.
  ASSERT_EQ(cursor->SwitchToIndex(u"", -1, false), 0u);
  Ids stored = Scan(cursor, true);
  EXPECT_EQ(stored.size(), 5u);
  Ids backwards = Scan(cursor, false);
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(stored, backwards);
  // A key the unique index holds already is refused, and nothing stays.
  EXPECT_EQ(Post(cursor, 30), 9729u);
  cursor->SetToBegin();
  EXPECT_EQ(Scan(cursor, true).size(), 5u);
  // A second cursor reads what the first wrote.
  TzdServerTableCursor* reader = OpenFiche();
  ASSERT_EQ(reader->SwitchToIndex(u"ById", 0, false), 0u);
  EXPECT_EQ(Scan(reader, true), (Ids{10, 20, 30, 40, 50}));
}

// A refused insert leaves the cursor where it stood, in whichever index it
// reads: each write keeps a copy of the position to put back, and the
// cursor reuses that copy from one write to the next until it changes index.
TEST_F(RecordCursorTest, ARefusedInsertLeavesTheCursorWhereItStood) {
  TzdServerTableCursor* cursor = OpenFiche();
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  auto current = [&] {
    EXPECT_EQ(cursor->RecordGet(zdltNoLock, record.data()), 0u);
    return IdOf(cursor, record);
  };
  const struct {
    const char16_t* Index;
    int32_t ID;
  } indexes[] = {{u"ById", 0}, {u"ByNom", 1}, {u"", -1}, {u"ById", 0}};
  int32_t next = 10;
  for (const auto& index : indexes) {
    SCOPED_TRACE(zdUtf16ToUtf8(index.Index));
    ASSERT_EQ(cursor->SwitchToIndex(index.Index, index.ID, false), 0u);
    for (int i = 0; i < 2; ++i, next += 10) ASSERT_EQ(Post(cursor, next), 0u);
    EXPECT_EQ(current(), next - 10);
    MoveTo(cursor, 10);
    EXPECT_EQ(Post(cursor, 20), 9729u);
    EXPECT_EQ(current(), 10);
    // The next write in the same index starts from a fresh copy too.
    ASSERT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
    const int32_t standing = IdOf(cursor, record);
    EXPECT_EQ(Post(cursor, 10), 9729u);
    EXPECT_EQ(current(), standing);
  }
  cursor->SetToBegin();
  EXPECT_EQ(Scan(cursor, true).size(), 8u);
}

TEST_F(RecordCursorTest, ARangeBoundsWhatNextAndPriorSee) {
  TzdServerTableCursor* cursor = OpenFiche();
  for (int32_t id : {10, 20, 30, 40, 50}) ASSERT_EQ(Post(cursor, id), 0u);
  std::vector<uint8_t> from = Record(cursor, 20), to = Record(cursor, 40);
  struct Case {
    bool StartIncl, EndIncl;
    Ids Forward;
  };
  const Case cases[] = {
      {true, true, {20, 30, 40}},
      {false, true, {30, 40}},  // an exclusive start equal to a key skips it
      {true, false, {20, 30}},
      {false, false, {30}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(cursor->RangeSet(1, 0, false, from.data(), c.StartIncl, 1, 0, false, to.data(), c.EndIncl), 0u);
    uint32_t last = 0;
    EXPECT_EQ(Scan(cursor, true, &last), c.Forward) << c.StartIncl << c.EndIncl;
    EXPECT_EQ(last, 8706u);
    cursor->SetToEnd();
    Ids backward(c.Forward.rbegin(), c.Forward.rend());
    EXPECT_EQ(Scan(cursor, false, &last), backward) << c.StartIncl << c.EndIncl;
    EXPECT_EQ(last, 8705u);
  }
  // A range that holds no key.
  std::vector<uint8_t> gapStart = Record(cursor, 21), gapEnd = Record(cursor, 29);
  ASSERT_EQ(cursor->RangeSet(1, 0, false, gapStart.data(), true, 1, 0, false, gapEnd.data(), true), 0u);
  EXPECT_EQ(Scan(cursor, true), Ids{});
}

TEST_F(RecordCursorTest, TheRecordFilterDecidesAndTimesOut) {
  TzdServerTableCursor* cursor = OpenFiche();
  for (int32_t id : {10, 20, 30, 40}) ASSERT_EQ(Post(cursor, id), 0u);
  struct TVerdict {
    TzdFieldsDescriptor* Fields;
    int Calls = 0;
    bool Slow = false;
  } verdict{Fields(cursor)};
  auto evenTens = [](void* aCookie, const void* aRecord) {
    auto* v = static_cast<TVerdict*>(aCookie);
    ++v->Calls;
    if (v->Slow) {
      const uint64_t start = zdTimeoutTickCount();
      while (zdTimeoutTickCount() < start + 3) {
      }
      return false;
    }
    const int64_t id = v->Fields->fsdGetFieldByNameAsVariant(aRecord, u"Id").AsInt64();
    return id % 20 == 0;
  };
  TzdFilterID filter = 0;
  ASSERT_EQ(cursor->FilterAddCallback(&verdict, evenTens, filter), 0u);
  ASSERT_EQ(cursor->FilterActivate(filter), 0u);
  cursor->SetToBegin();
  EXPECT_EQ(Scan(cursor, true), (Ids{20, 40}));
  EXPECT_EQ(Scan(cursor, false), (Ids{40, 20}));
  // With no buffer of the caller's the filter still reads the record.
  cursor->SetToBegin();
  EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, nullptr), 0u);
  // A scan that finds nothing in the filter's time: 15444, also as the
  // whole answer of a batch that read nothing.
  verdict.Slow = true;
  ASSERT_EQ(cursor->FilterSetTimeout(1), 0u);
  cursor->SetToBegin();
  EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, nullptr), 15444u);
  cursor->SetToBegin();
  TzdMemoryStream batch;
  EXPECT_EQ(cursor->RecordGetBatch(-1, 0, &batch, 0, true), 15444u);
}

TEST_F(RecordCursorTest, ALockedRecordStopsAStepThatWouldLockIt) {
  TzdServerTableCursor* cursor = OpenFiche();
  for (int32_t id : {10, 20, 30}) ASSERT_EQ(Post(cursor, id), 0u);
  TzdServerTableCursor* other = OpenFiche(OtherDatabase());
  MoveTo(other, 20);
  ASSERT_EQ(other->RecordGet(zdltWriteLock, nullptr), 0u);
  TzdLockPresent present = lpNotAtAll;
  EXPECT_EQ(other->RecordIsLocked(zdltNoLock, present), 0u);
  EXPECT_EQ(present, lpYesByUs);

  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->RecordGetNext(zdltWriteLock, record.data()), 0u);
  EXPECT_EQ(IdOf(cursor, record), 10);
  EXPECT_EQ(cursor->RecordGetNext(zdltWriteLock, record.data()), 10241u);
  // Back on the crack before the locked record: it comes again.
  EXPECT_EQ(cursor->sbcGetPosition(), ippOnCrackBefore);
  EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
  EXPECT_EQ(IdOf(cursor, record), 20);
  EXPECT_EQ(cursor->RecordIsLocked(zdltNoLock, present), 0u);
  EXPECT_EQ(present, lpYesByAnother);
  EXPECT_EQ(cursor->RecordGet(zdltWriteLock, nullptr), 10241u);
  // A modify and a delete of a record another holds are refused.
  std::vector<uint8_t> changed = Record(cursor, 20, u"zz");
  EXPECT_EQ(cursor->RecordModify(changed.data(), true), 10258u);
  EXPECT_EQ(cursor->RecordDelete(nullptr), 10241u);
  EXPECT_EQ(other->RecordLockRelease(false), 0u);
  EXPECT_EQ(cursor->RecordGet(zdltWriteLock, nullptr), 0u);
  EXPECT_EQ(cursor->RecordLockRelease(true), 0u);
  EXPECT_EQ(other->RecordIsLocked(zdltNoLock, present), 0u);
  EXPECT_EQ(present, lpNotAtAll);
}

TEST_F(RecordCursorTest, AModifyChecksTheRevisionAndMayLeaveTheView) {
  TzdServerTableCursor* cursor = OpenFiche();
  ASSERT_EQ(cursor->SwitchToIndex(u"ById", 0, false), 0u);
  for (int32_t id : {10, 20, 30, 40}) ASSERT_EQ(Post(cursor, id), 0u);
  TzdServerTableCursor* other = OpenFiche();
  MoveTo(other, 20);
  std::vector<uint8_t> stale(Fields(other)->GetRecordLength() + 4);
  ASSERT_EQ(other->RecordGet(zdltNoLock, stale.data()), 0u);

  MoveTo(cursor, 20);
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  ASSERT_EQ(cursor->RecordGet(zdltNoLock, record.data()), 0u);
  Fields(cursor)->fsdSetFieldByNameAsVariant(record.data(), u"Nom", TzdVariant::UString(u"changed"));
  ASSERT_EQ(cursor->RecordModify(record.data(), true), 0u);
  EXPECT_EQ(Fields(cursor)->fsdGetFieldByNameAsVariant(record.data(), u"Rev").AsInt64(), 1);
  // The other cursor read the record before that change.
  EXPECT_EQ(other->RecordModify(stale.data(), true), 10259u);
  // Its revision is what it was: read again, the change goes through.
  EXPECT_EQ(Fields(other)->fsdGetFieldByNameAsVariant(stale.data(), u"Rev").AsInt64(), 0);

  // Inside the range 10..30, 20 becomes 35: it leaves the view, and the
  // cursor goes on from where the record was.
  std::vector<uint8_t> from = Record(cursor, 10), to = Record(cursor, 30);
  ASSERT_EQ(cursor->RangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true), 0u);
  MoveTo(cursor, 20);
  ASSERT_EQ(cursor->RecordGet(zdltNoLock, record.data()), 0u);
  Fields(cursor)->fsdSetFieldByNameAsVariant(record.data(), u"Id", TzdVariant::Integer(35));
  // Kept locked, the record must stay visible.
  EXPECT_EQ(cursor->RecordModify(record.data(), false), 10258u);
  ASSERT_EQ(cursor->RecordModify(record.data(), true), 0u);
  EXPECT_TRUE(cursor->GetIndexPath()->IsDeleted());
  EXPECT_EQ(cursor->RecordGet(zdltNoLock, nullptr), 8708u);
  EXPECT_EQ(Scan(cursor, true), Ids{30});
  ASSERT_EQ(cursor->RangeReset(), 0u);
  cursor->SetToBegin();
  EXPECT_EQ(Scan(cursor, true), (Ids{10, 30, 35, 40}));
}

TEST_F(RecordCursorTest, ModifyKeepsOnlyTheLocksItDidNotTake) {
  TzdServerTableCursor* cursor = OpenFiche();
  for (int32_t id : {10, 20}) ASSERT_EQ(Post(cursor, id), 0u);
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  TzdLockPresent present = lpNotAtAll;
  MoveTo(cursor, 10);
  ASSERT_EQ(cursor->RecordGet(zdltNoLock, record.data()), 0u);
  ASSERT_EQ(cursor->RecordModify(record.data(), false), 0u);
  EXPECT_EQ(cursor->RecordIsLocked(zdltNoLock, present), 0u);
  EXPECT_EQ(present, lpNotAtAll);
  ASSERT_EQ(cursor->RecordGet(zdltWriteLock, record.data()), 0u);
  ASSERT_EQ(cursor->RecordModify(record.data(), false), 0u);
  EXPECT_EQ(cursor->RecordIsLocked(zdltNoLock, present), 0u);
  EXPECT_EQ(present, lpYesByUs);
  ASSERT_EQ(cursor->RecordModify(record.data(), true), 0u);
  EXPECT_EQ(cursor->RecordIsLocked(zdltNoLock, present), 0u);
  EXPECT_EQ(present, lpNotAtAll);
  // An insert with a lock keeps it.
  ASSERT_EQ(Post(cursor, 30, zdltWriteLock), 0u);
  EXPECT_EQ(cursor->RecordIsLocked(zdltNoLock, present), 0u);
  EXPECT_EQ(present, lpYesByUs);
}

TEST_F(RecordCursorTest, AnInsertOutsideTheRangeNeedsNoLock) {
  TzdServerTableCursor* cursor = OpenFiche();
  ASSERT_EQ(cursor->SwitchToIndex(u"ById", 0, false), 0u);
  for (int32_t id : {10, 20}) ASSERT_EQ(Post(cursor, id), 0u);
  std::vector<uint8_t> from = Record(cursor, 10), to = Record(cursor, 20);
  ASSERT_EQ(cursor->RangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true), 0u);
  EXPECT_EQ(Post(cursor, 30, zdltWriteLock), 10258u);
  uint32_t code = 0;
  std::u16string message;
  EzdBaseException::GetLastConvertedException(code, message);
  EXPECT_EQ(code, 10258u);
  EXPECT_NE(message.find(u"Record outside current range. Record not inserted"), std::u16string::npos) << zdUtf16ToUtf8(message);
  ASSERT_EQ(Post(cursor, 30), 0u);
  EXPECT_TRUE(cursor->GetIndexPath()->IsEof());
  ASSERT_EQ(Post(cursor, 5), 0u);
  EXPECT_TRUE(cursor->GetIndexPath()->IsBof());
  ASSERT_EQ(cursor->RangeReset(), 0u);
  cursor->SetToBegin();
  EXPECT_EQ(Scan(cursor, true), (Ids{5, 10, 20, 30}));
}

TEST_F(RecordCursorTest, DeletedRecordsLeaveTheCursorBetweenTheirNeighbours) {
  TzdServerTableCursor* cursor = OpenFiche();
  for (int32_t id : {10, 20, 30, 40, 50}) ASSERT_EQ(Post(cursor, id), 0u);
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  // On an index, then in record order (whatever order the records have
  // there): the deleted record's neighbour comes next.
  for (int32_t order : {1, -1}) {
    ASSERT_EQ(cursor->SwitchToIndex(u"", order, false), 0u);
    cursor->SetToBegin();
    const Ids before = Scan(cursor, true);
    ASSERT_GE(before.size(), 3u);
    MoveTo(cursor, before[1]);
    ASSERT_EQ(cursor->RecordDelete(nullptr), 0u);
    EXPECT_EQ(cursor->RecordGet(zdltNoLock, nullptr), 8708u);
    ASSERT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
    EXPECT_EQ(IdOf(cursor, record), before[2]);
    MoveTo(cursor, before[1 + 1]);
    ASSERT_EQ(cursor->RecordDelete(nullptr), 0u);
    ASSERT_EQ(cursor->RecordGetPrior(zdltNoLock, record.data()), 0u);
    EXPECT_EQ(IdOf(cursor, record), before[0]);
  }
  cursor->SetToBegin();
  EXPECT_EQ(Scan(cursor, true).size(), 1u);
}

TEST_F(RecordCursorTest, ABatchReadGoesBackInAsABatchInsert) {
  TzdServerTableCursor* source = OpenFiche();
  for (int32_t id : {10, 20, 30}) ASSERT_EQ(Post(source, id), 0u);
  ASSERT_EQ(source->SwitchToIndex(u"ById", 0, false), 0u);
  TzdMemoryStream batch;
  // A negative cut-off is no cut-off: the whole table comes.
  ASSERT_EQ(source->RecordGetBatch(-1, 0, &batch, 0, true), 0u);
  ASSERT_EQ(zdLoadLE32(static_cast<uint8_t*>(batch.GetMemory()) + 4), 3u);
  std::vector<uint8_t> copy(static_cast<uint8_t*>(batch.GetMemory()),
                            static_cast<uint8_t*>(batch.GetMemory()) + batch.GetSize());

  // Into a table of the same layout, after its own records are gone.
  source->SetToBegin();
  while (source->RecordGetNext(zdltNoLock, nullptr) == 0) ASSERT_EQ(source->RecordDelete(nullptr), 0u);
  source->SetToBegin();
  ASSERT_EQ(Scan(source, true), Ids{});
  TzdMemoryStream stream;
  stream.Write(copy.data(), int32_t(copy.size()));
  ASSERT_EQ(source->RecordInsertBatch(&stream), 0u);
  source->SetToBegin();
  EXPECT_EQ(Scan(source, true), (Ids{10, 20, 30}));
  // No entries: an empty write that succeeds.
  const uint8_t empty[8] = {};
  TzdMemoryStream none;
  none.Write(empty, 8);
  EXPECT_EQ(source->RecordInsertBatch(&none), 0u);
}

// A batch names its own sizes and offsets: none of them may reach past the
// stream, and a stream that lies changes nothing.
TEST_F(RecordCursorTest, AForgedBatchFailsCleanly) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  dictionary.GetFieldsDescriptor()->AddField(u"Notes", u"", zdtBlob, 0, 0, false);
  ASSERT_EQ(Database->TableBuild(false, u"Dossier", u"", &dictionary, tsPersistent, false), 0u);
  TzdServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenThroughDatabase(u"Dossier", smShared, cursor), 0u);
  TzdFieldsDescriptor* fields = Fields(cursor);
  const int32_t length = fields->GetRecordLength();
  // One entry: Id 1 and Notes at the stream offset aBlobAt (none: NULL),
  // then a BLOB of 3 bytes at the end; aCount and aLength as given.
  auto build = [&](uint32_t aCount, uint32_t aLength, int64_t aBlobAt) {
    std::vector<uint8_t> bytes(8 + 4 + size_t(length));
    zdStoreLE32(bytes.data() + 4, aCount);
    zdStoreLE32(bytes.data() + 8, aLength);
    std::vector<uint8_t> record(size_t(length) + 4);
    cursor->RecordBufferClear(record.data());
    fields->fsdSetFieldByNameAsVariant(record.data(), u"Id", TzdVariant::Integer(1));
    if (aBlobAt != 0) fields->SetRecordField(1, record.data(), &aBlobAt);
    std::memcpy(bytes.data() + 12, record.data(), size_t(length));
    const uint8_t blob[7] = {3, 0, 0, 0, 'a', 'b', 'c'};
    bytes.insert(bytes.end(), blob, blob + 7);
    return bytes;
  };
  const int64_t blobAt = 12 + length;
  struct Case {
    uint32_t Count, Length;
    int64_t BlobAt;
  };
  const Case forged[] = {
      {2, uint32_t(length), 0},                  // more entries than the stream holds
      {1, 0xFFFFFFF0u, 0},                       // an entry longer than the stream
      {1, uint32_t(length) - 1, 0},              // shorter than a record
      {1, uint32_t(length), int64_t(1) << 40},   // a BLOB far outside
      {1, uint32_t(length), -4},                 // a negative offset
      {1, uint32_t(length), blobAt + 4},         // a length word cut off
  };
  for (const Case& c : forged) {
    std::vector<uint8_t> bytes = build(c.Count, c.Length, c.BlobAt);
    TzdMemoryStream stream;
    stream.Write(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(cursor->RecordInsertBatch(&stream), 9986u) << c.Count << " " << c.Length << " " << c.BlobAt;
  }
  cursor->SetToBegin();
  EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, nullptr), 8706u);
  // The honest stream: the record and its BLOB.
  std::vector<uint8_t> bytes = build(1, uint32_t(length), blobAt);
  TzdMemoryStream stream;
  stream.Write(bytes.data(), int32_t(bytes.size()));
  ASSERT_EQ(cursor->RecordInsertBatch(&stream), 0u);
  std::vector<uint8_t> record(size_t(length) + 4);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
  TzdBlobNumber blob = 0;
  bool isNull = true;
  fields->GetRecordField(1, record.data(), isNull, &blob);
  ASSERT_FALSE(isNull);
  TzdMemoryStream contents;
  ASSERT_EQ(cursor->GetTable()->GetBlobEngine()->Read(nullptr, blob, 0, 3, nullptr, contents), 0);
  ASSERT_EQ(contents.GetSize(), 3);
  EXPECT_EQ(std::memcmp(contents.GetMemory(), "abc", 3), 0);
}

TEST_F(RecordCursorTest, FreeingACursorDuringAnIterationStillLetsGoOfItsLocks) {
  TzdServerTableCursor* cursor = OpenFiche();
  ASSERT_EQ(Post(cursor, 10, zdltWriteLock), 0u);
  TzdServerTableCursor* other = OpenFiche(OtherDatabase());
  MoveTo(other, 10);
  ASSERT_EQ(other->RecordGet(zdltWriteLock, nullptr), 10241u);
  cursor->stcInUseCount = 1;
  Opened.erase(std::find(Opened.begin(), Opened.end(), cursor));
  cursor->Free();
  EXPECT_EQ(other->RecordGet(zdltWriteLock, nullptr), 0u);
}

TEST_F(RecordCursorTest, SetToKeyStopsOnTheCrackNextToTheKey) {
  TzdServerTableCursor* cursor = OpenFiche();
  for (int32_t id : {10, 20, 30, 40, 50}) ASSERT_EQ(Post(cursor, id), 0u);
  std::vector<uint8_t> key = Record(cursor, 0);
  ASSERT_EQ(cursor->SwitchToIndex(u"", -1, false), 0u);
  EXPECT_EQ(cursor->SetToKey(skaEqualFirst, 1, 0, false, key.data()), 10764u);
  ASSERT_EQ(cursor->SwitchToIndex(u"ById", 0, false), 0u);
  struct Case {
    TzdSearchKeyAction Action;
    int32_t Id;
    uint32_t Result;
    bool Forward;
    Ids Then;  // what the step in that direction returns next
  };
  const Case cases[] = {
      {skaGreaterEqual, 30, 0, true, {30}},      {skaGreater, 30, 0, true, {40}},
      {skaEqualFirst, 30, 0, true, {30}},        {skaEqualFirst, 35, 8710, true, {}},
      {skaGreaterEqual, 60, 0, true, {}},        {skaSmallerEqual, 30, 0, false, {30}},
      {skaSmaller, 30, 0, false, {20}},          {skaEqualLast, 30, 0, false, {30}},
      {skaEqualLast, 5, 8710, false, {}},
  };
  for (const Case& c : cases) {
    key = Record(cursor, c.Id);
    EXPECT_EQ(cursor->SetToKey(c.Action, 1, 0, false, key.data()), c.Result) << int(c.Action) << " " << c.Id;
    Ids then = Scan(cursor, c.Forward);
    then.resize(std::min<size_t>(then.size(), 1));
    EXPECT_EQ(then, c.Then) << int(c.Action) << " " << c.Id;
  }
  // Found below the range start: at the beginning of the range, and an
  // exact search did not find it there.
  std::vector<uint8_t> from = Record(cursor, 20);
  ASSERT_EQ(cursor->RangeSet(1, 0, false, from.data(), true, 0, 0, false, nullptr, true), 0u);
  key = Record(cursor, 10);
  EXPECT_EQ(cursor->SetToKey(skaEqualFirst, 1, 0, false, key.data()), 8710u);
  EXPECT_EQ(Scan(cursor, true), (Ids{20, 30, 40, 50}));
}

TEST_F(RecordCursorTest, GetForKeyReadsEveryRecordOfOneKeyValue) {
  TzdServerTableCursor* cursor = OpenFiche();
  const std::pair<int32_t, const char16_t*> rows[] = {{1, u"a"}, {2, u"b"}, {3, u"b"}, {4, u"b"}, {5, u"c"}};
  for (auto [id, nom] : rows) {
    std::vector<uint8_t> record = Record(cursor, id, nom);
    ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
  }
  ASSERT_EQ(cursor->SwitchToIndex(u"ByNom", 0, false), 0u);
  std::vector<uint8_t> key = Record(cursor, 0, u"b");
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  for (bool first : {true, false}) {
    Ids ids;
    uint32_t result = 0;
    for (bool call = true; (result = cursor->RecordGetForKey(1, 0, false, key.data(), record.data(), first, call)) == 0;
         call = false)
      ids.push_back(IdOf(cursor, record));
    EXPECT_EQ(result, 8710u);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (Ids{2, 3, 4})) << first;
    EXPECT_EQ(cursor->sbcGetPosition(), first ? ippEof : ippBof);
  }
  key = Record(cursor, 0, u"zz");
  EXPECT_EQ(cursor->RecordGetForKey(1, 0, false, key.data(), record.data(), true, true), 8710u);
  // Comparing keys: records are built into keys of the current index.
  std::vector<uint8_t> a = Record(cursor, 0, u"a"), b = Record(cursor, 0, u"b");
  int32_t comparison = 0;
  EXPECT_EQ(cursor->CompareKeys(1, 0, false, a.data(), false, b.data(), comparison), 0u);
  EXPECT_LT(comparison, 0);
  EXPECT_EQ(cursor->CompareKeys(1, 0, false, b.data(), false, a.data(), comparison), 0u);
  EXPECT_GT(comparison, 0);
}

TEST_F(RecordCursorTest, SetToCursorLandsOnTheSameRecordInAnyIndex) {
  TzdServerTableCursor* byId = OpenFiche();
  const std::pair<int32_t, const char16_t*> rows[] = {{1, u"d"}, {2, u"c"}, {3, u"b"}, {4, u"a"}};
  for (auto [id, nom] : rows) {
    std::vector<uint8_t> record = Record(byId, id, nom);
    ASSERT_EQ(byId->RecordInsert(zdltNoLock, record.data()), 0u);
  }
  ASSERT_EQ(byId->SwitchToIndex(u"ById", 0, false), 0u);
  TzdServerTableCursor* byNom = OpenFiche();
  ASSERT_EQ(byNom->SwitchToIndex(u"ByNom", 0, false), 0u);
  MoveTo(byId, 2);
  for (TzdServerTableCursor* target : {byNom, OpenFiche()}) {
    ASSERT_EQ(target->SetToCursor(byId), 0u);
    std::vector<uint8_t> record(Fields(target)->GetRecordLength() + 4);
    ASSERT_EQ(target->RecordGet(zdltNoLock, record.data()), 0u);
    EXPECT_EQ(IdOf(target, record), 2);
  }
  // In name order, 2 ("c") comes before 1 ("d").
  std::vector<uint8_t> record(Fields(byNom)->GetRecordLength() + 4);
  ASSERT_EQ(byNom->RecordGetNext(zdltNoLock, record.data()), 0u);
  EXPECT_EQ(IdOf(byNom, record), 1);
  TzdServerTableCursor* elsewhere = nullptr;
  ASSERT_EQ(OpenThroughDatabase(u"Indexee", smShared, elsewhere), 0u);
  EXPECT_EQ(elsewhere->SetToCursor(byId), 10020u);
  EXPECT_EQ(OpenFiche(OtherDatabase())->SetToCursor(byId), 10760u);
}

TEST_F(RecordCursorTest, RecordNumbersIterationAndFilterPositioning) {
  TzdServerTableCursor* cursor = OpenFiche();
  for (int32_t id : {30, 10, 50, 20, 40}) ASSERT_EQ(Post(cursor, id), 0u);
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  for (int32_t order : {1, -1}) {
    ASSERT_EQ(cursor->SwitchToIndex(u"", order, false), 0u);
    cursor->SetToBegin();
    const Ids all = Scan(cursor, true);
    ASSERT_EQ(all.size(), 5u);
    ASSERT_EQ(cursor->RecNoSet(3, false), 0u);
    ASSERT_EQ(cursor->RecordGet(zdltNoLock, record.data()), 0u);
    EXPECT_EQ(IdOf(cursor, record), all[2]) << order;
    uint32_t recNo = 0;
    EXPECT_EQ(cursor->RecNoGet(recNo, false), 0u);
    EXPECT_EQ(recNo, 3u);
    EXPECT_EQ(cursor->RecNoGet(recNo, true), 0u);
    EXPECT_EQ(recNo, 3u);
    // Iteration visits every record, in the cursor's order, and the cursor
    // stands on each record it hands over.
    Ids seen;
    bool positioned = true;
    void* buffer = record.data();
    auto collect = [&](void*, TzdRecordRef aRefNr, const void* aRecord) {
      seen.push_back(int32_t(Fields(cursor)->fsdGetFieldByNameAsVariant(aRecord, u"Id").AsInt64()));
      positioned = positioned && cursor->sacGetRefNr() == aRefNr;
      return rirContinue;
    };
    auto everyKey = [](void*, int64_t, const void*) { return kirContinue; };
    ASSERT_EQ(cursor->sbcIterate(&buffer, everyKey, collect, false, nullptr), 0u);
    EXPECT_EQ(seen, all) << order;
    EXPECT_TRUE(positioned) << order;
    EXPECT_EQ(cursor->stcInUseCount, 0);
    // The first record a filter accepts, from either end.
    TzdFilterID filter = 0;
    auto over25 = [](void* aFields, const void* aRecord) {
      return static_cast<TzdFieldsDescriptor*>(aFields)->fsdGetFieldByNameAsVariant(aRecord, u"Id").AsInt64() > 25;
    };
    ASSERT_EQ(cursor->FilterAddCallback(Fields(cursor), over25, filter), 0u);
    ASSERT_EQ(cursor->FilterActivate(filter), 0u);
    ASSERT_EQ(cursor->sbcSetToFilter(cursor->GetFilter(), nullptr, true), 0u);
    ASSERT_EQ(cursor->RecordGet(zdltNoLock, record.data()), 0u);
    const int32_t firstOver = *std::find_if(all.begin(), all.end(), [](int32_t aId) { return aId > 25; });
    EXPECT_EQ(IdOf(cursor, record), firstOver) << order;
    ASSERT_EQ(cursor->FilterRemove(0), 0u);
  }
}

// A walk in key order keeps the data block of its records from one record
// to the next. Whenever the walk enters another block, another cursor of
// the table changes the next record of the walk (most often in the block
// the walk holds) and adds one beyond the walk's end: each record the walk
// hands over must be the record as it is at that moment, with and without a
// copy, inside the transaction the changes go into; a rollback brings the
// table back.
TEST_F(RecordCursorTest, AKeyWalkSeesChangesMadeByAnotherCursorInTheBlockItHolds) {
  TzdServerTableCursor* walker = OpenFiche();
  TzdServerTableCursor* writer = OpenFiche();
  ASSERT_EQ(walker->SwitchToIndex(u"ById", 0, false), 0u);
  ASSERT_EQ(writer->SwitchToIndex(u"ById", 0, false), 0u);
  std::map<int32_t, std::u16string> model;
  for (int32_t id = 1; id <= 400; ++id) {
    std::vector<uint8_t> record = Record(writer, id);
    ASSERT_EQ(writer->RecordInsert(zdltNoLock, record.data()), 0u);
    model[id] = Fields(writer)->fsdGetFieldByNameAsVariant(record.data(), u"Nom").AsText();
  }
  // The writer on the record aId, read.
  auto place = [&](int32_t aId) {
    std::vector<uint8_t> key = Record(writer, aId);
    std::vector<uint8_t> record(Fields(writer)->GetRecordLength() + 4);
    EXPECT_EQ(writer->RecordGetForKey(1, 0, false, key.data(), record.data(), true, true), 0u) << aId;
    return record;
  };
  // The table as a walk without changes reads it.
  auto read = [&] {
    std::map<int32_t, std::u16string> rows;
    walker->SetToBegin();
    auto collect = [&](void*, TzdRecordRef, const void* aRecord) {
      const int32_t id = int32_t(Fields(walker)->fsdGetFieldByNameAsVariant(aRecord, u"Id").AsInt64());
      rows[id] = Fields(walker)->fsdGetFieldByNameAsVariant(aRecord, u"Nom").AsText();
      return rirContinue;
    };
    EXPECT_EQ(walker->sbcIterate(nullptr, TzdKeyIterator(), collect, false, nullptr), 0u);
    return rows;
  };
  int32_t round = 0;
  for (const bool copy : {false, true}) {
    // A write through another cursor during the walk goes into the walk's
    // transaction, committed or rolled back.
    for (const int inTransaction : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "copy " << copy << ", transaction " << inTransaction);
      ++round;
      const std::map<int32_t, std::u16string> before = model;
      ASSERT_EQ(Database->TransactionStart(false, false), 0u);
      const int32_t last = model.rbegin()->first;
      std::vector<int32_t> visited;
      int32_t changes = 0;
      TzdBlockNumber block = 0;
      std::vector<uint8_t> buffer(Fields(walker)->GetRecordLength() + 4);
      void* data = copy ? buffer.data() : nullptr;
      walker->SetToBegin();
      auto visit = [&](void*, TzdRecordRef aRefNr, const void* aRecord) {
        const int32_t id = int32_t(Fields(walker)->fsdGetFieldByNameAsVariant(aRecord, u"Id").AsInt64());
        const std::u16string nom = Fields(walker)->fsdGetFieldByNameAsVariant(aRecord, u"Nom").AsText();
        visited.push_back(id);
        EXPECT_EQ(model.count(id), 1u) << id;
        if (model.count(id) == 1) EXPECT_EQ(nom, model[id]) << id;
        if (zdRecordRefBlock(aRefNr) == block || id >= last) return rirContinue;
        block = zdRecordRefBlock(aRefNr);
        auto next = model.upper_bound(id);
        if (next == model.end()) return rirContinue;
        ++changes;
        const int32_t changed = next->first;
        const std::u16string newNom = u"r" + zdIntToStr(round) + u"-" + zdIntToStr(id);
        std::vector<uint8_t> record = place(changed);
        Fields(writer)->fsdSetFieldByNameAsVariant(record.data(), u"Nom", TzdVariant::UString(newNom));
        EXPECT_EQ(writer->RecordModify(record.data(), true), 0u);
        model[changed] = newNom;
        const int32_t added = model.rbegin()->first + 1;
        const std::u16string freshNom = u"a" + zdIntToStr(round) + u"-" + zdIntToStr(id);
        std::vector<uint8_t> fresh = Record(writer, added, freshNom);
        EXPECT_EQ(writer->RecordInsert(zdltNoLock, fresh.data()), 0u);
        model[added] = freshNom;
        return rirContinue;
      };
      ASSERT_EQ(walker->sbcIterate(copy ? &data : nullptr, TzdKeyIterator(), visit, false, nullptr), 0u);
      EXPECT_GT(changes, 3);
      std::vector<int32_t> expected;
      for (const auto& [id, nom] : model) expected.push_back(id);
      EXPECT_EQ(visited, expected);
      if (inTransaction == 1) ASSERT_EQ(Database->TransactionCommit(), 0u);
      if (inTransaction == 2) {
        ASSERT_EQ(Database->TransactionRollback(), 0u);
        model = before;
      }
      EXPECT_EQ(read(), model);
    }
  }
}

// A key walk while another cursor deletes and adds keys in the leaf the
// walk stands in: keys behind the walk (deleted after their visit, added
// before the walk's place) shift the slots of the keys ahead, which the walk
// must still hand over once each, in order, and within its range. Keys
// deleted ahead are not seen; keys added ahead are.
TEST_F(RecordCursorTest, AKeyWalkKeepsItsPlaceWhenTheLeafChangesUnderIt) {
  TzdServerTableCursor* walker = OpenFiche();
  TzdServerTableCursor* writer = OpenFiche();
  ASSERT_EQ(walker->SwitchToIndex(u"ById", 0, false), 0u);
  ASSERT_EQ(writer->SwitchToIndex(u"ById", 0, false), 0u);
  std::set<int32_t> model;
  for (int32_t id = 10; id <= 4000; id += 10) {
    ASSERT_EQ(Post(writer, id), 0u);
    model.insert(id);
  }
  auto remove = [&](int32_t aId) {
    std::vector<uint8_t> key = Record(writer, aId);
    std::vector<uint8_t> record(Fields(writer)->GetRecordLength() + 4);
    ASSERT_EQ(writer->RecordGetForKey(1, 0, false, key.data(), record.data(), true, true), 0u) << aId;
    ASSERT_EQ(writer->RecordDelete(nullptr), 0u) << aId;
    model.erase(aId);
  };
  auto add = [&](int32_t aId) {
    ASSERT_EQ(Post(writer, aId), 0u) << aId;
    model.insert(aId);
  };
  struct Case {
    int32_t Low, High;  // 0: open
  };
  for (const Case c : {Case{0, 0}, Case{505, 3000}}) {
    SCOPED_TRACE(testing::Message() << "range " << c.Low << ".." << c.High);
    ASSERT_EQ(Database->TransactionStart(false, false), 0u);
    const std::vector<uint8_t> low = Record(walker, c.Low), high = Record(walker, c.High);
    if (c.Low != 0) {
      ASSERT_EQ(walker->sbcRangeSet(1, 0, false, low.data(), true, 1, 0, false, high.data(), true), 0u);
    }
    walker->SetToBegin();
    std::vector<int32_t> visited;
    std::set<int32_t> removedBehind, addedBehind;
    int32_t count = 0;
    auto visit = [&](void*, TzdRecordRef, const void* aRecord) {
      const int32_t id = int32_t(Fields(walker)->fsdGetFieldByNameAsVariant(aRecord, u"Id").AsInt64());
      visited.push_back(id);
      if (++count % 3 != 0) return rirContinue;
      // Behind: the key visited before this one goes and one comes just
      // before this one. Ahead: the key after next goes, and one comes
      // right after this one.
      if (visited.size() >= 2 && model.count(visited[visited.size() - 2]) == 1) {
        removedBehind.insert(visited[visited.size() - 2]);
        remove(visited[visited.size() - 2]);
      }
      if (model.count(id - 1) == 0) {
        addedBehind.insert(id - 1);
        add(id - 1);
      }
      if (auto next = model.upper_bound(id); next != model.end()) {
        if (auto afterNext = std::next(next); afterNext != model.end()) remove(*afterNext);
      }
      if (model.count(id + 1) == 0) add(id + 1);
      return rirContinue;
    };
    ASSERT_EQ(walker->sbcIterate(nullptr, TzdKeyIterator(), visit, false, nullptr), 0u);
    std::vector<int32_t> expected;
    for (int32_t id : model) {
      if (addedBehind.count(id) == 0) expected.push_back(id);
    }
    for (int32_t id : removedBehind) expected.push_back(id);
    std::sort(expected.begin(), expected.end());
    if (c.Low != 0) {
      std::erase_if(expected, [&](int32_t aId) { return aId < c.Low || aId > c.High; });
    }
    EXPECT_GT(count, 50);
    EXPECT_EQ(visited, expected);
    ASSERT_EQ(Database->TransactionRollback(), 0u);
    if (c.Low != 0) ASSERT_EQ(walker->sbcRangeReset(), 0u);
    model.clear();
    for (int32_t id = 10; id <= 4000; id += 10) model.insert(id);
  }
}

// Inside the caller's transaction a refused insert undoes itself: the
// record, its keys and the auto-increment value it drew; the transaction
// stays usable.
TEST_F(RecordCursorTest, ARefusedInsertInTheCallersTransactionUndoesItself) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Numero", u"", zdtAutoInc, 0, 0, false);
  dictionary.GetFieldsDescriptor()->AddField(u"Code", u"", zdtInt32, 0, 0, false);
  TzdIndexDescriptor* index = dictionary.EnsureIndicesDescriptor()->AddIndex(u"ByCode", 0, idNone, u"");
  dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(1);
  ASSERT_EQ(Database->TableBuild(false, u"Compteur", u"", &dictionary, tsPersistent, false), 0u);
  TzdServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenThroughDatabase(u"Compteur", smShared, cursor), 0u);
  ASSERT_EQ(cursor->SwitchToIndex(u"ByCode", 0, false), 0u);
  TzdFieldsDescriptor* fields = Fields(cursor);
  std::vector<uint8_t> record(fields->GetRecordLength() + 4);
  auto insert = [&](int32_t aCode, std::optional<int32_t> aNumero) {
    cursor->RecordBufferClear(record.data());
    fields->fsdSetFieldByNameAsVariant(record.data(), u"Code", TzdVariant::Integer(aCode));
    if (aNumero) fields->fsdSetFieldByNameAsVariant(record.data(), u"Numero", TzdVariant::Integer(*aNumero));
    return cursor->RecordInsert(zdltNoLock, record.data());
  };
  auto numero = [&] { return fields->fsdGetFieldByNameAsVariant(record.data(), u"Numero"); };
  ASSERT_EQ(cursor->GetTransContext()->TransactionStart(false, false), 0u);
  ASSERT_EQ(insert(1, std::nullopt), 0u);
  EXPECT_EQ(numero().AsInt64(), 1);
  EXPECT_EQ(insert(1, std::nullopt), 9729u);
  EXPECT_TRUE(numero().IsNull());
  // A value the caller gives is kept.
  ASSERT_EQ(insert(2, 7), 0u);
  EXPECT_EQ(numero().AsInt64(), 7);
  ASSERT_EQ(cursor->GetTransContext()->TransactionCommit(), 0u);
  // The refused insert gave its number back.
  ASSERT_EQ(insert(3, std::nullopt), 0u);
  EXPECT_EQ(numero().AsInt64(), 2);
  cursor->SetToBegin();
  int32_t count = 0;
  while (cursor->RecordGetNext(zdltNoLock, nullptr) == 0) ++count;
  EXPECT_EQ(count, 3);
}

// A cursor stands on Id 37 of the unique index; another cursor deletes 37,
// inserts 99 (which takes 37's slot) and inserts 37 again. The position
// still names key 37, now another record: an operation that locked the
// slot it stood on answers "record changed", a plain read reads the new
// 37, and 99 is never read, locked, changed or deleted through the old
// slot. A rolled-back insert gives its slot back the same way.
TEST_F(RecordCursorTest, AReplacedCurrentRecordIsNotReachedThroughItsOldSlot) {
  enum TOp { opGet, opGetLocked, opModify, opDelete };
  enum TVia { viaSameSession, viaOtherSession, viaRollback };
  TzdServerDatabase* otherDatabase = OtherDatabase();
  TzdServerTableCursor* reader = OpenFiche();
  ASSERT_EQ(reader->SwitchToIndex(u"ById", 0, false), 0u);
  auto nomOf = [&](const std::vector<uint8_t>& aRecord) {
    return Fields(reader)->fsdGetFieldByNameAsVariant(aRecord.data(), u"Nom").AsText();
  };
  // The Nom of each record of the table, by Id.
  auto rows = [&] {
    std::map<int32_t, std::u16string> all;
    std::vector<uint8_t> record(Fields(reader)->GetRecordLength() + 4);
    reader->SetToBegin();
    while (reader->RecordGetNext(zdltNoLock, record.data()) == 0) all[IdOf(reader, record)] = nomOf(record);
    return all;
  };
  int32_t base = 0;
  for (TVia via : {viaSameSession, viaOtherSession, viaRollback}) {
    for (TOp op : {opGet, opGetLocked, opModify, opDelete}) {
      SCOPED_TRACE(testing::Message() << "via " << int(via) << " op " << int(op));
      base += 1000;
      const int32_t id = base + 37, newcomer = base + 99;
      TzdServerTableCursor* cursor = OpenFiche();
      TzdServerTableCursor* other = OpenFiche(via == viaOtherSession ? otherDatabase : nullptr);
      ASSERT_EQ(cursor->SwitchToIndex(u"ById", 0, false), 0u);
      ASSERT_EQ(other->SwitchToIndex(u"ById", 0, false), 0u);
      std::vector<uint8_t> record = Record(cursor, id, u"old");
      if (via == viaRollback) {
        ASSERT_EQ(cursor->GetTransContext()->TransactionStart(false, false), 0u);
        ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
      } else {
        ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
        MoveTo(cursor, id);
      }
      const int64_t slot = cursor->sacGetRefNr();
      if (via == viaRollback) {
        ASSERT_EQ(cursor->GetTransContext()->TransactionRollback(), 0u);
      } else {
        MoveTo(other, id);
        ASSERT_EQ(other->RecordDelete(nullptr), 0u);
      }
      std::vector<uint8_t> intruder = Record(other, newcomer, u"other");
      ASSERT_EQ(other->RecordInsert(zdltNoLock, intruder.data()), 0u);
      ASSERT_EQ(other->sacGetRefNr(), slot) << "the new record takes the slot that was given back";
      std::vector<uint8_t> again = Record(other, id, u"new");
      ASSERT_EQ(other->RecordInsert(zdltNoLock, again.data()), 0u);

      std::vector<uint8_t> read(Fields(cursor)->GetRecordLength() + 4);
      TzdLockPresent present = lpNotAtAll;
      switch (op) {
        case opGet:
          ASSERT_EQ(cursor->RecordGet(zdltNoLock, read.data()), 0u);
          EXPECT_EQ(IdOf(cursor, read), id);
          EXPECT_EQ(nomOf(read), u"new");
          break;
        case opGetLocked:
          EXPECT_EQ(cursor->RecordGet(zdltWriteLock, read.data()), 10259u);
          EXPECT_EQ(cursor->RecordIsLocked(zdltNoLock, present), 0u);
          EXPECT_EQ(present, lpNotAtAll);
          // Both records are free for the other cursor.
          MoveTo(other, newcomer);
          EXPECT_EQ(other->RecordGet(zdltWriteLock, nullptr), 0u);
          EXPECT_EQ(other->RecordLockRelease(true), 0u);
          break;
        case opModify: {
          std::vector<uint8_t> changed = Record(cursor, id, u"changed");
          EXPECT_EQ(cursor->RecordModify(changed.data(), true), 10259u);
          break;
        }
        case opDelete:
          EXPECT_EQ(cursor->RecordDelete(nullptr), 10259u);
          break;
      }
      const std::map<int32_t, std::u16string> all = rows();
      ASSERT_EQ(all.count(newcomer), 1u);
      EXPECT_EQ(all.at(newcomer), u"other");
      ASSERT_EQ(all.count(id), 1u);
      EXPECT_EQ(all.at(id), u"new");
    }
  }
}

// Level 0 reads the table, level 1 changes a record and is rolled back,
// level 0 commits: afterwards both sessions write the table as before.
TEST_F(RecordCursorTest, AfterAReadAndARolledBackWriteTheTableStaysWritable) {
  TzdServerTableCursor* cursor = OpenFiche();
  TzdServerTableCursor* other = OpenFiche(OtherDatabase());
  for (int32_t id : {10, 20}) ASSERT_EQ(Post(cursor, id), 0u);
  TzdServerTransContext* context = cursor->GetTransContext();
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  MoveTo(cursor, 10);
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  ASSERT_EQ(cursor->RecordGet(zdltNoLock, record.data()), 0u);
  Fields(cursor)->fsdSetFieldByNameAsVariant(record.data(), u"Nom", TzdVariant::UString(u"gone"));
  ASSERT_EQ(cursor->RecordModify(record.data(), true), 0u);
  ASSERT_EQ(context->TransactionRollback(), 0u);
  ASSERT_EQ(context->TransactionCommit(), 0u);
  EXPECT_EQ(cursor->GetTable()->GetLocks().GetTransaction(), nullptr);

  // The other session modifies and inserts, then this one.
  for (TzdServerTableCursor* writer : {other, cursor}) {
    SCOPED_TRACE(writer == other ? "other session" : "same session");
    MoveTo(writer, 20);
    ASSERT_EQ(writer->RecordGet(zdltNoLock, record.data()), 0u);
    EXPECT_EQ(writer->RecordModify(record.data(), true), 0u);
    EXPECT_EQ(Post(writer, writer == other ? 30 : 40), 0u);
  }
  cursor->SetToBegin();
  EXPECT_EQ(Scan(cursor, true), (Ids{10, 20, 30, 40}));
}

// While one thread works in a session (here: moving a cursor, setting
// ranges and switching indexes, which frees key buffers), a call of another
// thread on that cursor is refused at once with 8455. The refusal names the
// call and the session and is built from nothing the working thread
// changes (the thread sanitizer watches).
TEST_F(RecordCursorTest, ABusySessionRefusesACallWithoutReadingTheCursor) {
  TzdServerTableCursor* cursor = OpenFiche();
  for (int32_t id = 1; id <= 30; ++id) ASSERT_EQ(Post(cursor, id), 0u);
  const std::vector<uint8_t> from = Record(cursor, 5), to = Record(cursor, 25);
  std::atomic<bool> holding{false};
  std::atomic<bool> done{false};
  TzdTestThread owner([&] {
    cursor->GetLock()->Lock();
    holding = true;
    std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
    for (int round = 0; !done; ++round) {
      EXPECT_EQ(cursor->SwitchToIndex(round % 2 == 0 ? u"ById" : u"ByNom", 0, false), 0u);
      EXPECT_EQ(cursor->RangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true), 0u);
      while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) {
      }
    }
    uint32_t released = 0;
    cursor->GetLock()->Unlock(released);
  });
  while (!holding) std::this_thread::yield();
  const std::u16string session = zdFormat(u"Session.ID=%d", {static_cast<int64_t>(Session->GetRemoteID())});
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  TzdAbstractTaskInfo* task = nullptr;
  struct TCall {
    std::u16string_view Name;
    std::function<uint32_t()> Call;
  };
  const TCall calls[] = {
      {u"RecordGet", [&] { return cursor->RecordGet(zdltNoLock, record.data()); }},
      {u"RecordGetNext", [&] { return cursor->RecordGetNext(zdltNoLock, record.data()); }},
      {u"RecordModify", [&] { return cursor->RecordModify(record.data(), true); }},
      {u"RecNoGet", [&] {
         uint32_t recNo = 0;
         return cursor->RecNoGet(recNo, false);
       }},
      {u"GetRecordCountExAsync", [&] { return cursor->GetRecordCountAsync(task); }},
  };
  for (int round = 0; round < 50; ++round) {
    for (const TCall& call : calls) {
      ASSERT_EQ(call.Call(), 8455u) << zdUtf16ToUtf8(call.Name);
      const std::u16string message = LastMessage();
      EXPECT_NE(message.find(std::u16string(call.Name) + u" was not run"), std::u16string::npos)
          << zdUtf16ToUtf8(message);
      EXPECT_NE(message.find(session), std::u16string::npos) << zdUtf16ToUtf8(message);
      // Nothing of the cursor's position or range.
      EXPECT_EQ(message.find(u"IndexPath"), std::u16string::npos) << zdUtf16ToUtf8(message);
      EXPECT_EQ(message.find(u"Range"), std::u16string::npos) << zdUtf16ToUtf8(message);
    }
  }
  EXPECT_EQ(task, nullptr);
  done = true;
}

// A cursor call holds its session once for its whole length: a cancel that
// waits is reported by the next call and consumed, a call that fails leaves
// the session free, and a call on a session the caller holds already keeps
// the caller's hold.
TEST_F(RecordCursorTest, ACursorCallLeavesItsSessionAsItFoundIt) {
  TzdServerTableCursor* cursor = OpenFiche();
  for (int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Post(cursor, id), 0u);
  auto* lock = static_cast<TzdSimpleLock*>(cursor->GetLock().Get());
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  const auto free = [&](const char* aStep) {
    EXPECT_EQ(lock->GetLockingThread(), 0u) << aStep;
    EXPECT_EQ(lock->GetLockCount(), 0) << aStep;
  };
  cursor->SetToBegin();
  ASSERT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
  free("after a read");
  lock->Failed(false, false);
  EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 15461u);
  free("after a cancelled read");
  EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u) << "the cancel is consumed";
  EXPECT_NE(cursor->SwitchToIndex(u"NoSuchIndex", 0, false), 0u) << "a failing call";
  free("after a failed call");
  lock->Lock();
  EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
  EXPECT_EQ(lock->GetLockCount(), 1) << "the caller's hold stays";
  uint32_t released = 0;
  lock->Unlock(released);
  EXPECT_EQ(released, 0u);
  free("after the caller's release");
}

// A bookmark's value: Null at either end, the key's value on an index, the
// record reference in record order; what is no bookmark of the path is
// refused and leaves the variant cleared.
TEST_F(RecordCursorTest, ABookmarkReadsAsTheValueItStandsFor) {
  TzdServerTableCursor* cursor = OpenFiche();
  for (int32_t id : {10, 20}) ASSERT_EQ(Post(cursor, id), 0u);
  ASSERT_EQ(cursor->SwitchToIndex(u"ById", 0, false), 0u);
  std::vector<uint8_t> bookmark(static_cast<size_t>(cursor->sbcGetBookmarkSize()));
  const int32_t size = int32_t(bookmark.size());
  TzdVariant value = TzdVariant::UString(u"stale");
  ASSERT_EQ(cursor->GetBookmark(bookmark.data(), size), 0u);
  EXPECT_EQ(cursor->BookmarkAsVariant(bookmark.data(), size, value), 0u);
  EXPECT_EQ(value.GetType(), TzdVarType::Null);
  MoveTo(cursor, 20);
  ASSERT_EQ(cursor->GetBookmark(bookmark.data(), size), 0u);
  ASSERT_EQ(cursor->BookmarkAsVariant(bookmark.data(), size, value), 0u);
  EXPECT_EQ(value.AsInt64(), 20);
  value = TzdVariant::UString(u"stale");
  bookmark[bookmark.size() / 2] ^= 0x5A;
  EXPECT_EQ(cursor->BookmarkAsVariant(bookmark.data(), size, value), 10021u);
  EXPECT_EQ(value.GetType(), TzdVarType::Empty);

  ASSERT_EQ(cursor->SwitchToIndex(u"", -1, false), 0u);
  ASSERT_EQ(cursor->SetToBegin(), 0u);
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  ASSERT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
  std::vector<uint8_t> inOrder(static_cast<size_t>(cursor->sbcGetBookmarkSize()));
  ASSERT_EQ(cursor->GetBookmark(inOrder.data(), int32_t(inOrder.size())), 0u);
  ASSERT_EQ(cursor->BookmarkAsVariant(inOrder.data(), int32_t(inOrder.size()), value), 0u);
  EXPECT_EQ(value.AsInt64(), cursor->sacGetRefNr());
}

// The database makes cursors over result-set tables of its own: a table
// nobody else sees, written and read through the cursor, gone with it.
TEST_F(RecordCursorTest, ADatabaseMakesAResultSetCursor) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  TzdSqlAbstractCursor* made = Database->sadCreateResultSet(&dictionary, 0);
  ASSERT_NE(made, nullptr);
  auto* cursor = dynamic_cast<TzdServerTableCursor*>(made);
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(cursor->IsResultSet);
  TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
  std::vector<uint8_t> record(fields->GetRecordLength() + 4);
  for (int32_t id : {7, 3}) {
    cursor->RecordBufferClear(record.data());
    fields->fsdSetFieldByNameAsVariant(record.data(), u"Id", TzdVariant::Integer(id));
    ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
  }
  std::vector<int64_t> ids;
  ASSERT_EQ(cursor->SetToBegin(), 0u);
  while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0)
    ids.push_back(fields->fsdGetFieldByNameAsVariant(record.data(), u"Id").AsInt64());
  EXPECT_EQ(ids, (std::vector<int64_t>{7, 3}));
  cursor->Free();
}

// Refuses the commit of every transaction context made while it watches,
// as long as Refuse is set.
class TCommitRefusingMonitor : public TzdBaseEngineMonitor {
 public:
  ZD_CLASS_NAME(TCommitRefusingMonitor)
  using TzdBaseEngineMonitor::TzdBaseEngineMonitor;
  class TExtender : public TzdBaseEngineExtender {
   public:
    ZD_CLASS_NAME(TExtender)
    TExtender(TzdBaseEngineMonitor* aMonitor, TzdExtendableServerObject* aObject, const std::atomic<bool>* aRefuse)
        : TzdBaseEngineExtender(aMonitor, aObject, zdEngineActionSet(eaTransactionCommit)), eRefuse(aRefuse) {}
    uint32_t Notify(TzdEngineAction, bool aBefore, TzdNotifyArgs) override {
      return aBefore && eRefuse->load() ? 10261u : 0u;
    }

   private:
    const std::atomic<bool>* eRefuse;
  };
  void ExtendableObjectCreated(TzdExtendableServerObject* aObject) override {
    if (dynamic_cast<TzdServerTransContext*>(aObject) != nullptr) zdCreate<TExtender>(this, aObject, &Refuse);
  }
  std::atomic<bool> Refuse{false};
};

// A write outside any transaction runs in the cursor's own; when its commit
// is refused, that level goes too: the session is left without a
// transaction, not inside one nobody started, and nothing was written.
TEST_F(RecordCursorTest, ARefusedCommitOfTheCursorsOwnTransactionEndsIt) {
  std::unique_ptr<TCommitRefusingMonitor, TzdFreeDeleter> monitor(zdCreate<TCommitRefusingMonitor>(nullptr));
  monitor->SetServerEngine(Engine.get());
  monitor->SetActive(true);
  TzdServerTableCursor* cursor = OpenFiche(OtherDatabase());
  ASSERT_EQ(Post(cursor, 1), 0u);
  monitor->Refuse = true;
  EXPECT_EQ(Post(cursor, 2), 10261u);
  EXPECT_EQ(cursor->GetTransContext()->GetTransaction(), nullptr);
  MoveTo(cursor, 1);
  EXPECT_EQ(cursor->RecordDelete(nullptr), 10261u);
  EXPECT_EQ(cursor->GetTransContext()->GetTransaction(), nullptr);
  monitor->Refuse = false;
  EXPECT_EQ(Post(cursor, 3), 0u);
  cursor->SetToBegin();
  EXPECT_EQ(Scan(cursor, true), (Ids{1, 3}));
  monitor->SetActive(false);
}

TEST_F(RecordCursorTest, ACursorDescribesItsPositionRangeAndTable) {
  TzdServerTableCursor* cursor = OpenFiche();
  ASSERT_EQ(Post(cursor, 10), 0u);
  std::vector<uint8_t> from = Record(cursor, 4242);
  ASSERT_EQ(cursor->RangeSet(1, 0, false, from.data(), false, 0, 0, false, nullptr, true), 0u);
  auto container = zdNewExceptionDataContainer(u"Cursor", nullptr);
  // Described by a thread that holds the session, as a call does.
  cursor->GetLock()->Lock();
  cursor->FillExceptionData(*container, false);
  uint32_t released = 0;
  cursor->GetLock()->Unlock(released);
  const std::u16string dump = container->ToString();
  for (const char16_t* part : {u"ShareMode", u"IndexPath", u"Range", u"Start", u"End", u"Partitial", u"Exclusive",
                               u"Key", u"4242"})
    EXPECT_NE(dump.find(part), std::u16string::npos) << zdUtf16ToUtf8(part) << "\n" << zdUtf16ToUtf8(dump);
  const TzdServerTableStats stats = cursor->sbcGetStats();
  EXPECT_EQ(stats.Cursors, 1);
  EXPECT_GT(stats.UsedBlocks, 0u);
}

// ---------------------------------------------------------------------------
// A randomized workload against a model

// The seeds the workload runs: a few by default; ZD_CURSOR_WORKLOAD_SEEDS
// (a count) and ZD_CURSOR_WORKLOAD_OPS (operations per seed) ask for more.
int32_t WorkloadSetting(const char* aName, int32_t aDefault) {
  const char* value = std::getenv(aName);
  if (value == nullptr || *value == 0) return aDefault;
  return std::max(1, std::atoi(value));
}

// A table with a unique index, a case-blind text index with duplicates and
// an integer index with duplicates, written through one session in nested
// transactions (committed and rolled back) and read by another, checked
// against a model of the rows after every step that could go wrong.
class CursorWorkloadTest : public OpenedTableCursorTest, public testing::WithParamInterface<int32_t> {
 protected:
  struct TRow {
    std::u16string Nom;
    int32_t Grp = 0;
    bool operator==(const TRow&) const = default;
  };
  using TModel = std::map<int32_t, TRow>;

  void SetUp() override {
    OpenedTableCursorTest::SetUp();
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"Nom", u"", zdtWideString, 12, 0, false);
    fields.AddField(u"Grp", u"", zdtInt32, 0, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    auto key = [&](const char16_t* aName, TzdIndexDups aDups) {
      return dynamic_cast<TzdCompKeyDescriptor*>(indices->AddIndex(aName, 0, aDups, u"")->GetKeyDescriptor());
    };
    key(u"ById", idNone)->Add(0);
    static_cast<TzdTextKeyFieldDescriptor*>(key(u"ByNom", idAll)->Add(1, &TzdTextKeyFieldDescriptor::ClassInfo()))
        ->SetIgnoreCase(true);
    key(u"ByGrp", idAll)->Add(2);
    indices->SetDefaultIndex(1);
    ASSERT_EQ(Database->TableBuild(false, u"Charge", u"", &dictionary, tsPersistent, false), 0u);
    ASSERT_EQ(OpenThroughDatabase(u"Charge", smShared, Writer), 0u);
    TzdAbstractCursor* reader = nullptr;
    ASSERT_EQ(OtherDatabase()->CursorOpen(reader, u"Charge", u"", omReadOnly, smShared, 0, false), 0u);
    Opened.push_back(reader);
    Reader = dynamic_cast<TzdServerTableCursor*>(reader);
    Fields = Writer->GetTableDescriptor()->GetFieldsDescriptor();
    Buffer.resize(Fields->GetRecordLength() + 4);
  }

  std::vector<uint8_t> Make(int32_t aId, const TRow& aRow) {
    std::vector<uint8_t> record(Fields->GetRecordLength() + 4);
    Writer->RecordBufferClear(record.data());
    Fields->fsdSetFieldByNameAsVariant(record.data(), u"Id", TzdVariant::Integer(aId));
    Fields->fsdSetFieldByNameAsVariant(record.data(), u"Nom", TzdVariant::UString(aRow.Nom));
    Fields->fsdSetFieldByNameAsVariant(record.data(), u"Grp", TzdVariant::Integer(aRow.Grp));
    return record;
  }
  std::pair<int32_t, TRow> Parse(const std::vector<uint8_t>& aRecord) {
    TRow row;
    row.Nom = Fields->fsdGetFieldByNameAsVariant(aRecord.data(), u"Nom").AsText();
    row.Grp = int32_t(Fields->fsdGetFieldByNameAsVariant(aRecord.data(), u"Grp").AsInt64());
    return {int32_t(Fields->fsdGetFieldByNameAsVariant(aRecord.data(), u"Id").AsInt64()), row};
  }
  static std::u16string Folded(std::u16string aText) {
    for (char16_t& c : aText)
      if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return aText;
  }
  // The cursor on aId in ById, its record in Buffer: 0, or the search's
  // code.
  uint32_t Seek(TzdServerTableCursor* aCursor, int32_t aId) {
    EXPECT_EQ(aCursor->SwitchToIndex(u"ById", 0, false), 0u);
    const std::vector<uint8_t> key = Make(aId, TRow{});
    const uint32_t result = aCursor->SetToKey(skaEqualFirst, 1, 0, false, key.data());
    if (result != 0) return result;
    EXPECT_EQ(aCursor->RecordGetNext(zdltNoLock, Buffer.data()), 0u);
    EXPECT_EQ(Parse(Buffer).first, aId);
    return 0;
  }
  // Every index of aCursor holds the model's rows, in its order.
  void Check(TzdServerTableCursor* aCursor, const TModel& aModel, const char* aWho) {
    SCOPED_TRACE(aWho);
    for (const char16_t* index : {u"ById", u"ByNom", u"ByGrp"}) {
      SCOPED_TRACE(zdUtf16ToUtf8(index));
      ASSERT_EQ(aCursor->SwitchToIndex(index, 0, false), 0u);
      ASSERT_EQ(aCursor->SetToBegin(), 0u);
      TModel seen;
      std::optional<std::pair<int32_t, TRow>> previous;
      uint32_t result = 0;
      while ((result = aCursor->RecordGetNext(zdltNoLock, Buffer.data())) == 0) {
        auto [id, row] = Parse(Buffer);
        if (previous) {
          const auto& [pid, prow] = *previous;
          if (index[2] == u'I') {
            EXPECT_LT(pid, id);
          } else if (index[2] == u'N') {
            EXPECT_LE(Folded(prow.Nom), Folded(row.Nom));
          } else {
            EXPECT_LE(prow.Grp, row.Grp);
          }
        }
        EXPECT_TRUE(seen.emplace(id, row).second) << "record " << id << " twice";
        previous.emplace(id, row);
      }
      EXPECT_EQ(result, 8706u);
      ASSERT_EQ(seen, aModel);
    }
    uint32_t count = 0;
    EXPECT_EQ(aCursor->GetRecordCount(count, false), 0u);
    EXPECT_EQ(count, aModel.size());
  }

  TzdServerTableCursor* Writer = nullptr;
  TzdServerTableCursor* Reader = nullptr;
  TzdFieldsDescriptor* Fields = nullptr;
  std::vector<uint8_t> Buffer;
};

TEST_P(CursorWorkloadTest, RandomOperationsKeepEveryIndexLikeTheModel) {
  std::mt19937 random{uint32_t(GetParam())};
  auto pick = [&](int32_t aFrom, int32_t aTo) { return std::uniform_int_distribution<int32_t>(aFrom, aTo)(random); };
  static constexpr const char16_t* kNoms[] = {u"alpha", u"Alpha", u"ALPHA", u"beta", u"Beta", u"gamma", u"delta", u"DELTA", u"omega"};
  auto someRow = [&] { return TRow{kNoms[pick(0, 8)], pick(0, 9)}; };
  TzdServerTransContext* context = Writer->GetTransContext();
  // The committed rows, then one copy per open level.
  std::vector<TModel> levels(1);
  auto anyId = [&]() -> std::optional<int32_t> {
    const TModel& model = levels.back();
    if (model.empty()) return std::nullopt;
    auto it = model.begin();
    std::advance(it, pick(0, int32_t(model.size()) - 1));
    return it->first;
  };
  const int32_t operations = WorkloadSetting("ZD_CURSOR_WORKLOAD_OPS", 800);
  for (int32_t step = 0; step < operations && !HasFatalFailure(); ++step) {
    TModel& model = levels.back();
    const int32_t kind = pick(0, 99);
    SCOPED_TRACE(testing::Message() << "seed " << GetParam() << " step " << step << " kind " << kind);
    if (kind < 30) {
      const int32_t id = pick(1, 400);
      const TRow row = someRow();
      std::vector<uint8_t> record = Make(id, row);
      const uint32_t result = Writer->RecordInsert(zdltNoLock, record.data());
      if (model.count(id) != 0) {
        EXPECT_NE(result, 0u) << "a second record " << id;
      } else {
        ASSERT_EQ(result, 0u) << zdUtf16ToUtf8(LastMessage());
        model[id] = row;
      }
    } else if (kind < 50) {
      const std::optional<int32_t> id = anyId();
      if (!id) continue;
      ASSERT_EQ(Seek(Writer, *id), 0u);
      ASSERT_EQ(Parse(Buffer), (std::pair<int32_t, TRow>(*id, model.at(*id))));
      // Sometimes the unique key moves too, to a free value or onto a taken
      // one (refused).
      const int32_t newId = pick(0, 3) == 0 ? pick(1, 400) : *id;
      const TRow row = someRow();
      std::vector<uint8_t> record = Make(newId, row);
      const uint32_t result = Writer->RecordModify(record.data(), true);
      if (newId != *id && model.count(newId) != 0) {
        EXPECT_NE(result, 0u) << "modified onto " << newId;
      } else {
        ASSERT_EQ(result, 0u) << zdUtf16ToUtf8(LastMessage());
        model.erase(*id);
        model[newId] = row;
      }
    } else if (kind < 65) {
      const std::optional<int32_t> id = anyId();
      if (!id) continue;
      ASSERT_EQ(Seek(Writer, *id), 0u);
      ASSERT_EQ(Writer->RecordDelete(nullptr), 0u) << zdUtf16ToUtf8(LastMessage());
      model.erase(*id);
      EXPECT_EQ(Seek(Writer, *id), 8710u);
    } else if (kind < 75) {
      // A key read: what the model holds, or not found.
      const int32_t id = pick(1, 400);
      const uint32_t result = Seek(Writer, id);
      if (model.count(id) == 0) {
        EXPECT_EQ(result, 8710u);
      } else {
        ASSERT_EQ(result, 0u);
        EXPECT_EQ(Parse(Buffer).second, model.at(id));
        // The record the cursor stands on reads the same.
        std::vector<uint8_t> again(Buffer.size());
        ASSERT_EQ(Writer->RecordGet(zdltNoLock, again.data()), 0u);
        EXPECT_EQ(Parse(again), Parse(Buffer));
      }
    } else if (kind < 82) {
      if (levels.size() > 3) continue;
      ASSERT_EQ(context->TransactionStart(false, false), 0u);
      levels.push_back(levels.back());
    } else if (kind < 88) {
      if (levels.size() == 1) continue;
      ASSERT_EQ(context->TransactionCommit(), 0u) << zdUtf16ToUtf8(LastMessage());
      TModel committed = std::move(levels.back());
      levels.pop_back();
      levels.back() = std::move(committed);
    } else if (kind < 94) {
      if (levels.size() == 1) continue;
      ASSERT_EQ(context->TransactionRollback(), 0u);
      levels.pop_back();
    } else if (kind < 97) {
      Check(Writer, levels.back(), "writer");
    } else if (levels.size() == 1) {
      // Another session sees what was committed.
      Check(Reader, levels.front(), "reader");
    }
  }
  while (levels.size() > 1 && !HasFatalFailure()) {
    ASSERT_EQ(context->TransactionCommit(), 0u) << zdUtf16ToUtf8(LastMessage());
    TModel committed = std::move(levels.back());
    levels.pop_back();
    levels.back() = std::move(committed);
  }
  Check(Writer, levels.front(), "writer at the end");
  Check(Reader, levels.front(), "reader at the end");
}

INSTANTIATE_TEST_SUITE_P(Seeds, CursorWorkloadTest,
                         testing::Range(1, WorkloadSetting("ZD_CURSOR_WORKLOAD_SEEDS", 3) + 1));

}  // namespace
