/*
 * Runs the catalogue of one open database on the server: finding, opening, building, renaming,
 * emptying, listing and deleting tables, and handing out cursors and statements on them. The
 * public operations check names and then enter atoRun or atoLocked, which call the sd methods that
 * do the work. Those look a name up first in the database's own TzdTableMapper, which holds tables
 * such as database temporaries, and then in the shared TzdServerFolder. Lookups and changes happen
 * under TCatalogueLock, which takes the folder's lock before the mapper's. Cursor and result set
 * classes come in through hooks, so these must be set before the first cursor is opened. Failures
 * travel as numeric codes, zero being success.
 */
#include "engine/server/sessions/zdsrServerEngine_Database.h"

#include <atomic>
#include <set>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllStrings.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/server/zdsrSqlEngineBase.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/tablefile/zdseStreamEngineSimple.h"
#include "platform/os/zdosFile.h"

namespace {

// The three hooks stay null until their setters run. Users load them with acquire, matching the
// release stores, and report the class as not available when they find null.
std::atomic<TzdServerTableCursorFactory> gTableCursorFactory{nullptr};
std::atomic<TzdServerTableCursorLister> gTableCursorLister{nullptr};
std::atomic<TzdServerResultSetFactory> gResultSetFactory{nullptr};

uint32_t Code(int64_t aCode) { return static_cast<uint32_t>(aCode); }

uint32_t NotAvailable(std::u16string_view aWhat) {
  return Code(zdSetMessage(12289, u"%s is not available", {std::u16string(aWhat)}));
}

bool StartsWithBlank(std::u16string_view aName) { return !aName.empty() && aName[0] == u' '; }

// "<name>" of at least three characters, or exactly three number signs.
bool IsGlobalTempName(std::u16string_view aName) {
  // "<a>" passes with its three characters, while "<>" is too short and counts as an ordinary
  // name.
  if (aName.size() >= 3 && aName.front() == u'<' && aName.back() == u'>') return true;
  // "###x" passes. "###" alone is too short, and "####x" fails on its fourth character.
  return aName.size() > 3 && aName.substr(0, 3) == u"###" && aName[3] != u'#';
}

bool IsDatabaseTempName(std::u16string_view aName) {
  // The third character must differ from the number sign, which keeps the "##" and "###" prefixes
  // apart: "##x" belongs here, "###x" to IsGlobalTempName.
  return aName.size() > 2 && aName.substr(0, 2) == u"##" && aName[2] != u'#';
}

// The root name and the child path of a table name.
std::pair<std::u16string_view, std::u16string_view> SplitName(std::u16string_view aName) {
  // Only the first colon splits: "Orders:Lines:Parts" gives "Orders" and "Lines:Parts". Both parts
  // are views into the caller's text and must not outlive it.
  const size_t colon = aName.find(u':');
  if (colon == std::u16string_view::npos) return {aName, {}};
  return {aName.substr(0, colon), aName.substr(colon + 1)};
}

}  // namespace

void zdsrSetTableCursorHooks(TzdServerTableCursorFactory aFactory, TzdServerTableCursorLister aLister) {
  gTableCursorFactory.store(aFactory, std::memory_order_release);
  gTableCursorLister.store(aLister, std::memory_order_release);
}

void zdsrSetResultSetFactory(TzdServerResultSetFactory aFactory) {
  gResultSetFactory.store(aFactory, std::memory_order_release);
}

