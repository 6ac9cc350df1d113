// The stored-routine dictionary (see the header for what it keeps true).
#include <atomic>
#include "engine/sql/core/zdsqlPSMDictionary.h"

#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/base/zdllSync.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/tasks/zdsrServerTasks.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies_TableAlter.h"
#include "platform/os/zdosThread.h"

namespace {

// Keeps stored procedures, functions, triggers and views as rows of four system tables, one table
// per kind, opened on first need and held in fTables. Callers take Lock first; the public
// operations assert it, get their table through EnsureKinds, which finds, builds, upgrades and
// indexes it, and then reach a row by name through Locate. Store turns a node into bytes in a
// memory stream and inserts them as a row, and Load reads those bytes back into a node. A
// process-wide cache of absent tables, shared by the dictionaries, spares repeated folder
// searches.
constexpr char16_t kUnit[] = u"zdsqlPSMDictionary";
constexpr uint32_t kTablesUnavailable = 10503;
constexpr uint32_t kNotSupported = 12289;
constexpr char16_t kIndexName[] = u"ixName";
constexpr char16_t kIndexTarget[] = u"ixTarget";
constexpr char kBuiltInPassword[] = "{7E2F19A0-6B1C-4D8E-A2F5-31C6E0B94D27}";

// What differs between the four kinds: names and messages.
struct TKindText {
  const char16_t* Table;
  const char16_t* TableDescription;
  const char16_t* NameDescription;
  const char16_t* SourceDescription;
  const char16_t* Blank;
  // Duplicate, NotFound and LoadError hold a %s that the raising method fills with the routine's
  // name; Blank and NoTable are raised without arguments.
  const char16_t* Duplicate;
  const char16_t* NoTable;
  const char16_t* NotFound;
  const char16_t* LoadError;
};

// Picked by kKinds[aKind], so the rows must stand in the numeric order of TzdSqlPSMKind. That
// order is not the one of kBuildOrder.
constexpr TKindText kKinds[kzdSqlPSMKindCount] = {
    {u"$SQL$PROCEDURES", u"Stored procedures", u"The name of the stored procedure",
     u"The SQL source block the procedure was defined with", u"Procedure name cannot be blank",
     u"Error in ProcedureAddBegin: Procedure already exists: %s", u"No stored procedure table exists for this database",
     u"Procedure %s was not found", u"Error loading procedure %s"},
    {u"$SQL$FUNCTIONS", u"Functions", u"The name of the function", u"The SQL source block the function was defined with",
     u"Function name cannot be blank", u"Error in FunctionAddBegin: Function already exists: %s",
     u"No function table exists for this database", u"Procedure %s was not found", u"Error loading function %s"},
    {u"$SQL$TRIGGERS", u"Triggers", u"The name of the trigger", u"The SQL source block the trigger was defined with",
     u"Trigger name cannot be blank", u"Error in TriggerAddBegin: Trigger already exists: %s",
     u"No trigger table is available for this database", u"Trigger %s was not found", u"Error loading trigger %s"},
    {u"$SQL$VIEWS", u"Stored procedures", u"The name of the view", u"The SQL source block the view was defined with",
     u"View name cannot be blank", u"Error in ViewAddBegin: View already exists: %s",
     u"No view table is available for this database", u"View %s was not found", u"Error loading view %s"},
};

// The order in which the tables are looked for and built.
constexpr TzdSqlPSMKind kBuildOrder[kzdSqlPSMKindCount] = {pkProcedure, pkView, pkFunction, pkTrigger};

// The one error for a system table that cannot be used: absent although creation was asked for,
// not built, or present but not opened.
[[noreturn]] void RaiseUnavailable() {
  throw EzdSqlPSMException(kTablesUnavailable,
                           u"One or more system tables can not be opened. Encrypted but no or wrong password, or "
                           u"check that file access is not read only?");
}

// Widens byte by byte without decoding a code page, so the result is right for ASCII text only.
std::u16string ToWide(const std::string& aAscii) { return std::u16string(aAscii.begin(), aAscii.end()); }

// The characters are overwritten before clear(), which by itself only resets the length and leaves
// the old text in memory.
void WipeWide(std::u16string& aText) {
  if (!aText.empty()) zdSecureZero(aText.data(), aText.size() * sizeof(char16_t));
  aText.clear();
}

// The field that must be a null-terminated string: Name, and Target of
// the triggers.
bool NeedsUpgrade(TzdSqlPSMKind aKind, TzdSqlTableProxy& aTable) {
  // Only the trigger table has a Target column, so for the other kinds that name is skipped;
  // looking it up there would raise the error below. One column of another type is enough to ask
  // for the upgrade.
  for (const char16_t* name : {u"Name", u"Target"}) {
    if (aKind != pkTrigger && std::u16string_view(name) == u"Target") continue;
    TzdSqlFieldProxy* field = aTable.FieldByName(name);
    if (field == nullptr) throw EzdInternalSQLException(u"Internal error. System table field not found:%s", {name});
    if (field->GetRealType() != zdtNullString) return true;
  }
  return false;
}

// Builds an index over a single text field, ignoring letter case, and makes it the default. With
// several calls the last one decides the default index.
void AddNameIndex(TzdDataDictionary& aDictionary, const std::u16string& aIndex, int32_t aField, TzdIndexDups aDups) {
  TzdMainIndicesDescriptor* indices = aDictionary.EnsureIndicesDescriptor();
  TzdIndexDescriptor* index = indices->AddIndex(aIndex, 0, aDups, u"");
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
  zdAssert(key != nullptr, kUnit);
  static_cast<TzdTextKeyFieldDescriptor*>(key->Add(aField, &TzdTextKeyFieldDescriptor::ClassInfo()))
      ->SetIgnoreCase(true);
  indices->SetDefaultIndex(index->GetNumber());
}

// The dictionary of a system table of aKind.
void DescribeTable(TzdDataDictionary& aDictionary, TzdSqlPSMKind aKind) {
  const TKindText& text = kKinds[aKind];
  TzdFieldsDescriptor* fields = aDictionary.GetFieldsDescriptor();
  // Name must stay field 0 and Target field 1: the index calls at the end of this function refer
  // to them by number.
  fields->AddField(u"Name", text.NameDescription, zdtNullString, 128, 0, true);
  if (aKind == pkTrigger)
    fields->AddField(u"Target", u"The name of the target table for the trigger", zdtNullString, 128, 0, true);
  fields->AddField(u"Description", u"A descriptive explanation", zdtWideString, 128, 0, false);
  // Code takes the serialized node that Load reads back, while Source takes the SQL text that
  // QueryInfo returns.
  fields->AddField(u"Code", u"The actual code", zdtBlob, 0, 0, false);
  fields->AddField(u"Source", text.SourceDescription, zdtBlobWideMemo, 0, 0, false);
  if (aKind == pkTrigger) {
    fields->AddField(u"Order", u"Firing order. Zero is first. Placeholder - not currently utilized.", zdtWord32, 4, 0,
                     false);
    fields->AddField(u"Disabled", u"When true, prevents the trigger from firing. Placeholder - not currently utilized.",
                     zdtBoolean, 1, 0, false);
  }
  fields->AddField(u"Filler", u"Empty spaced for future enhancements", zdtByteArray, 16, 0, false);
  if (TzdFilesDescriptor* files = aDictionary.GetFilesDescriptor(); files != nullptr && files->GetFileCount() > 0) {
    TzdFileDescriptor* file = files->GetFileDescriptor(0);
    file->SetBlockSize(zdbs4k);
    file->SetInitialSize(4);
    file->SetGrowSize(1);
    file->SetDesc(text.TableDescription);
  }
  aDictionary.SetEncryptionEngine(kzdDefaultEngineName);
  // Many triggers may share a target table, so this index admits duplicates, while a name occurs
  // once. ixName is added last so that it stays the default index.
  if (aKind == pkTrigger) AddNameIndex(aDictionary, kIndexTarget, 1, idAll);
  AddNameIndex(aDictionary, kIndexName, 0, idNone);
}

// A text column's value ("" for NULL).
std::u16string TextOf(TzdSqlFieldProxy* aField) {
  if (aField->IsNull()) return std::u16string();
  return aField->GetValue(nullptr, false, aField->GetType(), false).AsText();
}

// The restructure task run to its end within the statement's deadline:
// its status call's code, else the error it reported.
uint32_t WaitForTask(TzdAbstractTaskInfo& aTask) {
  while (true) {
    bool completed = false;
    TzdTaskStatus status;
    const uint32_t code = aTask.GetStatus(completed, status);
    if (code != 0) return code;
    if (completed) return status.tsErrorCode;
    // Checked after the completion test, so a task that has finished still delivers its own result
    // at the deadline. An exception from here leaves through UpgradeIfNeeded, whose smart pointer
    // frees the task.
    zdCheckTimeout();
    zdosSleep(1);
  }
}

}  // namespace

