// The database's maintenance operations. Pack, backup, restructure, recover,
// index rebuild and checksum verification run in the background: each is
// prepared here under the session's lock, handed to a task and started on a
// task thread, and the caller polls the task's status (progress, error,
// finished). Adding an index, changing a table's password and reading its
// auto-increment value run at once, through one cursor.
//
// What they keep true:
// - A task never works on the caller's database object: it gets task
//   databases of its own on the same folders (they share the caller's
//   table mapper, so the caller's private tables are seen and outlive the
//   caller until the task ends). From the moment the task exists it owns
//   them, their cursors and the tables it builds.
// - Temporary names are chosen and their tables built under the folder's
//   tables padlock (for a backup the target folder's), so no other thread
//   takes a name between the choice and the build; a second pack of the
//   folder gets "_PACK1", and so on.
// - A preparation that fails undoes what it built, in reverse order: the
//   task databases are freed (closing their cursors), then the tables it
//   built are deleted. Nothing is left behind, and the answer is the first
//   failure's code and text.
// - A recover never writes into a table that was there before: the
//   recovered and failed tables get names no table of the folder has
//   (zdsrUniqueTableName).
// - A backup reads committed records only: its task database runs without
//   the caller's transaction context, because a transaction is not shared
//   between the caller's thread and the task's.
#include <algorithm>
#include <functional>
#include <vector>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/tasks/zdsrServerRestructureTask.h"
#include "engine/server/tasks/zdsrServerTaskThread.h"
#include "engine/server/tasks/zdsrServerTasks.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"

namespace {

uint32_t Code(int64_t aCode) { return static_cast<uint32_t>(aCode); }

// A failing step ends the preparation: its code (and the text it left
// pending) travels as an exception to the boundary.
void Check(uint32_t aCode) {
  if (aCode != 0) throw EzdServerEngineException(aCode);
}

// A table's extract password, wiped when it goes.
class TSecret {
 public:
  TSecret() = default;
  explicit TSecret(std::u16string aText) : sText(std::move(aText)) {}
  ~TSecret() { zdSecureZero(sText.data(), sText.size() * sizeof(char16_t)); }
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  const std::u16string& Get() const { return sText; }

 private:
  std::u16string sText;
};

// What a preparation built, undone in reverse order unless the task took
// it over. The undo's own failures are dropped: the preparation's first
// failure is what the caller hears. Cursors are closed before their
// database goes (a database that frees its own cursors would hold its
// cursor list while each cursor leaves its table's).
class TUndoList {
 public:
  TUndoList() = default;
  ~TUndoList() { Run(); }
  TUndoList(const TUndoList&) = delete;
  TUndoList& operator=(const TUndoList&) = delete;

  void Add(std::function<void()> aStep) { ulSteps.push_back(std::move(aStep)); }
  // Everything now belongs to the task.
  void Keep() { ulSteps.clear(); }
  // The last aCount steps are someone else's now.
  void Forget(size_t aCount) { ulSteps.resize(ulSteps.size() - std::min(aCount, ulSteps.size())); }
  void Run() {
    if (ulSteps.empty()) return;
    while (!ulSteps.empty()) {
      std::function<void()> step = std::move(ulSteps.back());
      ulSteps.pop_back();
      try {
        step();
      } catch (...) {
      }
    }
    // Texts the undo left pending belong to no failure the caller sees.
    EzdBaseException::ClearPendingMessage();
  }

 private:
  std::vector<std::function<void()>> ulSteps;
};

// The checksum verification of a task database's cursor: the task owns
// both and closes them when it has run.
class TzdServerOwnedVerifyChecksumTaskInfo : public TzdServerVerifyChecksumTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdServerOwnedVerifyChecksumTaskInfo, TzdServerVerifyChecksumTaskInfo)
  TzdServerOwnedVerifyChecksumTaskInfo(TzdServerDatabase* aDatabase, TzdServerTableCursor* aCursor, bool aRaw,
                                       bool aForceRecheck)
      : TzdServerVerifyChecksumTaskInfo(aCursor, aRaw, aForceRecheck), ovcDatabase(aDatabase), ovcCursor(aCursor) {}
  ~TzdServerOwnedVerifyChecksumTaskInfo() override { FreeOwned(); }

 protected:
  void ReleaseBeforeFinished() override {
    try {
      FreeOwned();
    } catch (...) {
      // The task has reported; closing the table cannot change its outcome.
    }
  }

 private:
  void FreeOwned() {
    zdFreeAndNil(ovcCursor);
    zdFreeAndNil(ovcDatabase);
  }

  TzdServerDatabase* ovcDatabase = nullptr;
  TzdServerTableCursor* ovcCursor = nullptr;
};