// Decides whether one more cursor fits beside those already open on a table: zero if it does,
// 10253 if not. aOpen holds the modes of the open cursors, and aFreeCache receives indexes into
// that same span, so the caller must keep its own list in the same order.
uint32_t zdsrCursorShareCheck(std::span<const TzdCursorModes> aOpen, TzdShareMode aShareMode, TzdOpenMode aOpenMode,
                              const std::function<void(size_t aIndex)>& aFreeCache) {
  const uint32_t conflict = 10253;
  if (aOpen.empty()) return 0;
  // An exclusive cursor is admitted only once the others are gone, so looking at the first entry
  // is enough to find one. This holds even if that cursor is itself an SQL cache.
  if (aOpen.front().cmShareMode == smExclusive) return conflict;
  switch (aShareMode) {
    case smExclusive:
      for (size_t i = 0; i < aOpen.size(); ++i) {
        // Cursors kept by the SQL cache may be sacrificed for an exclusive open. They are freed
        // while the loop runs: with a cached cursor first and a client's cursor second, the first
        // is freed and the answer is still a conflict.
        if (!aOpen[i].cmSqlCache) return conflict;
        if (aFreeCache) aFreeCache(i);
      }
      return 0;
    case smShared:
      // A shared reader gets along with whatever is left after the exclusive test, including a
      // smShareRead cursor that writes.
      if (aOpenMode == omReadOnly) return 0;
      for (const TzdCursorModes& open : aOpen) {
        if (open.cmShareMode == smShareRead) return conflict;
        // A shared writer that passed this check found no smShareRead cursor, and none is admitted
        // beside it later, so the rest of the list need not be searched.
        if (open.cmShareMode == smShared && open.cmOpenMode != omReadOnly) break;
      }
      return 0;
    case smShareRead:
      for (const TzdCursorModes& open : aOpen) {
        // smShareRead lets others read but not write. Beside an open shared reader a smShareRead
        // writer is admitted; beside an open writer of whatever share mode it is refused.
        if (open.cmOpenMode != omReadOnly) return conflict;
        // An open smShareRead cursor demands that nobody else writes, so a second one may join as
        // a reader only.
        if (aOpenMode != omReadOnly && open.cmShareMode == smShareRead) return conflict;
      }
      return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TzdTableMapper

bool TzdTableMapper::TNameLess::operator()(std::u16string_view a, std::u16string_view b) const {
  // Names differing only in case are one key, so "Orders" and "ORDERS" reach the same table.
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) < 0;
}

TzdTableMapper::TzdTableMapper() : tmPadlock(zdCreate<TzdPadlock>()) {}

TzdTableMapper::~TzdTableMapper() {
  // The mapper owns its tables: the last first.
  while (!tmMappings.empty()) {
    auto last = std::prev(tmMappings.end());
    TzdServerRootTable* table = last->second;
    // The entry goes before the table is freed, so the map does not list a table that is being
    // torn down.
    tmMappings.erase(last);
    try {
      table->Free();
    } catch (...) {
      // An exception must not leave a destructor, as that would end the process. It is converted
      // here and the loop goes on with the remaining tables.
      table->asoConvertException(std::current_exception());
    }
  }
}

TzdServerRootTable* TzdTableMapper::Find(std::u16string_view aName) const {
  // The caller must hold the padlock, in this code by way of TCatalogueLock, and should keep it
  // while using the table found.
  zdAssertLockHeld(tmPadlock->HeldByThisThread(), u"zdsrServerEngine_Database");
  const auto found = tmMappings.find(aName);
  return found == tmMappings.end() ? nullptr : found->second;
}

void TzdTableMapper::Put(const std::u16string& aName, TzdServerRootTable* aTable) {
  zdAssertLockHeld(tmPadlock->HeldByThisThread(), u"zdsrServerEngine_Database");
  // An entry with an equal name has its pointer replaced without the former table being freed. The
  // caller must have closed that table first.
  tmMappings[aName] = aTable;
}

// Removes the entry but does not free the table; from then on the caller answers for it. An
// unknown name is ignored.
void TzdTableMapper::Take(std::u16string_view aName) {
  const auto found = tmMappings.find(aName);
  if (found != tmMappings.end()) tmMappings.erase(found);
}

std::vector<std::u16string> TzdTableMapper::Names() const {
  std::vector<std::u16string> names;
  for (const auto& entry : tmMappings) names.push_back(entry.first);
  return names;
}

// ---------------------------------------------------------------------------
// Cursor sources

class TzdServerDatabaseCursorSourceContainer : public TzdInterfacedObject, public IzdDatabaseCursorSourceControl {
 public:
  // Ties the registration of a cursor source to the life of the control object handed to the
  // client. RegisterCursorSource creates it, sdCursorOpen walks the list it fills, and releasing
  // or unregistering it takes the source out again.
  ZD_CLASS_NAME(TzdServerDatabaseCursorSourceContainer)
  TzdServerDatabaseCursorSourceContainer(TzdServerDatabase* aDatabase, IzdDatabaseCursorSource* aSource)
      : cscLock(aDatabase->GetLock()), cscDatabase(aDatabase), cscSource(aSource) {
    // The database's list holds a bare pointer, so the entry has to be removed before cscSource is
    // let go.
    cscDatabase->sdCursorSources.push_back(aSource);
  }
  // A control that is dropped without an explicit Unregister still removes its entry, which would
  // otherwise point to a source nobody holds.
  void BeforeDestruction() override {
    Unregister();
    TzdInterfacedObject::BeforeDestruction();
  }
  void Unregister() override {
    // A null database marks a registration that has already ended, so a second call, such as the
    // one from BeforeDestruction, does nothing.
    if (cscDatabase == nullptr) return;
    cscLock->Lock();
    auto& sources = cscDatabase->sdCursorSources;
    for (auto it = sources.begin(); it != sources.end(); ++it) {
      // Only the first match is erased. A source registered twice has two entries and two
      // controls, and each control takes out one.
      if (*it != cscSource.Get()) continue;
      sources.erase(it);
      break;
    }
    cscDatabase = nullptr;
    cscSource = nullptr;
    uint32_t result = 0;
    cscLock->Unlock(result);
  }

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override {
    if (aIID == IzdDatabaseCursorSourceControl::IID) {
      return zdOfferInterface<IzdDatabaseCursorSourceControl>(this, aObject);
    }
    return TzdInterfacedObject::FindInterface(aIID, aObject);
  }

 private:
  TzdSimpleLockRef cscLock;
  TzdServerDatabase* cscDatabase = nullptr;
  TzdInterfaceRef<IzdDatabaseCursorSource> cscSource;
};

// ---------------------------------------------------------------------------
// Tables requiring a pack

class TzdTablesRequiringPack : public TzdInterfacedObject, public IzdTablesRequiringPack {
 public:
  // Keeps the numbers of the session and database rather than pointers, so the object may outlive
  // the database it was asked from. Each call looks the database up again.
  ZD_CLASS_NAME(TzdTablesRequiringPack)
  TzdTablesRequiringPack(uint32_t aSessionID, uint32_t aDatabaseID)
      : trpSessionID(aSessionID), trpDatabaseID(aDatabaseID) {}
  uint32_t GetTablesRequiringPack(TzdStringList& aNames) override {
    TzdServerObjectPin<TzdServerDatabase> database;
    // Once the session or database is gone, the lookup fails and its code goes to the caller. On
    // success the pin holds the database for the length of the call.
    if (const uint32_t result = TzdAbstractServerObject::LookupByID(trpSessionID, trpDatabaseID, database);
        result != 0) {
      return result;
    }
    return database->atoRun([&] { return database->sdGetTablesRequiringPack(aNames); });
  }

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override {
    if (aIID == IzdTablesRequiringPack::IID) return zdOfferInterface<IzdTablesRequiringPack>(this, aObject);
    return TzdInterfacedObject::FindInterface(aIID, aObject);
  }

 private:
  uint32_t trpSessionID = 0;
  uint32_t trpDatabaseID = 0;
};

// ---------------------------------------------------------------------------
// TzdServerDatabase

class TzdServerDatabase::TCatalogueLock {
 public:
  // Folder first, then mapper, and the reverse on release. Taking them in another order elsewhere
  // could deadlock two threads. The sd methods nest this lock, as sdCursorOpen does through
  // sdGetTable, so both locks must allow the same thread in again.
  explicit TCatalogueLock(TzdServerDatabase* aDatabase)
      : clFolder(aDatabase->sdFolder), clMapper(aDatabase->sdTables.get()) {
    clFolder->LockTables();
    clMapper->Padlock().Lock();
  }
  ~TCatalogueLock() {
    clMapper->Padlock().Unlock();
    clFolder->UnlockTables();
  }
  TCatalogueLock(const TCatalogueLock&) = delete;
  TCatalogueLock& operator=(const TCatalogueLock&) = delete;

 private:
  TzdServerFolder* clFolder;
  TzdTableMapper* clMapper;
};

// A mapper passed in is shared with whoever else holds it, so those databases see the same mapped
// tables. Without one the database gets a mapper of its own.
TzdServerDatabase::TzdServerDatabase(TzdServerSession* aSession, TzdShareMode aShareMode, TzdOpenMode aOpenMode,
                                     uint32_t aTimeout, TzdServerFolder* aFolder, std::u16string_view aAlias,
                                     TzdAbstractTransContext* aTransContext, TzdTableMapperRef aTables)
    : TzdSqlAbstractDatabase(aSession, aTransContext, aTimeout, aOpenMode, aShareMode),
      sdAlias(aAlias),
      sdFolder(aFolder),
      sdTables(aTables ? std::move(aTables) : std::make_shared<TzdTableMapper>()) {
  TzdServerEngine* engine = aSession->GetEngine();
  // The starting point for sdGetChangedTables: changes made before the database was opened are not
  // reported as new.
  sdLastCheckLSN = engine->GetBufferManager()->GetCurrentLSN();
  sdBlobLinkHandler.reset(zdCreate<TzdBlobLinkHandler>(this));
  // The folder's present generation counts as known, so the first GetStructureGeneration does not
  // report a change that never happened during this database's life.
  sdFolderStructureGeneration = sdFolder->GetStructureGeneration();
  sdFolderLink.Database = this;
  sdFolder->sfAttachDatabase(sdFolderLink);
  engine->seAttachDatabase(sdFolder, this);
  const TzdJournalEngineClassInfo* journal = engine->GetJournalEngineClass();
  // The journal is checked once per folder, by the first database that finds a journal class set.
  // Folders in memory or read only are passed over, and the flag on the folder spares later
  // databases the work.
  if (!sdFolder->GetJournalChecked() && !sdFolder->GetInMemOnly() && !sdFolder->GetReadOnly() &&
      journal != nullptr) {
    journal->Check(sdAlias, sdFolder->GetPath());
    sdFolder->SetJournalChecked(true);
  }
  sdFolder->sfCheckInactive();
}

TzdServerDatabase::~TzdServerDatabase() = default;

// Takes the database apart in a fixed order: proxies, blob links, the base class, the mapper's
// tables, and last the folder. The tables were created through the folder, so they have to go
// while it is still attached.
void TzdServerDatabase::Destroy() {
  // The interface proxies of the database let go before it does.
  zdCallDatabaseDestroyHook(this);
  sdBlobLinkHandler.reset();
  TzdSqlAbstractDatabase::Destroy();
  // Drops this database's share of the mapper. Its tables are freed here only if no other database
  // holds the same mapper.
  sdTables.reset();
  // The member is null from here on, which is why GetPath, FillExceptionData and the option
  // methods test it. It also keeps the folder from being detached twice.
  if (TzdServerFolder* folder = std::exchange(sdFolder, nullptr)) {
    TzdServerEngine* engine = GetEngine();
    // Held across both detachments and the inactivity check, so that threads taking the same
    // padlock do not see the folder half detached.
    TzdPadlockGuard guard(&engine->GetFoldersPadlock());
    engine->seDetachDatabase(folder, this);
    folder->sfDetachDatabase(sdFolderLink);
    folder->sfCheckInactive();
  }
}

void TzdServerDatabase::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdSqlAbstractDatabase::FillExceptionData(aContainer, aFlag);
  // Both arrays are indexed directly by the enum value, so their order must follow TzdOpenMode and
  // TzdShareMode.
  static constexpr const char16_t* kOpenModes[] = {u"omReadOnly", u"omWriteOnly", u"omReadWrite"};
  static constexpr const char16_t* kShareModes[] = {u"smExclusive", u"smShared", u"smShareRead"};
  aContainer.AddString(u"Alias", sdAlias);
  aContainer.AddString(u"Folder", sdFolder != nullptr ? sdFolder->GetPath() : std::u16string());
  aContainer.AddString(u"OpenMode", kOpenModes[GetOpenMode()]);
  aContainer.AddString(u"ShareMode", kShareModes[GetShareMode()]);
}