// Indexed by kind, so the order must match the rows of kKinds. The lookups, builds and opens below
// take the table name from here.
const char16_t* const kzdSqlPSMTableNames[kzdSqlPSMKindCount] = {u"$SQL$PROCEDURES", u"$SQL$FUNCTIONS",
                                                                   u"$SQL$TRIGGERS", u"$SQL$VIEWS"};

// Made on the first call and shared by the whole process. A dictionary copies the value when it is
// constructed, so a later change of the setting does not reach dictionaries that already exist.
TzdSecretSetting& zdSqlSystemTablePassword() {
  static TzdSecretSetting setting{std::string_view(kBuiltInPassword)};
  return setting;
}

// ---------------------------------------------------------------------------
// Life

TzdSqlPSMDictionary::TzdSqlPSMDictionary(TzdSqlDatabaseProxy* aDatabase, TzdSqlPSMDictionaryMode aMode)
    : FLock(zdCreate<TzdPadlock>()), FDatabase(aDatabase), fMode(aMode) {
  // The narrow copy is wiped as soon as it has been widened; the dictionary's own copy stays in
  // fSystemPassword until the destructor wipes it.
  std::string key = zdSqlSystemTablePassword().Get();
  fSystemPassword = ToWide(key);
  zdWipeString(key);
}

