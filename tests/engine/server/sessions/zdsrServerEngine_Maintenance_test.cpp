// The database's maintenance operations, run through its public operations:
// what each leaves behind when it succeeds and when it is refused, the
// temporary names it takes, and the progress its task reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/tasks/zdsrServerTaskThread.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// The operations answer with a code alone, and this fetches the text that goes with the last
// failure. The checks stream it into their message, which gtest evaluates only when a check fails.
std::u16string LastMessage() {
  uint32_t code = 0;
  std::u16string message;
  EzdBaseException::GetLastConvertedException(code, message);
  return message;
}

// "ID" (Int32), "Name" (string), "Qty" (Int32), indexed "ById".
void AddLayout(TzdDataDictionary& aTable) {
  aTable.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
  aTable.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
  aTable.GetFieldsDescriptor()->AddField(u"Qty", u"", zdtInt32, 0, 0, false);
  TzdIndexDescriptor* index = aTable.EnsureIndicesDescriptor()->AddIndex(u"ById", 0, idNull, u"");
  // The cast relies on the index having been given a composite key. The field is added to it by
  // name, and the field of that name was put in place above.
  static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(std::u16string_view(u"ID"));
}

// What a monitor's extenders heard of the maintenance actions, and a veto
// the folder or the database answers.
struct TNoticeLog {
  std::vector<std::string> Heard;  // "folder eaTablePack before", ...
  bool VetoFolder = false;
  bool VetoDatabase = false;
  // Databases answer a failure after a table was built.
  bool FailAfterBuild = false;
};

// Listens to packs, added indexes and table builds for one object. It writes the first two to the
// shared log and answers with an error where the log's switches ask for it.
class TLoggingExtender : public TzdBaseEngineExtender {
 public:
  ZD_CLASS_NAME(TLoggingExtender)
  TLoggingExtender(TzdBaseEngineMonitor* aMonitor, TzdExtendableServerObject* aObject, TNoticeLog* aLog)
      : TzdBaseEngineExtender(aMonitor, aObject,
                              zdEngineActionSet(eaTablePack) | zdEngineActionSet(eaTableAddIndex) |
                                  zdEngineActionSet(eaTableBuild)),
        leLog(aLog),
        leWho(dynamic_cast<TzdServerFolder*>(aObject) != nullptr     ? "folder"
              : dynamic_cast<TzdServerDatabase*>(aObject) != nullptr ? "database"
                                                                     : "other") {}
  uint32_t Notify(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs) override {
    // Builds are answered but not logged, since a pack builds a table of its own and would add
    // entries. The error comes on the after-notice, when the table already exists, and from
    // databases only.
    if (aAction == eaTableBuild) return leLog->FailAfterBuild && !aBefore && leWho == "database" ? 10009u : 0u;
    // Gives entries such as "folder pack before" or "database add index after".
    leLog->Heard.push_back(leWho + (aAction == eaTablePack ? " pack " : " add index ") +
                           (aBefore ? "before" : "after"));
    // Objects that are neither folder nor database are logged as "other" and have no veto.
    const bool veto = leWho == "folder" ? leLog->VetoFolder : leWho == "database" && leLog->VetoDatabase;
    // A veto counts only before the action. The operation hands this code back to its caller,
    // which is how the tests recognise it.
    return veto && aBefore ? 10009u : 0u;
  }

 private:
  // Not owned: it points into the monitor, which therefore has to outlive its extenders.
  TNoticeLog* leLog;
  std::string leWho;
};

class TLoggingMonitor : public TzdBaseEngineMonitor {
 public:
  ZD_CLASS_NAME(TLoggingMonitor)
  using TzdBaseEngineMonitor::TzdBaseEngineMonitor;
  void ExtendableObjectCreated(TzdExtendableServerObject* aObject) override {
    // The new extender is not kept here. It is given the monitor and the object in its
    // constructor, and nothing in this class frees it.
    zdCreate<TLoggingExtender>(this, aObject, &Log);
  }
  // One log for all extenders, so that the entries of folder and database stand in the order in
  // which they were heard.
  TNoticeLog Log;
};

class ServerMaintenanceTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    Disk.AddDirectory("/db");
    Disk.AddDirectory("/db2");
    // Puts the simulated disk in place before the engine starts, so the engine's files go there
    // and not to the real disk.
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    // The mapping units and the cursor unit are started before the first database is opened and
    // shut down after the last one is freed.
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnit(zdsrTableCursorUnit);
    Database = OpenDatabase(Session, u"/db");
    AddLayout(Layout);
  }
  void TearDown() override {
    // Goes through the reverse of SetUp: cursors before their database, the database before the
    // units and the engine, and the file system last, since closing tables may still use files.
    for (TzdAbstractCursor* cursor : Cursors) zdFree(cursor);
    zdFree(Database);
    zdShutdownUnit(zdsrTableCursorUnit);
    zdShutdownUnits(zdsdMappingUnits());
    EmbeddedFixture::TearDown();
    Scope.reset();
  }
  // Opens by path, without an alias, so no alias has to be set up. The caller frees the result;
  // only the Database member is freed by TearDown.
  TzdServerDatabase* OpenDatabase(TzdServerSession* aSession, const char16_t* aPath) {
    TzdAbstractDatabase* database = nullptr;
    EXPECT_EQ(aSession->DatabaseOpen(database, u"Path", aPath, nullptr, omReadWrite, smShared, 0), 0u);
    return static_cast<TzdServerDatabase*>(database);
  }
  TzdServerTableCursor* Open(TzdServerDatabase* aDatabase, const char16_t* aName, TzdOpenMode aMode = omReadWrite,
                             TzdShareMode aShare = smShared, std::u16string_view aPassword = u"") {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(aDatabase->CursorOpen(cursor, aName, aPassword, aMode, aShare, 0, false), 0u)
        << zdUtf16ToUtf8(LastMessage());
    // Null when the open failed, which the check above has already reported. Otherwise the cursor
    // belongs to the caller.
    return dynamic_cast<TzdServerTableCursor*>(cursor);
  }
  // A table of Layout with records ID 1..aCount, Qty = ID.
  void Build(const char16_t* aName, int32_t aCount, TzdServerDatabase* aDatabase = nullptr) {
    TzdServerDatabase* database = aDatabase != nullptr ? aDatabase : Database;
    // The leading true lets the build replace a table of the same name, which the restructure test
    // needs when it builds "T" twice. A failed assertion here leaves only this function, not the
    // calling test.
    ASSERT_EQ(database->TableBuild(true, aName, u"", &Layout, tsPersistent, false), 0u);
    // Closed again at the end of this function, so that an operation needing the table for itself
    // is not refused because of the builder's own cursor.
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(database, aName));
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    for (int32_t i = 1; i <= aCount; ++i) {
      // The buffer is reused, so it is reset each time and nothing of the previous record stays in
      // it.
      fields->InitRecord(record.data());
      fields->fsdSetFieldByNameAsVariant(record.data(), u"ID", TzdVariant::Integer(i));
      fields->fsdSetFieldByNameAsVariant(record.data(), u"Name", TzdVariant::UString(u"n" + zdIntToStr(i)));
      fields->fsdSetFieldByNameAsVariant(record.data(), u"Qty", TzdVariant::Integer(i));
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
  }
  // "ID/Name/Qty" of every record in storage order.
  std::vector<std::u16string> Rows(const char16_t* aName, TzdServerDatabase* aDatabase = nullptr) {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(
        Open(aDatabase != nullptr ? aDatabase : Database, aName, omReadOnly));
    std::vector<std::u16string> rows;
    // The failed open is already recorded as a test failure. Returning here avoids using a null
    // cursor.
    if (!cursor) return rows;
    // Empty name and number -1 choose the storage order, which needs no index and lets tables of
    // different layouts be read alike.
    EXPECT_EQ(cursor->SwitchToIndex(u"", -1, false), 0u);
    // Stands before the first record, so the first RecordGetNext delivers it.
    EXPECT_EQ(cursor->SetToBegin(), 0u);
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    // Ends on any code other than 0, so a read error also ends the list early and shows up as
    // missing rows.
    while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) {
      std::u16string row;
      // Goes by the table's present field order: record 1 reads "1/n1/1/" in the usual layout and
      // "n1/1/1/" once Name comes first.
      for (int32_t i = 0; i < fields->GetFieldCount(); ++i)
        row += fields->fsdGetFieldByNameAsVariant(record.data(), fields->GetFieldDescriptor(i)->GetName()).AsText() + u"/";
      rows.push_back(row);
    }
    return rows;
  }
  // The records read along aIndex.
  uint32_t CountOn(TzdServerTableCursor* aCursor, const char16_t* aIndex) {
    // Walking the index and counting shows whether it covers every record, which its mere presence
    // in the dictionary would not.
    EXPECT_EQ(aCursor->SwitchToIndex(aIndex, 0, false), 0u);
    EXPECT_EQ(aCursor->SetToBegin(), 0u);
    std::vector<uint8_t> record(aCursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength());
    uint32_t count = 0;
    while (aCursor->RecordGetNext(zdltNoLock, record.data()) == 0) ++count;
    return count;
  }
  bool Exists(const char16_t* aName, TzdServerDatabase* aDatabase = nullptr) {
    bool exists = false;
    EXPECT_EQ((aDatabase != nullptr ? aDatabase : Database)->TableExists(aName, u"", exists, false), 0u);
    return exists;
  }
  // Tells which layout a table has at the moment: "ID" comes first in the usual one and "Name" in
  // the restructured one.
  std::u16string FirstField(const char16_t* aName) {
    TzdDataDictionary dictionary;
    EXPECT_EQ(Database->TableGetDictionary(aName, u"", &dictionary), 0u);
    return dictionary.GetFieldsDescriptor()->GetFieldDescriptor(0)->GetName();
  }
  // Polls the task to its end and frees it; the final status.
  TzdTaskStatus Finish(TzdAbstractTaskInfo* aTask) {
    TzdTaskStatus status;
    EXPECT_NE(aTask, nullptr);
    // Without a task the default status is returned, so the caller's checks go on instead of
    // crashing.
    if (aTask == nullptr) return status;
    for (bool completed = false; !completed;) {
      EXPECT_EQ(aTask->GetStatus(completed, status), 0u);
      // The pause keeps the test from spinning while the task thread works. No time limit is set,
      // so a task that cannot finish holds the test here.
      if (!completed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    zdFree(aTask);
    return status;
  }

  // Declared before Scope and so destroyed after it: the disk exists for as long as it is in use
  // as the file system.
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  TzdDataDictionary Layout;
  // Cursors put here are freed by TearDown. A test that frees one itself has to take it out again,
  // or it would be freed twice.
  std::vector<TzdAbstractCursor*> Cursors;
};

// ---------------------------------------------------------------------------
// Pack

TEST_F(ServerMaintenanceTest, PackKeepsEveryRecordAndReportsItsProgress) {
  Build(u"T", 40);
  const std::vector<std::u16string> before = Rows(u"T");
  TzdAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(Database->TablePack(u"T", u"", task), 0u) << zdUtf16ToUtf8(LastMessage());
  const TzdTaskStatus status = Finish(task);
  EXPECT_EQ(status.tsErrorCode, 0u);
  EXPECT_EQ(status.tsTotalRecs, 40u);
  EXPECT_EQ(status.tsRecsRead, 40u);
  EXPECT_EQ(status.tsPercentDone, 100);
  // Not just the same records but the same storage order, as the rows are compared unsorted.
  EXPECT_EQ(Rows(u"T"), before);
  // The temporary table's name is free again, while the packed records are found under the old
  // name.
  EXPECT_FALSE(Exists(u"_PACK"));
}

TEST_F(ServerMaintenanceTest, PackOfATableOpenElsewhereLeavesNoTemporaryTable) {
  Build(u"T", 3);
  // A second database on the same folder, so that the table is held open by a cursor that does not
  // belong to the packing database.
  TzdServerDatabase* other = OpenDatabase(Session, u"/db");
  Cursors.push_back(Open(other, u"T"));
  TzdAbstractTaskInfo* task = nullptr;
  // Refused by the call itself, not by a task later, so no task exists that would have to be
  // freed.
  EXPECT_EQ(Database->TablePack(u"T", u"", task), 10253u);
  EXPECT_EQ(task, nullptr);
  EXPECT_FALSE(Exists(u"_PACK"));
  // Freed by hand because its database is freed just below, and removed from the list so that
  // TearDown does not touch it again.
  zdFree(Cursors.back());
  Cursors.pop_back();
  zdFree(other);
}

TEST_F(ServerMaintenanceTest, PackRefusesBadNamesAndReadOnlyDatabases) {
  TzdAbstractTaskInfo* task = nullptr;
  // An empty name gives the same code as a table that does not exist. A name with a colon has a
  // code of its own.
  EXPECT_EQ(Database->TablePack(u"", u"", task), 10024u);
  EXPECT_EQ(Database->TablePack(u"A:B", u"", task), 10039u);
  EXPECT_EQ(Database->TablePack(u"Missing", u"", task), 10024u);
  // The table exists this time, so the refusal below can come only from the database being opened
  // read-only.
  Build(u"T", 1);
  TzdAbstractDatabase* opened = nullptr;
  ASSERT_EQ(Session->DatabaseOpen(opened, u"Path", u"/db", nullptr, omReadOnly, smShared, 0), 0u);
  EXPECT_EQ(static_cast<TzdServerDatabase*>(opened)->TablePack(u"T", u"", task), 10501u);
  EXPECT_EQ(task, nullptr);
  zdFree(opened);
}

// Holds back every transaction a task thread starts until the test opens
// the gate; the test's own thread passes.
struct TGate {
  // Taken when the gate is made. The gate is part of the monitor, so the thread that creates the
  // monitor is the one let through.
  std::thread::id Owner = std::this_thread::get_id();
  std::mutex Mutex;
  std::condition_variable Opened;
  bool Open = false;
  void Pass() {
    // The test's thread is the one that opens the gate. If it waited here for a transaction of its
    // own, nobody could release it.
    if (std::this_thread::get_id() == Owner) return;
    std::unique_lock<std::mutex> lock(Mutex);
    // The condition also covers a gate opened before the wait begins: such a thread goes straight
    // on.
    Opened.wait(lock, [this] { return Open; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      // Changed under the mutex, so a thread between its test of the flag and its wait cannot miss
      // the wake-up. The gate stays open from then on.
      Open = true;
    }
    Opened.notify_all();
  }
};

class TGateExtender : public TzdBaseEngineExtender {
 public:
  ZD_CLASS_NAME(TGateExtender)
  TGateExtender(TzdBaseEngineMonitor* aMonitor, TzdExtendableServerObject* aObject, TGate* aGate)
      : TzdBaseEngineExtender(aMonitor, aObject, zdEngineActionSet(eaTransactionStart)), geGate(aGate) {}
  uint32_t Notify(TzdEngineAction, bool aBefore, TzdNotifyArgs) override {
    // Waits before the transaction starts, so a held task has not yet begun one and the calling
    // operation can return meanwhile.
    if (aBefore) geGate->Pass();
    return 0;
  }

 private:
  TGate* geGate;
};

class TGateMonitor : public TzdBaseEngineMonitor {
 public:
  ZD_CLASS_NAME(TGateMonitor)
  using TzdBaseEngineMonitor::TzdBaseEngineMonitor;
  void ExtendableObjectCreated(TzdExtendableServerObject* aObject) override {
    zdCreate<TGateExtender>(this, aObject, &Gate);
  }
  // Task threads may be waiting on it, so the tests open the gate and see their tasks finish
  // before the monitor is freed.
  TGate Gate;
};

// While the first pack cannot go on (its task waits at its first
// transaction), a second one in the same folder takes the next name.
TEST_F(ServerMaintenanceTest, ASecondPackMeanwhileTakesTheNextName) {
  Build(u"A", 20);
  Build(u"B", 20);
  // Read before the gate is in place, as the state both tables must return to.
  const std::vector<std::u16string> rowsA = Rows(u"A");
  const std::vector<std::u16string> rowsB = Rows(u"B");
  std::unique_ptr<TGateMonitor, TzdFreeDeleter> monitor(zdCreate<TGateMonitor>(nullptr));
  monitor->SetServerEngine(Engine.get());
  monitor->SetActive(true);
  TzdAbstractTaskInfo* first = nullptr;
  TzdAbstractTaskInfo* second = nullptr;
  EXPECT_EQ(Database->TablePack(u"A", u"", first), 0u) << zdUtf16ToUtf8(LastMessage());
  EXPECT_EQ(Database->TablePack(u"B", u"", second), 0u) << zdUtf16ToUtf8(LastMessage());
  ASSERT_NE(first, nullptr);
  // Starts as true, so the false checked below must have been written by GetStatus.
  bool completed = true;
  TzdTaskStatus status;
  EXPECT_EQ(first->GetStatus(completed, status), 0u);
  EXPECT_FALSE(completed);
  // Both temporary tables exist although neither task has got past its first transaction: they are
  // made before the task's own work begins. That is why the second pack finds the first name
  // taken.
  EXPECT_TRUE(Exists(u"_PACK"));
  EXPECT_TRUE(Exists(u"_PACK1"));
  // Has to come before Finish, which would otherwise poll tasks that cannot move.
  monitor->Gate.Release();
  const TzdTaskStatus s1 = Finish(first);
  EXPECT_EQ(s1.tsErrorCode, 0u) << zdUtf16ToUtf8(s1.tsErrorMessage);
  const TzdTaskStatus s2 = Finish(second);
  EXPECT_EQ(s2.tsErrorCode, 0u) << zdUtf16ToUtf8(s2.tsErrorMessage);
  EXPECT_FALSE(Exists(u"_PACK"));
  EXPECT_FALSE(Exists(u"_PACK1"));
  EXPECT_EQ(Rows(u"A"), rowsA);
  EXPECT_EQ(Rows(u"B"), rowsB);
}

// ---------------------------------------------------------------------------
// Backup

TEST_F(ServerMaintenanceTest, BackupCopiesTheRecordsIntoAnotherFolder) {
  Build(u"T", 12);
  TzdServerDatabase* target = OpenDatabase(Session, u"/db2");
  TzdAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(Database->TableBackup(u"T", u"", target, task), 0u) << zdUtf16ToUtf8(LastMessage());
  // Finish frees the task but leaves its old address in the variable, so the null found after the
  // second, refused backup was set by that call.
  EXPECT_EQ(Finish(task).tsErrorCode, 0u);
  EXPECT_EQ(Rows(u"T", target), Rows(u"T"));
  EXPECT_EQ(Rows(u"T").size(), 12u);
  // A second backup does not overwrite the first.
  EXPECT_NE(Database->TableBackup(u"T", u"", target, task), 0u);
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(Rows(u"T", target).size(), 12u);
  zdFree(target);
}

TEST_F(ServerMaintenanceTest, ACancelledBackupLeavesNoTableInTheTarget) {
  Build(u"T", 12);
  TzdServerDatabase* target = OpenDatabase(Session, u"/db2");
  std::unique_ptr<TGateMonitor, TzdFreeDeleter> monitor(zdCreate<TGateMonitor>(nullptr));
  monitor->SetServerEngine(Engine.get());
  monitor->SetActive(true);
  TzdAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(Database->TableBackup(u"T", u"", target, task), 0u) << zdUtf16ToUtf8(LastMessage());
  // The target table is there as soon as the call returns, while the task is still held, so there
  // is something for the cancelled task to remove.
  EXPECT_TRUE(Exists(u"T", target));
  // Cancelled while the task waits at its first transaction, so the result does not depend on how
  // fast 12 records are copied.
  EXPECT_EQ(task->Cancel(), 0u);
  monitor->Gate.Release();
  // Cancelling returns 0 in the call itself, and the cancellation is then reported as the task's
  // error code.
  EXPECT_EQ(Finish(task).tsErrorCode, 13062u);
  EXPECT_FALSE(Exists(u"T", target));
  EXPECT_EQ(Rows(u"T").size(), 12u);
  zdFree(target);
}

TEST_F(ServerMaintenanceTest, BackupRefusesTargetsItCannotWriteTo) {
  Build(u"T", 2);
  TzdServerDatabase* sameFolder = OpenDatabase(Session, u"/db");
  TzdAbstractSession* opened = nullptr;
  ASSERT_EQ(Engine->SessionOpen(opened, u"", u"", u"", 0), 0u);
  auto* otherSession = static_cast<TzdServerSession*>(opened);
  // Opened by another session in the folder the read-only target also uses. The only thing wrong
  // with it is its session.
  TzdServerDatabase* foreign = OpenDatabase(otherSession, u"/db2");
  TzdAbstractDatabase* readOnly = nullptr;
  ASSERT_EQ(Session->DatabaseOpen(readOnly, u"Path", u"/db2", nullptr, omReadOnly, smShared, 0), 0u);
  struct TCase {
    const char* Name;
    TzdAbstractDatabase* Target;
    uint32_t Code;
  };
  // Each target has one reason to be refused, and each reason has its own code, so a mixed-up
  // order of the checks would show.
  for (const TCase& c : {TCase{"same folder", sameFolder, 15489u}, TCase{"other session", foreign, 10760u},
                         TCase{"no server database", nullptr, 9986u}, TCase{"read-only", readOnly, 10501u}}) {
    SCOPED_TRACE(c.Name);
    TzdAbstractTaskInfo* task = nullptr;
    EXPECT_EQ(Database->TableBackup(u"T", u"", c.Target, task), c.Code);
    EXPECT_EQ(task, nullptr);
  }
  // Looked up through the other session's database, which is open on "/db2", the folder two of the
  // refused targets share.
  EXPECT_FALSE(Exists(u"T", foreign));
  zdFree(readOnly);
  zdFree(foreign);
  // Freed after its database, which belongs to it.
  zdFree(otherSession);
  zdFree(sameFolder);
}

// ---------------------------------------------------------------------------
// Restructure

// Name first, then ID and Qty.
struct TReordered {
  TReordered() {
    New.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
    New.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    New.GetFieldsDescriptor()->AddField(u"Qty", u"", zdtInt32, 0, 0, false);
  }
  // Has the same field names as the usual layout, so mapping by name finds a partner for every
  // field although the positions differ.
  TzdDataDictionary New;
};

TEST_F(ServerMaintenanceTest, RestructurePutsTheNewLayoutInPlace) {
  // The empty table is a case of its own: there is nothing to copy, but the new layout must still
  // end up in place.
  for (int32_t count : {0, 15}) {
    SCOPED_TRACE(count);
    Build(u"T", count);
    TReordered layout;
    TzdTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(Layout, layout.New, dlaFail);
    TzdAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(Database->TableRestructure(u"T", u"", &layout.New, &mapper, false, task), 0u)
        << zdUtf16ToUtf8(LastMessage());
    const TzdTaskStatus status = Finish(task);
    EXPECT_EQ(status.tsErrorCode, 0u);
    EXPECT_EQ(status.tsRecsRead, uint32_t(count));
    EXPECT_EQ(FirstField(u"T"), u"Name");
    EXPECT_EQ(Rows(u"T").size(), size_t(count));
    // front() may not be called on an empty vector, so the first row is looked at only when there
    // is one.
    if (count > 0) {
      EXPECT_EQ(Rows(u"T").front(), u"n1/1/1/");
    }
    EXPECT_FALSE(Exists(u"_REST"));
  }
}

TEST_F(ServerMaintenanceTest, ARestructureTheNewValidationRefusesLeavesTheSource) {
  Build(u"T", 25);
  const std::vector<std::u16string> before = Rows(u"T");
  TReordered layout;
  // Field 2 is Qty. Records have Qty from 1 to 25 and the maximum is 20, so the first twenty could
  // be copied and record 21 is the first to be refused, after work has been done.
  auto* cap = static_cast<TzdMinMaxValidationDescriptor*>(
      layout.New.GetFieldsDescriptor()->GetFieldDescriptor(2)->EnsureValidations()->AddValidation(
          u"Cap", &TzdMinMaxValidationDescriptor::ClassInfo()));
  cap->SetMaxAsVariant(TzdVariant::Integer(20));
  cap->AddKeyField();
  TzdTableMapperDescriptor mapper;
  mapper.MapAllTablesAndFieldsByName(Layout, layout.New, dlaFail);
  TzdAbstractTaskInfo* task = nullptr;
  // The start succeeds because the validation meets the records only while they are copied. The
  // refusal is found in the task's status.
  ASSERT_EQ(Database->TableRestructure(u"T", u"", &layout.New, &mapper, false, task), 0u);
  EXPECT_EQ(Finish(task).tsErrorCode, 9731u);
  // The old first field and the unchanged rows show that the source was not replaced by the partly
  // filled table.
  EXPECT_EQ(FirstField(u"T"), u"ID");
  EXPECT_EQ(Rows(u"T"), before);
  EXPECT_FALSE(Exists(u"_REST"));
}

TEST_F(ServerMaintenanceTest, RestructureRefusesMissingArguments) {
  Build(u"T", 1);
  TReordered layout;
  TzdTableMapperDescriptor mapper;
  TzdAbstractTaskInfo* task = nullptr;
  // Both missing arguments are refused with the code that a backup gives for a null target, before
  // any temporary table remains.
  EXPECT_EQ(Database->TableRestructure(u"T", u"", nullptr, &mapper, false, task), 9986u);
  EXPECT_EQ(Database->TableRestructure(u"T", u"", &layout.New, nullptr, false, task), 9986u);
  EXPECT_EQ(task, nullptr);
  EXPECT_FALSE(Exists(u"_REST"));
}

// ---------------------------------------------------------------------------
// Index rebuild

TEST_F(ServerMaintenanceTest, RebuildIndexFindsTheIndexByNameOrNumber) {
  Build(u"T", 30);
  TzdAbstractTaskInfo* task = nullptr;
  // The leading space makes the name itself invalid, which is reported differently from a valid
  // name that no index has.
  EXPECT_EQ(Database->TableRebuildIndex(u"T", u"", u" ById", 0, task), 10022u);
  EXPECT_EQ(Database->TableRebuildIndex(u"T", u"", u"Nowhere", 0, task), 9997u);
  // With an empty name the number decides, and the table has no index 99.
  EXPECT_EQ(Database->TableRebuildIndex(u"T", u"", u"", 99, task), 9997u);
  EXPECT_EQ(task, nullptr);
  ASSERT_EQ(Database->TableRebuildIndex(u"T", u"", u"ById", 0, task), 0u) << zdUtf16ToUtf8(LastMessage());
  // Once the task says it has finished, its exclusive cursor is gone: the
  // table opens exclusively before the task is freed.
  TzdTaskStatus status;
  // Polls without freeing the task, unlike Finish, because the next step has to run while the task
  // object still exists.
  for (bool completed = false; !completed;) ASSERT_EQ(task->GetStatus(completed, status), 0u);
  {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> exclusive(
        Open(Database, u"T", omReadOnly, smExclusive));
    EXPECT_NE(exclusive, nullptr);
  }
  zdFree(task);
  EXPECT_EQ(status.tsErrorCode, 0u);
  // All 30 records were entered in the rebuilt index, and the walk along it below finds the same
  // number.
  EXPECT_EQ(status.tsRecsWritten, 30u);
  std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(Database, u"T", omReadOnly));
  EXPECT_EQ(CountOn(cursor.get(), u"ById"), 30u);
}

// ---------------------------------------------------------------------------
// Checksum verification

TEST_F(ServerMaintenanceTest, VerifyChecksumOfATableWithoutChecksumsNamesTheTable) {
  Build(u"T", 1);
  TzdAbstractTaskInfo* task = nullptr;
  EXPECT_EQ(Database->TableVerifyChecksum(u"T", u"", false, false, task), 12289u);
  EXPECT_EQ(task, nullptr);
  // Position 0 means that the message begins with this text, so the table's name was put into it.
  EXPECT_EQ(LastMessage().find(u"Table T is not using"), 0u) << zdUtf16ToUtf8(LastMessage());
  // The table is free again.
  std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(Database, u"T", omReadWrite, smExclusive));
  EXPECT_NE(cursor, nullptr);
}

