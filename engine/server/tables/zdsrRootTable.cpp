// Base and root tables: the object tree, cursors, the close test, child
// paths, record revisions, statistics and BLOB links. Opening, building and
// closing the files are in zdsrRootTable_Files.cpp.
#include "engine/server/tables/zdsrRootTable.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "engine/base/zdllUtils.h"
#include "engine/storage/tablefile/zdsrAutoIncEngineBase.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"
#include "engine/storage/tablefile/zdsrStreamEngineBase.h"
#include "engine/server/objects/zdsdServerEngine_Internal.h"
#include "engine/storage/fulltext/zdsrFulltextEngineBase.h"
#include "engine/server/tables/zdsrRootTable_Internal.h"
#include "platform/os/zdosThread.h"

namespace {

// Set per thread, so a recover on one thread does not change how tables open on others.
// sbtOpenStorage reads it when it decides whether to create index and full-text engines.
thread_local bool tNoIndices = false;
// Shared by the threads of the process; the atomic step gives each unnamed table its own number.
std::atomic<uint32_t> gUnnamedTables{0};

const char16_t* ScopeName(TzdTableScope aScope) {
  switch (aScope) {
    case tsPersistent: return u"tsPersistent";
    case tsTempGlobal: return u"tsTempGlobal";
    case tsTempDatabase: return u"tsTempDatabase";
    case tsTempUnnamed: return u"tsTempUnnamed";
  }
  // Reached only by a value outside the enumeration, which is reported as an empty text.
  return u"";
}

const char16_t* OpenModeName(TzdOpenMode aMode) {
  switch (aMode) {
    case omReadOnly: return u"omReadOnly";
    case omWriteOnly: return u"omWriteOnly";
    case omReadWrite: return u"omReadWrite";
  }
  return u"";
}

const char16_t* ShareModeName(TzdShareMode aMode) {
  switch (aMode) {
    case smExclusive: return u"smExclusive";
    case smShareRead: return u"smShareRead";
    case smShared: return u"smShared";
  }
  return u"";
}

const char16_t* CountWord(int32_t aCount) { return aCount == 0 ? u"None" : aCount == 1 ? u"One" : u"Multiple"; }

// A record revision as stored (NULL counts as 0).
uint32_t RecRevOf(const TzdFieldsDescriptor& aFields, int32_t aField, const void* aRecord) {
  if (aFields.IsRecordFieldNull(aField, aRecord)) return 0;
  const TzdFieldDescriptor* field = aFields.GetFieldDescriptor(aField);
  // Reads the four bytes in place at the field's offset, little-endian, without going through
  // GetRecordField.
  return zdLoadLE32(static_cast<const uint8_t*>(aRecord) + field->GetOffset());
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

std::u16string zdsrFoldName(std::u16string_view aName) {
  // Only a to z are changed, so "Orders" and "ORDERS" give the same key while names differing in
  // the case of other letters stay distinct. Maps keyed by this result must be searched with a
  // folded name too.
  std::u16string folded(aName);
  for (char16_t& c : folded) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return folded;
}

bool zdGetThreadNoIndices() { return tNoIndices; }

// The former value is kept so that scopes can nest: when an inner scope ends, the flag goes back
// to true and only the outermost one clears it. A scope has to end on the thread that began it.
TzdNoIndicesScope::TzdNoIndicesScope() : nisPrevious(tNoIndices) { tNoIndices = true; }
TzdNoIndicesScope::~TzdNoIndicesScope() { tNoIndices = nisPrevious; }

// ---------------------------------------------------------------------------
// TzdServerTableCursorLink

TzdServerTableCursorLink::~TzdServerTableCursorLink() {
  // A link still attached takes itself off the table's list, which would otherwise keep a pointer
  // to freed memory. After a detach tclTable is null and nothing happens.
  if (tclTable != nullptr) tclTable->sbtDetachCursor(*this);
}

// ---------------------------------------------------------------------------
// TzdServerBaseTable

TzdServerTableCursorLink*& TzdServerBaseTable::CursorPrev(TzdServerTableCursorLink* aLink) { return aLink->tclPrev; }
// The list pointers live in the links themselves; these accessors let the shared list helpers
// reach them.
TzdServerTableCursorLink*& TzdServerBaseTable::CursorNext(TzdServerTableCursorLink* aLink) { return aLink->tclNext; }

TzdServerBaseTable::TzdServerBaseTable(TzdServerRootTable* aRoot, TzdServerBaseTable* aParent,
                                       TzdExtendableServerObject* aParentObject,
                                       TzdBaseTableDescriptor* aTableDescriptor, const std::u16string& aNameInScope)
    : TzdLockedOptionsExtendableServerObject(aParentObject),
      sbtRoot(aRoot),
      sbtParent(aParent),
      sbtNameInScope(aNameInScope),
      sbtCursorsPadlock(zdCreate<TzdPadlock>(false, kzdLockRankTableCursors)),
      sbtTableDescriptor(aTableDescriptor) {}

TzdServerBaseTable::~TzdServerBaseTable() = default;

void TzdServerBaseTable::AfterConstruction() {
  TzdLockedOptionsExtendableServerObject::AfterConstruction();
  // Counted here and not in the constructor, because a root table gets its sbtRoot only in its own
  // constructor body. The flag lets Destroy take back the count only if it was made.
  sbtRoot->GetFolder()->GetServerEngine()->sfeCountTable(1);
  sbtLockedIncDone = true;
}

void TzdServerBaseTable::PrepareDestroy() { TzdLockedOptionsExtendableServerObject::PrepareDestroy(); }

void TzdServerBaseTable::Destroy() {
  zdAssert(sbtLockIsInactive.load() == 0, kzdsrRootTableUnit);
  // Cursors go before the storage they work on. A root table has already closed its storage
  // through srtClose at this point, so only nested tables close theirs here.
  sbtFreeCursors();
  if (this != sbtRoot) sbtCloseStorage();
  if (sbtLockedIncDone) {
    sbtLockedIncDone = false;
    sbtRoot->GetFolder()->GetServerEngine()->sfeCountTable(-1);
  }
  TzdLockedOptionsExtendableServerObject::Destroy();
}

std::u16string TzdServerBaseTable::FullName() const {
  // Builds the path from the root down: a table Items nested in Orders gives "Orders:Items", which
  // has the same separator that GetChild splits on.
  return sbtParent == nullptr ? sbtNameInScope : sbtParent->FullName() + u":" + sbtNameInScope;
}

void TzdServerBaseTable::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdLockedOptionsExtendableServerObject::FillExceptionData(aContainer, aFlag);
  aContainer.AddString(u"FullName", FullName());
  if (sbtParent != nullptr) aContainer.AddString(u"Root", sbtRoot->FullName());
  // Only the pointers are gathered under the padlock; describing the cursors happens after it is
  // released.
  std::vector<TzdAbstractCursor*> cursors;
  {
    TzdPadlockGuard guard(sbtCursorsPadlock.get());
    for (TzdServerTableCursorLink* link = sbtCursorsHead; link != nullptr; link = link->tclNext) {
      cursors.push_back(link->GetCursor());
    }
  }
  aContainer.AddString(u"OpenCursors", CountWord(static_cast<int32_t>(cursors.size())));
  if (!aFlag) return;
  zdAddListToExceptionData(aContainer, u"Cursors", cursors, aFlag);
  zdAddListToExceptionData(aContainer, u"Children", sbtChilds, aFlag);
}

int32_t TzdServerBaseTable::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  // "<Table>" resolves on the table asked and "<Root>" on the top of its tree; for a root table
  // both are the same object.
  if (aRequest.Head == u"<Table>") return ResolveOn(this, aRequest.Rest, aRequest);
  if (aRequest.Head == u"<Root>") return ResolveOn(sbtRoot, aRequest.Rest, aRequest);
  return TzdLockedOptionsExtendableServerObject::ResolveInstanceFor(aRequest);
}