TzdSqlPSMDictionary::~TzdSqlPSMDictionary() { WipeWide(fSystemPassword); }

// The tables were opened with this dictionary as their owner, so the owner link is cut before each
// is freed and its slot is then set to nil. The lock goes after the tables.
void TzdSqlPSMDictionary::BeforeDestruction() {
  fResolverHub.reset();
  for (TzdSqlTableProxy*& table : fTables) {
    if (table == nullptr) continue;
    table->SetOwner(nullptr);
    zdFree(table);
    table = nullptr;
  }
  FLock.reset();
  TzdObject::BeforeDestruction();
}

// FLocked changes only while the padlock is held: raised after taking it here, lowered before
// releasing it in Unlock.
void TzdSqlPSMDictionary::Lock() {
  FLock->Lock();
  ++FLocked;
}

void TzdSqlPSMDictionary::Unlock() {
  zdAssert(FLocked > 0 && FLock->HeldByThisThread(), kUnit);
  --FLocked;
  FLock->Unlock();
}

// Asserts that the calling thread itself holds the lock, not merely that some thread does. The
// tables' current row, range and index are shared state, so two callers at once would move each
// other's position.
void TzdSqlPSMDictionary::CheckLocked() const { zdAssert(FLocked > 0 && FLock->HeldByThisThread(), kUnit); }

// Used by the operations that store, load or drop. The questions (Exists, List, QueryInfo) do not
// raise in disabled mode: TableFor gives them nil and they answer false or an empty list.
void TzdSqlPSMDictionary::RefuseDisabled() const {
  if (fMode == dmDisabled) throw EzdSqlPSMException(kNotSupported, u"PSM Dictionary mode has been set to dmDisabled");
}

TzdTableScope TzdSqlPSMDictionary::Scope() const {
  switch (fMode) {
    case dmTemporaryGlobal:
      return tsTempGlobal;
    case dmTemporaryDatabase:
      return tsTempDatabase;
    default:
      return tsPersistent;
  }
}

// Decides whether missing tables and indexes may be built and in which mode the tables are opened.
// No server database counts as not writable.
bool TzdSqlPSMDictionary::Writable() const {
  TzdSqlAbstractDatabase* database = FDatabase->GetServerDatabase();
  return database != nullptr && database->GetOpenMode() != omReadOnly;
}

// ---------------------------------------------------------------------------
// The tables

void TzdSqlPSMDictionary::EnsureTables(bool aCreate) { EnsureKinds(aCreate, kBuildOrder); }

// Looks for the one table without ever building it, so a mere question leaves the database's
// structure alone when the table is absent.
void TzdSqlPSMDictionary::EnsureTable(TzdSqlPSMKind aKind) {
  const TzdSqlPSMKind kinds[] = {aKind};
  EnsureKinds(false, kinds);
}

void TzdSqlPSMDictionary::EnsureKinds(bool aCreate, std::span<const TzdSqlPSMKind> aKinds) {
  if (fMode == dmDisabled) return;
  // A question looks for its own table only: a statement asks of one kind
  // at most, and every table looked for costs the folder a search.
  bool done = true;
  // A kind is settled when its table is open, or when it was looked for before and creation is not
  // asked. After a search that found no view table, EnsureTable(pkView) returns here at once,
  // while EnsureTables(true) goes on and tries again.
  for (TzdSqlPSMKind kind : aKinds) done = done && (fTables[kind] != nullptr || (fLooked[kind] && !aCreate));
  if (done) return;
  TzdSqlAbstractDatabase* database = FDatabase->GetServerDatabase();
  // Access rights are ignored while the system tables are found and prepared. The matching end
  // call must run on both paths, or the database would go on ignoring them after an exception.
  database->BeginIgnoreSecurity();
  try {
    EnsureTablesLocked(aCreate, aKinds);
  } catch (...) {
    database->EndIgnoreSecurity();
    throw;
  }
  database->EndIgnoreSecurity();
}

