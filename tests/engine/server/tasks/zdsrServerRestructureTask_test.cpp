// The restructure task over two tables of one database: what reaches the
// new table, its progress, a cancel and a failing record; nested tables and
// table streams; and, on task databases, the new table taking the old one's
// place.
#include "engine/server/tasks/zdsrServerRestructureTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/mapping/zdsdRecordMapperDescriptor.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/tasks/zdsrServerTaskThread.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/storage/tablefile/zdsrStreamEngineBase.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrRestartTestSupport.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// Old: ID, Name, Qty (Int32) indexed by ID. New: Name and ID swapped in
// order, Qty narrowed to a byte, indexed by Name.
struct TLayouts {
  // Qty is the field at index 2 in both layouts and the first field differs, which FirstField
  // relies on to tell an old table from a new one.
  TLayouts() {
    Old.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    Old.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
    Old.GetFieldsDescriptor()->AddField(u"Qty", u"", zdtInt32, 0, 0, false);
    AddIndexOn(Old, u"ById", u"ID");
    New.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
    New.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    // A byte holds 0 to 255, so the quantities 1 to 25 convert without loss while 300 cannot,
    // which gives the tests a record that fails under dlaFail.
    New.GetFieldsDescriptor()->AddField(u"Qty", u"", zdtByte, 0, 0, false);
    AddIndexOn(New, u"ByName", u"Name");
  }
  TzdDataDictionary Old, New;
};

