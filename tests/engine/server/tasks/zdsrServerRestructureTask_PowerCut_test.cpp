// A restructure on task databases over a device that loses power before
// any one of its changes, then the folder opened again as after a restart:
// the table's name must hold the old table or the new one, whole, every
// time; and an interrupted replacement found in the folder is finished when
// the folder opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/server/tasks/zdsrServerRestructureTask.h"
#include "engine/server/tables/zdsrServerTableReplace.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/storage/zdsrTypes.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrRestartTestSupport.h"

namespace {

using zdtest::AddIndexOn;

constexpr int32_t kRecords = 30;

// Old: ID, Name indexed by ID. New: Name, ID indexed by Name.
struct TLayouts {
  TLayouts() {
    Old.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    Old.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
    AddIndexOn(Old, u"ById", u"ID");
    New.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
    New.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    AddIndexOn(New, u"ByName", u"Name");
  }
  TzdDataDictionary Old, New;
};

// The power-cut device seen through a file system that, in the second of
// its two ways, makes every rename and unlink durable as it happens, in
// order (as a journaling file system may at any moment): a cut then finds
// every prefix of a sequence of renames. It also notes the change at which
// a replacement note is first written.
class TOrderedNamesFileSystem : public TzdosForwardingFileSystem {
 public:
  TOrderedNamesFileSystem(TzdosPowerCutFileSystem& aDisk, bool aOrdered)
      : TzdosForwardingFileSystem(aDisk), Disk(aDisk), Ordered(aOrdered) {}
  int Open(const std::string& aPath, const TzdosOpenOptions& aOptions, std::unique_ptr<TzdosFile>& aFile) override {
    if (NoteAt == 0 && aOptions.Creation != TzdosFileCreation::OpenExisting && aPath.ends_with("~replace")) {
      NoteAt = Disk.ChangeCount() + 1;
    }
    return Disk.Open(aPath, aOptions, aFile);
  }
  int Rename(const std::string& aFrom, const std::string& aTo) override {
    return Durable(aTo, Disk.Rename(aFrom, aTo));
  }
  int Unlink(const std::string& aPath) override { return Durable(aPath, Disk.Unlink(aPath)); }

  uint64_t NoteAt = 0;  // the change (counted from construction) that creates the first note