uint32_t TzdServerBaseTable::GetChild(std::u16string_view aPath, TzdServerBaseTable*& aTable) {
  // Resolves one segment per call and passes the rest on. From a nested table, "..:Items" first
  // goes to the parent with "Items" left, finds that child, then ends on the empty rest. An empty
  // path gives the table itself. On failure aTable is null and the code comes from message 10024.
  aTable = this;
  if (aPath.empty()) return 0;
  const size_t colon = aPath.find(u':');
  // Without a colon the position is npos, so the head is the whole path and the rest is empty.
  const std::u16string_view head = aPath.substr(0, colon);
  const std::u16string_view rest = colon == std::u16string_view::npos ? std::u16string_view() : aPath.substr(colon + 1);
  if (head == u".") return GetChild(rest, aTable);
  if (head == u"..") {
    if (sbtParent == nullptr) {
      aTable = nullptr;
      return static_cast<uint32_t>(
          zdSetMessage(10024, kzdOrgMarker + std::u16string(u" No parent for table \"") + sbtRoot->FullName() + u"\""));
    }
    return sbtParent->GetChild(rest, aTable);
  }
  // Child names match without regard to ASCII case, since the map was filled with folded keys.
  auto found = sbtChildNames.find(zdsrFoldName(head));
  if (found == sbtChildNames.end()) {
    aTable = nullptr;
    return static_cast<uint32_t>(zdSetMessage(10024, kzdOrgMarker + std::u16string(u" No child table called \"") +
                                                         std::u16string(head) + u"\" in table \"" + FullName() + u"\""));
  }
  return found->second->GetChild(rest, aTable);
}