// Tests build their tables through Database and then run a task made in one of two ways. MakeTask
// copies between two cursors of Database and leaves both tables in place, while
// MakeTaskOnTaskDatabase passes rmTaskDatabases, under which the new table takes the old one's
// name. Neither helper executes the task, so a test can cancel it first.
class ServerRestructureTest : public EmbeddedFixture {
 protected:
  // The file system scope comes before the base SetUp so that the engine starts with Disk already
  // in place. No power cut is set here; the device serves as a plain disk in memory.
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    // The record mapper engines register with the mapping units.
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnit(zdsrTableCursorUnit);
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
    ASSERT_EQ(Database->TableBuild(false, u"Old", u"", &Layouts.Old, tsPersistent, false), 0u);
    ASSERT_EQ(Database->TableBuild(false, u"New", u"", &Layouts.New, tsPersistent, false), 0u);
  }
  // Takes things down in the reverse order of SetUp. The database goes while its session and units
  // still exist, and the scope goes last so that whatever is written on closing still reaches
  // Disk.
  void TearDown() override {
    zdFree(Database);
    zdShutdownUnit(zdsrTableCursorUnit);
    zdShutdownUnits(zdsdMappingUnits());
    EmbeddedFixture::TearDown();
    Scope.reset();
  }
  // The caller owns the cursor, which is opened exclusively, so the helpers below free theirs
  // before they return and the next one can open the same table. A nested table is reached with a
  // name such as "Old:Lines". The result is checked with EXPECT because ASSERT needs a function
  // that returns void.
  TzdServerTableCursor* Open(const char16_t* aName) {
    TzdServerBaseTable* table = nullptr;
    bool readOnly = false;
    EXPECT_EQ(Database->sdGetTable(table, aName, false, readOnly, false, u""), 0u);
    return zdCreate<TzdServerTableCursor>(Database, table, 0, omReadWrite, smExclusive, false);
  }
  // Records (ID i, Name "n<i>", Qty aQty(i)) for i = 1..aCount.
  template <class F>
  void Fill(const char16_t* aTable, int32_t aCount, F&& aQty) {
    // The deleter frees the cursor on each way out, a failed ASSERT included. Such a failure
    // leaves just this helper; the test that called it runs on.
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(aTable));
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    for (int32_t i = 1; i <= aCount; ++i) {
      // The buffer is reused for all records, so it is reset before the fields are set and nothing
      // of the previous record carries over.
      fields->InitRecord(record.data());
      fields->fsdSetFieldByNameAsVariant(record.data(), u"ID", TzdVariant::Integer(i));
      fields->fsdSetFieldByNameAsVariant(record.data(), u"Name", TzdVariant::UString(u"n" + zdIntToStr(i)));
      // The quantity comes from the callback, which gets the ID counted from 1; this is how a test
      // plants one value that does not fit.
      fields->fsdSetFieldByNameAsVariant(record.data(), u"Qty", TzdVariant::Integer(aQty(i)));
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
  }
  // "Name/ID/Qty" of every record, in the order of aIndex.
  std::vector<std::u16string> Rows(const char16_t* aTable, const char16_t* aIndex) {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(aTable));
    // The index is chosen before the cursor is set to the beginning, so the walk starts at that
    // index's first key. aIndex has to belong to the table's present layout: ById for the old one,
    // ByName for the new one.
    EXPECT_EQ(cursor->SwitchToIndex(aIndex, 0, false), 0u);
    EXPECT_EQ(cursor->SetToBegin(), 0u);
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    std::vector<std::u16string> rows;
    // Any non-zero code ends the walk, the end of the table among them, so callers compare the
    // number of rows or their whole content.
    while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) {
      std::u16string row;
      // Fields are fetched by name and in a fixed order, so rows of both layouts look alike.
      // Record 10 with quantity 10 gives "n10/10/10/", with a slash after the last value too.
      for (const char16_t* name : {u"Name", u"ID", u"Qty"})
        row += fields->fsdGetFieldByNameAsVariant(record.data(), name).AsText() + u"/";
      rows.push_back(row);
    }
    return rows;
  }
  // Once the container is built, the cursors belong to it and it belongs to the task: tests free
  // the task and nothing else. They do so before they read the tables again, since both cursors
  // are exclusive.
  TzdServerRestructureTaskInfo* MakeTask() {
    TzdTableMapperDescriptor mapper;
    // With dlaFail a value that does not fit its new field ends the copy with an error instead of
    // being changed or set to NULL.
    mapper.MapAllTablesAndFieldsByName(Layouts.Old, Layouts.New, dlaFail);
    auto* container = zdCreate<TzdServerRestructureContainer>(Open(u"Old"), Open(u"New"), mapper);
    return zdCreate<TzdServerRestructureTaskInfo>(container);
  }
  // As the database's restructure prepares it: a task database of its own
  // on the folder, the source opened read-only and the target read-write,
  // both exclusively.
  TzdServerRestructureTaskInfo* MakeTaskOnTaskDatabase(const TzdDataDictionary& aOld, const TzdDataDictionary& aNew) {
    // Path rather than a fixed folder, so that the test in memory can send the task to the folder
    // where its tables are.
    TzdAbstractDatabase* opened = nullptr;
    EXPECT_EQ(Session->DatabaseOpen(opened, u"Path", Path, nullptr, omReadWrite, smShared, 0), 0u);
    auto* database = static_cast<TzdServerDatabase*>(opened);
    TzdAbstractCursor* source = nullptr;
    TzdAbstractCursor* target = nullptr;
    EXPECT_EQ(database->sdCursorOpen(source, u"Old", false, 0, false, smExclusive, omReadOnly, false, u""), 0u);
    EXPECT_EQ(database->sdCursorOpen(target, u"New", false, 0, false, smExclusive, omReadWrite, false, u""), 0u);
    TzdTableMapperDescriptor mapper;
    // The dictionaries are parameters because one test builds the new table from a stricter layout
    // than Layouts.New, and the mapping has to match the table that was built.
    mapper.MapAllTablesAndFieldsByName(aOld, aNew, dlaFail);
    auto* container = zdCreate<TzdServerRestructureContainer>(static_cast<TzdServerTableCursor*>(source),
                                                              static_cast<TzdServerTableCursor*>(target), mapper,
                                                              rmTaskDatabases);
    return zdCreate<TzdServerRestructureTaskInfo>(container);
  }
  bool Exists(const char16_t* aName) {
    bool exists = false;
    // Asks through Database, not through the task's own database, so it shows what other users of
    // the folder see after a replacement.
    EXPECT_EQ(Database->TableExists(aName, u"", exists, false), 0u);
    return exists;
  }
  // The first field's name tells the two layouts apart.
  std::u16string FirstField(const char16_t* aTable) {
    TzdDataDictionary dictionary;
    EXPECT_EQ(Database->TableGetDictionary(aTable, u"", &dictionary), 0u);
    return dictionary.GetFieldsDescriptor()->GetFieldDescriptor(0)->GetName();
  }
  TzdBaseStreamEngine* Streams(TzdServerTableCursor* aCursor) { return aCursor->GetRootTable()->GetStreamEngine(); }
  void WriteStream(const char16_t* aTable, const char16_t* aName, const std::string& aBytes) {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(aTable));
    // The write needs a transaction of its own, and the stream is part of the table once that is
    // committed below.
    TzdServerTransaction* trans =
        zdCreate<TzdServerTransaction>(Engine->GetBufferManager(), Session, false, false);
    TzdMemoryStream stream;
    stream.Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
    // Writing left the position at the end; it goes back to the start so that the whole content
    // lies ahead of it.
    stream.SetPosition(0);
    ASSERT_EQ(Streams(cursor.get())->WriteNamedStream(trans, aName, stream), 0);
    trans->Commit();
  }
  // The stream's bytes, or "<none>".
  std::string ReadStream(const char16_t* aTable, const char16_t* aName) {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(aTable));
    TzdMemoryStream stream;
    if (Streams(cursor.get())->ReadNamedStream(nullptr, aName, stream) != 0) return "<none>";
    // Built from pointer and size, so zero bytes inside the stream are kept, as they occur in
    // UTF-16 text.
    return std::string(static_cast<const char*>(stream.GetMemory()), static_cast<size_t>(stream.GetSize()));
  }
  TzdTaskStatus StatusOf(TzdServerTaskInfo* aTask, bool& aCompleted) {
    TzdTaskStatus status;
    EXPECT_EQ(aTask->GetStatus(aCompleted, status), 0u);
    return status;
  }

  TLayouts Layouts;
  TzdosPowerCutFileSystem Disk;
  // Declared after Disk and so destroyed before it, which means the scope cannot outlive the file
  // system it refers to.
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  // The folder that MakeTaskOnTaskDatabase opens. A test that moves Database elsewhere has to
  // change this as well.
  std::u16string Path = u"/db";

  // aBadRecord is the ID of the record whose quantity will not fit, or 0 for none, as IDs start at
  // 1. aCode is the result expected both from Execute and in the status.
  void ExpectNothingCopied(bool aCancel, int32_t aBadRecord, uint32_t aCode);
};

