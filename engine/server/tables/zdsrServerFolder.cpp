/*
 * Keeps the root tables of one folder, on disk or in memory, and carries out the catalogue work on
 * them: create, delete, empty, rename, list. Such a request strips the table extension, takes the
 * tables padlock, looks in sfTables for an open table object, closes it where files are to change,
 * then works on the files and raises sfStructureGeneration. Results travel as codes, 0 being
 * success, and Notified turns exceptions into codes. The padlocks are taken in one order: the
 * engine's inactive list, the databases, the tables. The transaction manager has to exist before
 * the first table opens and until the last one is freed.
 */
#include "engine/server/tables/zdsrServerFolder.h"

#include <algorithm>
#include <utility>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/objects/zdsdServerEngine_Internal.h"
#include "engine/server/tables/zdsrRootTable.h"
#include "engine/server/tables/zdsrRootTable_Internal.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/server/tables/zdsrServerTableReplace.h"
#include "engine/server/tables/zdsrServerTransactionMgr.h"
#include "engine/storage/pager/zdsrFileHandling.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosFile.h"
#include "platform/os/zdosThread.h"

namespace {

constexpr char16_t kInMemoryPersistent[] = u"TableScope tsPersistent is not supported for in-memory database";

// A password's characters are overwritten before its memory goes.
void WipeWide(std::u16string& aText) {
  // The size is counted in bytes, two for each character. The wipe comes before clear(), which
  // sets the length to zero and would leave nothing to count.
  zdSecureZero(aText.data(), aText.size() * sizeof(char16_t));
  aText.clear();
}

std::string Utf8(std::u16string_view aText) { return zdUtf16ToUtf8(std::u16string(aText)); }

// Names that never stand for a file: "<...>", and names beginning with
// exactly two or three number signs (the temporary tables of a database
// and of the folder).
bool NeverAFile(std::u16string_view aName) {
  // Three characters is the least that matches, so "<a>" does and the empty pair "<>" does not.
  if (aName.size() >= 3 && aName.front() == u'<' && aName.back() == u'>') return true;
  // Counts the leading signs. "##a" gives 2 signs in 3 characters and matches; "#a" gives 1 and
  // "####a" gives 4, so neither does. A bare "##" fails the size test, as nothing follows its
  // signs.
  size_t signs = 0;
  while (signs < aName.size() && aName[signs] == u'#') ++signs;
  return (signs == 2 || signs == 3) && aName.size() > signs;
}

// These two return references to the link's own fields, so that the list helpers they are passed
// to can write the neighbours as well as read them.
TzdServerFolderDatabaseLink*& DatabasePrev(TzdServerFolderDatabaseLink* aLink) { return aLink->Prev; }
TzdServerFolderDatabaseLink*& DatabaseNext(TzdServerFolderDatabaseLink* aLink) { return aLink->Next; }

// Returns the code instead of throwing, so a caller can hand it straight on as its own result.
uint32_t RootTableNotFound(std::u16string_view aName) {
  return static_cast<uint32_t>(zdSetMessage(
      10024, kzdOrgMarker + std::u16string(u" Root table \"") + std::u16string(aName) + u"\" not found"));
}

// Of the names of aListing, aName itself, else the smallest that differs
// from it in letter case only (as the file system's own search answers);
// empty when none does.
std::string MatchListed(const std::vector<std::string>& aListing, const std::string& aName) {
  std::string found;
  for (const std::string& name : aListing) {
    // An exact match ends the search even when a name differing in case was found earlier.
    if (name == aName) return name;
    // Keeping the smallest makes the answer independent of the listing's order. For "orders.x", a
    // listing with "Orders.x" and "ORDERS.x" gives "ORDERS.x", since upper case letters compare
    // lower.
    if (zdosSameNameIgnoringCase(name, aName) && (found.empty() || name < found)) found = name;
  }
  return found;
}

}  // namespace

// Returns 0 for an extension that may be joined to a file name, and otherwise sets a message and
// returns its code. TableFileName calls it before any extension from a dictionary becomes part of
// a path.
uint32_t zdCheckTableFileExtension(std::u16string_view aExtension) {
  // The length 3 is given explicitly because the set of forbidden characters ends in a null, at
  // which a plain literal would be cut short. "a.b" passes, while "a..b", an empty text and 129
  // characters fail.
  const bool valid = !aExtension.empty() && aExtension.size() <= 128 &&
                     aExtension.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos &&
                     aExtension.find(u"..") == std::u16string_view::npos;
  if (valid) return 0;
  return static_cast<uint32_t>(zdSetMessage(10042, u"Invalid file extension."));
}

// ---------------------------------------------------------------------------
// Creation and destruction