namespace {

// The kinds whose table a persistent dictionary found absent, per server
// folder (its identifier together with its address: a gone folder's pair
// comes back only after thousands of reuses of its identifier's slot at
// the same address) and as long as the folder's structure generation
// stands: every build, delete or rename of a table in it raises it. Without it each new statement's dictionary
// searches the folder for tables that most folders never have.
class TAbsentTables {
 public:
  // An entry noted under another generation counts as unknown, not as present: the caller then
  // searches the folder.
  bool Absent(const TzdSqlPSMDatabaseKey& aDatabase, int32_t aGeneration, TzdSqlPSMKind aKind) {
    std::lock_guard<std::mutex> guard(atLock);
    auto it = atKinds.find(aDatabase);
    return it != atKinds.end() && it->second.first == aGeneration && (it->second.second & Bit(aKind)) != 0;
  }
  void Note(const TzdSqlPSMDatabaseKey& aDatabase, int32_t aGeneration, TzdSqlPSMKind aKind, bool aAbsent) {
    std::lock_guard<std::mutex> guard(atLock);
    // Databases come and go: the answers of gone ones are dropped wholesale
    // now and then rather than tracked.
    if (atKinds.size() >= kMaxDatabases && atKinds.find(aDatabase) == atKinds.end()) atKinds.clear();
    auto& entry = atKinds[aDatabase];
    // Bits noted under another generation describe another structure of the folder, so the whole
    // mask starts again from zero before this kind's bit is set or cleared.
    if (entry.first != aGeneration) entry = {aGeneration, 0};
    entry.second = aAbsent ? entry.second | Bit(aKind) : entry.second & ~Bit(aKind);
  }

 private:
  static constexpr size_t kMaxDatabases = 256;
  // Kind number 2 gives 1 << 2 = 4, so a mask of 5 says that kinds 0 and 2 are absent.
  static uint32_t Bit(TzdSqlPSMKind aKind) { return 1u << static_cast<uint32_t>(aKind); }
  std::mutex atLock;  // a leaf: nothing is called while it is held
  // The value pairs the generation the answers were found under with the bit mask of absent kinds.
  std::map<TzdSqlPSMDatabaseKey, std::pair<int32_t, uint32_t>> atKinds;
};

TAbsentTables& AbsentTables() {
  static TAbsentTables* tables = new TAbsentTables();  // outlives every statement
  return *tables;
}

}  // namespace

// True means the table is known to be absent. False with a filled key means the answer is unknown
// and worth noting after the search; false with the key left empty means the cache does not apply.
bool TzdSqlPSMDictionary::KnownAbsent(TzdSqlPSMKind aKind, TzdSqlPSMDatabaseKey& aDatabase, int32_t& aGeneration) {
  aDatabase = {};
  aGeneration = 0;
  // Only the persistent mode is served from the cache, since the cache's answers describe the
  // folder's own tables.
  if (fMode != dmPersistant) return false;
  auto* database = dynamic_cast<TzdServerDatabase*>(FDatabase->GetServerDatabase());
  TzdServerFolder* folder = database != nullptr ? database->GetFolder() : nullptr;
  // An identifier of 0 cannot serve as a key, because EnsureTablesLocked takes a first part of 0
  // to mean that nothing is to be noted.
  if (folder == nullptr || folder->GetRemoteID() == 0) return false;
  // The tables are the folder's: every database of it shares the answer,
  // so a database opened again does not search the folder again. Every
  // build, delete or rename of a table in the folder moves its generation.
  {
    // A table the database maps for itself (a temporary one) is not the
    // folder's, and its build does not move the folder's generation.
    TzdPadlockGuard guard(&database->GetTables()->Padlock());
    // Returns with the key still empty, so the result of the search for such a table is not filed
    // under the folder.
    if (database->GetTables()->Contains(kzdSqlPSMTableNames[aKind])) return false;
  }
  aDatabase = {folder->GetRemoteID(), reinterpret_cast<uintptr_t>(folder)};
  // Read before the caller searches. If a table is built in the folder in the meantime, the answer
  // is noted under the old number and does not match the new generation.
  aGeneration = folder->GetStructureGeneration();
  return AbsentTables().Absent(aDatabase, aGeneration, aKind);
}