// A recover over a task database: the task owns the container (and so the
// three cursors) and the database, and closes them before it reports the
// end, so that a poller that sees the task finished finds the tables free.
class TzdServerOwnedRecoverTaskInfo : public TzdServerTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdServerOwnedRecoverTaskInfo, TzdServerTaskInfo)
  // Owns both; the container frees its cursors before the database goes.
  TzdServerOwnedRecoverTaskInfo(TzdServerDatabase* aDatabase, TzdServerRecoverContainer* aContainer)
      : TzdServerTaskInfo(aContainer->GetSession(), aContainer->GetTotalBlockCount(), tpNormal),
        oriDatabase(aDatabase),
        oriContainer(aContainer) {
    aContainer->SetOwner(this);
  }
  ~TzdServerOwnedRecoverTaskInfo() override { FreeOwned(); }

  uint32_t Execute() override {
    GetStartEvent().SignalEvent();
    uint32_t result = 0;
    try {
      result = oriContainer->Execute();
    } catch (...) {
      result = asoConvertCurrentException();
      MakeSnapshot(0, 0, result);
    }
    try {
      FreeOwned();
    } catch (...) {
      // What was recovered is committed; closing cannot change it.
    }
    MarkFinished();
    return result;
  }

 private:
  void FreeOwned() {
    oriContainer.reset();
    oriDatabase.reset();
  }

  std::unique_ptr<TzdServerDatabase, TzdFreeDeleter> oriDatabase;
  std::unique_ptr<TzdServerRecoverContainer, TzdFreeDeleter> oriContainer;
};

// What a preparation hands to the start: the task, and how to take back
// the tables it built when the task never runs.
struct TPreparedTask {
  TzdServerTaskInfo* Task = nullptr;
  std::function<void()> DropTargets;
};

// Deletes aName through aDatabase (its extract password kept until then
// and wiped after).
std::function<void()> DropTable(TzdServerDatabase* aDatabase, const std::u16string& aName,
                                const std::u16string& aPassword) {
  auto secret = std::make_shared<TSecret>(aPassword);
  return [aDatabase, aName, secret] { aDatabase->sdTableDelete(aName, secret->Get()); };
}

}  // namespace

class TzdServerDatabase::TMaintenance {
 public:
  // The frame of a public task operation: under the session's lock the
  // preparation, then (without the lock) the task's thread.
  template <class F>
  static uint32_t Run(TzdServerDatabase* aDatabase, TzdAbstractTaskInfo*& aTask, F&& aPrepare) {
    aTask = nullptr;
    TPreparedTask prepared;
    const uint32_t result = aDatabase->atoRun([&]() -> uint32_t {
      prepared = aPrepare();
      return 0;
    });
    return Start(aDatabase, prepared, result, aTask);
  }

  // The same for the unlocked forms (the caller holds the session).
  template <class F>
  static uint32_t RunUnlocked(TzdServerDatabase* aDatabase, TzdAbstractTaskInfo*& aTask, F&& aPrepare) {
    aTask = nullptr;
    TPreparedTask prepared;
    uint32_t result = 0;
    try {
      prepared = aPrepare();
    } catch (...) {
      result = aDatabase->asoConvertCurrentException();
    }
    return Start(aDatabase, prepared, result, aTask);
  }

  static TPreparedTask PreparePack(TzdServerDatabase* aDatabase, std::u16string_view aName,
                                   std::u16string_view aPassword);
  static TPreparedTask PrepareBackup(TzdServerDatabase* aDatabase, std::u16string_view aName,
                                     std::u16string_view aPassword, TzdServerDatabase* aTarget);
  static TPreparedTask PrepareRestructure(TzdServerDatabase* aDatabase, std::u16string_view aName,
                                          std::u16string_view aPassword, TzdDataDictionary* aDictionary,
                                          TzdTableMapperDescriptor* aMapperDesc);
  static TPreparedTask PrepareRebuildIndex(TzdServerDatabase* aDatabase, std::u16string_view aName,
                                           std::u16string_view aPassword, std::u16string_view aIndexName,
                                           int32_t aIndexID);
  static TPreparedTask PrepareVerifyChecksum(TzdServerDatabase* aDatabase, std::u16string_view aName,
                                             std::u16string_view aPassword, bool aRaw, bool aForceRecheck);
  static TPreparedTask PrepareRecover(TzdServerDatabase* aDatabase, std::u16string_view aName,
                                      std::u16string_view aPassword);

  // Opens aTableName on aDatabase for the work of the short operations.
  static TzdServerTableCursor* OpenCursor(TzdServerDatabase* aDatabase, std::u16string_view aTableName,
                                          std::u16string_view aPassword, TzdShareMode aShareMode,
                                          TzdOpenMode aOpenMode);
  // The folder hears an action before the database, and after it.
  static void NotifyBefore(TzdServerDatabase* aDatabase, TzdEngineAction aAction, bool aAlsoFolder,
                           std::initializer_list<TzdNotifyArg> aArgs);
  static void NotifyAfter(TzdServerDatabase* aDatabase, TzdEngineAction aAction, bool aAlsoFolder,
                          std::initializer_list<TzdNotifyArg> aArgs);