TzdServerFolder::TzdServerFolder(IzdServerFolderEngine* aServerEngine, const std::u16string& aPath)
    : TzdLockedOptionsExtendableServerObject(nullptr),
      sfServerEngine(aServerEngine),
      sfPath(aPath),
      sfDatabasesPadlock(zdCreate<TzdPadlock>(false, kzdLockRankFolderTables)) {
  const TzdServerFolderSettings settings = aServerEngine->sfeSettings();
  // An empty path, or one that begins with a number sign, makes the folder an in-memory one
  // whatever the engine's settings say.
  sfInMemOnly = settings.InMemOnly || aPath.empty() || aPath[0] == u'#';
  // A folder in memory starts writable even under a read-only setting.
  sfReadOnly.store(!sfInMemOnly && settings.ReadOnly);
  sfTableExtension = settings.TableExtension;
  sfForceFailSafe = settings.ForceFailSafe;
  // A thread that holds this padlock takes it again in nested calls, as when sfTableDelete calls
  // sfFindTable, so it has to be re-entrant. The databases padlock is used the same way by
  // sfCheckInactive.
  sfTablesPadlock.reset(zdCreate<TzdPadlock>(false, kzdLockRankFolderTables));
  sfTables = std::make_unique<TzdStringList>();
  // The list's rules are set while it is still empty, so that they hold from the first AddTable
  // on: names differing only in case are one name, and one name stands for one table object.
  sfTables->SetCaseSensitive(false);
  sfTables->SetDuplicates(TzdDuplicates::dupError);
  sfTables->SetSorted(true);
  // The transaction manager comes before any table opens: its check replays
  // what a crash left in the journal and raises the LSN counter above the
  // folder's tables. A folder on disk that the user opens read-only is
  // recovered all the same, since its files lag the journal until a
  // checkpoint; a folder whose next-LSN file cannot be made turns read-only.
  stTransManager.reset(zdCreate<TzdServerTransactionMgr>(aServerEngine->sfeBufferManager(), this,
                                                         sfInMemOnly ? std::u16string() : sfPath));
  // An in-memory folder has no files to recover, so the journal check, the replacements and the
  // clean-up are all passed over.
  if (!sfInMemOnly) {
    stTransManager->SetTableExtension(sfTableExtension);
    // Zero means that no size was set, and the manager keeps the sizes it has.
    if (settings.JournalCheckpointBytes != 0) stTransManager->SetJournalSizes(settings.JournalCheckpointBytes);
    stTransManager->Check();
    // Asked after Check, which is where the manager may turn read-only. The flag is only ever
    // raised here, so a folder configured as read-only stays so.
    if (stTransManager->GetReadOnly()) sfReadOnly.store(true);
    // A table replacement a crash interrupted is finished before any table
    // of the folder opens.
    // One listing of the folder serves the whole opening: a name it holds
    // that a step removed is passed over by the next.
    std::vector<std::string> listing = stTransManager->TakeListing();
    zdsrFinishTableReplacements(*this, &listing);
    // Runs after the replacements are finished, so that a file one of them still needed is not
    // taken for a leftover.
    RemoveBuildLeftovers(listing);
    // It serves the lookups of the table files too: what the steps above
    // removed is found missing when asked for, and the folder listed again.
    sfListed = !listing.empty();
    sfListing = std::move(listing);
  }
  sfJournalChecked.store(true);
}

TzdServerFolder::~TzdServerFolder() = default;

// The folder becomes known to the engine only once it is fully constructed. Each of the two steps
// sets its own flag, and Destroy undoes just the steps whose flag is set.
void TzdServerFolder::AfterConstruction() {
  TzdLockedOptionsExtendableServerObject::AfterConstruction();
  sfServerEngine->sfeFolderCreated(this);
  sfInEngine = true;
  sfServerEngine->sfeCountFolder(1);
  sfLockedIncDone = true;
}

void TzdServerFolder::PrepareDestroy() { TzdLockedOptionsExtendableServerObject::PrepareDestroy(); }

// Takes the folder apart in a fixed order: out of the engine, off the inactive list, the tables,
// the transaction manager, and last the engine's count of folders.
void TzdServerFolder::Destroy() {
  if (sfInEngine) {
    sfInEngine = false;
    sfServerEngine->sfeFolderDestroying(this);
  }
  {
    // The inactive list's padlock first, in the clean-up's order (see
    // sfCheckInactive).
    TzdPadlockGuard inactive(&sfServerEngine->sfeInactiveFolders().Padlock());
    TzdPadlockGuard databases(sfDatabasesPadlock.get());
    // With the list's padlock held, the clean-up cannot pick this folder while its tables are
    // being freed.
    sfServerEngine->sfeInactiveFolders().Remove(this);
    TzdPadlockGuard tables(sfTablesPadlock.get());
    // Works from the end and asks for the count anew each time, because freeing a table is
    // expected to take it off the list.
    while (sfTables->Count() > 0) {
      const int last = sfTables->Count() - 1;
      auto* table = static_cast<TzdServerRootTable*>(sfTables->GetObject(last));
      try {
        zdFree(table);
      } catch (...) {
        asoConvertCurrentException();
      }
      // A table that failed to leave the list is dropped from it, so that
      // the loop ends.
      if (sfTables->Count() > last && sfTables->GetObject(last) == table) sfTables->Delete(last);
    }
  }
  // After the last table: the manager checkpoints the journal and writes
  // the next LSN.
  stTransManager.reset();
  if (sfLockedIncDone) {
    sfLockedIncDone = false;
    sfServerEngine->sfeCountFolder(-1);
  }
  TzdLockedOptionsExtendableServerObject::Destroy();
}

TzdServerObjectEngine* TzdServerFolder::asoGetServerEngine() { return sfServerEngine->sfeObjectEngine(); }

TzdBufferManager* TzdServerFolder::GetBufferManager() const { return sfServerEngine->sfeBufferManager(); }

void TzdServerFolder::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdLockedOptionsExtendableServerObject::FillExceptionData(aContainer, aFlag);
  aContainer.AddString(u"Path", sfPath);
  aContainer.AddBoolean(u"InMemOnly", sfInMemOnly);
  aContainer.AddBoolean(u"ReadOnly", GetReadOnly());
  // A failure is described under whatever the failing thread holds, often
  // the tables padlock, which the lock order puts after the databases
  // padlock (sfCheckInactive takes them in that order): the databases are
  // listed only when their padlock is free at once, never waited for.
  if (sfDatabasesPadlock->TryLock()) {
    // The pointers are copied so that the padlock can be released before the databases are
    // described, which may take locks of its own.
    std::vector<TzdAbstractDatabase*> databases;
    for (TzdServerFolderDatabaseLink* link = sfDatabasesHead; link != nullptr; link = link->Next) {
      databases.push_back(link->Database);
    }
    sfDatabasesPadlock->Unlock();
    const int32_t count = static_cast<int32_t>(databases.size());
    // Two databases or more give "Multiple". When the padlock was busy the entry is left out
    // altogether, which is different from "None".
    aContainer.AddString(u"OpenDatabases", count == 0 ? u"None" : count == 1 ? u"One" : u"Multiple");
    if (aFlag) zdAddListToExceptionData(aContainer, u"Databases", databases, aFlag);
  }
  std::vector<TzdServerRootTable*> tables;
  {
    TzdPadlockGuard guard(sfTablesPadlock.get());
    tables = sfGetTables();
  }
  aContainer.AddInt64(u"OpenTables", static_cast<int64_t>(tables.size()));
  if (aFlag) zdAddListToExceptionData(aContainer, u"Tables", tables, aFlag);
}

