// The restructure task over two tables of one database: what reaches the
// new table, its progress, a cancel and a failing record.
#include "engine/server/zdsrServerRestructureTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/mapping/zdsdRecordMapperDescriptor.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/zdsrServerEngine_Database.h"
#include "engine/server/zdsrServerTaskThread.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// Moves records between two differently laid out tables in an in-memory folder and compares text
// snapshots of both tables before and after. The fixture builds the empty tables from one pair of
// dictionaries, Fill writes the source, MakeTask joins one cursor on each table with a field
// mapping, and Rows reads a table back through a named index. The cursors are opened exclusively,
// so Fill and Rows close theirs before returning, and a test frees its task before it calls Rows
// again. One test runs the task on a thread and polls it; the others call Execute directly.
void AddIndexOn(TzdDataDictionary& aTable, const char16_t* aName, const char16_t* aField) {
  TzdIndexDescriptor* index = aTable.EnsureIndicesDescriptor()->AddIndex(aName, 0, idNull, u"");
  // The cast is unchecked: it relies on AddIndex giving the new index a key descriptor made of
  // fields.
  static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(std::u16string_view(aField));
}

// Old: ID, Name, Qty (Int32) indexed by ID. New: Name and ID swapped in
// order, Qty narrowed to a byte, indexed by Name.
struct TLayouts {
  TLayouts() {
    Old.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    Old.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
    Old.GetFieldsDescriptor()->AddField(u"Qty", u"", zdtInt32, 0, 0, false);
    AddIndexOn(Old, u"ById", u"ID");
    New.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
    New.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    // A byte holds 0 to 255, so the quantities 1 to 25 of an ordinary fill survive the narrowing.
    New.GetFieldsDescriptor()->AddField(u"Qty", u"", zdtByte, 0, 0, false);
    AddIndexOn(New, u"ByName", u"Name");
  }
  TzdDataDictionary Old, New;
};

class ServerRestructureTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    Disk.AddDirectory("/db");
    // The scope goes in before the base SetUp so that the engine already starts on Disk, and
    // TearDown takes it away last, after the engine has closed its files.
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    // The record mapper engines register with the mapping units.
    zdStartupUnits(zdsdMappingUnits());
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
    ASSERT_EQ(Database->TableBuild(false, u"Old", u"", &Layouts.Old, tsPersistent, false), 0u);
    ASSERT_EQ(Database->TableBuild(false, u"New", u"", &Layouts.New, tsPersistent, false), 0u);
  }
  void TearDown() override {
    // The database belongs to the session, so it goes before the base TearDown takes the engine
    // down.
    zdFree(Database);
    zdShutdownUnits(zdsdMappingUnits());
    EmbeddedFixture::TearDown();
    Scope.reset();
  }
  TzdServerTableCursor* Open(const char16_t* aName) {
    TzdServerBaseTable* table = nullptr;
    bool readOnly = false;
    EXPECT_EQ(Database->sdGetTable(table, aName, false, readOnly, false, u""), 0u);
    // The caller owns the cursor: Fill and Rows wrap it in a unique_ptr, MakeTask hands it to the
    // container.
    return zdCreate<TzdServerTableCursor>(Database, table, 0, omReadWrite, smExclusive, false);
  }
  // Records (ID i, Name "n<i>", Qty aQty(i)) for i = 1..aCount.
  template <class F>
  void Fill(const char16_t* aTable, int32_t aCount, F&& aQty) {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(aTable));
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    for (int32_t i = 1; i <= aCount; ++i) {
      // One buffer serves all the records, so it is reset before each to keep values of the
      // previous one out.
      fields->InitRecord(record.data());
      fields->fsdSetFieldByNameAsVariant(record.data(), u"ID", TzdVariant::Integer(i));
      fields->fsdSetFieldByNameAsVariant(record.data(), u"Name", TzdVariant::UString(u"n" + zdIntToStr(i)));
      fields->fsdSetFieldByNameAsVariant(record.data(), u"Qty", TzdVariant::Integer(aQty(i)));
      // A failed ASSERT leaves only Fill, not the test that called it.
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
  }
  // "Name/ID/Qty" of every record, in the order of aIndex.
  std::vector<std::u16string> Rows(const char16_t* aTable, const char16_t* aIndex) {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(aTable));
    EXPECT_EQ(cursor->SwitchToIndex(aIndex, 0, false), 0u);
    EXPECT_EQ(cursor->SetToBegin(), 0u);
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    std::vector<std::u16string> rows;
    // The first nonzero answer ends the loop, so an empty table gives an empty vector.
    while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) {
      std::u16string row;
      // Fields are fetched by name in a fixed order, so rows of both layouts read alike although
      // ID and Name are swapped. Each value is followed by a slash, the last one too: record 1
      // gives "n1/1/1/".
      for (const char16_t* name : {u"Name", u"ID", u"Qty"})
        row += fields->fsdGetFieldByNameAsVariant(record.data(), name).AsText() + u"/";
      rows.push_back(row);
    }
    return rows;
  }
  TzdServerRestructureTaskInfo* MakeTask() {
    TzdTableMapperDescriptor mapper;
    auto* records =
        static_cast<TzdRecordMapperDescriptor*>(mapper.AddRecordMapper(&TzdRecordMapperDescriptor::ClassInfo()));
    // Pairing by name makes the swapped field order harmless. With dlaFail a value that would lose
    // data in the narrower field is an error instead of being cut to fit.
    records->MapAllFieldsByName(*Layouts.Old.GetFieldsDescriptor(), *Layouts.New.GetFieldsDescriptor(), dlaFail);
    auto* container = zdCreate<TzdServerRestructureContainer>(Open(u"Old"), Open(u"New"), mapper);
    return zdCreate<TzdServerRestructureTaskInfo>(container);
  }
  TzdTaskStatus StatusOf(TzdServerTaskInfo* aTask, bool& aCompleted) {
    TzdTaskStatus status;
    EXPECT_EQ(aTask->GetStatus(aCompleted, status), 0u);
    return status;
  }

  TLayouts Layouts;
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;

  void ExpectNothingCopied(bool aCancel, int32_t aBadRecord, uint32_t aCode);
};