 private:
  static uint32_t Start(TzdServerDatabase* aDatabase, TPreparedTask& aPrepared, uint32_t aResult,
                        TzdAbstractTaskInfo*& aTask);
  // A database of aFor's session, alias, modes, time-out and folder,
  // without the share check, sharing aFor's table mapper.
  static TzdServerDatabase* OpenTaskDatabase(TzdServerDatabase* aFor);
  // The first of aBase, aBase followed by 1, 2 ... that no table of the
  // folder and no private table has. Under the folder's tables padlock.
  static std::u16string TemporaryName(TzdServerDatabase* aDatabase, std::u16string_view aBase);
  // Whether a table of the folder or a private table has aName. Under the
  // folder's tables padlock.
  static bool TableIsThere(TzdServerDatabase* aDatabase, const std::u16string& aName) {
    zdAssertLockHeld(aDatabase->GetFolder()->GetTablesPadlock()->HeldByThisThread(), u"zdsrServerEngine_Database");
    if (aDatabase->GetFolder()->sfTableExists(aName) == 0) return true;
    TzdPadlockGuard guard(&aDatabase->GetTables()->Padlock());
    return aDatabase->GetTables()->Contains(aName);
  }
  // The restructure task over two cursors of task databases: the container
  // takes the cursors and the databases.
  static TPreparedTask MakeRestructureTask(TUndoList& aUndo, TzdServerTableCursor* aSource,
                                           TzdServerTableCursor* aTarget, const TzdTableMapperDescriptor& aMapper,
                                           std::function<void()> aDropTargets);
};

// ---------------------------------------------------------------------------
// The frame

uint32_t TzdServerDatabase::TMaintenance::Start(TzdServerDatabase* aDatabase, TPreparedTask& aPrepared,
                                                uint32_t aResult, TzdAbstractTaskInfo*& aTask) {
  if (aPrepared.Task == nullptr) return aResult;
  uint32_t result = aResult;
  if (result == 0) {
    try {
      zdsrStartServerTask(aPrepared.Task);
      aTask = aPrepared.Task;
      return 0;
    } catch (...) {
      result = aDatabase->asoConvertCurrentException();
    }
  }
  // The task never ran: what it owns goes with it, the tables it would
  // have dealt with are taken back here.
  TUndoList undo;
  if (aPrepared.DropTargets) undo.Add(std::move(aPrepared.DropTargets));
  undo.Add([task = aPrepared.Task] { zdFree(task); });
  return result;
}

TzdServerDatabase* TzdServerDatabase::TMaintenance::OpenTaskDatabase(TzdServerDatabase* aFor) {
  TzdServerEngine* engine = aFor->GetEngine();
  // The session's database list before the folders, as in DatabaseOpen.
  TzdPadlockGuard listGuard(&aFor->GetServerSession()->GetDatabasesPadlock());
  TzdPadlockGuard guard(&engine->GetFoldersPadlock());
  TzdServerDatabase* database =
      zdCreate<TzdServerDatabase>(aFor->GetServerSession(), aFor->GetShareMode(), aFor->GetOpenMode(),
                                  aFor->GetTimeout(), aFor->GetFolder(), aFor->GetAlias(), nullptr, aFor->GetTables());
  aFor->GetFolder()->sfCheckInactive();
  return database;
}

TzdServerTableCursor* TzdServerDatabase::TMaintenance::OpenCursor(TzdServerDatabase* aDatabase,
                                                                  std::u16string_view aTableName,
                                                                  std::u16string_view aPassword,
                                                                  TzdShareMode aShareMode, TzdOpenMode aOpenMode) {
  TzdAbstractCursor* cursor = nullptr;
  Check(aDatabase->sdCursorOpen(cursor, aTableName, false, aDatabase->GetTimeout(), false, aShareMode, aOpenMode,
                                false, aPassword));
  auto* table = dynamic_cast<TzdServerTableCursor*>(cursor);
  // A cursor a registered source lent is not ours to work on or to free.
  if (table == nullptr) {
    throw EzdServerEngineException(9986, u"\"%s\" is not a table", {std::u16string(aTableName)});
  }
  return table;
}

void TzdServerDatabase::TMaintenance::NotifyBefore(TzdServerDatabase* aDatabase, TzdEngineAction aAction,
                                                   bool aAlsoFolder, std::initializer_list<TzdNotifyArg> aArgs) {
  if (aAlsoFolder) Check(aDatabase->GetFolder()->NotifyExtenders(aAction, true, aArgs));
  Check(aDatabase->NotifyExtenders(aAction, true, aArgs));
}