// Folds changes of the shared folder into the database's own counter. With own 4 and the folder
// moved from 7 to 9 since the last look, own becomes 5 and 9 is remembered; a further call returns
// 5 again. Callers can compare for difference but not count changes.
int32_t TzdServerDatabase::GetStructureGeneration() {
  const int32_t folderGeneration = sdFolder->GetStructureGeneration();
  if (folderGeneration != sdFolderStructureGeneration) {
    sdFolderStructureGeneration = folderGeneration;
    ++sdStructureGeneration;
  }
  return sdStructureGeneration;
}

void TzdServerDatabase::sdStructureChanged(bool aAlsoFolder) {
  ++sdStructureGeneration;
  if (aAlsoFolder) sdFolder->IncStructureGeneration();
  // Read after the folder's counter was raised, so this change is not counted twice. From own 4
  // and folder 7 come own 5 and folder 8, and the next GetStructureGeneration returns 5, not 6.
  sdFolderStructureGeneration = sdFolder->GetStructureGeneration();
}

void TzdServerDatabase::GenerationStep(std::u16string_view aName) {
  // Changes to tables whose names begin with a blank leave the generation as it is, so holders of
  // cached structure are not made to refresh for them.
  if (StartsWithBlank(aName)) return;
  ++sdStructureGeneration;
  // The own counter has already moved, so whatever the folder counted in the same operation is
  // taken as seen.
  sdFolderStructureGeneration = sdFolder->GetStructureGeneration();
}

uint32_t TzdServerDatabase::CheckWritable() {
  return GetOpenMode() == omReadOnly ? Code(zdSetMessage(10501, u"Database is read only.")) : 0;
}

void TzdServerDatabase::sdBuildPasswords(std::u16string_view aTableName, TzdPasswordList& aList,
                                         std::u16string_view aPassword) {
  GetServerSession()->ssBuildPasswords(sdAlias, aTableName, aList, aPassword);
}

uint32_t TzdServerDatabase::esoOptionGetParent(std::u16string_view aName, std::u16string& aValue) {
  if (sdFolder != nullptr) {
    const uint32_t result = sdFolder->OptionGetEffective(aName, aValue);
    // 8712 means the option was not found in the folder, and only then is the base class asked.
    // Another error ends the search instead of being hidden by a value from further up.
    if (result != 8712) return result;
  }
  return TzdSqlAbstractDatabase::esoOptionGetParent(aName, aValue);
}

uint32_t TzdServerDatabase::esoOptionListParent(TzdStringList& aList) {
  if (sdFolder != nullptr) sdFolder->OptionListEffective(aList);
  return TzdSqlAbstractDatabase::esoOptionListParent(aList);
}

int32_t TzdServerDatabase::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  // "<Folder>" is matched without regard to case, and the rest of the path is resolved on the
  // folder. Other heads, and a database without its folder, go to the base class.
  if (sdFolder != nullptr && TzdStringList::CompareOrdinalIgnoreCase(aRequest.Head, u"<Folder>") == 0) {
    return ResolveOn(sdFolder, aRequest.Rest, aRequest);
  }
  return TzdSqlAbstractDatabase::ResolveInstanceFor(aRequest);
}

int32_t TzdServerDatabase::asoCreateSelfInstance(const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                                 const TzdInterfaceID& aInterfaceID, void** aInterface) {
  if (!(aClassID == IzdTablesRequiringPack::IID)) {
    return TzdSqlAbstractDatabase::asoCreateSelfInstance(aClassID, aOuter, aInterfaceID, aInterface);
  }
  // The object gets the two remote numbers and no pointer to this database, so a client may keep
  // it for as long as it likes.
  auto info = zdCreateInterfaced<IzdTablesRequiringPack, TzdTablesRequiringPack>(GetSession()->GetRemoteID(),
                                                                                 GetRemoteID());
  return info->QueryInterface(aInterfaceID, aInterface);
}

uint32_t TzdServerDatabase::sdGetTablesRequiringPack(TzdStringList& aNames) {
  aNames.Clear();
  sdIterateDictionaries(
      [&](TzdDataDictionary* aDictionary, void*) {
        if (aDictionary->RequiresPack()) aNames.Add(aDictionary->GetBaseName());
        return irContinue;
      },
      GetExplicitAllowSystem(), true, nullptr);
  return 0;
}

// --- tables ------------------------------------------------------------------------