TEST_F(ServerRestructureTest, CopiesEveryRecordOnATaskThreadAndBuildsTheNewIndexes) {
  Fill(u"Old", 25, [](int32_t i) { return i; });
  // The source's rows are kept so that the end of the test can show that the copy only read them.
  const std::vector<std::u16string> before = Rows(u"Old", u"ById");
  TzdServerRestructureTaskInfo* task = MakeTask();
  zdsrStartServerTask(task);
  bool completed = false;
  TzdTaskStatus status;
  // Completion is polled through the status while the thread works. The loop that follows waits
  // until the thread has left the task as well, because the task is freed below and completion
  // alone does not say that the thread is done with it.
  do {
    std::this_thread::yield();
    status = StatusOf(task, completed);
  } while (!completed);
  while (task->GetExecuting()) std::this_thread::yield();
  EXPECT_EQ(status.tsErrorCode, 0u);
  EXPECT_EQ(status.tsTotalRecs, 25u);
  EXPECT_EQ(status.tsRecsRead, 25u);
  EXPECT_EQ(status.tsRecsWritten, 25u);
  EXPECT_EQ(status.tsPercentDone, 100);
  zdFree(task);

  // Read through the index the bulk builder made: names in text order.
  const std::vector<std::u16string> copied = Rows(u"New", u"ByName");
  ASSERT_EQ(copied.size(), 25u);
  // Text order puts n1 first, then n10 to n19, n2, n20 to n25 and n3 to n9. That places n10 at
  // index 1 and n9 at index 24, which the order of IDs would not.
  EXPECT_EQ(copied[0], u"n1/1/1/");
  EXPECT_EQ(copied[1], u"n10/10/10/");
  EXPECT_EQ(copied[24], u"n9/9/9/");
  EXPECT_EQ(Rows(u"Old", u"ById"), before);
}

