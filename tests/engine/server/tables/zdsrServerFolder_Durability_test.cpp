// Changes to a folder's list of files made through a database and table
// cursors (a table dropped, renamed, or restructured into a new layout),
// then a commit: the power is cut before each change of the device, or one
// sync fails, and the engine starts again on what the device kept. What was
// acknowledged must be found: a dropped table stays dropped, a renamed one
// renamed, a restructured one restructured, and every acknowledged insert
// is there; what was not acknowledged is found as before or as after,
// whole; nothing of a restructure is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/server/tasks/zdsrServerRestructureTask.h"
#include "engine/storage/zdsrTypes.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrRestartTestSupport.h"

namespace {

using zdtest::AddIndexOn;

constexpr int32_t kRows = 5;
constexpr int32_t kAdded = 100;

enum class TChange { Drop, Rename, Restructure };

const char* NameOf(TChange aChange) {
  switch (aChange) {
    case TChange::Drop:
      return "drop";
    case TChange::Rename:
      return "rename";
    case TChange::Restructure:
      return "restructure";
  }
  return "";
}

// Old: ID, Name indexed by ID. New: Name, ID indexed by ID.
struct TLayouts {
  TLayouts() {
    Old.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    Old.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
    AddIndexOn(Old, u"ById", u"ID");
    New.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
    New.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    AddIndexOn(New, u"ById", u"ID");
  }
  TzdDataDictionary Old, New;
};

// A table as the restart finds it.
struct TTable {
  bool Exists = false;
  std::string Error;          // empty when it read whole (or does not exist)
  std::u16string FirstField;  // "ID": the old layout, "Name": the new one
  std::vector<int32_t> IDs;   // in ID order
};

// One run: what was acknowledged, and what the restart found.
struct TRun {
  uint32_t Change = 0;  // the change's answer
  uint32_t Insert = 0;  // the insert's after it
  uint64_t Changes = 0;  // device changes the change and the insert made
  uint64_t Syncs = 0;    // syncs (of files and the folder) the change made
  std::string Error;     // the database did not open again
  TTable A, B, C;
  std::vector<std::string> Leftovers;  // backup files and replacement notes
};

class DurableNamesTest : public zdtest::RestartableEngineTest {
 protected:
  // Inserts a record (autocommitted) through a cursor of its own.
  uint32_t Insert(const char16_t* aTable, int32_t aId) {
    TzdAbstractCursor* cursor = nullptr;
    if (const uint32_t code = Database->CursorOpen(cursor, aTable, u"", omReadWrite, smShared, 0, false); code != 0) {
      return code;
    }
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    fields->InitRecord(record.data());
    fields->fsdSetFieldByNameAsVariant(record.data(), u"ID", TzdVariant::Integer(aId));
    fields->fsdSetFieldByNameAsVariant(record.data(), u"Name", TzdVariant::UString(u"n" + zdIntToStr(aId)));
    const uint32_t code = cursor->RecordInsert(zdltNoLock, record.data());
    cursor->Free();
    return code;
  }
  void Prepare(TChange aChange) {
    for (const char16_t* name : {u"A", u"B"}) {
      ASSERT_EQ(Database->TableBuild(false, name, u"", &Layouts.Old, tsPersistent, false), 0u);
      for (int32_t id = 1; id <= kRows; ++id) ASSERT_EQ(Insert(name, id), 0u);
    }
    if (aChange == TChange::Restructure) {
      ASSERT_EQ(Database->TableBuild(false, u"_REST", u"", &Layouts.New, tsPersistent, false), 0u);
    }
  }
  // A restructure of "A" into "_REST" through a task database, run here.
  uint32_t Restructure() {
    TzdServerDatabase* database = nullptr;
    if (const uint32_t code = OpenDatabase(database); code != 0) return code;
    TzdAbstractCursor* source = nullptr;
    TzdAbstractCursor* target = nullptr;
    EXPECT_EQ(database->sdCursorOpen(source, u"A", false, 0, false, smExclusive, omReadOnly, false, u""), 0u);
    EXPECT_EQ(database->sdCursorOpen(target, u"_REST", false, 0, false, smExclusive, omReadWrite, false, u""), 0u);
    TzdTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(Layouts.Old, Layouts.New, dlaFail);
    auto* container = zdCreate<TzdServerRestructureContainer>(static_cast<TzdServerTableCursor*>(source),
                                                              static_cast<TzdServerTableCursor*>(target), mapper,
                                                              rmTaskDatabases);
    auto* task = zdCreate<TzdServerRestructureTaskInfo>(container);
    const uint32_t code = task->Execute();
    zdFree(task);
    return code;
  }
  uint32_t Change(TChange aChange) {
    switch (aChange) {
      case TChange::Drop:
        return Database->TableDelete(u"A", u"");
      case TChange::Rename:
        return Database->TableRename(u"A", u"C", u"");
      case TChange::Restructure:
        return Restructure();
    }
    return 0;
  }
  // The insert that follows: into a table the change left alone, the
  // renamed table, the restructured one.
  const char16_t* InsertInto(TChange aChange) {
    return aChange == TChange::Drop ? u"B" : aChange == TChange::Rename ? u"C" : u"A";
  }