uint32_t TzdServerDatabase::sdGetTable(TzdServerBaseTable*& aTable, std::u16string_view aTableName,
                                       bool aSkipNameCheck, bool& aOpenedReadOnly, bool aForServer,
                                       std::u16string_view aPassword) {
  // Finds the table in three steps: the mapper, the tables the folder already has open, and last
  // the file itself. Both outputs are set at once, so an early return leaves null and false
  // behind.
  aTable = nullptr;
  aOpenedReadOnly = false;
  TzdPasswordList passwords;
  sdBuildPasswords(aTableName, passwords, aPassword);
  const auto [rootName, childPath] = SplitName(aTableName);
  TCatalogueLock lock(this);
  // The mapper comes first, so a table of this database hides one of the same name in the folder.
  TzdServerRootTable* root = sdTables->Find(rootName);
  if (root == nullptr) root = sdFolder->sfFindTable(rootName);
  bool opened = false;
  if (root != nullptr) {
    const uint32_t check = root->srtCheckPasswords(passwords.AsPasswords());
    // 10763 means the passwords allow reading but not writing. The table is still handed out, and
    // the caller must honour aOpenedReadOnly by lowering its own mode.
    if (check == 10763) {
      aOpenedReadOnly = true;
    } else if (check != 0) {
      return check;
    }
  } else {
    // A folder in memory has no files to fall back on. For the others sfTableExists answers zero
    // when the table is there.
    if (sdFolder->GetInMemOnly() || sdFolder->sfTableExists(rootName) != 0) {
      return Code(zdSetMessage(10024, std::u16string(kzdOrgMarker) + u" Root table \"" +
                                          zdNeutralizeMarkers(rootName) + u"\" not found"));
    }
    const bool readOnlyFolder = sdFolder->GetReadOnly();
    // Each attempt needs a fresh table object, since a failed open frees the one it made and
    // leaves root null.
    auto open = [&, rootName = rootName](TzdShareMode aShare, TzdOpenMode aMode) -> uint32_t {
      root = zdCreate<TzdServerRootTable>(sdFolder, tsPersistent, aShare, aMode, rootName);
      bool readOnly = false;
      const uint32_t result = root->srtOpen(nullptr, passwords.AsPasswords(), readOnly, TzdFileAttributes(), aForServer);
      if (result != 0) {
        zdFreeAndNil(root);
        return result;
      }
      aOpenedReadOnly = readOnly;
      return 0;
    };
    uint32_t result = readOnlyFolder ? open(smShareRead, omReadOnly) : open(smExclusive, omReadWrite);
    // The file was found to exist just above, so 10024 here is taken as a refusal of exclusive
    // read-write access, and a read-only open is tried. Other errors, such as a bad password, are
    // returned as they are.
    if (result == 10024 && !readOnlyFolder) result = open(smShareRead, omReadOnly);
    if (result != 0) return result;
    opened = true;
  }
  // Only a file opened by this very call is compared; a table found open is not read again.
  if (opened && !aSkipNameCheck && GetEngine()->HasOption(seoVerifyTableNames)) {
    std::u16string stored;
    if (TzdBaseStreamEngine* streams = root->GetStreamEngine(); streams != nullptr) {
      TzdMemoryStream stream;
      // A missing or empty name stream leaves the stored name empty, and the check below then lets
      // the table pass.
      if (streams->ReadNamedStream(nullptr, kzdTableNameStreamName, stream) == 0 && stream.GetSize() > 0) {
        stream.SetPosition(0);
        TzdReader reader(stream);
        stored = reader.ReadString();
      }
    }
    // If a file holding the stored name "Orders" was copied to "Orders2", opening "Orders2" fails
    // with 10039. The difference may not be one of case alone.
    if (!stored.empty() && TzdStringList::CompareOrdinalIgnoreCase(stored, rootName) != 0) {
      const std::u16string requested(rootName);
      // The table was just opened for this request, so it is freed rather than left open under the
      // wrong name.
      zdFreeAndNil(root);
      return Code(zdSetMessage(10039, u"Table file name (\"%s\") does not match actual table name (\"%s\")",
                               {requested, stored}));
    }
  }
  return root->GetChild(childPath, aTable);
}

uint32_t TzdServerDatabase::sdCursorOpen(TzdAbstractCursor*& aCursor, std::u16string_view aTableName,
                                         bool aSkipNameCheck, uint32_t aTimeout, bool aSkipShareCheck,
                                         TzdShareMode aShareMode, TzdOpenMode aOpenMode, bool aForServer,
                                         std::u16string_view aPassword) {
  aCursor = nullptr;
  // Writing needs reading as well, so omWriteOnly is served as omReadWrite here and in
  // sdCursorOnOpenTable.
  if (aOpenMode == omWriteOnly) aOpenMode = omReadWrite;
  if (GetOpenMode() == omReadOnly && aOpenMode != omReadOnly) return CheckWritable();
  TCatalogueLock lock(this);
  TzdServerBaseTable* table = nullptr;
  bool openedReadOnly = false;
  uint32_t result = sdGetTable(table, aTableName, aSkipNameCheck, openedReadOnly, aForServer, aPassword);
  if (result != 0) {
    // When no table can be had, for whatever reason, the registered sources are asked in the order
    // they were added, and the first cursor wins. If none answers, the error from sdGetTable
    // stands.
    for (IzdDatabaseCursorSource* source : sdCursorSources) {
      if (TzdAbstractCursor* cursor = source->GetCursor(aTableName)) {
        aCursor = cursor;
        return 0;
      }
    }
    return result;
  }
  // The cursor is lowered to reading instead of being refused, so a client with a read-only
  // password still gets one.
  if (openedReadOnly) aOpenMode = omReadOnly;
  TzdServerRootTable* root = table->GetRoot();
  // Held from the share check until the new cursor exists. Otherwise two threads could both pass
  // the check and then both open the table exclusively.
  TzdPadlockGuard cursorsGuard(table->GetCursorsPadlock());
  const TzdServerTableCursorFactory factory = gTableCursorFactory.load(std::memory_order_acquire);
  const TzdServerTableCursorLister lister = gTableCursorLister.load(std::memory_order_acquire);
  // The lister is required too, even when the share check is skipped, so that both hooks are known
  // to be in place.
  if (factory == nullptr || lister == nullptr) return NotAvailable(u"TzdServerTableCursor");
  if (!aSkipShareCheck) {
    // Runs up to twice and asks for the cursors afresh each time, because the first run may have
    // freed some. The modes are collected in the order of the cursors, so the index handed back
    // picks the right one to free.
    auto check = [&]() {
      const std::vector<IzdServerCursorModes*> cursors = lister(table);
      std::vector<TzdCursorModes> open;
      for (IzdServerCursorModes* cursor : cursors) open.push_back(cursor->scmModes());
      return zdsrCursorShareCheck(open, aShareMode, aOpenMode, [&](size_t aIndex) { cursors[aIndex]->scmFree(); });
    };
    result = check();
    if (result != 0) {
      // Cursors that may let the table go are asked once.
      root->IdleCounter().fetch_add(1);
      root->srtCanClose(true, true, 1);
      root->IdleCounter().fetch_sub(1);
      // The second answer is final. Cursors that stayed open after being asked keep the table, and
      // the client gets 10253.
      result = check();
    }
    if (result != 0) return Code(zdSetMessage(10253, u"Object cannot be opened for exclusive use."));
  }
  // For a table found already open, aOpenedReadOnly tells only what the passwords allow. The mode
  // the table itself was opened with has to be tested separately.
  if (root->GetOpenMode() == omReadOnly && aOpenMode != omReadOnly) {
    return Code(zdSetMessage(10763, u"Table is read only."));
  }
  aCursor = factory(this, table, aShareMode, aOpenMode, aTimeout, GetServerSession()->GetClientVersion() >= 20000);
  return 0;
}

// For callers that already hold the table: there is no lookup, password or share check here, so
// the caller must have settled those. The rules on read-only databases and tables still apply.
uint32_t TzdServerDatabase::sdCursorOnOpenTable(TzdAbstractCursor*& aCursor, TzdServerBaseTable* aTable,
                                                uint32_t aTimeout, TzdShareMode aShareMode, TzdOpenMode aOpenMode) {
  aCursor = nullptr;
  if (aOpenMode == omWriteOnly) aOpenMode = omReadWrite;
  if (GetOpenMode() == omReadOnly && aOpenMode != omReadOnly) return CheckWritable();
  TCatalogueLock lock(this);
  TzdPadlockGuard cursorsGuard(aTable->GetCursorsPadlock());
  const TzdServerTableCursorFactory factory = gTableCursorFactory.load(std::memory_order_acquire);
  if (factory == nullptr) return NotAvailable(u"TzdServerTableCursor");
  if (aTable->GetRoot()->GetOpenMode() == omReadOnly && aOpenMode != omReadOnly) {
    return Code(zdSetMessage(10763, u"Table is read only."));
  }
  aCursor = factory(this, aTable, aShareMode, aOpenMode, aTimeout, GetServerSession()->GetClientVersion() >= 20000);
  return 0;
}