// ---------------------------------------------------------------------------
// Recover

TEST_F(ServerMaintenanceTest, RecoverOfAnIntactTableNeverReplacesAnExistingTable) {
  Build(u"T", 18);
  // Occupies the name the recovered table would normally get, so the recovery has to move on to
  // "T_Recovered_2". Its single record shows below that it was left alone.
  Build(u"T_Recovered", 1);
  const std::vector<std::u16string> before = Rows(u"T");
  TzdAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(Database->TableRecover(u"T", u"", task), 0u) << zdUtf16ToUtf8(LastMessage());
  EXPECT_EQ(Finish(task).tsErrorCode, 0u);
  EXPECT_EQ(Rows(u"T_Recovered").size(), 1u);
  std::vector<std::u16string> recovered = Rows(u"T_Recovered_2");
  // Both lists are sorted, so the test asks for the same records and leaves their order open.
  std::sort(recovered.begin(), recovered.end());
  std::vector<std::u16string> expected = before;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recovered, expected);
  EXPECT_TRUE(Exists(u"T_Failed"));
  // The table for failed records is made even when none fails, and then stays empty.
  EXPECT_TRUE(Rows(u"T_Failed").empty());
  EXPECT_EQ(Rows(u"T"), before);
}

// ---------------------------------------------------------------------------
// The short operations