TEST_F(ServerRestructureTest, AnEmptyTablePassesTheCountCheck) {
  // With no records the expected and the copied count are both 0. The task runs on the test's own
  // thread here, so its result is there when Execute returns.
  TzdServerRestructureTaskInfo* task = MakeTask();
  EXPECT_EQ(task->Execute(), 0u);
  bool completed = false;
  const TzdTaskStatus status = StatusOf(task, completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsErrorCode, 0u);
  EXPECT_EQ(status.tsRecsRead, 0u);
  zdFree(task);
  EXPECT_TRUE(Rows(u"New", u"ByName").empty());
}

// A failure or a cancel undoes the whole copy, the table's streams with
// the records (they are committed together), and leaves the source as it
// was.
void ServerRestructureTest::ExpectNothingCopied(bool aCancel, int32_t aBadRecord, uint32_t aCode) {
  // With aBadRecord 17, sixteen records that fit come first, so there is something to undo when
  // the quantity 300 is met. With 0 all 25 quantities fit and the cancel is the sole reason to
  // stop.
  Fill(u"Old", 25, [&](int32_t i) { return i == aBadRecord ? 300 : i; });
  // A stream on the source shows that the undo covers streams too: it must not be found in the new
  // table afterwards.
  WriteStream(u"Old", u"Notes", "some notes");
  const std::vector<std::u16string> before = Rows(u"Old", u"ById");
  TzdServerRestructureTaskInfo* task = MakeTask();
  if (aCancel) {
    // The cancel comes before the run and is accepted; it takes effect inside Execute, which then
    // returns the cancel's code.
    EXPECT_EQ(task->Cancel(), 0u);
  }
  EXPECT_EQ(task->Execute(), aCode);
  bool completed = false;
  const TzdTaskStatus status = StatusOf(task, completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsErrorCode, aCode);
  // The written count is 0 although records came before the one that stopped the copy, because
  // their inserts were undone with it.
  EXPECT_EQ(status.tsRecsWritten, 0u);
  zdFree(task);
  EXPECT_TRUE(Rows(u"New", u"ByName").empty());
  EXPECT_EQ(ReadStream(u"New", u"Notes"), "<none>");
  EXPECT_EQ(Rows(u"Old", u"ById"), before);
}

// Qty 300 does not fit the new byte field.
TEST_F(ServerRestructureTest, ARecordThatCannotBeMappedUndoesTheCopy) { ExpectNothingCopied(false, 17, 10002u); }

// Seen at the snapshot of the tenth record.
TEST_F(ServerRestructureTest, ACancelUndoesTheCopy) { ExpectNothingCopied(true, 0, 13062u); }


// A filter left on the source hides records from the copy: the count check
// refuses the incomplete copy.
TEST_F(ServerRestructureTest, ACopyThatMissesRecordsFailsTheCountCheck) {
  Fill(u"Old", 12, [](int32_t i) { return i; });
  // Opened here and not by MakeTask, since the filter has to sit on the very cursor that the
  // container gets.
  TzdServerTableCursor* source = Open(u"Old");
  TzdFilterID filter = 0;
  // The lambda captures nothing, so it converts to a plain function pointer; the field descriptor
  // it needs is handed over as the callback's first argument. It lets 6 of the 12 records through.
  auto even = [](void* aFields, const void* aRecord) {
    return static_cast<TzdFieldsDescriptor*>(aFields)->fsdGetFieldByNameAsVariant(aRecord, u"ID").AsInt64() % 2 == 0;
  };
  ASSERT_EQ(source->FilterAddCallback(source->GetTableDescriptor()->GetFieldsDescriptor(), even, filter), 0u);
  ASSERT_EQ(source->FilterActivate(filter), 0u);
  TzdTableMapperDescriptor mapper;
  mapper.MapAllTablesAndFieldsByName(Layouts.Old, Layouts.New, dlaFail);
  auto* task = zdCreate<TzdServerRestructureTaskInfo>(
      zdCreate<TzdServerRestructureContainer>(source, Open(u"New"), mapper));
  // The six records that the filter shows copy without an error of their own; the run fails
  // because 6 is not the 12 the table holds, and those six are undone too.
  EXPECT_EQ(task->Execute(), 8962u);
  zdFree(task);
  EXPECT_TRUE(Rows(u"New", u"ByName").empty());
}