uint32_t TzdServerDatabase::sdTableBuild(bool aOverWrite, std::u16string_view aTableName, TzdTableScope aTableScope,
                                         TzdDataDictionary* aDictionary, std::u16string_view aPassword) {
  if (const uint32_t code = CheckWritable(); code != 0) return code;
  TzdTableScope scope = aTableScope;
  // Only a persistent request is reinterpreted by its name: "##x" becomes a temporary of this
  // database, "<x>" or "###x" a global one. In a memory folder this first test wins, so even "##x"
  // becomes global there. A scope given explicitly stays.
  if (scope == tsPersistent) {
    if (sdFolder->GetInMemOnly() || IsGlobalTempName(aTableName)) {
      scope = tsTempGlobal;
    } else if (IsDatabaseTempName(aTableName)) {
      scope = tsTempDatabase;
    }
  }
  const std::u16string name(aTableName);
  // Extenders are asked before the catalogue is locked and see the scope already settled above. A
  // non-zero answer stops the build with nothing changed.
  if (const uint32_t veto =
          NotifyExtenders(eaTableBuild, true, {aOverWrite, aTableName, static_cast<TzdPersistent*>(aDictionary),
                                               static_cast<const void*>(&scope)});
      veto != 0) {
    return veto;
  }
  uint32_t result = 0;
  {
    TCatalogueLock lock(this);
    TzdServerRootTable* existing = sdTables->Find(aTableName);
    // Without overwrite, an existing table is kept as it is and the call counts as a success.
    if (existing != nullptr && !aOverWrite) return 0;
    if ((scope == tsTempGlobal || scope == tsTempDatabase) && !aOverWrite && sdFolder->sfTableExists(aTableName) == 0) {
      return 0;
    }
    if (scope == tsTempDatabase) {
      TzdServerRootTable* table = nullptr;
      // The new table is made first, without a name, and the old one is closed only afterwards. A
      // failed creation therefore leaves the old table in place.
      result = sdFolder->sfCreateTable(u"", aPassword, table, tsTempDatabase, aDictionary, false);
      if (result != 0) return result;
      // A database temporary gets its name in memory and is listed in the mapper alone, so lookups
      // through the folder do not go by this name.
      table->srtRenameInMemory(name);
      if (existing != nullptr) {
        if (sdFolder->sfTryCloseTable(existing, true, true) != 0) {
          // The old table is still in use, so the new one, which nobody else knows yet, is freed
          // and the mapper stays unchanged.
          table->Free();
          return Code(zdSetMessage(10031, u"Table is open."));
        }
      }
      sdTables->Put(name, table);
    } else {
      if (existing != nullptr) {
        if (sdFolder->sfTryCloseTable(existing, true, true) != 0) return Code(zdSetMessage(10031, u"Table is open."));
        // The new table will live in the folder. An entry left in the mapper would hide it, since
        // lookups go there first.
        sdTables->Take(aTableName);
      }
      result = sdFolder->sfTableBuild(aOverWrite, aTableName, scope, aDictionary, false, aPassword);
    }
    if (result == 0) GenerationStep(aTableName);
  }
  if (result == 0) {
    result = NotifyExtenders(eaTableBuild, false, {aOverWrite, aTableName, static_cast<TzdPersistent*>(aDictionary),
                                                   static_cast<const void*>(&scope)});
  }
  return result;
}

uint32_t TzdServerDatabase::TakeMappedTable(TzdServerRootTable* aTable, std::u16string_view aName,
                                            const TzdPasswordList& aPasswords) {
  // Here 10763 is a failure like the others: a password that only allows reading is not enough to
  // delete or empty a table.
  if (const uint32_t result = aTable->srtCheckPasswords(aPasswords.AsPasswords()); result != 0) return result;
  // The mapper's entry goes first: a try-close that frees the table must
  // not leave it listed.
  sdTables->Take(aName);
  if (sdFolder->sfTryCloseTable(aTable, true, true) != 0) {
    // The table is still open, so its entry is restored and the caller finds everything as it was.
    sdTables->Put(std::u16string(aName), aTable);
    return Code(zdSetMessage(10031, u"Table is open."));
  }
  return 0;
}

// The frame shared by deleting and emptying: check that the database is writable, let extenders
// veto, build the passwords, do the work under the catalogue lock, then notify with the lock
// released. aWork gets null when the mapper lacks the name and must then turn to the folder. An
// error from the second notification becomes the result, though the change itself has been made.
template <class F>
uint32_t TzdServerDatabase::ChangeTable(TzdEngineAction aAction, std::u16string_view aTableName,
                                        std::u16string_view aPassword, F&& aWork) {
  if (const uint32_t code = CheckWritable(); code != 0) return code;
  if (const uint32_t veto = NotifyExtenders(aAction, true, {aTableName}); veto != 0) return veto;
  TzdPasswordList passwords;
  sdBuildPasswords(aTableName, passwords, aPassword);
  uint32_t result = 0;
  {
    TCatalogueLock lock(this);
    result = aWork(sdTables->Find(aTableName), passwords);
  }
  if (result == 0) result = NotifyExtenders(aAction, false, {aTableName});
  return result;
}

uint32_t TzdServerDatabase::sdTableDelete(std::u16string_view aTableName, std::u16string_view aPassword) {
  return ChangeTable(eaTableDelete, aTableName, aPassword,
                     [&](TzdServerRootTable* aTable, const TzdPasswordList& aPasswords) {
                       // A mapped table is deleted by closing it and dropping its entry; one in
                       // the folder is deleted by the folder, which checks the passwords itself.
                       const uint32_t result = aTable != nullptr
                                                   ? TakeMappedTable(aTable, aTableName, aPasswords)
                                                   : sdFolder->sfTableDelete(aTableName, aPasswords.AsPasswords(), false);
                       if (result == 0) GenerationStep(aTableName);
                       return result;
                     });
}