// --- storage ---------------------------------------------------------------------

void TzdServerBaseTable::SetDescriptors() {
  sbtFieldsDescriptor = sbtTableDescriptor->GetFieldsDescriptor();
  // Buffers are four bytes longer than the descriptor's record length: a record of 100 bytes uses
  // a pool of 104. Allocation and clearing both work with this longer size.
  sbtRecordLength = static_cast<uint32_t>(sbtFieldsDescriptor->GetRecordLength()) + 4;
  sbtRecordAllocator = zdGetPool(sbtRecordLength);
  sbtBlobFields.clear();
  sbtHasBlobFields = sbtFieldsDescriptor->HasBlobFields(&sbtBlobFields);
  TzdFieldDescriptor* field = nullptr;
  // -1 stands for no such field; the revision methods test for a negative number before they touch
  // a record.
  sbtAutoIncField = sbtFieldsDescriptor->HasAutoIncField(field) ? field->GetNumber() : -1;
  field = nullptr;
  sbtRecRevField = sbtFieldsDescriptor->HasRecRevField(field) ? field->GetNumber() : -1;
}

void TzdServerBaseTable::sbtOpenStorage(TzdBaseTransaction* aTrans, const TzdBlockAccessList* aMainAccesses) {
  const std::vector<TzdBaseFile*>& files = sbtRoot->srtFiles;
  // The root made the access of file 0 already, to read its dictionary.
  for (size_t i = sbtBlockAccess.size(); i < files.size(); ++i) {
    // The list matches srtFiles index by index, so the main accesses must cover at least as many
    // files. The root fills its own before it opens children, which makes this hold for nested
    // tables.
    TzdBlockAccess* main = aMainAccesses != nullptr ? (*aMainAccesses)[i] : nullptr;
    sbtBlockAccess.push_back(zdCreate<TzdBlockAccess>(files[i], sbtTableDescriptor->GetID(), sbtRoot->GetName(), main));
  }
  SetDescriptors();
  sbtBlobEngine = TzdBaseBlobEngine::CreateEngine(sbtTableDescriptor, sbtBlockAccess, aTrans);
  // The order matters from here on: the index engine is given the record engine, and the full-text
  // engine is given the index engine.
  sbtRecordEngine = TzdBaseRecordEngine::CreateEngine(sbtTableDescriptor, sbtBlockAccess, aTrans);
  sbtAutoIncEngine = TzdBaseAutoIncEngine::CreateEngine(sbtTableDescriptor, sbtBlockAccess, aTrans);
  // A recover opens a table whose indexes may be damaged: the token
  // indexes are indexes too, and the full-text engine needs the main ones.
  if (!zdGetThreadNoIndices()) {
    sbtIndicesEngine =
        TzdBaseIndicesEngine::CreateEngine(sbtTableDescriptor, sbtBlockAccess, sbtRecordEngine, aTrans, false);
    sbtFulltextEngine =
        TzdBaseFulltextTableEngine::CreateFor(sbtTableDescriptor, sbtBlockAccess, aTrans, sbtIndicesEngine);
    // Each changed bitmap is written once per transaction: the server's
    // transactions write what is pending before their outermost commit,
    // and the full-text engines before they read the bitmaps back.
    if (sbtFulltextEngine != nullptr) sbtFulltextEngine->SetDeferBitmapWrites(true);
  }
  TzdTablesDescriptor* tables = sbtTableDescriptor->GetTablesDescriptor();
  const int32_t count = tables != nullptr ? tables->GetTableCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TzdNestedTableDescriptor* descriptor = tables->GetTableDescriptor(i);
    auto* child = zdCreate<TzdServerBaseTable>(sbtRoot, this, this, descriptor, descriptor->GetName());
    // The child is listed before its storage opens, so if that throws, sbtCloseStorage still finds
    // and frees it. Deeper levels are opened by the recursion, and they too get the root's
    // accesses as main ones.
    sbtChilds.push_back(child);
    sbtChildNames[zdsrFoldName(descriptor->GetName())] = child;
    child->sbtOpenStorage(aTrans, &sbtRoot->sbtBlockAccess);
  }
}