void TzdSqlPSMDictionary::EnsureTablesLocked(bool aCreate, std::span<const TzdSqlPSMKind> aKinds) {
  const bool writable = Writable();
  bool missing = false;
  for (TzdSqlPSMKind kind : aKinds) {
    if (fTables[kind] != nullptr) continue;
    if (fLooked[kind] && !aCreate) continue;
    fLooked[kind] = true;
    TzdSqlPSMDatabaseKey database;
    int32_t generation = 0;
    // The cache is asked only when nothing is to be created; a creating call searches the folder
    // itself.
    if (!aCreate && KnownAbsent(kind, database, generation)) {
      missing = true;
      continue;
    }
    const bool exists = FDatabase->TableExists(kzdSqlPSMTableNames[kind], fSystemPassword);
    if (database.first != 0) AbsentTables().Note(database, generation, kind, !exists);
    if (!exists) {
      if (!aCreate || !writable) {
        missing = true;
        continue;
      }
      BuildTable(kind);
    }
    TzdSqlTableProxy* table = OpenTable(kind);
    // The table exists or was just built at this point, so nil means that it could not be opened.
    if (table == nullptr) RaiseUnavailable();
    // UpgradeIfNeeded takes over the proxy and may return a different one, so only its result may
    // be stored.
    fTables[kind] = UpgradeIfNeeded(kind, table);
    EnsureIndexes(kind, fTables[kind]);
  }
  // Raised after the loop, so the tables that do exist are open by then. On a read-only database
  // with just the view table absent, the other three are opened before this error. Without aCreate
  // a missing table simply stays nil.
  if (aCreate && missing) RaiseUnavailable();
}

void TzdSqlPSMDictionary::BuildTable(TzdSqlPSMKind aKind) {
  // The dictionary is needed only for the build call. OpenTable then opens the table as a separate
  // step, whether this build or another statement's made it.
  TzdDataDictionary dictionary;
  DescribeTable(dictionary, aKind);
  TzdSqlAbstractDatabase* database = FDatabase->GetServerDatabase();
  const uint32_t code =
      database->TableBuild(false, kzdSqlPSMTableNames[aKind], fSystemPassword, &dictionary, Scope(), true);
  // Another statement's dictionary may have built it meanwhile.
  if (code != 0 && !FDatabase->TableExists(kzdSqlPSMTableNames[aKind], fSystemPassword)) RaiseUnavailable();
}

TzdSqlTableProxy* TzdSqlPSMDictionary::OpenTable(TzdSqlPSMKind aKind) {
  TzdSqlTableProxy* table = FDatabase->TableByName(this, u"", kzdSqlPSMTableNames[aKind], u"",
                                                   Writable() ? somWriteShared : somReadOnly, false, fSystemPassword);
  // No matching end call follows here: the cursor keeps ignoring access rights for as long as the
  // dictionary holds the table.
  if (table != nullptr && table->GetCursor() != nullptr) table->GetCursor()->BeginIgnoreSecurity();
  return table;
}

// Takes ownership of aTable and returns either the same proxy or, after a restructure, a newly
// opened one. On an exception the old proxy is freed.
TzdSqlTableProxy* TzdSqlPSMDictionary::UpgradeIfNeeded(TzdSqlPSMKind aKind, TzdSqlTableProxy* aTable) {
  std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter> table(aTable);
  if (!NeedsUpgrade(aKind, *table)) return table.release();
  // The changes go into a copy of the dictionary, because the mapper below needs the old and the
  // new layout side by side.
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*table);
  for (const char16_t* name : {u"Name", u"Target"}) {
    if (aKind != pkTrigger && std::u16string_view(name) == u"Target") continue;
    const int32_t field = copy->GetFieldsDescriptor()->GetFieldFromName(name);
    if (field < 0) throw EzdInternalSQLException(u"Internal error. System table field not found:%s", {name});
    zdSqlChangeFieldType(*copy, field, zdtNullString, 128, 0, nullptr);
  }
  TzdTableMapperDescriptor mapper;
  // Reads the dictionary of the open cursor, so it must run before the table is let go.
  mapper.MapAllTablesAndFieldsByName(*table->GetCursor()->GetDictionary(), *copy, dlaFail);
  TzdSqlAbstractDatabase* database = FDatabase->GetServerDatabase();
  table.reset();  // the restructure opens the table exclusively
  TzdAbstractTaskInfo* started = nullptr;
  uint32_t code = database->sdTableRestructure(kzdSqlPSMTableNames[aKind], fSystemPassword, copy.get(), &mapper, started);
  if (started != nullptr) {
    // Once a task has started, its outcome replaces the code of the call; without a task that code
    // stands. The smart pointer frees the task even when the wait ends in an exception.
    std::unique_ptr<TzdAbstractTaskInfo, TzdFreeDeleter> task(started);
    code = WaitForTask(*task);
  }
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
  TzdSqlTableProxy* again = OpenTable(aKind);
  if (again == nullptr) RaiseUnavailable();
  return again;
}