void TzdServerDatabase::TMaintenance::NotifyAfter(TzdServerDatabase* aDatabase, TzdEngineAction aAction,
                                                  bool aAlsoFolder, std::initializer_list<TzdNotifyArg> aArgs) {
  Check(aDatabase->NotifyExtenders(aAction, false, aArgs));
  if (aAlsoFolder) Check(aDatabase->GetFolder()->NotifyExtenders(aAction, false, aArgs));
}

std::u16string TzdServerDatabase::TMaintenance::TemporaryName(TzdServerDatabase* aDatabase,
                                                              std::u16string_view aBase) {
  zdAssertLockHeld(aDatabase->GetFolder()->GetTablesPadlock()->HeldByThisThread(), u"zdsrServerEngine_Database");
  TzdTableMapper& mapper = *aDatabase->GetTables();
  for (int32_t n = 0;; ++n) {
    const std::u16string candidate = n == 0 ? std::u16string(aBase) : std::u16string(aBase) + zdIntToStr(n);
    std::u16string free;
    Check(aDatabase->GetFolder()->sfTableMakeUniqueName(candidate, free));
    TzdPadlockGuard guard(&mapper.Padlock());
    if (free == candidate && !mapper.Contains(candidate)) return candidate;
  }
}

TPreparedTask TzdServerDatabase::TMaintenance::MakeRestructureTask(TUndoList& aUndo, TzdServerTableCursor* aSource,
                                                                   TzdServerTableCursor* aTarget,
                                                                   const TzdTableMapperDescriptor& aMapper,
                                                                   std::function<void()> aDropTargets) {
  // A failure here leaves the cursors and the databases with the undo.
  auto* container = zdCreate<TzdServerRestructureContainer>(aSource, aTarget, aMapper, rmTaskDatabases);
  aUndo.Keep();
  try {
    return TPreparedTask{zdCreate<TzdServerRestructureTaskInfo>(container), std::move(aDropTargets)};
  } catch (...) {
    zdFree(container);
    if (aDropTargets) aDropTargets();
    throw;
  }
}

// ---------------------------------------------------------------------------
// Pack

TPreparedTask TzdServerDatabase::TMaintenance::PreparePack(TzdServerDatabase* aDatabase, std::u16string_view aName,
                                                           std::u16string_view aPassword) {
  Check(aDatabase->CheckWritable());
  NotifyBefore(aDatabase, eaTablePack, true, {aName});
  // The target goes last, once the task database has closed its cursor.
  std::function<void()> dropTarget;
  TUndoList undo;
  undo.Add([&dropTarget] {
    if (dropTarget) dropTarget();
  });
  TzdServerDatabase* taskDatabase = OpenTaskDatabase(aDatabase);
  undo.Add([taskDatabase] { zdFree(taskDatabase); });
  TzdServerTableCursor* source = OpenCursor(taskDatabase, aName, aPassword, smExclusive, omReadOnly);
  undo.Add([source] { zdFree(source); });
  const TSecret password(source->sbcExtractPassword());
  if (source->GetRootTable()->GetFileIsLink()) Check(Code(zdSetMessage(10763, u"Table is read only.")));
  TzdServerTableCursor* target = nullptr;
  {
    TzdServerFolder* folder = aDatabase->GetFolder();
    TzdPadlockGuard guard(folder->GetTablesPadlock());
    const std::u16string targetName = TemporaryName(aDatabase, u"_PACK");
    TzdDataDictionary copy;
    copy.Assign(source->GetDictionary());
    copy.CheckValid(true);
    // The name is free, so whatever is built under it is ours to take back,
    // also when the build answers a failure after the table was made.
    // Deleted through the caller's database: the task database is gone by
    // then.
    dropTarget = DropTable(aDatabase, targetName, password.Get());
    Check(taskDatabase->TableBuild(false, targetName, password.Get(), &copy,
                                   source->GetRootTable()->GetTableScope(), false));
    target = OpenCursor(taskDatabase, targetName, password.Get(), smExclusive, omReadWrite);
    undo.Add([target] { zdFree(target); });
  }
  TzdTableMapperDescriptor mapper;
  mapper.MapAllTablesAndFieldsByName(*source->GetDictionary(), *source->GetDictionary(), dlaFail);
  return MakeRestructureTask(undo, source, target, mapper, dropTarget);
}

uint32_t TzdServerDatabase::TablePack(std::u16string_view aTableName, std::u16string_view aPassword,
                                      TzdAbstractTaskInfo*& aTask) {
  aTask = nullptr;
  if (const int32_t code = zdCheckRootTableName(aTableName, true, false); code != 0) return Code(code);
  return TMaintenance::Run(this, aTask, [&] { return TMaintenance::PreparePack(this, aTableName, aPassword); });
}

// ---------------------------------------------------------------------------
// Backup