void TzdServerBaseTable::sbtReplaceIndicesEngine(TzdBaseIndicesEngine* aEngine) {
  // Passing the current engine must do nothing, since the code below would free the very engine it
  // then stores. Otherwise the table takes ownership of aEngine.
  if (aEngine == sbtIndicesEngine) return;
  // The full-text engine lets go first: it must never hold a freed engine.
  if (sbtFulltextEngine != nullptr) sbtFulltextEngine->SetMainIndicesEngine(aEngine);
  zdFree(sbtIndicesEngine);
  sbtIndicesEngine = aEngine;
}

void TzdServerBaseTable::sbtCloseStorage() {
  // Each child leaves the list before it is freed, so the list never shows a dead table. Children
  // go first because their block accesses were built on those of the root.
  while (!sbtChilds.empty()) {
    TzdServerBaseTable* child = sbtChilds.back();
    sbtChilds.pop_back();
    zdFree(child);
  }
  sbtChildNames.clear();
  // Users go before what they use: full-text before the indexes, the indexes before the record
  // engine, and the block accesses after the engines created on them.
  zdFreeAndNil(sbtFulltextEngine);
  zdFreeAndNil(sbtIndicesEngine);
  zdFreeAndNil(sbtBlobEngine);
  zdFreeAndNil(sbtRecordEngine);
  zdFreeAndNil(sbtAutoIncEngine);
  for (TzdBlockAccess* access : sbtBlockAccess) zdFree(access);
  sbtBlockAccess.clear();
}

// --- records -----------------------------------------------------------------------

void* TzdServerBaseTable::sbtAllocRecord() {
  void* record = sbtRecordAllocator.Alloc();
  // Clears the whole buffer including the four extra bytes, so nothing from an earlier user of the
  // pool block remains.
  std::memset(record, 0, sbtRecordLength);
  return record;
}

void TzdServerBaseTable::sbtFreeRecord(void*& aRecord) { sbtRecordAllocator.Dispose(aRecord); }

void TzdServerBaseTable::sbtEnsureRecRev(void* aRecord) {
  // Only a null revision is set to 0; one that is already there is kept.
  if (sbtRecRevField < 0 || !sbtFieldsDescriptor->IsRecordFieldNull(sbtRecRevField, aRecord)) return;
  const uint8_t zero[4] = {};
  sbtFieldsDescriptor->SetRecordField(sbtRecRevField, aRecord, zero);
}

void TzdServerBaseTable::sbtCheckAndStepRecRev(const void* aOldRecord, void* aNewRecord) {
  if (sbtRecRevField < 0) return;
  // Refuses an update based on an outdated record. With 7 in both records the new one is stored
  // with 8; if the new record still carries 6, error 10259 is thrown and it stays unchanged. Null
  // counts as 0, so two null revisions lead to 1. The sum is unsigned 32-bit and wraps from
  // 0xFFFFFFFF to 0.
  const uint32_t old = RecRevOf(*sbtFieldsDescriptor, sbtRecRevField, aOldRecord);
  if (old != RecRevOf(*sbtFieldsDescriptor, sbtRecRevField, aNewRecord)) throw EzdServerEngineException(10259);
  uint8_t next[4];
  zdStoreLE32(next, old + 1);
  sbtFieldsDescriptor->SetRecordField(sbtRecRevField, aNewRecord, next);
}

TzdLSN TzdServerBaseTable::sbtCurrentLSN(TzdBaseTransaction* aTrans) {
  TzdInternalReadWritePortal* portal = sbtRoot->GetContentPortal();
  // The read side of the root's content portal is held around the header query and must be left on
  // both paths, or a later writer would wait forever.
  portal->BeginRead();
  try {
    const TzdLSN lsn = sbtRoot->sbtBlockAccess.at(0)->baGetCurrentLSN(aTrans);
    portal->EndRead();
    return lsn;
  } catch (...) {
    portal->EndRead();
    throw;
  }
}

// --- cursors -----------------------------------------------------------------------

void TzdServerBaseTable::sbtAttachCursor(TzdServerTableCursorLink& aLink) {
  // A link sits in one table's list at a time; it must be detached before it can be attached
  // elsewhere.
  zdAssert(aLink.tclTable == nullptr, kzdsrRootTableUnit);
  TzdPadlockGuard guard(sbtCursorsPadlock.get());
  aLink.tclTable = this;
  zdsrLinkAppend(sbtCursorsHead, sbtCursorsTail, &aLink, CursorPrev, CursorNext);
  sbtCursorCount.fetch_add(1);
  // The root counts cursors of the whole tree, so a cursor on a nested table also keeps the root
  // off the inactive list.
  sbtRoot->CursorAdded();
}