// Adds the indexes that an existing table lacks, if the database can be written. A table fresh
// from BuildTable already has them from DescribeTable.
void TzdSqlPSMDictionary::EnsureIndexes(TzdSqlPSMKind aKind, TzdSqlTableProxy* aTable) {
  if (aKind == pkTrigger && !aTable->IndexExists(kIndexTarget) && Writable()) {
    const uint32_t code = aTable->AddIndex(kIndexTarget, {u"Target"}, idAll, true, true);
    if (code != 0) throw EzdSqlTableProxyException(code);
  }
  if (!aTable->IndexExists(kIndexName) && Writable()) {
    const uint32_t code = aTable->AddIndex(kIndexName, {u"Name"}, idNone, true, true);
    if (code != 0) throw EzdSqlTableProxyException(code);
  }
  // Locate asserts that this index is current, so a table is handed on with it selected.
  aTable->SetIndex(kIndexName);
}

// Nil means either disabled mode or a table that does not exist; TableOrFail turns both into the
// kind's error.
TzdSqlTableProxy* TzdSqlPSMDictionary::TableFor(TzdSqlPSMKind aKind) {
  if (fMode == dmDisabled) return nullptr;
  EnsureTable(aKind);
  return fTables[aKind];
}

TzdSqlTableProxy* TzdSqlPSMDictionary::TableOrFail(TzdSqlPSMKind aKind) {
  TzdSqlTableProxy* table = TableFor(aKind);
  if (table == nullptr) throw EzdInternalSQLException(kKinds[aKind].NoTable);
  return table;
}

// Narrows the table to the rows of one name and stands on the first. The range stays set
// afterwards, so a method that walks the whole table must call ClearRange first.
bool TzdSqlPSMDictionary::Locate(TzdSqlTableProxy* aTable, const std::u16string& aName) {
  zdAssert(aTable->GetCurIndex() == kIndexName, kUnit);
  aTable->SetRange1(TzdVariant::UString(aName));
  return aTable->First();
}

// Walks whatever index and range are in force, so the caller sets both beforehand: List clears the
// range, TriggerListByTarget limits it to one target.
TzdSqlNameList TzdSqlPSMDictionary::CollectNames(TzdSqlTableProxy* aTable) {
  TzdSqlNameList names = std::make_unique<TzdFastStringListIC>();
  TzdSqlFieldProxy* name = aTable->FieldByName(u"Name");
  for (bool row = aTable->First(); row; row = aTable->Next())
    names->Add(TextOf(name));
  return names;
}

// ---------------------------------------------------------------------------
// Storing, loading, dropping

TzdSqlPSMStream TzdSqlPSMDictionary::AddBegin(TzdSqlPSMKind aKind, const std::u16string& aName) {
  CheckLocked();
  RefuseDisabled();
  if (aName.empty()) throw EzdInternalSQLException(kKinds[aKind].Blank);
  // With no table yet, Exists answers false, so the first routine of a kind passes here and AddEnd
  // builds the tables.
  if (Exists(aKind, aName)) throw EzdInternalSQLException(kKinds[aKind].Duplicate, {aName});
  return std::make_unique<TzdMemoryStream>();
}

void TzdSqlPSMDictionary::AddEnd(TzdSqlPSMKind aKind, const std::u16string& aName, const std::u16string& aTarget,
                                 const std::u16string& aDescription, const std::u16string& aSource,
                                 TzdSqlPSMStream aStream, bool aComplete) {
  CheckLocked();
  RefuseDisabled();
  // An abandoned definition ends here: the stream is freed with the parameter, no row is written
  // and no table is built.
  if (!aComplete || !aStream) return;
  // Builds whichever of the four tables are missing, not just the one needed for this row.
  EnsureTables(true);
  TzdSqlTableProxy* table = TableOrFail(aKind);
  table->Insert();
  table->FieldByName(u"Name")->SetValue(TzdVariant::UString(aName), false, true);
  if (aKind == pkTrigger) table->FieldByName(u"Target")->SetValue(TzdVariant::UString(aTarget), false, true);
  table->FieldByName(u"Description")->SetValue(TzdVariant::UString(aDescription), false, true);
  // An empty source leaves the column unset; QueryInfo returns a NULL source as an empty string.
  if (!aSource.empty()) table->FieldByName(u"Source")->SetValue(TzdVariant::UString(aSource), false, true);
  // The stream's bytes are copied into a vector that the variant can take over. An empty stream
  // leaves Code unset, and for a NULL Code LoadBegin gives an empty stream.
  std::vector<uint8_t> code(size_t(aStream->GetSize()));
  if (!code.empty()) std::memcpy(code.data(), aStream->GetMemory(), code.size());
  if (!code.empty()) table->FieldByName(u"Code")->SetBlobValue(TzdVariant::ByteArray(std::move(code)));
  table->Post(false);
}