// Every named stream but the dictionary and the stored name reaches the new
// table; the new table takes the old one's place and name, and no backup
// stays.
TEST_F(ServerRestructureTest, OnTaskDatabasesTheNewTableReplacesTheOldOneWithItsStreams) {
  Fill(u"Old", 25, [](int32_t i) { return i; });
  WriteStream(u"Old", u"Notes", "some notes");
  // A name that starts with $ and a content much longer than the other stream's, to show that
  // neither keeps a stream from being copied whole.
  WriteStream(u"Old", u"$Layout", std::string(5000, 'x'));
  TzdServerRestructureTaskInfo* task = MakeTaskOnTaskDatabase(Layouts.Old, Layouts.New);
  EXPECT_EQ(task->Execute(), 0u);
  zdFree(task);
  // The name New is gone because its table now goes by Old; the rows below are read under the old
  // name but through the new layout's index.
  EXPECT_FALSE(Exists(u"New"));
  EXPECT_FALSE(Exists(u"Old_Backup"));
  EXPECT_EQ(FirstField(u"Old"), u"Name");
  const std::vector<std::u16string> rows = Rows(u"Old", u"ByName");
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[1], u"n10/10/10/");
  EXPECT_EQ(ReadStream(u"Old", u"Notes"), "some notes");
  EXPECT_EQ(ReadStream(u"Old", u"$Layout"), std::string(5000, 'x'));
  // The stored name follows the table's, not the one it was built under.
  EXPECT_NE(ReadStream(u"Old", kzdTableNameStreamName).find('O'), std::string::npos);
  // The table was built as "New", whose stored name has an N; "Old" has none, so an N found here
  // would mean that the stored name had been left behind.
  EXPECT_EQ(ReadStream(u"Old", kzdTableNameStreamName).find('N'), std::string::npos);
}

TEST_F(ServerRestructureTest, AnEmptyTableIsReplacedAsWell) {
  // Having nothing to copy does not skip the replacement: the name Old must still end up with the
  // new layout.
  TzdServerRestructureTaskInfo* task = MakeTaskOnTaskDatabase(Layouts.Old, Layouts.New);
  EXPECT_EQ(task->Execute(), 0u);
  zdFree(task);
  EXPECT_FALSE(Exists(u"New"));
  EXPECT_EQ(FirstField(u"Old"), u"Name");
  EXPECT_TRUE(Rows(u"Old", u"ByName").empty());
}