 private:
  int Durable(const std::string& aPath, int aResult) {
    if (aResult == 0 && Ordered) Disk.SyncDirectory(aPath.substr(0, aPath.rfind('/')));
    return aResult;
  }
  TzdosPowerCutFileSystem& Disk;
  bool Ordered;
};

// What a restart finds under the name "Old".
struct TFound {
  std::string Error;           // empty when the table opened and read whole
  std::u16string FirstField;   // "ID": the old table, "Name": the new one
  std::vector<int32_t> IDs;    // in ID order
};

class RestructurePowerCutTest : public zdtest::RestartableEngineTest {
 protected:
  // "Old" with kRecords records and an empty "_REST" of the new layout.
  void Prepare() {
    ASSERT_EQ(Database->TableBuild(false, u"Old", u"", &Layouts.Old, tsPersistent, false), 0u);
    ASSERT_EQ(Database->TableBuild(false, u"_REST", u"", &Layouts.New, tsPersistent, false), 0u);
    TzdAbstractCursor* cursor = nullptr;
    ASSERT_EQ(Database->CursorOpen(cursor, u"Old", u"", omReadWrite, smExclusive, 0, false), 0u);
    TzdFieldsDescriptor* fields = Layouts.Old.GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    for (int32_t i = 1; i <= kRecords; ++i) {
      fields->InitRecord(record.data());
      fields->fsdSetFieldByNameAsVariant(record.data(), u"ID", TzdVariant::Integer(i));
      fields->fsdSetFieldByNameAsVariant(record.data(), u"Name", TzdVariant::UString(u"n" + zdIntToStr(i)));
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
    cursor->Free();
  }
  TzdServerRestructureTaskInfo* MakeTask() {
    TzdServerDatabase* database = nullptr;
    EXPECT_EQ(OpenDatabase(database), 0u);
    TzdAbstractCursor* source = nullptr;
    TzdAbstractCursor* target = nullptr;
    EXPECT_EQ(database->sdCursorOpen(source, u"Old", false, 0, false, smExclusive, omReadOnly, false, u""), 0u);
    EXPECT_EQ(database->sdCursorOpen(target, u"_REST", false, 0, false, smExclusive, omReadWrite, false, u""), 0u);
    TzdTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(Layouts.Old, Layouts.New, dlaFail);
    auto* container = zdCreate<TzdServerRestructureContainer>(static_cast<TzdServerTableCursor*>(source),
                                                              static_cast<TzdServerTableCursor*>(target), mapper,
                                                              rmTaskDatabases);
    return zdCreate<TzdServerRestructureTaskInfo>(container);
  }
  TFound Find() {
    TFound found;
    TzdAbstractCursor* cursor = nullptr;
    if (const uint32_t code = Database->CursorOpen(cursor, u"Old", u"", omReadOnly, smShared, 0, false); code != 0) {
      found.Error = "Old opens with " + std::to_string(code);
      return found;
    }
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    found.FirstField = fields->GetFieldDescriptor(0)->GetName();
    std::vector<uint8_t> record(fields->GetRecordLength());
    uint32_t code = cursor->SwitchToIndex(found.FirstField == u"ID" ? u"ById" : u"ByName", 0, false);
    if (code == 0) code = cursor->SetToBegin();
    while (code == 0 && (code = cursor->RecordGetNext(zdltNoLock, record.data())) == 0) {
      found.IDs.push_back(static_cast<int32_t>(fields->fsdGetFieldByNameAsVariant(record.data(), u"ID").AsInt64()));
    }
    if (code != 8706) found.Error = "reading Old fails with " + std::to_string(code);
    std::sort(found.IDs.begin(), found.IDs.end());
    cursor->Free();
    return found;
  }
  // One restructure with the power cut before change aCutAt of it (0: no
  // cut), then the restart. aChanges: the changes the run made.
  // aOrdered: renames and unlinks are durable as they happen. aNoteAt: the
  // change of the run that writes the replacement note.
  TFound Run(bool aOrdered, uint64_t aCutAt, uint64_t* aChanges = nullptr, uint64_t* aNoteAt = nullptr) {
    TzdosPowerCutFileSystem disk;
    disk.AddDirectory("/db");
    TOrderedNamesFileSystem names(disk, aOrdered);
    TzdosFileSystemScope scope(names);
    EXPECT_EQ(Start(), 0u);
    Prepare();
    TzdServerRestructureTaskInfo* task = MakeTask();
    const uint64_t before = disk.ChangeCount();
    if (aCutAt != 0) disk.CutPowerBeforeChange(aCutAt, aCutAt);
    task->Execute();
    if (aChanges != nullptr) *aChanges = disk.ChangeCount() - before;
    if (aNoteAt != nullptr) *aNoteAt = names.NoteAt > before ? names.NoteAt - before : 0;
    zdFree(task);
    Stop();
    if (!disk.PowerIsOn()) disk.PowerOn();
    zdSetFatalError(false);
    TFound found;
    if (const uint32_t code = Start(); code != 0) {
      found.Error = "the database opens with " + std::to_string(code);
    } else {
      found = Find();
    }
    Stop();
    return found;
  }

  TLayouts Layouts;
};

// Cuts before the replacement note exists all find the old table (each
// such run also waits for the folder's journal checkpoint to give up, so
// only the first and the last of them are made); every cut from the note
// on is made.
TEST_F(RestructurePowerCutTest, TheNameHoldsTheOldOrTheNewTableWholeAfterACutAnywhere) {
  std::vector<int32_t> all;
  for (int32_t i = 1; i <= kRecords; ++i) all.push_back(i);
  for (const bool ordered : {false, true}) {
    SCOPED_TRACE(ordered ? "renames durable at once" : "names durable at a folder sync");
    uint64_t changes = 0, noteAt = 0;
    const TFound done = Run(ordered, 0, &changes, &noteAt);
    ASSERT_EQ(done.Error, "");
    EXPECT_EQ(done.FirstField, u"Name");
    EXPECT_EQ(done.IDs, all);
    ASSERT_GT(noteAt, 1u);
    int oldCount = 0, newCount = 0;
    for (uint64_t cut = 1; cut <= changes; ++cut) {
      if (cut > 1 && cut + 1 < noteAt) continue;
      SCOPED_TRACE("cut before change " + std::to_string(cut) + " of " + std::to_string(changes));
      const TFound found = Run(ordered, cut);
      EXPECT_EQ(found.Error, "");
      EXPECT_EQ(found.IDs, all);
      if (found.FirstField == u"ID") {
        ++oldCount;
      } else {
        EXPECT_EQ(found.FirstField, u"Name");
        ++newCount;
      }
    }
    // Cuts early in the run keep the old table, late ones find the new one.
    EXPECT_GT(oldCount, 0);
    EXPECT_GT(newCount, 0);
  }
}

}  // namespace