TEST_F(ServerMaintenanceTest, AddIndexBuildsTheIndexOverTheRecords) {
  Build(u"T", 9);
  // A separate dictionary, so that the new index can be described without changing Layout, from
  // which the tables are built.
  TzdDataDictionary scratch;
  AddLayout(scratch);
  TzdIndexDescriptor* index = scratch.EnsureIndicesDescriptor()->AddIndex(u"ByQty", 0, idNull, u"");
  static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(std::u16string_view(u"Qty"));
  ASSERT_EQ(Database->TableAddIndex(u"T", u"", index, false), 0u) << zdUtf16ToUtf8(LastMessage());
  // The index exists by now, so the same descriptor is refused and no second index is made.
  EXPECT_EQ(Database->TableAddIndex(u"T", u"", index, false), 10027u);
  std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(Database, u"T", omReadOnly));
  EXPECT_EQ(CountOn(cursor.get(), u"ByQty"), 9u);
}

TEST_F(ServerMaintenanceTest, DropIndexTakesTheIndexOutOfTheTable) {
  Build(u"T", 5);
  EXPECT_EQ(Database->TableDropIndex(u"T", u"", u" ById", 0), 10022u);
  EXPECT_EQ(Database->TableDropIndex(u"T", u"", u"Nowhere", 0), 9997u);
  {
    // While another cursor has the table open, the index stays.
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> reader(Open(Database, u"T", omReadOnly));
    // The reader walks along the very index that is to go, so dropping it would take away the
    // cursor's order.
    ASSERT_EQ(reader->SwitchToIndex(u"ById", 0, false), 0u);
    EXPECT_EQ(Database->TableDropIndex(u"T", u"", u"ById", 0), 10253u);
  }
  // The reader was closed with the block above, so nothing else has the table open and the same
  // call succeeds.
  ASSERT_EQ(Database->TableDropIndex(u"T", u"", u"ById", 0), 0u) << zdUtf16ToUtf8(LastMessage());
  TzdDataDictionary dictionary;
  ASSERT_EQ(Database->TableGetDictionary(u"T", u"", &dictionary), 0u);
  for (int32_t i = 0; i < dictionary.EnsureIndicesDescriptor()->GetIndexCount(); ++i)
    EXPECT_NE(dictionary.EnsureIndicesDescriptor()->GetIndexDescriptor(i)->GetName(), u"ById");
  // Read in storage order, which does not need the dropped index: the records themselves are
  // untouched.
  EXPECT_EQ(Rows(u"T").size(), 5u);
}