// A record the new validation refuses, and a cancel: the old table stays as
// it was and the new one is gone.
TEST_F(ServerRestructureTest, OnTaskDatabasesAFailureKeepsTheOldTableAndDeletesTheNewOne) {
  struct TCase {
    const char* Name;
    bool Cancel;
    uint32_t Code;
  };
  for (const TCase& c : {TCase{"validation", false, 9731u}, TCase{"cancel", true, 13062u}}) {
    SCOPED_TRACE(c.Name);
    TzdDataDictionary strict;
    // A copy of the new layout, so that the limit added next stays out of Layouts.New.
    strict.Assign(&Layouts.New);
    // Index 2 is Qty, after Name and ID.
    auto* cap = static_cast<TzdMinMaxValidationDescriptor*>(
        strict.GetFieldsDescriptor()->GetFieldDescriptor(2)->EnsureValidations()->AddValidation(
            u"Cap", &TzdMinMaxValidationDescriptor::ClassInfo()));
    // Quantities up to 20 pass, so record 21 is the first to be refused. As 21 still fits a byte,
    // the code is that of the validation, 9731, and not 10002 for a failed conversion.
    cap->SetMaxAsVariant(TzdVariant::Integer(20));
    cap->AddKeyField();
    // Both tables are built with true as the first argument because the names may be taken: SetUp
    // built them, and the second case finds Old with the records of the first. New has to be built
    // again for the stricter layout in any case.
    ASSERT_EQ(Database->TableBuild(true, u"New", u"", &strict, tsPersistent, false), 0u);
    ASSERT_EQ(Database->TableBuild(true, u"Old", u"", &Layouts.Old, tsPersistent, false), 0u);
    Fill(u"Old", 25, [](int32_t i) { return i; });
    const std::vector<std::u16string> before = Rows(u"Old", u"ById");
    TzdServerRestructureTaskInfo* task = MakeTaskOnTaskDatabase(Layouts.Old, strict);
    // The cancel case uses the strict layout as well. The cancel is noticed at the tenth record,
    // before record 21 could be refused, so its own code comes back.
    if (c.Cancel) {
      EXPECT_EQ(task->Cancel(), 0u);
    }
    EXPECT_EQ(task->Execute(), c.Code);
    bool completed = false;
    EXPECT_EQ(StatusOf(task, completed).tsErrorCode, c.Code);
    zdFree(task);
    // Unlike a failed copy between two cursors of Database, which leaves an empty new table, a
    // failed run on task databases removes the table.
    EXPECT_FALSE(Exists(u"New"));
    EXPECT_FALSE(Exists(u"Old_Backup"));
    EXPECT_EQ(FirstField(u"Old"), u"ID");
    EXPECT_EQ(Rows(u"Old", u"ById"), before);
  }
}

// A folder kept in memory has no names to make durable: the old table goes
// and the new one takes its name, without a backup name in between.
TEST_F(ServerRestructureTest, InAFolderInMemoryTheOldTableIsDeletedAndTheNewOneRenamed) {
  // SetUp's database on /db is closed and its place taken by the one in memory, which TearDown
  // then frees. The tables are built once more, since the first pair is in the other folder.
  zdFree(Database);
  Path = u"#mem";
  TzdAbstractDatabase* database = nullptr;
  ASSERT_EQ(Session->DatabaseOpen(database, u"Path", Path, nullptr, omReadWrite, smShared, 0), 0u);
  Database = static_cast<TzdServerDatabase*>(database);
  ASSERT_EQ(Database->TableBuild(false, u"Old", u"", &Layouts.Old, tsPersistent, false), 0u);
  ASSERT_EQ(Database->TableBuild(false, u"New", u"", &Layouts.New, tsPersistent, false), 0u);
  Fill(u"Old", 12, [](int32_t i) { return i; });
  TzdServerRestructureTaskInfo* task = MakeTaskOnTaskDatabase(Layouts.Old, Layouts.New);
  EXPECT_EQ(task->Execute(), 0u);
  zdFree(task);
  EXPECT_FALSE(Exists(u"New"));
  EXPECT_FALSE(Exists(u"Old_Backup"));
  EXPECT_EQ(FirstField(u"Old"), u"Name");
  EXPECT_EQ(Rows(u"Old", u"ByName").size(), 12u);
}