TEST_F(ServerRestructureTest, CopiesEveryRecordOnATaskThreadAndBuildsTheNewIndexes) {
  Fill(u"Old", 25, [](int32_t i) { return i; });
  const std::vector<std::u16string> before = Rows(u"Old", u"ById");
  TzdServerRestructureTaskInfo* task = MakeTask();
  zdsrStartServerTask(task);
  bool completed = false;
  TzdTaskStatus status;
  // The status and the completed flag come from the same call, so the values left after the loop
  // are the final ones. Completion alone is not enough to free the task: the second wait lasts
  // until the thread no longer executes it.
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
  EXPECT_EQ(copied[0], u"n1/1/1/");
  EXPECT_EQ(copied[1], u"n10/10/10/");
  // As text, n1 is followed by n10 to n19, then n2, n20 to n25 and n3 to n9, so the last of the 25
  // rows is record 9 and not record 25.
  EXPECT_EQ(copied[24], u"n9/9/9/");
  EXPECT_EQ(Rows(u"Old", u"ById"), before);
}

TEST_F(ServerRestructureTest, AnEmptyTablePassesTheCountCheck) {
  TzdServerRestructureTaskInfo* task = MakeTask();
  // Execute runs on the calling thread, so the status can be read at once without polling.
  EXPECT_EQ(task->Execute(), 0u);
  bool completed = false;
  const TzdTaskStatus status = StatusOf(task, completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsErrorCode, 0u);
  EXPECT_EQ(status.tsRecsRead, 0u);
  zdFree(task);
  EXPECT_TRUE(Rows(u"New", u"ByName").empty());
}

// A failure or a cancel undoes the whole copy and leaves the source as it
// was.
void ServerRestructureTest::ExpectNothingCopied(bool aCancel, int32_t aBadRecord, uint32_t aCode) {
  // Records are numbered from 1, so aBadRecord 0 matches none and the cancel case works on data
  // that would map.
  Fill(u"Old", 25, [&](int32_t i) { return i == aBadRecord ? 300 : i; });
  const std::vector<std::u16string> before = Rows(u"Old", u"ById");
  TzdServerRestructureTaskInfo* task = MakeTask();
  if (aCancel) {
    // The request is made before the run starts; Execute must still notice it and answer with
    // aCode.
    EXPECT_EQ(task->Cancel(), 0u);
  }
  EXPECT_EQ(task->Execute(), aCode);
  bool completed = false;
  const TzdTaskStatus status = StatusOf(task, completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsErrorCode, aCode);
  // With record 17 bad, sixteen good ones come before it, yet the count must be 0: it tells what
  // stayed in the new table, not what was tried.
  EXPECT_EQ(status.tsRecsWritten, 0u);
  zdFree(task);
  EXPECT_TRUE(Rows(u"New", u"ByName").empty());
  EXPECT_EQ(Rows(u"Old", u"ById"), before);
}

// Qty 300 does not fit the new byte field.
TEST_F(ServerRestructureTest, ARecordThatCannotBeMappedUndoesTheCopy) { ExpectNothingCopied(false, 17, 10002u); }

// Seen at the snapshot of the tenth record.
TEST_F(ServerRestructureTest, ACancelUndoesTheCopy) { ExpectNothingCopied(true, 0, 13062u); }

}  // namespace