TEST_F(ServerMaintenanceTest, ChangePasswordNeedsTheOldOne) {
  // Built directly, because the Build helper gives its tables no password.
  ASSERT_EQ(Database->TableBuild(false, u"Coffre", u"ancien", &Layout, tsPersistent, false), 0u);
  // The wrong old password must also leave the right one in force, which the successful change on
  // the next line shows.
  EXPECT_NE(Database->TableChangePassword(u"Coffre", u"faux", u"neuf"), 0u);
  ASSERT_EQ(Database->TableChangePassword(u"Coffre", u"ancien", u"neuf"), 0u) << zdUtf16ToUtf8(LastMessage());
  TzdServerDatabase* other = OpenDatabase(Session, u"/db");
  TzdAbstractCursor* cursor = nullptr;
  // The old password no longer opens the table after the change, and the new one does.
  EXPECT_NE(other->CursorOpen(cursor, u"Coffre", u"ancien", omReadOnly, smShared, 0, false), 0u);
  EXPECT_EQ(other->CursorOpen(cursor, u"Coffre", u"neuf", omReadOnly, smShared, 0, false), 0u);
  zdFree(cursor);
  zdFree(other);
}

TEST_F(ServerMaintenanceTest, AutoIncGetReadsTheTablesCounter) {
  TzdDataDictionary counted;
  counted.GetFieldsDescriptor()->AddField(u"Numero", u"", zdtAutoInc, 0, 0, false);
  ASSERT_EQ(Database->TableBuild(false, u"Compte", u"", &counted, tsPersistent, false), 0u);
  {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(Database, u"Compte"));
    std::vector<uint8_t> record(cursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength());
    for (int i = 0; i < 3; ++i) {
      // The record is inserted as initialised, without a value for "Numero", so the numbers come
      // from the table's counter.
      cursor->GetTableDescriptor()->GetFieldsDescriptor()->InitRecord(record.data());
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
  }
  uint32_t value = 0;
  ASSERT_EQ(Database->TableAutoIncGet(u"Compte", u"", value), 0u) << zdUtf16ToUtf8(LastMessage());
  // Three inserts bring the counter to 3: it gives the last number used and not the next one.
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(Database->TableAutoIncGet(u"Nowhere", u"", value), 10024u);
}