  TTable Find(const char16_t* aName) {
    TTable found;
    EXPECT_EQ(Database->TableExists(aName, u"", found.Exists, false), 0u);
    if (!found.Exists) return found;
    TzdAbstractCursor* cursor = nullptr;
    if (const uint32_t code = Database->CursorOpen(cursor, aName, u"", omReadOnly, smShared, 0, false); code != 0) {
      found.Error = "opens with " + std::to_string(code);
      return found;
    }
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    found.FirstField = fields->GetFieldDescriptor(0)->GetName();
    std::vector<uint8_t> record(fields->GetRecordLength());
    uint32_t code = cursor->SwitchToIndex(u"ById", 0, false);
    if (code == 0) code = cursor->SetToBegin();
    while (code == 0 && (code = cursor->RecordGetNext(zdltNoLock, record.data())) == 0) {
      found.IDs.push_back(static_cast<int32_t>(fields->fsdGetFieldByNameAsVariant(record.data(), u"ID").AsInt64()));
    }
    if (code != 8706) found.Error = "reads with " + std::to_string(code);
    cursor->Free();
    return found;
  }

  // The change, then the insert. aCutAt: the power goes before that change
  // of the device (0: at the end, after the insert). aFailSync: that sync
  // of the change (of a file or of the folder) fails with EIO (0: none).
  TRun Run(TChange aChange, uint64_t aCutAt, uint64_t aFailSync = 0) {
    TRun run;
    TzdosPowerCutFileSystem disk;
    disk.AddDirectory("/db");
    TzdosFaultyFileSystem faulty(disk);
    {
      TzdosFileSystemScope scope(faulty);
      EXPECT_EQ(Start(), 0u);
      Prepare(aChange);
      const uint64_t before = disk.ChangeCount();
      const uint64_t syncsBefore = faulty.Count(zdosOpSync | zdosOpSyncDirectory);
      if (aCutAt != 0) disk.CutPowerBeforeChange(aCutAt, aCutAt);
      if (aFailSync != 0) faulty.SetFault({zdosOpSync | zdosOpSyncDirectory, aFailSync, "", EIO});
      run.Change = Change(aChange);
      run.Syncs = faulty.Count(zdosOpSync | zdosOpSyncDirectory) - syncsBefore;
      faulty.ClearFault();
      run.Insert = Insert(InsertInto(aChange), kAdded);
      run.Changes = disk.ChangeCount() - before;
      if (disk.PowerIsOn()) disk.CutPower(aCutAt + aFailSync);
      Stop();
    }
    disk.PowerOn();
    zdSetFatalError(false);
    TzdosFileSystemScope scope(disk);
    if (const uint32_t code = Start(); code != 0) {
      run.Error = "the database opens with " + std::to_string(code);
      Stop();
      return run;
    }
    run.A = Find(u"A");
    run.B = Find(u"B");
    run.C = Find(u"C");
    std::vector<std::string> names;
    disk.ListDirectory("/db", names);
    for (const std::string& name : names) {
      if (name.find("_Backup") != std::string::npos || name.find("~replace") != std::string::npos) {
        run.Leftovers.push_back(name);
      }
    }
    Stop();
    return run;
  }