TPreparedTask TzdServerDatabase::TMaintenance::PrepareBackup(TzdServerDatabase* aDatabase,
                                                             std::u16string_view aName,
                                                             std::u16string_view aPassword,
                                                             TzdServerDatabase* aTarget) {
  Check(aTarget->CheckWritable());
  NotifyBefore(aDatabase, eaTableBackup, false, {aName, static_cast<const void*>(aTarget)});
  std::function<void()> dropTarget;
  TUndoList undo;
  undo.Add([&dropTarget] {
    if (dropTarget) dropTarget();
  });
  TzdServerDatabase* sourceDatabase = OpenTaskDatabase(aDatabase);
  undo.Add([sourceDatabase] { zdFree(sourceDatabase); });
  TzdServerTableCursor* source = OpenCursor(sourceDatabase, aName, aPassword, smShared, omReadOnly);
  undo.Add([source] { zdFree(source); });
  const TSecret password(source->sbcExtractPassword());
  TzdServerDatabase* targetDatabase = OpenTaskDatabase(aTarget);
  undo.Add([targetDatabase] { zdFree(targetDatabase); });
  TzdServerTableCursor* target = nullptr;
  TzdDataDictionary fields;
  {
    TzdServerFolder* folder = aTarget->GetFolder();
    TzdPadlockGuard guard(folder->GetTablesPadlock());
    fields.AssignOnlyFields(source->GetDictionary());
    fields.CheckValid(true);
    const std::u16string targetName = source->sbcGetRootName();
    // A table of that name is not ours to replace, nor to take back.
    if (TableIsThere(aTarget, targetName)) Check(Code(zdSetMessage(13060, u"Table already exists.")));
    dropTarget = DropTable(aTarget, targetName, password.Get());
    Check(targetDatabase->TableBuild(false, targetName, password.Get(), &fields,
                                     source->GetRootTable()->GetTableScope(), false));
    target = OpenCursor(targetDatabase, targetName, password.Get(), smExclusive, omReadWrite);
    undo.Add([target] { zdFree(target); });
  }
  TzdTableMapperDescriptor mapper;
  mapper.MapAllTablesAndFieldsByName(*source->GetDictionary(), fields, dlaFail);
  return MakeRestructureTask(undo, source, target, mapper, dropTarget);
}

uint32_t TzdServerDatabase::TableBackup(std::u16string_view aTableName, std::u16string_view aPassword,
                                        TzdAbstractDatabase* aTargetDatabase, TzdAbstractTaskInfo*& aTask) {
  aTask = nullptr;
  if (const int32_t code = zdCheckRootTableName(aTableName, true, false); code != 0) return Code(code);
  auto* target = dynamic_cast<TzdServerDatabase*>(aTargetDatabase);
  if (target == nullptr) return Code(zdSetMessage(9986, u"Invalid parameter."));
  if (target->GetSession() != GetSession()) {
    return Code(zdSetMessage(10760, u"Objects are not owned by the same session."));
  }
  if (target->GetFolder() == GetFolder()) {
    return Code(zdSetMessage(15489, u"The cursors may not reference the same table for this operation."));
  }
  return TMaintenance::Run(this, aTask,
                           [&] { return TMaintenance::PrepareBackup(this, aTableName, aPassword, target); });
}

// ---------------------------------------------------------------------------
// Restructure

TPreparedTask TzdServerDatabase::TMaintenance::PrepareRestructure(TzdServerDatabase* aDatabase,
                                                                  std::u16string_view aName,
                                                                  std::u16string_view aPassword,
                                                                  TzdDataDictionary* aDictionary,
                                                                  TzdTableMapperDescriptor* aMapperDesc) {
  if (aName.find(u':') != std::u16string_view::npos || aDictionary == nullptr || aMapperDesc == nullptr) {
    Check(Code(zdSetMessage(9986, u"Invalid parameter.")));
  }
  Check(aDatabase->CheckWritable());
  NotifyBefore(aDatabase, eaTableRestructure, true,
               {aName, static_cast<TzdPersistent*>(aDictionary), static_cast<TzdPersistent*>(aMapperDesc)});
  std::function<void()> dropTarget;
  TUndoList undo;
  undo.Add([&dropTarget] {
    if (dropTarget) dropTarget();
  });
  TzdServerDatabase* taskDatabase = OpenTaskDatabase(aDatabase);
  undo.Add([taskDatabase] { zdFree(taskDatabase); });
  if (aDatabase->GetExplicitAllowSystem()) Check(taskDatabase->OptionSet(u"ALLOWSYSTEMTABLEACCESS", u"1"));
  TzdServerTableCursor* source = OpenCursor(taskDatabase, aName, aPassword, smExclusive, omReadOnly);
  undo.Add([source] { zdFree(source); });
  const TSecret password(source->sbcExtractPassword());
  TzdServerRootTable* root = source->GetRootTable();
  if (root->GetSnapshotBlockCount() > 0) Check(Code(zdSetMessage(10031, u"Table is open.")));
  if (root->GetFileIsLink()) Check(Code(zdSetMessage(10763, u"Table is read only.")));
  TzdServerTableCursor* target = nullptr;
  {
    TzdServerFolder* folder = aDatabase->GetFolder();
    TzdPadlockGuard guard(folder->GetTablesPadlock());
    const std::u16string targetName = TemporaryName(aDatabase, u"_REST");
    dropTarget = DropTable(aDatabase, targetName, password.Get());
    Check(taskDatabase->sdTableBuild(false, targetName, root->GetTableScope(), aDictionary, password.Get()));
    target = OpenCursor(taskDatabase, targetName, password.Get(), smExclusive, omReadWrite);
    undo.Add([target] { zdFree(target); });
  }
  return MakeRestructureTask(undo, source, target, *aMapperDesc, dropTarget);
}