// ---------------------------------------------------------------------------
// Notices

// The folder hears first before the operation and last after it; either
// one's veto ends a pack before anything is built.
TEST_F(ServerMaintenanceTest, TheFolderAndTheDatabaseHearOfMaintenanceAndMayRefuseIt) {
  std::unique_ptr<TLoggingMonitor, TzdFreeDeleter> monitor(zdCreate<TLoggingMonitor>(nullptr));
  monitor->SetServerEngine(Engine.get());
  monitor->SetActive(true);
  TNoticeLog& log = monitor->Log;
  // A folder and a database made now have the monitor's extenders.
  TzdServerDatabase* database = OpenDatabase(Session, u"/db2");
  Build(u"T", 3, database);
  TzdDataDictionary scratch;
  AddLayout(scratch);
  TzdIndexDescriptor* index = scratch.EnsureIndicesDescriptor()->AddIndex(u"ByQty", 0, idNull, u"");
  static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(std::u16string_view(u"Qty"));
  // Drops whatever was heard while the table was built, so the comparison covers the one operation
  // below.
  log.Heard.clear();
  ASSERT_EQ(database->TableAddIndex(u"T", u"", index, false), 0u) << zdUtf16ToUtf8(LastMessage());
  // The notices are nested: the folder encloses the database, so it is first before the action and
  // last after it.
  EXPECT_EQ(log.Heard, (std::vector<std::string>{"folder add index before", "database add index before",
                                                 "database add index after", "folder add index after"}));
  struct TCase {
    const char* Name;
    bool Folder;
    std::vector<std::string> Heard;
  };
  // A veto ends the round at once. When the folder refuses, the database is not asked, and in
  // neither case does an after-notice follow, not even for the folder that had agreed.
  for (const TCase& c : {TCase{"folder", true, {"folder pack before"}},
                         TCase{"database", false, {"folder pack before", "database pack before"}}}) {
    SCOPED_TRACE(c.Name);
    log.Heard.clear();
    log.VetoFolder = c.Folder;
    // Exactly one of the two refuses in each round, so the entries show which one stopped the
    // pack.
    log.VetoDatabase = !c.Folder;
    TzdAbstractTaskInfo* task = nullptr;
    EXPECT_EQ(database->TablePack(u"T", u"", task), 10009u);
    EXPECT_EQ(task, nullptr);
    EXPECT_EQ(log.Heard, c.Heard);
    EXPECT_FALSE(Exists(u"_PACK", database));
  }
  zdFree(database);
}