void TzdServerBaseTable::sbtDetachCursor(TzdServerTableCursorLink& aLink) {
  // Makes a second detach harmless, which matters because sbtFreeCursors detaches a link before
  // its cursor is freed.
  if (aLink.tclTable != this) return;
  // sbtFreeCursors calls this with the padlock already held, so the padlock must let the same
  // thread enter again.
  TzdPadlockGuard guard(sbtCursorsPadlock.get());
  zdsrLinkUnlink(sbtCursorsHead, sbtCursorsTail, &aLink, CursorPrev, CursorNext);
  aLink.tclTable = nullptr;
  sbtCursorCount.fetch_sub(1);
  sbtRoot->CursorRemoved();
}

bool TzdServerBaseTable::sbtCursorsGone(bool aRequestClose) {
  {
    TzdPadlockGuard guard(sbtCursorsPadlock.get());
    // Each pass either shortens the list or returns, so the loop ends. Without aRequestClose a
    // single open cursor is enough for false, and no cursor is disturbed.
    while (sbtCursorsHead != nullptr) {
      if (!aRequestClose) return false;
      TzdServerTableCursorLink* first = sbtCursorsHead;
      first->sbcRequestClose();
      // A cursor that stays first did not let go.
      if (sbtCursorsHead == first) return false;
    }
  }
  // Children are visited after this table's padlock is released. A refusal further down does not
  // bring back cursors that have already closed.
  for (TzdServerBaseTable* child : sbtChilds) {
    if (!child->sbtCursorsGone(aRequestClose)) return false;
  }
  return true;
}