uint32_t TzdServerDatabase::TableRestructure(std::u16string_view aTableName, std::u16string_view aPassword,
                                             TzdDataDictionary* aDictionary, TzdTableMapperDescriptor* aMapperDesc,
                                             bool aAllowSystem, TzdAbstractTaskInfo*& aTask) {
  aTask = nullptr;
  if (const int32_t code = zdCheckRootTableName(aTableName, true, aAllowSystem); code != 0) return Code(code);
  return TMaintenance::Run(this, aTask, [&] {
    return TMaintenance::PrepareRestructure(this, aTableName, aPassword, aDictionary, aMapperDesc);
  });
}

uint32_t TzdServerDatabase::sdTableRestructure(std::u16string_view aTableName, std::u16string_view aPassword,
                                               TzdDataDictionary* aDictionary, TzdTableMapperDescriptor* aMapperDesc,
                                               TzdAbstractTaskInfo*& aTask) {
  return TMaintenance::RunUnlocked(this, aTask, [&] {
    return TMaintenance::PrepareRestructure(this, aTableName, aPassword, aDictionary, aMapperDesc);
  });
}

// ---------------------------------------------------------------------------
// Index rebuild

TPreparedTask TzdServerDatabase::TMaintenance::PrepareRebuildIndex(TzdServerDatabase* aDatabase,
                                                                   std::u16string_view aName,
                                                                   std::u16string_view aPassword,
                                                                   std::u16string_view aIndexName,
                                                                   int32_t aIndexID) {
  Check(aDatabase->CheckWritable());
  TUndoList undo;
  TzdServerDatabase* taskDatabase = OpenTaskDatabase(aDatabase);
  undo.Add([taskDatabase] { zdFree(taskDatabase); });
  TzdServerTableCursor* cursor = OpenCursor(taskDatabase, aName, aPassword, smExclusive, omReadWrite);
  undo.Add([cursor] { zdFree(cursor); });
  TzdBaseIndicesEngine* indices = cursor->GetTable()->GetIndicesEngine();
  int32_t index = aIndexID;
  if (indices != nullptr && !aIndexName.empty()) {
    index = -1;
    TzdBaseIndicesDescriptor* descriptor = indices->GetDescriptor();
    for (int32_t i = 0; i < descriptor->GetIndexCount(); ++i) {
      if (TzdStringList::CompareOrdinalIgnoreCase(descriptor->GetIndexDescriptor(i)->GetName(), aIndexName) == 0) {
        index = i;
        break;
      }
    }
  }
  if (indices == nullptr || index < 0 || index >= indices->GetIndexCount()) {
    Check(Code(zdSetMessage(9997, u"Index does not exist.")));
  }
  const auto* keyClass =
      dynamic_cast<const TzdKeyEngineClassInfo*>(&indices->biseGetIndex(index)->GetKeyEngine()->GetClassInfo());
  if (keyClass == nullptr || !keyClass->SupportsReindex()) {
    Check(Code(zdSetMessage(12289, u"Rebuilding is not supported for this index")));
  }
  NotifyBefore(aDatabase, eaTableRebuildIndex, true, {aName, static_cast<const void*>(&index)});
  auto* task = zdCreate<TzdServerRebuildIndexTaskInfo>(taskDatabase, cursor, index);
  undo.Keep();
  return TPreparedTask{task, {}};
}

uint32_t TzdServerDatabase::TableRebuildIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                              std::u16string_view aIndexName, int32_t aIndexID,
                                              TzdAbstractTaskInfo*& aTask) {
  aTask = nullptr;
  if (const int32_t code = zdCheckTableName(aTableName, true, false); code != 0) return Code(code);
  if (const int32_t code = zdCheckValidName(aIndexName, 10022, true, true); code != 0) return Code(code);
  return TMaintenance::Run(this, aTask, [&] {
    return TMaintenance::PrepareRebuildIndex(this, aTableName, aPassword, aIndexName, aIndexID);
  });
}