  // What must hold after any run.
  static void Expect(TChange aChange, const TRun& aRun, const std::string& aWhat) {
    SCOPED_TRACE(aWhat);
    ASSERT_EQ(aRun.Error, "");
    std::vector<int32_t> rows;
    for (int32_t id = 1; id <= kRows; ++id) rows.push_back(id);
    std::vector<int32_t> added = rows;
    added.push_back(kAdded);
    const bool changed = aRun.Change == 0;
    const bool inserted = aRun.Insert == 0;
    for (const TTable* t : {&aRun.A, &aRun.B, &aRun.C}) EXPECT_EQ(t->Error, "");
    switch (aChange) {
      case TChange::Drop:
        if (changed) EXPECT_FALSE(aRun.A.Exists) << "the dropped table came back";
        if (aRun.A.Exists) EXPECT_EQ(aRun.A.IDs, rows);
        EXPECT_EQ(aRun.B.IDs, inserted ? added : rows);
        break;
      case TChange::Rename:
        if (changed) {
          EXPECT_FALSE(aRun.A.Exists) << "the renamed table is back under its old name";
          EXPECT_TRUE(aRun.C.Exists);
        }
        EXPECT_NE(aRun.A.Exists, aRun.C.Exists) << "the table under exactly one name";
        EXPECT_EQ((aRun.C.Exists ? aRun.C : aRun.A).IDs, inserted ? added : rows);
        break;
      case TChange::Restructure:
        EXPECT_TRUE(aRun.A.Exists);
        if (changed) EXPECT_EQ(aRun.A.FirstField, u"Name") << "the restructure was acknowledged";
        EXPECT_TRUE(aRun.A.FirstField == u"Name" || aRun.A.FirstField == u"ID");
        EXPECT_EQ(aRun.A.IDs, inserted ? added : rows);
        EXPECT_EQ(aRun.Leftovers, std::vector<std::string>());
        break;
    }
  }

  void CutEverywhere(TChange aChange);
  void FailEachSync(TChange aChange);

  TLayouts Layouts;
};

// The power goes before each change of the device the change and the
// insert make (and once after both).
void DurableNamesTest::CutEverywhere(TChange aChange) {
  const TRun whole = Run(aChange, 0);
  Expect(aChange, whole, std::string(NameOf(aChange)) + ", no cut before the end");
  ASSERT_EQ(whole.Change, 0u);
  ASSERT_EQ(whole.Insert, 0u);
  for (uint64_t cut = 1; cut <= whole.Changes; ++cut) {
    Expect(aChange, Run(aChange, cut),
           std::string(NameOf(aChange)) + ", cut before change " + std::to_string(cut) + " of " +
               std::to_string(whole.Changes));
  }
}

// One sync of the change fails: the change reports it; the insert after it
// is durable or refused (the engine's fatal state), never acknowledged and
// lost; what a restructure left behind is gone after the restart.
void DurableNamesTest::FailEachSync(TChange aChange) {
  const uint64_t syncs = Run(aChange, 0).Syncs;
  ASSERT_GT(syncs, 0u);
  for (uint64_t sync = 1; sync <= syncs; ++sync) {
    const TRun run = Run(aChange, 0, sync);
    const std::string what =
        std::string(NameOf(aChange)) + ", sync " + std::to_string(sync) + " of " + std::to_string(syncs) + " fails";
    EXPECT_NE(run.Change, 0u) << what << ": the failure is the change's error";
    Expect(aChange, run, what);
  }
}

TEST_F(DurableNamesTest, ADroppedTableStaysDroppedAfterACutAnywhere) { CutEverywhere(TChange::Drop); }
TEST_F(DurableNamesTest, ARenamedTableStaysRenamedAfterACutAnywhere) { CutEverywhere(TChange::Rename); }
TEST_F(DurableNamesTest, ARestructuredTableIsOldOrNewWholeAfterACutAnywhere) { CutEverywhere(TChange::Restructure); }
TEST_F(DurableNamesTest, AFailedSyncOfADropLosesNothingAcknowledged) { FailEachSync(TChange::Drop); }
TEST_F(DurableNamesTest, AFailedSyncOfARenameLosesNothingAcknowledged) { FailEachSync(TChange::Rename); }
TEST_F(DurableNamesTest, AFailedSyncOfARestructureLosesNothingAcknowledged) { FailEachSync(TChange::Restructure); }

}  // namespace