// Has two paths. A mapped table is renamed in memory under the lock, without asking extenders.
// Otherwise the folder renames its table between the two notifications, and the name stored inside
// it is brought up to date.
uint32_t TzdServerDatabase::sdTableRename(std::u16string_view aOldName, std::u16string_view aNewName,
                                         std::u16string_view aPassword) {
  if (const uint32_t code = CheckWritable(); code != 0) return code;
  TzdPasswordList passwords;
  sdBuildPasswords(aOldName, passwords, aPassword);
  uint32_t result = 0;
  bool inMapper = false;
  {
    TCatalogueLock lock(this);
    if (TzdServerRootTable* table = sdTables->Find(aOldName)) {
      inMapper = true;
      // The new name must be free in both places, because a mapped table would hide one in the
      // folder.
      if (sdTables->Contains(aNewName) || sdFolder->sfTableExists(aNewName) == 0) {
        return Code(zdSetMessage(13060, u"Table already exists."));
      }
      result = table->srtCheckPasswords(passwords.AsPasswords());
      if (result != 0) return result;
      table->srtRenameInMemory(std::u16string(aNewName));
      sdTables->Take(aOldName);
      sdTables->Put(std::u16string(aNewName), table);
    }
  }
  if (!inMapper) {
    if (const uint32_t veto = NotifyExtenders(eaTableRename, true, {aOldName, aNewName}); veto != 0) return veto;
    result = sdFolder->sfTableRename(aOldName, aNewName, false, passwords.AsPasswords());
    if (result == 0) result = NotifyExtenders(eaTableRename, false, {aOldName, aNewName});
    if (result == 0) {
      // The stored name follows the file's: a later open with name checks
      // finds them equal.
      TzdServerBaseTable* renamed = nullptr;
      bool readOnly = false;
      TCatalogueLock lock(this);
      // The name check is skipped because the stored name is still the old one. With
      // seoVerifyTableNames set, the check would refuse the table with 10039 before it could be
      // corrected.
      result = sdGetTable(renamed, aNewName, true, readOnly, false, aPassword);
      if (result == 0 && renamed->GetRoot()->GetStreamEngine() != nullptr) {
        TzdMemoryStream stream;
        {
          TzdWriter writer(stream);
          writer.WriteString(aNewName);
        }
        stream.SetPosition(0);
        result = WriteStoredName(renamed->GetRoot(), stream);
      }
    }
  }
  // GenerationStep looks only at the name it is given, so the old name is tested here. A rename to
  // or from a name beginning with a blank leaves the generation alone.
  if (result == 0 && !StartsWithBlank(aOldName) && !StartsWithBlank(aNewName)) GenerationStep(aNewName);
  return result;
}