uint32_t TzdServerDatabase::sdTableRebuildIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                                std::u16string_view aIndexName, int32_t aIndexID,
                                                TzdAbstractTaskInfo*& aTask) {
  return TMaintenance::RunUnlocked(this, aTask, [&] {
    return TMaintenance::PrepareRebuildIndex(this, aTableName, aPassword, aIndexName, aIndexID);
  });
}

// ---------------------------------------------------------------------------
// Checksum verification

TPreparedTask TzdServerDatabase::TMaintenance::PrepareVerifyChecksum(TzdServerDatabase* aDatabase,
                                                                     std::u16string_view aName,
                                                                     std::u16string_view aPassword, bool aRaw,
                                                                     bool aForceRecheck) {
  if (aName.find(u':') != std::u16string_view::npos) Check(Code(zdSetMessage(9986, u"Invalid parameter.")));
  // A read-only database may verify.
  NotifyBefore(aDatabase, eaTableVerifyChecksum, false,
               {aName, static_cast<const void*>(&aRaw), static_cast<const void*>(&aForceRecheck)});
  TUndoList undo;
  TzdServerDatabase* taskDatabase = OpenTaskDatabase(aDatabase);
  undo.Add([taskDatabase] { zdFree(taskDatabase); });
  TzdServerTableCursor* cursor = OpenCursor(taskDatabase, aName, aPassword, smExclusive, omReadOnly);
  undo.Add([cursor] { zdFree(cursor); });
  const TzdBaseFile* file = cursor->GetRootTable()->GetMainFile();
  if (file == nullptr || file->fiCheckSumSize == 0) {
    Check(Code(zdSetMessage(12289, u"Table %s is not using an encryption engine that supports file checksums.",
                            {std::u16string(aName)})));
  }
  auto* task = zdCreate<TzdServerOwnedVerifyChecksumTaskInfo>(taskDatabase, cursor, aRaw, aForceRecheck);
  undo.Keep();
  return TPreparedTask{task, {}};
}

uint32_t TzdServerDatabase::TableVerifyChecksum(std::u16string_view aTableName, std::u16string_view aPassword,
                                                bool aRaw, bool aForceRecheck, TzdAbstractTaskInfo*& aTask) {
  aTask = nullptr;
  if (const int32_t code = zdCheckRootTableName(aTableName, true, false); code != 0) return Code(code);
  return TMaintenance::Run(this, aTask, [&] {
    return TMaintenance::PrepareVerifyChecksum(this, aTableName, aPassword, aRaw, aForceRecheck);
  });
}

// ---------------------------------------------------------------------------
// Recover

TPreparedTask TzdServerDatabase::TMaintenance::PrepareRecover(TzdServerDatabase* aDatabase,
                                                              std::u16string_view aName,
                                                              std::u16string_view aPassword) {
  if (aName.find(u':') != std::u16string_view::npos) Check(Code(zdSetMessage(9986, u"Invalid parameter.")));
  Check(aDatabase->CheckWritable());
  NotifyBefore(aDatabase, eaTableRecover, false, {aName});
  // The failed table, then the recovered one, once the task database has
  // closed their cursors.
  std::vector<std::function<void()>> dropTargets;
  const auto dropAll = [&dropTargets] {
    for (auto step = dropTargets.rbegin(); step != dropTargets.rend(); ++step) (*step)();
  };
  TUndoList undo;
  undo.Add(dropAll);
  TzdServerDatabase* taskDatabase = OpenTaskDatabase(aDatabase);
  undo.Add([taskDatabase] { zdFree(taskDatabase); });
  TzdServerTableCursor* source = nullptr;
  {
    // A damaged index must not stop the table from opening.
    TzdNoIndicesScope noIndices;
    source = OpenCursor(taskDatabase, aName, aPassword, smExclusive, omReadOnly);
  }
  undo.Add([source] { zdFree(source); });
  const TSecret password(source->sbcExtractPassword());
  TzdServerRootTable* root = source->GetRootTable();
  if (root->GetSnapshotBlockCount() > 0) Check(Code(zdSetMessage(10031, u"Table is open.")));
  TzdServerTableCursor* recovered = nullptr;
  TzdServerTableCursor* failed = nullptr;
  {
    TzdPadlockGuard guard(aDatabase->GetFolder()->GetTablesPadlock());
    const std::u16string rootName = source->sbcGetRootName();
    const std::u16string recoveredName = zdsrUniqueTableName(taskDatabase, rootName + u"_Recovered");
    dropTargets.push_back(DropTable(aDatabase, recoveredName, password.Get()));
    Check(taskDatabase->sdTableBuild(false, recoveredName, root->GetTableScope(), source->GetDictionary(),
                                     password.Get()));
    recovered = OpenCursor(taskDatabase, recoveredName, password.Get(), smExclusive, omReadWrite);
    undo.Add([recovered] { zdFree(recovered); });
    TzdDataDictionary fields;
    fields.AssignOnlyFields(source->GetDictionary());
    const std::u16string failedName = zdsrUniqueTableName(taskDatabase, rootName + u"_Failed");
    dropTargets.push_back(DropTable(aDatabase, failedName, password.Get()));
    Check(taskDatabase->sdTableBuild(false, failedName, root->GetTableScope(), &fields, password.Get()));
    failed = OpenCursor(taskDatabase, failedName, password.Get(), smExclusive, omReadWrite);
    undo.Add([failed] { zdFree(failed); });
  }
  // The container takes the cursors; should it fail, freeing the task
  // database closes whichever are left.
  undo.Forget(3);
  auto* container = zdCreate<TzdServerRecoverContainer>(source, recovered, failed);
  TzdServerTaskInfo* task = nullptr;
  try {
    task = zdCreate<TzdServerOwnedRecoverTaskInfo>(taskDatabase, container);
  } catch (...) {
    zdFree(container);
    throw;
  }
  undo.Keep();
  // The list itself goes with the task (this frame's is about to go).
  return TPreparedTask{task, [drops = std::move(dropTargets)] {
                         for (auto step = drops.rbegin(); step != drops.rend(); ++step) (*step)();
                       }};
}