void TzdServerBaseTable::sbtFreeCursors() {
  // Takes cursors from the tail, so the one attached last goes first. The padlock is held only to
  // unlink; the cursor itself is freed outside it.
  for (;;) {
    TzdAbstractCursor* cursor = nullptr;
    {
      TzdPadlockGuard guard(sbtCursorsPadlock.get());
      if (sbtCursorsTail == nullptr) return;
      TzdServerTableCursorLink* last = sbtCursorsTail;
      cursor = last->GetCursor();
      // The link leaves first: a cursor that does not detach itself when
      // freed must not be met again.
      sbtDetachCursor(*last);
    }
    if (cursor != nullptr) {
      try {
        zdFree(cursor);
      } catch (...) {
        // A cursor that fails while being freed must not stop the others, so the error is
        // converted and the code dropped.
        asoConvertCurrentException();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// TzdServerRootTable

TzdServerRootTable::TzdServerRootTable(TzdServerFolder* aFolder, TzdTableScope aScope, TzdShareMode aShareMode,
                                       TzdOpenMode aOpenMode, std::u16string_view aName)
    : TzdServerBaseTable(nullptr, nullptr, aFolder, nullptr, std::u16string(aName)),
      srtFolder(aFolder),
      srtTableScope(aScope),
      srtName(aName),
      srtOpenMode(aOpenMode),
      srtShareMode(aShareMode) {
  // The base constructor received null for the root, so this has to be set before base methods
  // such as AfterConstruction follow the pointer.
  sbtRoot = this;
  srtContentLocks.reset(zdCreate<TzdServerTableContentLocks>(static_cast<IzdContentLockedTable*>(this)));
  // With remote ID 12 and a fresh counter the name becomes " UnnamedTable_12_1". The name in scope
  // was already copied from the empty argument, so it is set again, and all this comes before the
  // link key is built and the folder gets the table.
  if (srtName.empty()) {
    // A leading blank keeps unnamed tables out of table lists.
    srtName = u" UnnamedTable_" + zdInt64ToStr(GetRemoteID()) + u"_" +
              zdInt64ToStr(gUnnamedTables.fetch_add(1) + 1);
    sbtNameInScope = srtName;
  }
  NameChanged();
  srtDictionary.reset(zdCreate<TzdServerDataDict>());
  // The descriptor pointers borrow from the dictionary, which srtDictionary owns; Destroy clears
  // them before it releases the dictionary.
  sbtTableDescriptor = srtDictionary.get();
  sbtFieldsDescriptor = srtDictionary->GetFieldsDescriptor();
  srtFolder->AddTable(this);
  srtInFolder = true;
}

TzdServerRootTable::~TzdServerRootTable() = default;

void TzdServerRootTable::Destroy() {
  // Must come before the cursors are freed: otherwise CursorRemoved would put the dying table on
  // the inactive list when its last cursor goes.
  srtDestroying = true;
  if (srtInFolder) {
    srtInFolder = false;
    srtFolder->RemoveTable(this);
  }
  srtFolder->GetServerEngine()->sfeInactiveTables().Remove(this);
  sbtFreeCursors();
  srtClose();
  TzdServerBaseTable::Destroy();
  sbtTableDescriptor = nullptr;
  sbtFieldsDescriptor = nullptr;
  srtDictionary.reset();
}

void TzdServerRootTable::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdServerBaseTable::FillExceptionData(aContainer, aFlag);
  aContainer.AddString(u"Folder", srtFolder->GetPath());
  aContainer.AddBoolean(u"ForServer", srtForServer);
  aContainer.AddString(u"TableScope", ScopeName(srtTableScope));
  aContainer.AddString(u"OpenMode", OpenModeName(srtOpenMode));
  aContainer.AddString(u"ShareMode", ShareModeName(srtShareMode));
}

int32_t TzdServerRootTable::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  if (aRequest.Head == u"<Folder>") return ResolveOn(srtFolder, aRequest.Rest, aRequest);
  return TzdServerBaseTable::ResolveInstanceFor(aRequest);
}

// Joins folder path and table name with a backslash. The key is a stored copy, so each change of
// srtName needs this call again.
void TzdServerRootTable::NameChanged() { srtLinkKey = srtFolder->GetPath() + u"\\" + srtName; }

void TzdServerRootTable::cltEndTransaction(TzdBaseTransaction* aTrans) {
  // The whole tree, depth first.
  std::vector<TzdServerBaseTable*> pending{this};
  while (!pending.empty()) {
    TzdServerBaseTable* table = pending.back();
    pending.pop_back();
    // Nested tables have locks of their own, so ending the transaction on the root alone would
    // leave theirs.
    table->GetLocks().EndTransaction(aTrans);
    for (TzdServerBaseTable* child : table->sbtChilds) pending.push_back(child);
  }
}

void TzdServerRootTable::CursorAdded() {
  // fetch_add gives the count before the step, so 0 means this is the tree's first cursor and the
  // table is in use again.
  if (srtCursorCount.fetch_add(1) == 0) srtFolder->GetServerEngine()->sfeInactiveTables().Remove(this);
}

void TzdServerRootTable::CursorRemoved() {
  // A former count of 1 means the last cursor has left. Only persistent tables are listed, with
  // the tick count at which they fell idle.
  if (srtCursorCount.fetch_sub(1) == 1 && srtTableScope == tsPersistent && !srtDestroying) {
    srtFolder->GetServerEngine()->sfeInactiveTables().Append(this, zdosTickCount64());
  }
}

bool TzdServerRootTable::srtCanClose(bool aIgnoreKeepInMemory, bool aRequestClose, int32_t aExpectedIdleCount) {
  const int32_t idle = sbtLockIsInactive.load(std::memory_order_acquire);
  TzdServerTableContentLocks& locks = *srtContentLocks;
  // An unnamed temporary table about to go: only its own cursors'
  // transactions can hold it, and they are gone.
  if (srtTableScope == tsTempUnnamed && srtCursorCount.load() == 0 && idle == aExpectedIdleCount) {
    locks.DropGrantedLinks();
  }
  if (locks.HasLinks() || GetSnapshotBlockCount() != 0 || idle != aExpectedIdleCount) return false;
  // Global and database temporary tables stay in memory without cursors, as closing would lose
  // them, unless the caller overrides this.
  if (!aIgnoreKeepInMemory && srtTableScope != tsPersistent && srtTableScope != tsTempUnnamed) return false;
  // Asked late, so that a table already refused above does not lose its cursors. The commit test
  // still follows, so false can come back after cursors were closed.
  if (!sbtCursorsGone(aRequestClose)) return false;
  // A commit in progress keeps the table; the test never waits for one.
  TzdPadlock* commit = locks.GetCommitPadlock();
  // The padlock is released at once, so true describes this moment only and reserves nothing for
  // the caller.
  if (!commit->TryLock()) return false;
  commit->Unlock();
  return true;
}

void TzdServerRootTable::srtRenameInMemory(const std::u16string& aNewName) {
  // The table leaves the folder under its old name and returns under the new one. In between
  // srtInFolder is false, so a Destroy after a failure here does not remove it twice.
  srtFolder->RemoveTable(this);
  srtInFolder = false;
  srtName = aNewName;
  NameChanged();
  sbtNameInScope = aNewName;
  // The dictionary is normally read-only; the lock is lifted just for the base name and then put
  // back.
  srtDictionary->ForceOffReadOnly();
  srtDictionary->SetBaseName(aNewName);
  srtDictionary->ForceOnReadOnly();
  srtFolder->AddTable(this);
  srtInFolder = true;
}

void TzdServerRootTable::srtGetStats(TzdBaseTransaction* aTrans, TzdServerTableStats& aStats) {
  aStats = TzdServerTableStats{};
  // A table without a main file skips the file figures and keeps their defaults, but its cursors
  // are still counted.
  if (srtMainFile != nullptr) {
    TzdHeaderAccessPtr header(sbtBlockAccess.at(0)->HeaderAccess(aTrans, false));
    aStats.UsedBlocks = header->GetUsedBlocks();
    aStats.AvailableBlocks = header->GetAvailableBlocks();
    const uint32_t signature = zdBlockSignature(header->GetHeader());
    // Takes the signature byte by byte from the low end: 0x44434241 gives "ABCD".
    for (int i = 0; i < 4; ++i) aStats.HeaderSignature += static_cast<char16_t>((signature >> (8 * i)) & 0xFF);
    aStats.FileName = srtMainFile->fiName;
    aStats.FileSize = srtMainFile->FileSize();
    aStats.FileVersion = srtMainFile->fiKavroVersion;
    if (srtStreamEngine != nullptr) srtStreamEngine->GetNamedStreamCount(aTrans, aStats.NamedStreams);
  }
  // Cursors of the whole tree, and the databases and sessions among them.
  std::set<TzdAbstractDatabase*> databases;
  // Sets count each object once: three cursors on two databases of one session give 3, 2 and 1. A
  // cursor without a database adds only to the cursor count.
  std::set<TzdAbstractServerObject*> sessions;
  std::vector<TzdServerBaseTable*> pending{this};
  while (!pending.empty()) {
    TzdServerBaseTable* table = pending.back();
    pending.pop_back();
    // The guard lasts for one pass, so the padlock of just one table is held by this loop at a
    // time.
    TzdPadlockGuard guard(table->GetCursorsPadlock());
    for (TzdServerTableCursorLink* link = table->sbtCursorsHead; link != nullptr; link = link->tclNext) {
      ++aStats.Cursors;
      if (TzdAbstractCursor* cursor = link->GetCursor(); cursor != nullptr && cursor->GetDatabase() != nullptr) {
        databases.insert(cursor->GetDatabase());
        sessions.insert(cursor->GetDatabase()->GetSessionObject());
      }
    }
    for (TzdServerBaseTable* child : table->sbtChilds) pending.push_back(child);
  }
  aStats.Databases = static_cast<int32_t>(databases.size());
  aStats.Sessions = static_cast<int32_t>(sessions.size());
}

// ---------------------------------------------------------------------------
// TzdBlobLinkHandler

TzdBlobLinkHandler::TzdBlobLinkHandler(TzdAbstractDatabase* aDatabase)
    : TzdBaseBlobLinkHandler(aDatabase), blhDatabase(aDatabase) {
  // The callback holds a bare this pointer, which is why Destroy disconnects it before the object
  // goes.
  blhRequestClose = zdCreateRequestCloseHandler([this](TzdPersistent* aSender) { CursorRequestsClose(aSender); });
}

TzdBlobLinkHandler::~TzdBlobLinkHandler() = default;

void TzdBlobLinkHandler::Destroy() {
  // Raised first so that a close request arriving from now on returns at once and leaves the
  // cursors to this method.
  blhDestroying.store(true);
  if (auto event = blhRequestClose.Query<IzdRequestCloseHandlerEvent>()) event->Disconnect();
  blhRequestClose.Reset();
  if (blhPortal != nullptr) {
    blhPortal->BeginWrite();
    // The map is emptied under the write side but the cursors are freed after leaving it, so
    // freeing never runs inside the portal.
    std::map<std::u16string, TzdSqlAbstractCursor*> cursors = std::move(blhBlobCursors);
    blhBlobCursors.clear();
    blhPortal->EndWrite();
    for (auto& [name, cursor] : cursors) {
      try {
        zdFree(cursor);
      } catch (...) {
        asoConvertCurrentException();
      }
    }
  }
  zdFreeAndNil(blhPortal);
  TzdBaseBlobLinkHandler::Destroy();
}

int32_t TzdBlobLinkHandler::GetCachedCursorCount() {
  // The portal is made on the first link access, so without one nothing can have been cached.
  if (blhPortal == nullptr) return 0;
  blhPortal->BeginRead();
  const auto count = static_cast<int32_t>(blhBlobCursors.size());
  blhPortal->EndRead();
  return count;
}

uint32_t TzdBlobLinkHandler::FindCursor(const std::u16string& aTableName, TzdSqlAbstractCursor*& aCursor) {
  // Must be called on the read side and returns on it, whether it succeeds or fails; the caller
  // leaves it. The cursor found may be used only until then, because CursorRequestsClose needs the
  // write side to take it out before freeing it.
  const std::u16string key = zdsrFoldName(aTableName);
  for (;;) {
    aCursor = nullptr;
    if (auto found = blhBlobCursors.find(key); found != blhBlobCursors.end()) {
      aCursor = found->second;
      return 0;
    }
    // Opened under the write side (the cache is looked at again inside);
    // back on the read side the cursor is looked up once more, since it
    // may have been asked to close in between.
    blhPortal->EndRead();
    blhPortal->BeginWrite();
    uint32_t result = 0;
    try {
      // Another thread may have opened the same table between leaving the read side and entering
      // the write side; its cursor is then used and no second one is opened.
      if (blhBlobCursors.find(key) == blhBlobCursors.end()) {
        TzdAbstractCursor* opened = nullptr;
        result =
            blhDatabase->CursorOpen(opened, aTableName, u"", omReadOnly, smShared, blhDatabase->GetTimeout(), false);
        if (result == 0) {
          auto* cursor = dynamic_cast<TzdSqlAbstractCursor*>(opened);
          if (cursor == nullptr) {
            // A cursor of another kind cannot serve BLOB reads here; it is freed, not cached, and
            // the caller gets code 9990.
            zdFree(opened);
            result = zdResultCode(9990);
          } else {
            // The cursor can ask to be closed from here on, which lets a table waiting in
            // sbtCursorsGone get rid of cached cursors.
            cursor->sbcSetOnRequestClose(blhRequestClose);
            blhBlobCursors[key] = cursor;
          }
        }
      }
    } catch (...) {
      // Turned into a code so that the switch back to the read side below still takes place.
      result = asoConvertCurrentException();
    }
    blhPortal->EndWrite();
    blhPortal->BeginRead();
    if (result != 0) return result;
  }
}

void TzdBlobLinkHandler::CursorRequestsClose(TzdPersistent* aSender) {
  if (blhDestroying.load() || blhPortal == nullptr) return;
  TzdSqlAbstractCursor* going = nullptr;
  blhPortal->BeginWrite();
  for (auto it = blhBlobCursors.begin(); it != blhBlobCursors.end(); ++it) {
    // A sender no longer in the map, for example one already taken by another call, is not freed
    // here, so a cursor is not freed twice through this path.
    if (it->second == aSender) {
      going = it->second;
      blhBlobCursors.erase(it);
      break;
    }
  }
  blhPortal->EndWrite();
  // Freed after the write side is left. Entering that side had to wait for readers, so no BLOB
  // read is still using the cursor.
  if (going != nullptr) zdFree(going);
}

int32_t TzdBlobLinkHandler::BlobLinkGetLength(const std::u16string& aTableName, TzdBlobNumber aBlobNr,
                                              uint32_t& aLength) {
  // Set before anything can fail, so the caller gets 0 as the length when the cursor cannot be
  // opened.
  aLength = 0;
  TzdInternalReadWritePortal::CreateAndRead(blhPortal);
  TzdSqlAbstractCursor* cursor = nullptr;
  uint32_t result = FindCursor(aTableName, cursor);
  // No field: the number names the BLOB itself.
  if (result == 0) result = cursor->sbcBlobGetLength(-1, aBlobNr, aLength, false);
  blhPortal->EndRead();
  return static_cast<int32_t>(result);
}

int32_t TzdBlobLinkHandler::BlobLinkRead(const std::u16string& aTableName, TzdBlobNumber aBlobNr, uint32_t aOffset,
                                         uint32_t aLen, TzdStream& aStream) {
  TzdInternalReadWritePortal::CreateAndRead(blhPortal);
  TzdSqlAbstractCursor* cursor = nullptr;
  uint32_t result = FindCursor(aTableName, cursor);
  // The read runs before EndRead, which keeps the cached cursor alive for its duration. -1 again
  // stands in for the field number.
  if (result == 0) result = cursor->sbcBlobRead(-1, aBlobNr, aOffset, aLen, aStream, false);
  blhPortal->EndRead();
  return static_cast<int32_t>(result);
}