// A backup: the target is in another folder and keeps its name; the source
// stays as it was.
TEST_F(ServerRestructureTest, ATargetInAnotherFolderStaysWhereItIs) {
  Fill(u"Old", 12, [](int32_t i) { return i; });
  // The directory has to exist on the device before a database can be opened on it.
  Disk.AddDirectory("/backup");
  TzdAbstractDatabase* opened = nullptr;
  // Three databases are opened: this one stays with the test for checking the result, and the two
  // below, one on each folder, are for the task's cursors.
  ASSERT_EQ(Session->DatabaseOpen(opened, u"Path", u"/backup", nullptr, omReadWrite, smShared, 0), 0u);
  auto* backup = static_cast<TzdServerDatabase*>(opened);
  // The target has the same table name as the source but the new layout, so the folder and the
  // first field are what tells them apart.
  ASSERT_EQ(backup->TableBuild(false, u"Old", u"", &Layouts.New, tsPersistent, false), 0u);
  ASSERT_EQ(Session->DatabaseOpen(opened, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
  auto* sourceDatabase = static_cast<TzdServerDatabase*>(opened);
  ASSERT_EQ(Session->DatabaseOpen(opened, u"Path", u"/backup", nullptr, omReadWrite, smShared, 0), 0u);
  auto* targetDatabase = static_cast<TzdServerDatabase*>(opened);
  TzdAbstractCursor* source = nullptr;
  TzdAbstractCursor* target = nullptr;
  // The source is shared here and not exclusive, as a table that stays in place need not be held
  // alone; the target is still exclusive.
  ASSERT_EQ(sourceDatabase->sdCursorOpen(source, u"Old", false, 0, false, smShared, omReadOnly, false, u""), 0u);
  ASSERT_EQ(targetDatabase->sdCursorOpen(target, u"Old", false, 0, false, smExclusive, omReadWrite, false, u""), 0u);
  TzdTableMapperDescriptor mapper;
  mapper.MapAllTablesAndFieldsByName(Layouts.Old, Layouts.New, dlaFail);
  auto* task = zdCreate<TzdServerRestructureTaskInfo>(zdCreate<TzdServerRestructureContainer>(
      static_cast<TzdServerTableCursor*>(source), static_cast<TzdServerTableCursor*>(target), mapper, rmTaskDatabases));
  EXPECT_EQ(task->Execute(), 0u);
  zdFree(task);
  // Looks in /db, where the old layout and all 12 records must remain even though the task ran
  // with rmTaskDatabases.
  EXPECT_EQ(FirstField(u"Old"), u"ID");
  EXPECT_EQ(Rows(u"Old", u"ById").size(), 12u);
  TzdAbstractCursor* copied = nullptr;
  ASSERT_EQ(backup->CursorOpen(copied, u"Old", u"", omReadOnly, smShared, 0, false), 0u);
  std::vector<uint8_t> record(copied->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength());
  uint32_t count = 0;
  ASSERT_EQ(copied->SetToBegin(), 0u);
  while (copied->RecordGetNext(zdltNoLock, record.data()) == 0) ++count;
  EXPECT_EQ(count, 12u);
  // The cursor goes before the database it was opened on, and the test frees that database itself
  // because TearDown knows only of Database.
  copied->Free();
  zdFree(backup);
}

// Old and new layouts with a nested table "Lines" (Line Int32, Text).
struct TNestedLayouts : TLayouts {
  // The base constructor has already given both dictionaries their fields and indexes; the same
  // nested table is then added to each, so it maps by name.
  TNestedLayouts() {
    for (TzdDataDictionary* table : {&Old, &New}) {
      TzdNestedTableDescriptor* lines = table->GetTablesDescriptor()->AddTable(u"Lines");
      lines->GetFieldsDescriptor()->AddField(u"Line", u"", zdtInt32, 0, 0, false);
      lines->GetFieldsDescriptor()->AddField(u"Text", u"", zdtNullString, 10, 0, false);
      lines->AddRecordDescriptor();
    }
  }
};

TEST_F(ServerRestructureTest, ANestedTableGetsANodeOfItsOwn) {
  TNestedLayouts layouts;
  ASSERT_EQ(Database->TableBuild(true, u"Old", u"", &layouts.Old, tsPersistent, false), 0u);
  ASSERT_EQ(Database->TableBuild(true, u"New", u"", &layouts.New, tsPersistent, false), 0u);
  Fill(u"Old", 3, [](int32_t i) { return i; });
  {
    // The block around this cursor frees it before the container opens the nested table through
    // cursors of its own.
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> lines(Open(u"Old:Lines"));
    ASSERT_NE(lines, nullptr);
    TzdFieldsDescriptor* fields = lines->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    for (int32_t i = 1; i <= 4; ++i) {
      fields->InitRecord(record.data());
      fields->fsdSetFieldByNameAsVariant(record.data(), u"Line", TzdVariant::Integer(i));
      fields->fsdSetFieldByNameAsVariant(record.data(), u"Text", TzdVariant::UString(u"t" + zdIntToStr(i)));
      ASSERT_EQ(lines->RecordInsert(zdltNoLock, record.data()), 0u);
    }
  }
  TzdTableMapperDescriptor mapper;
  mapper.MapAllTablesAndFieldsByName(layouts.Old, layouts.New, dlaFail);
  auto* container = zdCreate<TzdServerRestructureContainer>(Open(u"Old"), Open(u"New"), mapper);
  // Two cursors went in and two nodes come out: node 0 for the main table and node 1 for Lines,
  // whose cursors the container opened itself. ASSERT, because the next lines use node 1.
  ASSERT_EQ(container->GetNodeCount(), 2);
  EXPECT_EQ(container->GetNode(1)->GetSourceCursor()->GetFullName(), u"Old:Lines");
  EXPECT_EQ(container->GetNode(1)->GetTargetCursor()->GetFullName(), u"New:Lines");
  // The count covers all levels: 3 records in Old and 4 in Lines. The written count after the run
  // has to reach the same 7.
  EXPECT_EQ(container->GetRecordCount(), 7u);
  auto* task = zdCreate<TzdServerRestructureTaskInfo>(container);
  EXPECT_EQ(task->Execute(), 0u);
  bool completed = false;
  EXPECT_EQ(StatusOf(task, completed).tsRecsWritten, 7u);
  zdFree(task);

  std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> copied(Open(u"New:Lines"));
  TzdFieldsDescriptor* fields = copied->GetTableDescriptor()->GetFieldsDescriptor();
  std::vector<uint8_t> record(fields->GetRecordLength());
  ASSERT_EQ(copied->SetToBegin(), 0u);
  std::vector<std::u16string> texts;
  while (copied->RecordGetNext(zdltNoLock, record.data()) == 0) {
    texts.push_back(fields->fsdGetFieldByNameAsVariant(record.data(), u"Text").AsText());
  }
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"t1", u"t2", u"t3", u"t4"}));
}