// A step that fails after a temporary table was built (here the build's
// own after-notice) leaves that table deleted again.
TEST_F(ServerMaintenanceTest, AFailureAfterTheBuildTakesTheNewTableBack) {
  std::unique_ptr<TLoggingMonitor, TzdFreeDeleter> monitor(zdCreate<TLoggingMonitor>(nullptr));
  monitor->SetServerEngine(Engine.get());
  monitor->SetActive(true);
  TzdServerDatabase* database = OpenDatabase(Session, u"/db2");
  Build(u"T", 4, database);
  TReordered layout;
  TzdTableMapperDescriptor mapper;
  mapper.MapAllTablesAndFieldsByName(Layout, layout.New, dlaFail);
  // Set only once "T" has been built, since from here on the after-notice of a build fails and the
  // helper would fail too.
  monitor->Log.FailAfterBuild = true;
  struct TCase {
    const char* Name;
    // Hides the different arguments of the four operations, so that one loop can start each of
    // them in the same way.
    std::function<uint32_t(TzdAbstractTaskInfo*&)> Start;
    // The name the unfinished table would have. It is looked up in Where, which for the backup is
    // the target and not the source.
    const char16_t* Left;
    TzdServerDatabase* Where;
  };
  const std::vector<TCase> cases = {
      {"pack", [&](TzdAbstractTaskInfo*& aTask) { return database->TablePack(u"T", u"", aTask); }, u"_PACK",
       database},
      {"restructure",
       [&](TzdAbstractTaskInfo*& aTask) {
         return database->TableRestructure(u"T", u"", &layout.New, &mapper, false, aTask);
       },
       u"_REST", database},
      {"recover", [&](TzdAbstractTaskInfo*& aTask) { return database->TableRecover(u"T", u"", aTask); },
       u"T_Recovered", database},
      {"backup", [&](TzdAbstractTaskInfo*& aTask) { return database->TableBackup(u"T", u"", Database, aTask); },
       u"T", Database},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzdAbstractTaskInfo* task = nullptr;
    // The code comes from the extender's answer to the build notice and reaches the caller
    // unchanged.
    EXPECT_EQ(c.Start(task), 10009u);
    EXPECT_EQ(task, nullptr);
    // Switched off while the checks run and on again for the next case, so that the injected
    // failure meets only the operation under test.
    monitor->Log.FailAfterBuild = false;
    EXPECT_FALSE(Exists(c.Left, c.Where));
    // The source still has its four records, so taking back the new table did not touch the one it
    // was made from.
    EXPECT_EQ(Rows(u"T", database).size(), 4u);
    monitor->Log.FailAfterBuild = true;
  }
  monitor->Log.FailAfterBuild = false;
  zdFree(database);
}

}  // namespace