uint32_t TzdServerDatabase::TableRecover(std::u16string_view aTableName, std::u16string_view aPassword,
                                         TzdAbstractTaskInfo*& aTask) {
  aTask = nullptr;
  if (const int32_t code = zdCheckRootTableName(aTableName, true, false); code != 0) return Code(code);
  return TMaintenance::Run(this, aTask, [&] { return TMaintenance::PrepareRecover(this, aTableName, aPassword); });
}

// ---------------------------------------------------------------------------
// The short operations: one cursor of the caller's database

uint32_t TzdServerDatabase::TableAddIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                          TzdIndexDescriptor* aIndexDesc, bool aNewDefault) {
  if (const int32_t code = zdCheckTableName(aTableName, true, false); code != 0) return Code(code);
  if (aIndexDesc == nullptr) return Code(zdSetMessage(9986, u"Invalid parameter."));
  return atoRun([&]() -> uint32_t {
    Check(CheckWritable());
    TMaintenance::NotifyBefore(this, eaTableAddIndex, true,
                               {aTableName, static_cast<TzdPersistent*>(aIndexDesc), aNewDefault});
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(
        TMaintenance::OpenCursor(this, aTableName, aPassword, smExclusive, omReadWrite));
    Check(cursor->stcAddIndex(aIndexDesc, aNewDefault));
    cursor.reset();
    TMaintenance::NotifyAfter(this, eaTableAddIndex, true,
                              {aTableName, static_cast<TzdPersistent*>(aIndexDesc), aNewDefault});
    return 0;
  });
}

uint32_t TzdServerDatabase::TableDropIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                           std::u16string_view aIndexName, int32_t aIndexID) {
  if (const int32_t code = zdCheckTableName(aTableName, true, false); code != 0) return Code(code);
  if (const int32_t code = zdCheckValidName(aIndexName, 10022, true, true); code != 0) return Code(code);
  return atoRun([&]() -> uint32_t {
    Check(CheckWritable());
    TMaintenance::NotifyBefore(this, eaTableDropIndex, true,
                               {aTableName, aIndexName, static_cast<const void*>(&aIndexID)});
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(
        TMaintenance::OpenCursor(this, aTableName, aPassword, smExclusive, omReadWrite));
    Check(cursor->stcDropIndex(aIndexName, aIndexID));
    cursor.reset();
    TMaintenance::NotifyAfter(this, eaTableDropIndex, true,
                              {aTableName, aIndexName, static_cast<const void*>(&aIndexID)});
    return 0;
  });
}

uint32_t TzdServerDatabase::TableChangePassword(std::u16string_view aTableName, std::u16string_view aOldPassword,
                                                std::u16string_view aNewPassword) {
  if (const int32_t code = zdCheckRootTableName(aTableName, true, false); code != 0) return Code(code);
  return atoRun([&]() -> uint32_t {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(
        TMaintenance::OpenCursor(this, aTableName, aOldPassword, smShared, omReadWrite));
    return cursor->sbcChangePassword(aNewPassword);
  });
}

uint32_t TzdServerDatabase::TableAutoIncGet(std::u16string_view aTableName, std::u16string_view aPassword,
                                            uint32_t& aValue) {
  aValue = 0;
  if (const int32_t code = zdCheckTableName(aTableName, true, false); code != 0) return Code(code);
  return atoRun([&]() -> uint32_t {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(
        TMaintenance::OpenCursor(this, aTableName, aPassword, smShared, omReadOnly));
    return cursor->AutoIncGet(aValue);
  });
}