// A nested level's target comes from the mapper descriptor: a name that is
// no table name is refused before anything opens, and the caller keeps
// its cursors (freed here: a double free would show under the sanitizer).
TEST_F(ServerRestructureTest, ANestedTargetThatIsNoTableNameIsRefused) {
  TNestedLayouts layouts;
  ASSERT_EQ(Database->TableBuild(true, u"Old", u"", &layouts.Old, tsPersistent, false), 0u);
  ASSERT_EQ(Database->TableBuild(true, u"New", u"", &layouts.New, tsPersistent, false), 0u);
  // Names with path separators of both kinds, a parent path, a colon or a wildcard, any of which
  // could lead somewhere other than to a nested table of New.
  for (const char16_t* mapTo : {u"../../Other", u".:a/b", u"x\\y", u"Lines:*"}) {
    SCOPED_TRACE(zdUtf16ToUtf8(mapTo));
    TzdTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(layouts.Old, layouts.New, dlaFail);
    // Replaces the target that mapping by name had set for Lines, the first nested level, and
    // leaves the rest of the mapping valid.
    mapper.GetTableDescriptor(0)->SetMapTo(mapTo);
    // The smart pointers keep ownership and the container gets plain pointers. When its
    // constructor throws, it has taken nothing over, and both cursors are freed here at the end of
    // the pass.
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> source(Open(u"Old"));
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> target(Open(u"New"));
    try {
      zdCreate<TzdServerRestructureContainer>(source.get(), target.get(), mapper);
      // Reached only if the constructor did not throw, which fails the test for the name shown by
      // the trace.
      ADD_FAILURE() << "accepted";
    } catch (const EzdBaseException& e) {
      EXPECT_NE(e.GetErrorCode(), 0u);
    }
  }
}

}  // namespace