// ---------------------------------------------------------------------------
// Locks, databases, open tables

void TzdServerFolder::LockTables() { sfTablesPadlock->Lock(); }
void TzdServerFolder::UnlockTables() { sfTablesPadlock->Unlock(); }
bool TzdServerFolder::TryLockTables() { return sfTablesPadlock->TryLock(); }

// Puts the link at the end of the folder's list. The link belongs to the caller and must stay
// alive until sfDetachDatabase has taken it out; attaching one that is already in the list trips
// the assertion.
void TzdServerFolder::sfAttachDatabase(TzdServerFolderDatabaseLink& aLink) {
  {
    TzdPadlockGuard guard(sfDatabasesPadlock.get());
    zdAssert(!aLink.InList, kzdsrServerFolderUnit);
    zdsrLinkAppend(sfDatabasesHead, sfDatabasesTail, &aLink, DatabasePrev, DatabaseNext);
    aLink.InList = true;
    ++sfDatabaseCount;
  }
  // Called after the databases padlock is released: sfCheckInactive takes the inactive list's
  // padlock first, and holding the databases padlock here would reverse that order.
  sfCheckInactive();
}

void TzdServerFolder::sfDetachDatabase(TzdServerFolderDatabaseLink& aLink) {
  {
    TzdPadlockGuard guard(sfDatabasesPadlock.get());
    // Detaching a link that is not in the list does nothing, so a second call cannot bring the
    // count below the number of links.
    if (!aLink.InList) return;
    zdsrLinkUnlink(sfDatabasesHead, sfDatabasesTail, &aLink, DatabasePrev, DatabaseNext);
    aLink.InList = false;
    --sfDatabaseCount;
  }
  sfCheckInactive();
}

int32_t TzdServerFolder::GetDatabaseCount() {
  TzdPadlockGuard guard(sfDatabasesPadlock.get());
  return sfDatabaseCount;
}

// Brings the folder's place on the inactive list into line with its present state. It is called
// after a change and works everything out afresh, so calling it once too often does no harm.
void TzdServerFolder::sfCheckInactive() {
  // The inactive list's padlock before the databases padlock: the clean-up
  // holds the first when it asks a folder on the list whether it is still
  // inactive, which takes the second.
  TzdPadlockGuard listGuard(&sfServerEngine->sfeInactiveFolders().Padlock());
  TzdPadlockGuard guard(sfDatabasesPadlock.get());
  // The cheap tests come first; sfIsInactive, which asks the tables one by one, runs only when
  // they all pass. A table in memory keeps the folder active because it has no file to be opened
  // from again.
  const bool inactive =
      !GetDestroying() && sfDatabaseCount == 0 && sfInMemoryCount.load() == 0 && sfIsInactive(false, false);
  if (inactive) {
    sfServerEngine->sfeInactiveFolders().Append(this, zdosTickCount64());
  } else {
    sfServerEngine->sfeInactiveFolders().Remove(this);
  }
}

// Takes off one table extension, ignoring letter case. With the extension "ext" the suffix has 4
// characters, so "Orders.EXT" becomes "Orders", while ".ext" is not longer than the suffix and
// stays as it is.
std::u16string TzdServerFolder::StripTableExtension(std::u16string_view aName) const {
  const std::u16string suffix = u"." + sfTableExtension;
  if (aName.size() > suffix.size() &&
      zdsrFoldName(aName.substr(aName.size() - suffix.size())) == zdsrFoldName(suffix)) {
    return std::u16string(aName.substr(0, aName.size() - suffix.size()));
  }
  return std::u16string(aName);
}

std::u16string TzdServerFolder::TableFileName(std::u16string_view aName, int32_t aFileIndex,
                                              std::u16string_view aExtension) const {
  const std::u16string base = zdCombinePath(sfPath, std::u16string(aName));
  // File 0 is the table's main file and takes the folder's extension; the extension passed in is
  // neither used nor checked for it.
  if (aFileIndex == 0) return zdCombineExtension(base, sfTableExtension);
  if (const uint32_t code = zdCheckTableFileExtension(aExtension); code != 0) {
    throw EzdServerEngineException(code, u"Invalid file extension: \"%s\"", {std::u16string(aExtension)});
  }
  return zdCombineExtension(base, std::u16string(aExtension));
}

// Answers from the open tables only and gives null for a table that is merely on disk. The pointer
// stays good while the caller holds the tables padlock, as sfTryCloseTable frees tables under it.
TzdServerRootTable* TzdServerFolder::sfFindTable(std::u16string_view aName) {
  TzdPadlockGuard guard(sfTablesPadlock.get());
  int index = -1;
  if (!sfTables->Find(StripTableExtension(aName), index)) return nullptr;
  return static_cast<TzdServerRootTable*>(sfTables->GetObject(index));
}