void TzdSqlPSMDictionary::Store(TzdSqlPSMKind aKind, const std::u16string& aName, const std::u16string& aTarget,
                                const std::u16string& aDescription, const std::u16string& aSource, TzdSqlNode* aNode) {
  TzdSqlPSMStream stream = AddBegin(aKind, aName);
  bool complete = false;
  // The node is written to memory first, so a failure in the middle leaves no partial row. The
  // writer, which works on the stream, goes out of scope before the stream is moved on to AddEnd.
  try {
    TzdSqlPSMWriter writer(*stream);
    writer.WriteNode(aNode);
    complete = true;
  } catch (...) {
    AddEnd(aKind, aName, aTarget, aDescription, aSource, std::move(stream), false);
    throw;
  }
  AddEnd(aKind, aName, aTarget, aDescription, aSource, std::move(stream), complete);
}

void TzdSqlPSMDictionary::Drop(TzdSqlPSMKind aKind, const std::u16string& aName) {
  CheckLocked();
  RefuseDisabled();
  TzdSqlTableProxy* table = TableOrFail(aKind);
  // Locate leaves the cursor on the row found, and that current row is the one Delete removes.
  if (!Locate(table, aName)) throw EzdInternalSQLException(kKinds[aKind].NotFound, {aName});
  const uint32_t code = table->Delete();
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
}

bool TzdSqlPSMDictionary::Exists(TzdSqlPSMKind aKind, const std::u16string& aName) {
  CheckLocked();
  TzdSqlTableProxy* table = TableFor(aKind);
  return table != nullptr && Locate(table, aName);
}

TzdSqlNameList TzdSqlPSMDictionary::List(TzdSqlPSMKind aKind) {
  CheckLocked();
  TzdSqlTableProxy* table = TableFor(aKind);
  if (table == nullptr) return std::make_unique<TzdFastStringListIC>();
  // An earlier Locate may have left the range on a single name, which would cut the list down to
  // that name.
  table->ClearRange();
  return CollectNames(table);
}

TzdSqlNameList TzdSqlPSMDictionary::TriggerListByTarget(const std::u16string& aTargetTableName) {
  CheckLocked();
  TzdSqlTableProxy* table = TableFor(pkTrigger);
  if (table == nullptr) return std::make_unique<TzdFastStringListIC>();
  try {
    // The other methods rely on ixName being current, so it is selected again both after the list
    // is made and when an exception passes through.
    table->SetIndex(kIndexTarget);
    table->SetRange1(TzdVariant::UString(aTargetTableName));
    TzdSqlNameList names = CollectNames(table);
    table->SetIndex(kIndexName);
    return names;
  } catch (...) {
    table->SetIndex(kIndexName);
    throw;
  }
}

TzdSqlPSMStream TzdSqlPSMDictionary::LoadBegin(TzdSqlPSMKind aKind, const std::u16string& aName) {
  CheckLocked();
  RefuseDisabled();
  TzdSqlTableProxy* table = TableOrFail(aKind);
  if (!Locate(table, aName)) throw EzdInternalSQLException(kKinds[aKind].LoadError, {aName});
  const TzdVariant code = table->FieldByName(u"Code")->GetBlobValue();
  TzdSqlPSMStream stream = std::make_unique<TzdMemoryStream>();
  if (!code.IsNull()) {
    const std::vector<uint8_t> bytes = code.GetBytes();
    if (!bytes.empty()) stream->Write(bytes.data(), int64_t(bytes.size()));
  }
  // Writing left the position at the end; the reader must start from the first byte.
  stream->SetPosition(0);
  return stream;
}

void TzdSqlPSMDictionary::LoadEnd(TzdSqlPSMKind aKind, TzdSqlPSMStream aStream) {
  (void)aKind;
  CheckLocked();
  RefuseDisabled();
  aStream.reset();
}