uint32_t TzdServerDatabase::WriteStoredName(TzdServerRootTable* aTable, TzdMemoryStream& aName) {
  // A storage transaction of its own: the catalogue change is not part of
  // the client's transaction. It frees itself with its commit.
  TzdServerTransaction* trans = zdCreate<TzdServerTransaction>(GetEngine()->GetBufferManager(), GetSession(), false, false);
  uint32_t result = 0;
  try {
    result = Code(aTable->GetStreamEngine()->WriteNamedStream(trans, kzdTableNameStreamName, aName));
    if (result == 0) {
      // A commit that fails (the device gone) leaves the transaction to be
      // rolled back, which frees it.
      trans->Commit();
      // Cleared only after the commit has returned. If writing fails, or either call throws, the
      // pointer is still set and the transaction is rolled back below.
      trans = nullptr;
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  if (trans != nullptr) trans->Rollback();
  return result;
}

// The root is looked for without opening it, but a child such as "Orders:Lines" can be confirmed
// only by opening the root table. The password therefore matters for children and not for plain
// names.
uint32_t TzdServerDatabase::sdTableExists(std::u16string_view aTableName, std::u16string_view aPassword,
                                          bool aForServer) {
  TCatalogueLock lock(this);
  const auto [rootName, childPath] = SplitName(aTableName);
  uint32_t result = sdTables->Contains(rootName) ? 0 : sdFolder->sfTableExists(rootName);
  if (result == 0 && !childPath.empty()) {
    TzdServerBaseTable* table = nullptr;
    bool readOnly = false;
    result = sdGetTable(table, aTableName, false, readOnly, aForServer, aPassword);
    // A child that is not there is reported like a missing table, as 8712, which TableExists turns
    // into a plain false.
    if (result == 10024) result = Code(zdSetMessage(8712, u"Could not find object."));
  }
  return result;
}

uint32_t TzdServerDatabase::sdTableGetDictionary(std::u16string_view aTableName, std::u16string_view aPassword,
                                                 TzdDataDictionary* aDictionary) {
  if (const uint32_t veto = NotifyExtenders(eaTableGetDictionary, true, {aTableName}); veto != 0) return veto;
  TzdPasswordList passwords;
  sdBuildPasswords(aTableName, passwords, aPassword);
  uint32_t result = 0;
  {
    TCatalogueLock lock(this);
    if (TzdServerRootTable* table = sdTables->Find(aTableName)) {
      result = table->srtCheckPasswords(passwords.AsPasswords());
      // Reading the structure needs no right to write, so 10763 counts as success here.
      if (result == 0 || result == 10763) {
        result = 0;
        aDictionary->Assign(table->GetDictionary());
      }
    } else {
      result = sdFolder->sfTableGetDictionary(aTableName, passwords.AsPasswords(), nullptr, aDictionary, false);
    }
  }
  if (result == 0) result = NotifyExtenders(eaTableGetDictionary, false, {aTableName});
  return result;
}

uint32_t TzdServerDatabase::sdTableGetList(TzdStringList& aList, bool aAllowSystem) {
  if (const uint32_t veto = NotifyExtenders(eaTableGetList, true, {static_cast<const void*>(&aList)}); veto != 0) {
    return veto;
  }
  // A name known to both the folder and the mapper appears once, and the list comes out sorted
  // without regard to case. The folder's names go in first, so its spelling is the one kept.
  std::set<std::u16string, bool (*)(const std::u16string&, const std::u16string&)> names(
      [](const std::u16string& a, const std::u16string& b) { return TzdStringList::CompareOrdinalIgnoreCase(a, b) < 0; });
  {
    TCatalogueLock lock(this);
    TzdStringList folderList;
    if (const uint32_t result = sdFolder->sfTableGetList(folderList); result != 0) return result;
    for (int i = 0; i < folderList.Count(); ++i) names.insert(folderList.Get(i));
    for (const std::u16string& name : sdTables->Names()) names.insert(name);
  }
  aList.Clear();
  for (const std::u16string& name : names) {
    if (zdCheckRootTableName(name, false, aAllowSystem) == 0) aList.Add(name);
  }
  // A name rejected by the filter above may have left an error message pending. It is cleared so
  // that it does not turn up beside a successful result.
  EzdBaseException::ClearPendingMessage();
  return NotifyExtenders(eaTableGetList, false, {static_cast<const void*>(&aList)});
}

TzdIteratorResult TzdServerDatabase::sdIterateDictionaries(const TzdDictionaryIterator& aIterator, bool aAllowSystem,
                                                          bool aIgnoreError, void* aCookie) {
  // Held for the whole walk, callbacks included, so the tables listed cannot go while they are
  // visited. A slow iterator keeps others out of the catalogue for just as long.
  TCatalogueLock lock(this);
  TzdStringList list;
  // A failure to get the list is raised even when errors are to be ignored, since the return value
  // can only carry the iterator's answer.
  if (const uint32_t result = sdTableGetList(list, aAllowSystem); result != 0) zdsrServerEngineOf(this)->bseRaise(result);
  TzdIteratorResult answer = irContinue;
  for (int i = 0; i < list.Count() && answer == irContinue; ++i) {
    if (TzdServerRootTable* table = sdTables->Find(list.Get(i))) {
      // For a mapped table the iterator gets the live dictionary, without a password check. For
      // the others it gets a copy that is freed after the callback, so it must not keep the
      // pointer in either case.
      answer = aIterator(table->GetDictionary(), aCookie);
      continue;
    }
    std::unique_ptr<TzdServerDataDict, TzdFreeDeleter> dictionary(zdCreate<TzdServerDataDict>());
    // No password is passed, so only those added by the session can open a protected table.
    const uint32_t result = sdTableGetDictionary(list.Get(i), u"", dictionary.get());
    if (result != 0) {
      if (aIgnoreError) continue;
      zdsrServerEngineOf(this)->bseRaise(result);
    }
    answer = aIterator(dictionary.get(), aCookie);
  }
  return answer;
}

// Reports tables changed since the last successful call, looking only at those this database has
// cursors on. Names are added to aTables without clearing it.
uint32_t TzdServerDatabase::sdGetChangedTables(TzdStringList& aTables) {
  if (const uint32_t veto = NotifyExtenders(eaGetChangedTables, true, {static_cast<const void*>(&aTables)});
      veto != 0) {
    return veto;
  }
  auto* context = dynamic_cast<TzdServerTransContext*>(GetTransContext());
  TzdServerTransaction* trans = context != nullptr ? context->GetTransaction() : nullptr;
  // Taken before the cursors are walked, so a change arriving meanwhile is reported next time
  // rather than lost. Inside a transaction with LSN 500 the mark becomes 499, so changes numbered
  // 500 and up still count as new on the next call.
  const TzdLSN reference =
      trans != nullptr ? trans->GetLSN() - 1 : GetEngine()->GetBufferManager()->GetCurrentLSN();
  std::set<TzdServerBaseTable*> seen;
  for (TzdAbstractCursor* cursor : GetCursors()) {
    auto* link = dynamic_cast<TzdServerTableCursorLink*>(cursor);
    // Several cursors on one table count once; the insert fails for a table already seen. Cursors
    // that are not on a server table are passed over.
    if (link == nullptr || link->GetTable() == nullptr || !seen.insert(link->GetTable()).second) continue;
    if (link->GetTable()->sbtCurrentLSN(trans) > sdLastCheckLSN) aTables.Add(link->GetTable()->FullName());
  }
  const uint32_t result = NotifyExtenders(eaGetChangedTables, false, {static_cast<const void*>(&aTables)});
  // The mark moves only when the call succeeds. If an extender fails it, the next call reports the
  // same changes again.
  if (result == 0) sdLastCheckLSN = reference;
  return result;
}

// --- statements -----------------------------------------------------------------------

uint32_t TzdServerDatabase::sdStatementAlloc(TzdAbstractStatement*& aStatement, uint32_t aTimeout) {
  aStatement = nullptr;
  TzdBaseSqlEngine* sql = GetEngine()->GetSqlEngine();
  if (sql == nullptr) return Code(zdSetMessage(12289, u"An SQL Engine is required"));
  const uint32_t result = sql->StatementAlloc(this, aStatement, aTimeout);
  // An engine may have created the object before failing. Freeing it here means the caller sees
  // either a usable statement or null.
  if (result != 0) zdFreeAndNil(aStatement);
  return result;
}

uint32_t TzdServerDatabase::StatementAlloc(TzdAbstractStatement*& aStatement, uint32_t aTimeout) {
  aStatement = nullptr;
  return atoRun([&] { return sdStatementAlloc(aStatement, aTimeout); });
}

// Does the whole life of a statement in one call: allocate, prepare, set parameters, execute,
// fetch output parameters, free. aPhase is set before each step, so after an error it names the
// step that failed. Each step runs only while the result is still zero.
uint32_t TzdServerDatabase::StatementExecDirect(uint32_t aTimeout, TzdStatementType aStatementType,
                                                std::u16string_view aQueryText, TzdMemoryStream* aPrepareStream,
                                                TzdSqlParamList* aParams, TzdMemoryStream* aSetParamsStream,
                                                TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode,
                                                TzdMemoryStream* aExecStream, TzdMemoryStream* aGetParamsStream,
                                                TzdStatementExecDirectPhase& aPhase) {
  aCursor = nullptr;
  zdSetThreadTimeout(aTimeout, false);
  return atoLocked([&]() -> uint32_t {
    TzdTimeoutScope scope;
    TzdAbstractStatement* statement = nullptr;
    uint32_t result = 0;
    try {
      aPhase = sedAlloc;
      result = sdStatementAlloc(statement, aTimeout);
      auto* server = dynamic_cast<TzdServerStatement*>(statement);
      // The cast also gives null when the allocation failed, so the result is tested first to keep
      // the original error.
      if (result == 0 && server == nullptr) result = NotAvailable(u"TzdServerStatement");
      if (result == 0) {
        server->SetExecDirect(true);
        aPhase = sedPrepare;
        result = server->ssPrepare(aStatementType, aQueryText, aPrepareStream);
      }
      if (result == 0) {
        aPhase = sedSetParams;
        result = server->ssSetParams(aParams, aSetParamsStream);
      }
      if (result == 0) {
        aPhase = sedExec;
        result = zdsrCountedExec(GetEngine(), [&] { return server->ssExec(aCursor, aOpenMode, aExecStream); });
      }
      if (result == 0 && aGetParamsStream != nullptr) {
        aPhase = sedGetParams;
        result = server->ssGetParams(aParams, aGetParamsStream);
      }
      // Reached only when the earlier steps succeeded; after a failure aPhase keeps the step that
      // went wrong.
      if (result == 0) aPhase = sedFree;
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    // The statement is freed on success as well, while the cursor goes on to the client.
    zdFreeAndNil(statement);
    // The execution may have produced a cursor before a later step failed, for instance
    // ssGetParams. The caller must not receive it together with an error.
    if (result != 0) zdFreeAndNil(aCursor);
    return result;
  });
}

// --- the public operations ----------------------------------------------------------------

uint32_t TzdServerDatabase::CursorOpen(TzdAbstractCursor*& aCursor, std::u16string_view aTableName,
                                       std::u16string_view aPassword, TzdOpenMode aOpenMode, TzdShareMode aShareMode,
                                       uint32_t aTimeout, bool aAllowSystem) {
  aCursor = nullptr;
  // The name is checked before the database is entered. This check is used where child paths are
  // allowed; operations on whole tables use zdCheckRootTableName.
  if (const int32_t code = zdCheckTableName(aTableName, true, aAllowSystem); code != 0) return Code(code);
  return atoRun([&] {
    const uint32_t result =
        sdCursorOpen(aCursor, aTableName, false, aTimeout, false, aShareMode, aOpenMode, false, aPassword);
    // A cursor made before the failure is freed, so the client does not get both an error and a
    // cursor.
    if (result != 0) zdFreeAndNil(aCursor);
    return result;
  });
}

uint32_t TzdServerDatabase::TableBuild(bool aOverWrite, std::u16string_view aTableName, std::u16string_view aPassword,
                                       TzdDataDictionary* aDictionary, TzdTableScope aTableScope, bool aAllowSystem) {
  if (zdCheckRootTableName(aTableName, false, aAllowSystem) != 0) {
    // Whatever the check found, the caller gets 10039. The message is set here for an empty name
    // only.
    return aTableName.empty() ? Code(zdSetMessage(10039, u"")) : 10039u;
  }
  aDictionary->CheckValid(true);  // raises to the caller
  return atoRun([&] { return sdTableBuild(aOverWrite, aTableName, aTableScope, aDictionary, aPassword); });
}

uint32_t TzdServerDatabase::TableDelete(std::u16string_view aTableName, std::u16string_view aPassword) {
  if (const int32_t code = zdCheckRootTableName(aTableName, true, false); code != 0) return Code(code);
  return atoRun([&] { return sdTableDelete(aTableName, aPassword); });
}

uint32_t TzdServerDatabase::TableRename(std::u16string_view aOldName, std::u16string_view aNewName,
                                        std::u16string_view aPassword) {
  if (const int32_t code = zdCheckRootTableName(aOldName, true, false); code != 0) return Code(code);
  if (aNewName.empty()) return Code(zdSetMessage(10039, u""));
  if (const int32_t code = zdCheckRootTableName(aNewName, false, false); code != 0) return Code(code);
  return atoRun([&] { return sdTableRename(aOldName, aNewName, aPassword); });
}

uint32_t TzdServerDatabase::TableEmpty(std::u16string_view aTableName, std::u16string_view aPassword) {
  if (const int32_t code = zdCheckRootTableName(aTableName, true, false); code != 0) return Code(code);
  return atoRun([&] {
    // A table of the folder is emptied by the folder; a mapped one is replaced by a new one with
    // the same structure. Extenders are notified the same way in both cases.
    return ChangeTable(eaTableEmpty, aTableName, aPassword,
                       [&](TzdServerRootTable* aTable, const TzdPasswordList& aPasswords) -> uint32_t {
                         if (aTable == nullptr) return sdFolder->sfTableEmpty(aTableName, aPasswords.AsPasswords(), false);
                         if (aTable->GetFileIsLink()) return Code(zdSetMessage(10763, u"Table is read only."));
                         return EmptyMappedTable(aTable, aTableName, aPasswords);
                       });
  });
}

// Empties a mapped table by closing it and creating a fresh one with the same dictionary, scope,
// password and server flag. The passwords are checked inside TakeMappedTable, so a refusal leaves
// the old table untouched and listed.
uint32_t TzdServerDatabase::EmptyMappedTable(TzdServerRootTable* aTable, std::u16string_view aTableName,
                                             const TzdPasswordList& aPasswords) {
  // What the new table is made from is taken before the old one goes.
  std::unique_ptr<TzdServerDataDict, TzdFreeDeleter> dictionary(zdCreate<TzdServerDataDict>());
  dictionary->Assign(aTable->GetDictionary());
  const TzdTableScope scope = aTable->GetTableScope();
  const bool forServer = aTable->GetForServer();
  TzdPasswordList extract;
  extract.Append(aTable->ExtractPassword());
  // An own copy of the name, still good after the old table has gone even if the caller's view
  // pointed into it.
  const std::u16string name(aTableName);
  if (const uint32_t result = TakeMappedTable(aTable, aTableName, aPasswords); result != 0) return result;
  TzdServerRootTable* fresh = nullptr;
  const uint32_t result = sdFolder->sfCreateTable(u"", extract.AsPasswords()[0], fresh, scope, dictionary.get(), forServer);
  if (result != 0) return result;
  // Created without a name and named in memory, as sdTableBuild does, and then listed under the
  // old name.
  fresh->srtRenameInMemory(name);
  sdTables->Put(name, fresh);
  return 0;
}

uint32_t TzdServerDatabase::TableExists(std::u16string_view aTableName, std::u16string_view aPassword, bool& aExists,
                                        bool aAllowSystem) {
  aExists = false;
  // An empty name is no error: the call succeeds and answers that no such table exists.
  if (aTableName.empty()) return 0;
  if (const int32_t code = zdCheckTableName(aTableName, true, aAllowSystem); code != 0) return Code(code);
  return atoRun([&]() -> uint32_t {
    const uint32_t result = sdTableExists(aTableName, aPassword, false);
    if (result == 0) aExists = true;
    // 8712 is the ordinary answer for a missing table, so it becomes success with aExists false
    // and its message is cleared. Other errors, such as a refused password on a child path, still
    // reach the caller.
    if (result == 8712) {
      EzdBaseException::ClearPendingMessage();
      return 0;
    }
    return result;
  });
}

uint32_t TzdServerDatabase::TableGetDictionary(std::u16string_view aTableName, std::u16string_view aPassword,
                                               TzdDataDictionary* aDictionary) {
  if (const int32_t code = zdCheckRootTableName(aTableName, true, true); code != 0) return Code(code);
  return atoRun([&] { return sdTableGetDictionary(aTableName, aPassword, aDictionary); });
}

uint32_t TzdServerDatabase::TableGetList(TzdStringList& aList) {
  return atoRun([&] { return sdTableGetList(aList, GetExplicitAllowSystem()); });
}

uint32_t TzdServerDatabase::GetChangedTables(TzdStringList& aTables) {
  return atoRun([&] { return sdGetChangedTables(aTables); });
}

uint32_t TzdServerDatabase::GetFreespace(int64_t& aFreeSpace) {
  aFreeSpace = 0;
  return atoRun([&]() -> uint32_t {
    TzdosVolumeInfo volume;
    std::u16string path = sdFolder->GetPath();
    // A folder with no path, or one whose path begins with a number sign, has no directory to ask
    // about. The volume of the current directory is measured instead.
    if (path.empty() || path[0] == u'#') path = u".";
    if (const int error = zdosFileSystem().GetVolumeInfo(zdUtf16ToUtf8(path), volume); error != 0) {
      return Code(zdSetMessage(11047, u"Unknown internal operating system error."));
    }
    aFreeSpace = static_cast<int64_t>(volume.FreeBytes);
    return 0;
  });
}

uint32_t TzdServerDatabase::GetPath(std::u16string& aPath) {
  // The folder is null once Destroy has let it go. The path is then empty and the call still
  // succeeds.
  aPath = sdFolder != nullptr ? sdFolder->GetPath() : std::u16string();
  return 0;
}

uint32_t TzdServerDatabase::RegisterCursorSource(IzdDatabaseCursorSource* aSource,
                                                 TzdInterfaceRef<IzdDatabaseCursorSourceControl>& aControl) {
  return atoRun([&] {
    // The control handed back carries the registration: when it is unregistered or destroyed, the
    // source leaves the list, so the client must hold it for as long as the source is to be asked.
    aControl = zdCreateInterfaced<IzdDatabaseCursorSourceControl, TzdServerDatabaseCursorSourceContainer>(this, aSource);
    return 0u;
  });
}

// Takes only the folder's half of what TCatalogueLock takes. As that is the first half, a
// TCatalogueLock may still follow under it without breaking the order.
void TzdServerDatabase::sadLockTables() { sdFolder->LockTables(); }
void TzdServerDatabase::sadUnlockTables() { sdFolder->UnlockTables(); }

TzdSqlAbstractCursor* TzdServerDatabase::sadCreateResultSet(TzdDataDictionary* aDictionary, uint32_t aTimeout) {
  const TzdServerResultSetFactory factory = gResultSetFactory.load(std::memory_order_acquire);
  if (factory == nullptr) {
    // The method returns a pointer and has no code to give back, so a missing factory is raised as
    // an exception.
    zdsrServerEngineOf(this)->bseRaise(NotAvailable(u"TzdServerResultSet"));
    return nullptr;
  }
  return factory(this, aDictionary, aTimeout);
}