// Returns a copy of the list, so a caller may go through it while tables leave sfTables. The
// pointers themselves are protected only as long as the caller holds the padlock.
std::vector<TzdServerRootTable*> TzdServerFolder::sfGetTables() {
  TzdPadlockGuard guard(sfTablesPadlock.get());
  std::vector<TzdServerRootTable*> tables;
  for (int i = 0; i < sfTables->Count(); ++i) tables.push_back(static_cast<TzdServerRootTable*>(sfTables->GetObject(i)));
  return tables;
}

void TzdServerFolder::AddTable(TzdServerRootTable* aTable) {
  TzdPadlockGuard guard(sfTablesPadlock.get());
  // Comes before the counter, so that an add that throws leaves sfInMemoryCount as it was.
  sfTables->AddObject(aTable->GetName(), aTable);
  if (aTable->GetTableScope() != tsPersistent) sfInMemoryCount.fetch_add(1);
}

void TzdServerFolder::RemoveTable(TzdServerRootTable* aTable) {
  TzdPadlockGuard guard(sfTablesPadlock.get());
  // Looks for the object and not for its name. A table that is not listed is ignored, which keeps
  // the counter from going down twice for one table.
  const int index = sfTables->IndexOfObject(aTable);
  if (index < 0) return;
  sfTables->Delete(index);
  if (aTable->GetTableScope() != tsPersistent) sfInMemoryCount.fetch_sub(1);
}

// Frees the table if nothing uses it and returns 0, after which the pointer is dead; otherwise
// returns 10031 and the table stays. The caller must hold the tables padlock.
uint32_t TzdServerFolder::sfTryCloseTable(TzdServerRootTable* aTable, bool aIgnoreKeepInMemory, bool aRequestClose) {
  zdAssertLockHeld(sfTablesPadlock->HeldByThisThread(), kzdsrServerFolderUnit);
  std::atomic<int32_t>& idle = aTable->IdleCounter();
  // The counter is raised for the length of the question, and the 1 passed to srtCanClose tells it
  // of this one use. sfIsInactive does not raise the counter and passes 0.
  idle.fetch_add(1);
  bool canClose = false;
  try {
    canClose = aTable->srtCanClose(aIgnoreKeepInMemory, aRequestClose, 1);
  } catch (...) {
    // A table that fails to answer counts as one that cannot close, and the counter still comes
    // down below.
    asoConvertCurrentException();
  }
  idle.fetch_sub(1);
  // Another thread that started to use the table meanwhile keeps it.
  int32_t expected = 0;
  // The exchange puts 0 in place of 0, so it changes nothing and succeeds only if the counter is 0
  // at that moment. A thread that raised it to 1 meanwhile makes it fail.
  if (!canClose || !idle.compare_exchange_strong(expected, 0)) return zdResultCode(10031);
  try {
    zdFree(aTable);
    return 0;
  } catch (...) {
    asoConvertCurrentException();
    return zdResultCode(10031);
  }
}

// Builds a new table inside a transaction of its own and leaves it open in aTable. On any failure
// aTable stays null, and both the transaction and the half-built table are undone.
uint32_t TzdServerFolder::sfCreateTable(std::u16string_view aName, std::u16string_view aPassword,
                                        TzdServerRootTable*& aTable, TzdTableScope aScope,
                                        TzdDataDictionary* aDictionary, bool aForServer) {
  zdAssertLockHeld(sfTablesPadlock->HeldByThisThread(), kzdsrServerFolderUnit);
  aTable = nullptr;
  // The other two temporary scopes may still be created in a read-only folder.
  if (GetReadOnly() && (aScope == tsPersistent || aScope == tsTempGlobal)) return zdResultCode(10501);
  if (sfInMemOnly && aScope == tsPersistent) return static_cast<uint32_t>(zdSetMessage(12289, kInMemoryPersistent));
  TzdServerRootTable* table = nullptr;
  TzdServerTransaction* trans = nullptr;
  uint32_t code = 0;
  std::vector<std::u16string> passwords;
  if (!aPassword.empty()) passwords.emplace_back(aPassword);
  try {
    table = zdCreate<TzdServerRootTable>(this, aScope, smExclusive, omReadWrite, aName);
    trans = zdCreate<TzdServerTransaction>(GetBufferManager(), nullptr, false, false);
    TzdFileAttributes attributes;
    if (aScope != tsPersistent) attributes.Include(zdfaTemporary);
    // A table of scope tsTempGlobal or tsTempDatabase thus carries both attributes, tsTempUnnamed
    // carries zdfaTemporary alone, and a persistent table neither.
    if (aScope == tsTempGlobal || aScope == tsTempDatabase) attributes.Include(zdfaMemTable);
    code = table->srtBuild(trans, passwords, aName, nullptr, attributes, aDictionary, aForServer);
    if (code == 0) {
      // The transaction frees itself with its outermost commit; a commit
      // that fails leaves it for the rollback.
      TzdServerTransaction* committing = std::exchange(trans, nullptr);
      try {
        committing->Commit();
      } catch (...) {
        trans = committing;
        throw;
      }
      // Finishing comes after the commit, so a build that was refused or rolled back never reaches
      // it.
      code = table->srtFinishBuild(passwords, attributes);
    }
  } catch (...) {
    code = asoConvertCurrentException();
  }
  // Reached on every path, since the handler above keeps the exception as a code and does not pass
  // it on.
  for (std::u16string& password : passwords) WipeWide(password);
  // The transaction is still set when the build returned a code, or when the build or the commit
  // threw. It is rolled back while the table it worked on still exists.
  if (trans != nullptr) {
    try {
      trans->Rollback();
    } catch (...) {
      asoConvertCurrentException();
    }
  }
  if (code != 0) {
    if (table != nullptr) {
      try {
        // What the build made goes: no table of that name exists.
        table->srtDiscardBuild();
        zdFree(table);
      } catch (...) {
        asoConvertCurrentException();
      }
    }
    return code;
  }
  aTable = table;
  return 0;
}