// The reader works on the stream, so the stream is given to LoadEnd only after the node has been
// read. If reading raises, the local smart pointer frees the stream.
TzdSqlNodePtr TzdSqlPSMDictionary::Load(TzdSqlPSMKind aKind, const std::u16string& aName, TzdSqlNode* aOwner) {
  TzdSqlPSMStream stream = LoadBegin(aKind, aName);
  TzdSqlPSMReader reader(*stream);
  TzdSqlNodePtr node = reader.ReadNode(aOwner);
  LoadEnd(aKind, std::move(stream));
  return node;
}

// On false the output strings are left untouched. aTarget may be nil and is filled for triggers
// only.
bool TzdSqlPSMDictionary::QueryInfo(TzdSqlPSMKind aKind, const std::u16string& aName, std::u16string& aDescription,
                                    std::u16string& aSource, std::u16string* aTarget) {
  CheckLocked();
  TzdSqlTableProxy* table = TableFor(aKind);
  if (table == nullptr || !Locate(table, aName)) return false;
  aDescription = TextOf(table->FieldByName(u"Description"));
  const TzdVariant source = table->FieldByName(u"Source")->GetBlobValue();
  aSource = source.IsNull() ? std::u16string() : source.AsText();
  if (aKind == pkTrigger && aTarget != nullptr) *aTarget = TextOf(table->FieldByName(u"Target"));
  return true;
}

bool TzdSqlPSMDictionary::AnyRefersTo(TzdSqlPSMKind aKind, const std::u16string& aTableName,
                                      const std::u16string* aColumnName, std::u16string& aName) {
  CheckLocked();
  if (fMode == dmDisabled) return false;
  TzdSqlTableProxy* table = TableFor(aKind);
  if (table == nullptr) return false;
  table->ClearRange();
  // All names are gathered before any routine is loaded, because Load moves the same table's range
  // and position through Locate and would break a scan still under way.
  TzdSqlNameList names = CollectNames(table);
  for (int32_t i = 0; i < names->Count(); ++i) {
    const std::u16string name = names->Get(i);
    TzdSqlNodePtr node = Load(aKind, name, nullptr);
    auto* root = dynamic_cast<TzdSqlRootNode*>(node.get());
    if (root == nullptr) zdRaiseInvalidCast();
    // Without a column name any use of the table counts; with one the question is narrowed to that
    // column. The first routine that refers ends the search, and only then is aName set.
    const bool refers = aColumnName != nullptr ? root->RefersTo2(aTableName, *aColumnName) : root->RefersTo(aTableName);
    if (refers) {
      aName = name;
      return true;
    }
  }
  return false;
}

namespace {
// Process-wide, so an installed hook acts on the password change of every dictionary. The release
// store and the acquire load in ChangeSystemPassword let a thread that sees the hook also see what
// was written before it was installed.
std::atomic<TzdSqlRekeyFaultHook> gRekeyFaultHook{nullptr};
}  // namespace

void zdSqlSetRekeyFaultHook(TzdSqlRekeyFaultHook aHook) { gRekeyFaultHook.store(aHook, std::memory_order_release); }

void TzdSqlPSMDictionary::ChangeSystemPassword(const std::u16string& aEnc, const std::u16string& aPass) {
  (void)aEnc;
  CheckLocked();
  RefuseDisabled();
  // All four tables must exist and be open before the first key is changed, so a missing table
  // raises while the old key still stands everywhere.
  EnsureTables(true);
  // All four tables or none: a failure puts the old key back on the tables
  // already changed, so the dictionary never opens some tables under one
  // key and the others under another.
  int32_t changed = 0;
  for (TzdSqlPSMKind kind : kBuildOrder) {
    TzdSqlTableProxy* table = TableOrFail(kind);
    const TzdSqlRekeyFaultHook hook = gRekeyFaultHook.load(std::memory_order_acquire);
    // The hook is given the number of tables already changed, 0 to 3. An answer other than 0 is
    // treated as this table's failure, and its key is then not touched.
    uint32_t code = hook != nullptr ? hook(changed) : 0;
    if (code == 0) code = table->GetCursor()->sbcChangePassword(aPass);
    if (code != 0) {
      // If the function table fails, changed is 2 and the procedure and view tables, first in
      // kBuildOrder, get the old key back. The results of these calls are ignored so that the
      // caller sees the code of the original failure.
      for (int32_t i = 0; i < changed; ++i)
        (void)TableOrFail(kBuildOrder[i])->GetCursor()->sbcChangePassword(fSystemPassword);
      throw EzdSqlDatabaseProxyException(code);
    }
    ++changed;
  }
  // Replaced only after the last table has changed: until then the loop above needs the old key to
  // undo its work, and from here on OpenTable uses the new one.
  WipeWide(fSystemPassword);
  fSystemPassword = aPass;
}