// ---------------------------------------------------------------------------
// State

bool TzdServerFolder::sfIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose) {
  // The databases are asked before the tables padlock is taken, in keeping with the lock order. A
  // folder with no databases and no open tables is inactive.
  if (GetDatabaseCount() > 0) return false;
  TzdPadlockGuard guard(sfTablesPadlock.get());
  for (TzdServerRootTable* table : sfGetTables()) {
    if (!table->srtCanClose(aIgnoreKeepInMemory, aRequestClose, 0)) return false;
  }
  return true;
}

// Wraps a piece of work in its two notices. A nonzero answer to the first one becomes the result
// and the work does not run; the second is sent only if the work returned 0. Nested calls send
// their own notices.
template <class F>
uint32_t TzdServerFolder::Notified(TzdEngineAction aAction, std::initializer_list<TzdNotifyArg> aArgs, F&& aWork) {
  try {
    if (const uint32_t veto = NotifyExtenders(aAction, true, aArgs); veto != 0) return veto;
    const uint32_t code = aWork();
    if (code == 0) NotifyExtenders(aAction, false, aArgs);
    return code;
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdServerFolder::sfCloseInactiveTables() {
  return Notified(eaCloseInactiveTables, {}, [&]() -> uint32_t {
    // Does not wait: if another thread holds the padlock the call ends at once with 10241 and no
    // table is closed.
    if (!sfTablesPadlock->TryLock()) return zdResultCode(10241);
    try {
      // Passes until one frees nothing: a freed table may have been what
      // kept another one open.
      for (bool freed = true; freed;) {
        freed = false;
        // Freeing one table may take others off the list too. With five tables and i at 4, a step
        // that leaves two gives min(3, 1), so the pass goes on at 1 and not past the end.
        for (int i = sfTables->Count() - 1; i >= 0; i = std::min(i - 1, sfTables->Count() - 1)) {
          auto* table = static_cast<TzdServerRootTable*>(sfTables->GetObject(i));
          if (sfTryCloseTable(table, false, true) == 0) freed = true;
        }
      }
    } catch (...) {
      sfTablesPadlock->Unlock();
      throw;
    }
    sfTablesPadlock->Unlock();
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Catalogue

std::string TzdServerFolder::FolderUtf8() const { return Utf8(sfPath) + (sfPath.ends_with(u'/') ? "" : "/"); }

// Gives a file's name as it is written on disk, or an empty text if the folder has none that
// matches when letter case is ignored.
std::string TzdServerFolder::FindFileName(const std::string& aFileName) {
  TzdosFileSystem& fs = zdosFileSystem();
  const std::string folder = FolderUtf8();
  // The exact name first: a name written as on disk costs no listing.
  TzdosFileInfo info;
  if (fs.GetInfo(folder + aFileName, info) == 0) return aFileName;
  // Guards sfListing and sfListed. The exact lookup above needs neither and runs without it.
  std::lock_guard<std::mutex> guard(sfListingLock);
  // Makes two rounds at most: the kept listing first, then a new one if that gave nothing usable.
  // A file that appeared after the last listing is therefore found in the second round.
  for (bool again = false;; again = true) {
    const bool fresh = again || !sfListed;
    if (fresh) {
      sfListing.clear();
      sfListed = fs.ListDirectory(folder, sfListing) == 0;
      // A failed listing leaves sfListed false, so the next lookup tries again.
      if (!sfListed) return {};
    }
    const std::string found = MatchListed(sfListing, aFileName);
    // A listed name is checked: the listing may be older than a removal.
    if (!found.empty() && fs.GetInfo(folder + found, info) == 0) return found;
    if (fresh) return {};
  }
}

// Replaces the last part of a path by the name as it stands on disk: "/d/orders.x" becomes
// "/d/Orders.x" if that is the file. The search is made in this folder, and a path without a match
// comes back unchanged.
std::u16string TzdServerFolder::OnDiskFileName(const std::u16string& aPath) {
  if (sfInMemOnly) return aPath;
  const size_t slash = aPath.rfind(u'/');
  const std::u16string name = slash == std::u16string::npos ? aPath : aPath.substr(slash + 1);
  const std::string found = FindFileName(Utf8(name));
  if (found.empty()) return aPath;
  return slash == std::u16string::npos ? zdUtf8ToUtf16(found) : aPath.substr(0, slash + 1) + zdUtf8ToUtf16(found);
}

bool TzdServerFolder::MainFileExists(std::u16string_view aName) {
  // The main file alone decides whether a table exists; its further files are not looked for.
  return !FindFileName(Utf8(zdCombineExtension(std::u16string(aName), sfTableExtension))).empty();
}

// Returns 0 when the table exists, so callers compare with 0. An open table of scope
// tsTempDatabase or tsTempUnnamed is reported as not found, even if a file of that name lies in
// the folder.
uint32_t TzdServerFolder::sfTableExists(std::u16string_view aTableName) {
  const std::u16string name = StripTableExtension(aTableName);
  TzdPadlockGuard guard(sfTablesPadlock.get());
  if (TzdServerRootTable* table = sfFindTable(name)) {
    const TzdTableScope scope = table->GetTableScope();
    return scope == tsTempDatabase || scope == tsTempUnnamed ? zdResultCode(8712) : 0;
  }
  // A name that cannot be a file name here (a separator, "..") is never
  // looked for outside the folder.
  if (sfInMemOnly || NeverAFile(name) || !zdIsValidTableName(name) || !MainFileExists(name)) {
    return zdResultCode(8712);
  }
  return 0;
}

// Fills aDict from the open table if there is one, and otherwise opens the table read-only just
// for this and frees it again. The last two parameters may be null.
uint32_t TzdServerFolder::ReadDictionary(std::u16string_view aTableName, TzdPasswords aPasswords, bool aForServer,
                                         TzdDataDictionary* aDict, std::u16string* aExtractPassword,
                                         bool* aFileIsLink) {
  const std::u16string name = StripTableExtension(aTableName);
  TzdPadlockGuard guard(sfTablesPadlock.get());
  if (TzdServerRootTable* table = sfFindTable(name)) {
    // An open table shows its definition only to who could open it.
    const uint32_t check = table->srtCheckPasswords(aPasswords);
    // Code 10763 passes like 0, here and in TakeDictionaryForFiles. Any other code ends the call
    // before aDict is touched.
    if (check != 0 && check != 10763) return check;
    aDict->Assign(table->GetDictionary());
    if (aExtractPassword != nullptr) *aExtractPassword = table->ExtractPassword();
    if (aFileIsLink != nullptr) *aFileIsLink = table->GetFileIsLink();
    return 0;
  }
  if (sfInMemOnly) return RootTableNotFound(name);
  if (name.empty() || !zdIsValidTableName(name)) return zdResultCode(10039);
  if (!MainFileExists(name)) return RootTableNotFound(name);
  TzdServerRootTable* table = zdCreate<TzdServerRootTable>(this, tsPersistent, smShareRead, omReadOnly, name);
  uint32_t code = 0;
  try {
    bool readOnly = false;
    code = table->srtOpen(nullptr, aPasswords, readOnly, TzdFileAttributes{}, aForServer);
    if (code == 0) {
      aDict->Assign(table->GetDictionary());
      if (aExtractPassword != nullptr) *aExtractPassword = table->ExtractPassword();
      if (aFileIsLink != nullptr) *aFileIsLink = table->GetFileIsLink();
    }
  } catch (...) {
    code = asoConvertCurrentException();
  }
  // Runs after a failed open as well, since the exception was turned into a code. What the caller
  // wants has to be taken from the table before this point.
  zdFree(table);
  return code;
}

uint32_t TzdServerFolder::sfTableGetDictionary(std::u16string_view aTableName, TzdPasswords aPasswords,
                                               bool* aFileIsLink, TzdDataDictionary* aDict, bool aForServer) {
  try {
    return ReadDictionary(aTableName, aPasswords, aForServer, aDict, nullptr, aFileIsLink);
  } catch (...) {
    return asoConvertCurrentException();
  }
}

// Gets what is needed to work on a table's files and makes sure that no open object stands in the
// way. The caller holds the tables padlock, and must use the results only if the code is 0.
uint32_t TzdServerFolder::TakeDictionaryForFiles(std::u16string_view aTableName, TzdPasswords aPasswords,
                                                 bool aForServer, TzdDataDictionary& aDict,
                                                 std::u16string* aExtractPassword, bool& aFileIsLink,
                                                 TzdTableScope& aScope, bool& aGone) {
  aFileIsLink = false;
  aScope = tsPersistent;
  aGone = false;
  TzdServerRootTable* table = sfFindTable(aTableName);
  if (table == nullptr) return ReadDictionary(aTableName, aPasswords, aForServer, &aDict, aExtractPassword, &aFileIsLink);
  const uint32_t check = table->srtCheckPasswords(aPasswords);
  if (check != 0 && check != 10763) return check;
  aFileIsLink = table->GetFileIsLink();
  aScope = table->GetTableScope();
  // Everything is taken before the close below, which frees the table.
  aDict.Assign(table->GetDictionary());
  if (aExtractPassword != nullptr) *aExtractPassword = table->ExtractPassword();
  if (sfTryCloseTable(table, true, true) != 0) return zdResultCode(10031);
  // A temporary table has no files: it went with its object.
  aGone = aScope != tsPersistent;
  return 0;
}

// Has to come before files are deleted or renamed: until a checkpoint they lag the journal, which
// would otherwise still hold changes for files that are gone or bear another name. Without a
// journal there is nothing to do.
void TzdServerFolder::CheckpointJournal() {
  TzdJournalLog* log = stTransManager != nullptr ? stTransManager->GetJournalLog() : nullptr;
  if (log == nullptr) return;
  // Commits of other tables wait for its last part only. It fails only in
  // the fatal state, where the journal is what holds the commits.
  if (!log->Checkpoint(true)) {
    throw EzdServerException(9218, u"The journal of \"%s\" could not be brought to a checkpoint", {sfPath});
  }
}

void TzdServerFolder::RemoveBuildLeftovers(const std::vector<std::string>& aNames) {
  if (GetReadOnly()) return;
  TzdosFileSystem& fs = zdosFileSystem();
  const std::string folder = FolderUtf8();
  const std::string suffix = Utf8(kzdsrBuildSuffix);
  bool removed = false;
  for (const std::string& name : aNames) {
    // A name made of the suffix alone belongs to no build and is passed over.
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    TzdosFileInfo info;
    // The listing may be older than the steps before this one, so a name whose file is gone is
    // skipped, as is a directory.
    if (fs.GetInfo(folder + name, info) != 0 || info.IsDirectory) continue;
    // A build still running (in this process or another) holds its files
    // open from their creation to their renaming: a file that cannot be
    // held without sharing is one, and stays. Held so, it is removed
    // before anyone can open it again. What cannot be removed stays for
    // the next open.
    std::unique_ptr<TzdosFile> held;
    TzdosOpenOptions options;
    options.Share = TzdosFileShare::None;
    if (fs.Open(folder + name, options, held) != 0) continue;
    if (fs.Unlink(folder + name) == 0) removed = true;
    held->Close();
  }
  // One sync after the loop makes all the removals durable together.
  if (removed) fs.SyncDirectory(folder);
}

void TzdServerFolder::DeleteTableFiles(std::u16string_view aName, TzdDataDictionary& aDict) {
  const TzdFilesDescriptor* files = aDict.GetFilesDescriptor();
  // Every name is made (and its extension checked) before the first file
  // goes.
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < files->GetFileCount(); ++i) {
    names.push_back(OnDiskFileName(TableFileName(aName, i, files->GetFileDescriptor(i)->GetExtension())));
  }
  // Follows the name checks, so a bad extension is reported before the journal is touched, and
  // precedes the first deletion.
  CheckpointJournal();
  try {
    for (const std::u16string& name : names) zdDeleteFile(name);
  } catch (...) {
    // The files that went stay gone: that much is made durable too.
    SyncNames();
    throw;
  }
  SyncNames();
}

void TzdServerFolder::SyncNames() {
  if (sfInMemOnly) return;
  if (const int e = zdosFileSystem().SyncDirectory(FolderUtf8()); e != 0) {
    // If the directory cannot be synced, it is not known which names would survive a crash, so the
    // fatal state is set before the error is thrown.
    zdSetFatalError(true);
    zdRaiseOSError(e, u"SyncDirectory (\"" + sfPath + u"\")", 9218);
  }
}

void TzdServerFolder::RenameTableFiles(std::u16string_view aOldName, std::u16string_view aNewName,
                                       TzdDataDictionary& aDict) {
  const TzdFilesDescriptor* files = aDict.GetFilesDescriptor();
  std::vector<std::pair<std::u16string, std::u16string>> moves;
  for (int32_t i = 0; i < files->GetFileCount(); ++i) {
    const std::u16string& extension = files->GetFileDescriptor(i)->GetExtension();
    // The old name is looked up as it is written on disk, while the new one is taken as the caller
    // wrote it.
    moves.emplace_back(OnDiskFileName(TableFileName(aOldName, i, extension)), TableFileName(aNewName, i, extension));
  }
  CheckpointJournal();
  // Counts the finished moves. If the third of three fails, done is 2, and the handler takes back
  // move 1 and then move 0.
  size_t done = 0;
  try {
    for (; done < moves.size(); ++done) zdRenameFile(moves[done].first, moves[done].second);
  } catch (...) {
    // The files already moved take their old names again, last first.
    while (done > 0) {
      --done;
      try {
        zdRenameFile(moves[done].second, moves[done].first);
      } catch (...) {
        // A file that cannot take back its old name does not stop the others from doing so.
        asoConvertCurrentException();
      }
    }
    // Throws the error of the failed move again; those met while moving back were handled above
    // and do not replace it.
    throw;
  }
  SyncNames();
}

uint32_t TzdServerFolder::sfTableBuild(bool aOverWrite, std::u16string_view aTableName, TzdTableScope aTableScope,
                                       TzdDataDictionary* aDictionary, bool aForServer,
                                       std::u16string_view aPassword) {
  // A local copy, so that the address given to the extenders and the scope the work below reads
  // are the same variable.
  TzdTableScope scope = aTableScope;
  return Notified(eaTableBuild,
                  {aOverWrite, aTableName, static_cast<TzdPersistent*>(aDictionary), static_cast<const void*>(&scope)},
                  [&]() -> uint32_t {
                    if (GetReadOnly()) return zdResultCode(10501);
                    const std::u16string name = StripTableExtension(aTableName);
                    TzdPadlockGuard guard(sfTablesPadlock.get());
                    if (TzdServerRootTable* open = sfFindTable(name)) {
                      // Closes even a table that is to be kept in memory, since its object must
                      // not outlive the files about to be replaced.
                      if (sfTryCloseTable(open, true, true) != 0) return zdResultCode(10031);
                    }
                    if (name.empty() || (scope == tsPersistent && !zdIsValidTableName(name))) {
                      return zdResultCode(10039);
                    }
                    if (sfTableExists(name) == 0) {
                      if (!aOverWrite) return zdResultCode(13060);
                      std::u16string password(aPassword);
                      // An empty password is passed as no password at all, and not as a list with
                      // one empty entry.
                      const uint32_t deleted = sfTableDelete(
                          name, password.empty() ? TzdPasswords() : TzdPasswords(&password, 1), aForServer);
                      WipeWide(password);
                      if (deleted != 0) return zdResultCode(10763);
                    }
                    TzdServerRootTable* table = nullptr;
                    const uint32_t code = sfCreateTable(name, aPassword, table, scope, aDictionary, aForServer);
                    if (code != 0) return code;
                    // A persistent table without cursors is not kept open.
                    if (table->srtCanClose(false, false, 0)) zdFree(table);
                    // Raised once the new table is in place, so a build that failed leaves the
                    // number unchanged.
                    sfStructureGeneration.fetch_add(1);
                    return 0;
                  });
}

uint32_t TzdServerFolder::sfTableDelete(std::u16string_view aTableName, TzdPasswords aPasswords, bool aForServer) {
  return Notified(eaTableDelete, {aTableName}, [&]() -> uint32_t {
    if (GetReadOnly()) return zdResultCode(10501);
    const std::u16string name = StripTableExtension(aTableName);
    if (name.empty()) return zdResultCode(10039);
    TzdPadlockGuard guard(sfTablesPadlock.get());
    TzdDataDictionary dictionary;
    bool link = false, gone = false;
    TzdTableScope scope = tsPersistent;
    // A dictionary that cannot be read (an unknown password, a damaged
    // header) names no files: nothing is deleted.
    const uint32_t code = TakeDictionaryForFiles(name, aPasswords, aForServer, dictionary, nullptr, link, scope, gone);
    if (code != 0) return code;
    // The temporary table ended when it was closed, and no file is left to delete.
    if (gone) return 0;
    if (link) return zdResultCode(10763);
    DeleteTableFiles(name, dictionary);
    sfStructureGeneration.fetch_add(1);
    return 0;
  });
}

// Empties a table by building it anew from its own dictionary, over the old one. The scope and the
// password are carried over, so the new table keeps both.
uint32_t TzdServerFolder::sfTableEmpty(std::u16string_view aTableName, TzdPasswords aPasswords, bool aForServer) {
  return Notified(eaTableEmpty, {aTableName}, [&]() -> uint32_t {
    if (GetReadOnly()) return zdResultCode(10501);
    const std::u16string name = StripTableExtension(aTableName);
    if (name.empty()) return zdResultCode(10039);
    TzdPadlockGuard guard(sfTablesPadlock.get());
    TzdDataDictionary dictionary;
    std::u16string password;
    bool link = false, gone = false;
    TzdTableScope scope = tsPersistent;
    uint32_t code = TakeDictionaryForFiles(name, aPasswords, aForServer, dictionary, &password, link, scope, gone);
    if (code == 0 && link) code = zdResultCode(10763);
    if (code == 0) code = sfTableBuild(true, name, scope, &dictionary, aForServer, password);
    // Reached after success and failure alike, as sfTableBuild returns its errors as codes.
    WipeWide(password);
    return code;
  });
}

uint32_t TzdServerFolder::sfTableGetList(TzdStringList& aList) {
  try {
    TzdStringList names;
    names.SetCaseSensitive(false);
    // A table that is both open and on disk is added twice and listed once.
    names.SetDuplicates(TzdDuplicates::dupIgnore);
    names.SetSorted(true);
    TzdPadlockGuard guard(sfTablesPadlock.get());
    const std::vector<TzdServerRootTable*> open = sfGetTables();
    for (TzdServerRootTable* table : open) names.Add(table->GetName());
    if (!sfInMemOnly) {
      std::vector<std::string> files;
      if (const int e = zdosFileSystem().ListDirectory(Utf8(sfPath), files); e != 0) {
        zdRaiseOSError(e, u"ListDirectory (\"" + sfPath + u"\")", 11047);
      }
      // Folded once here, and compared with the folded end of each file name. Files with another
      // extension are left out, so a table of several files appears once, through its main file.
      const std::u16string suffix = zdsrFoldName(u"." + sfTableExtension);
      for (const std::string& file : files) {
        const std::u16string wide = zdUtf8ToUtf16(file);
        if (wide.size() > suffix.size() && zdsrFoldName(wide.substr(wide.size() - suffix.size())) == suffix) {
          names.Add(wide.substr(0, wide.size() - suffix.size()));
        }
      }
    }
    // Takes out the same two scopes that sfTableExists reports as not found, so the list and that
    // method agree.
    for (TzdServerRootTable* table : open) {
      if (table->GetTableScope() != tsTempDatabase && table->GetTableScope() != tsTempUnnamed) continue;
      if (int index = -1; names.Find(table->GetName(), index)) names.Delete(index);
    }
    // The caller's list is replaced only now, so an error above leaves it as it was.
    aList.Clear();
    aList.AddStrings(names);
    return 0;
  } catch (...) {
    return asoConvertCurrentException();
  }
}

// Tries the base name, then the base name with 1, 2 and so on: if "Copy" and "Copy1" exist, the
// answer is "Copy2". The name is not reserved, so a caller who goes on to build under it has to
// hold the tables padlock across both calls.
uint32_t TzdServerFolder::sfTableMakeUniqueName(std::u16string_view aBaseName, std::u16string& aName) {
  try {
    TzdPadlockGuard guard(sfTablesPadlock.get());
    aName = std::u16string(aBaseName);
    for (int32_t n = 1; sfTableExists(aName) == 0; ++n) aName = std::u16string(aBaseName) + zdIntToStr(n);
    return 0;
  } catch (...) {
    return asoConvertCurrentException();
  }
}

// Checks that the new name is free before it touches the old table. A table in memory just changes
// its name and stays open; a persistent one is closed first and then has its files renamed.
uint32_t TzdServerFolder::sfTableRename(std::u16string_view aOldName, std::u16string_view aNewName, bool aForServer,
                                        TzdPasswords aPasswords) {
  return Notified(eaTableRename, {aOldName, aNewName}, [&]() -> uint32_t {
    if (GetReadOnly()) return zdResultCode(10501);
    const std::u16string oldName = StripTableExtension(aOldName);
    const std::u16string newName = StripTableExtension(aNewName);
    TzdPadlockGuard guard(sfTablesPadlock.get());
    if (TzdServerRootTable* open = sfFindTable(newName)) {
      // Here a table that is to be kept in memory is not closed, and its name counts as taken.
      if (sfTryCloseTable(open, false, true) != 0) return zdResultCode(13060);
    }
    if (sfTableExists(newName) == 0) return zdResultCode(13060);
    TzdServerRootTable* open = sfFindTable(oldName);
    if (open != nullptr && open->GetTableScope() != tsPersistent) {
      open->srtRenameInMemory(newName);
      return 0;
    }
    TzdDataDictionary dictionary;
    bool link = false, gone = false;
    TzdTableScope scope = tsPersistent;
    const uint32_t code =
        TakeDictionaryForFiles(oldName, aPasswords, aForServer, dictionary, nullptr, link, scope, gone);
    if (code != 0) return code;
    if (link) return zdResultCode(10763);
    // The name becomes a file name only on this path, so this is where it has to be a valid one;
    // tables in memory have returned above.
    if (!zdIsValidTableName(newName)) return zdResultCode(10039);
    RenameTableFiles(oldName, newName, dictionary);
    sfStructureGeneration.fetch_add(1);
    return 0;
  });
}
