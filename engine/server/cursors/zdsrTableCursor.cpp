// The table cursor: opening, content locks and write frames (see the
// header for what it keeps true).
#include "engine/server/cursors/zdsrTableCursor.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "engine/server/tables/zdsrBlobHandlerCaching.h"
#include "engine/server/rules/zdsrRefIntegrityEngineBase.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/server/tables/zdsrBlobHandlerPassthrough.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"

namespace {

// The low half of a cursor's pseudo reference: unique in the process, so
// two cursors' guards never meet on one reference.
uint32_t NextCursorIdentity() {
  static std::atomic<uint32_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

TzdAbstractCursor* MakeTableCursor(TzdServerDatabase* aDatabase, TzdServerBaseTable* aTable, TzdShareMode aShareMode,
                                   TzdOpenMode aOpenMode, uint32_t aTimeout, bool /*aModernClient*/) {
  return zdCreate<TzdServerTableCursor>(aDatabase, aTable, aTimeout, aOpenMode, aShareMode, false);
}

// The caller holds the table's cursors padlock.
std::vector<IzdServerCursorModes*> ListTableCursors(TzdServerBaseTable* aTable) {
  zdAssertLockHeld(aTable->GetCursorsPadlock()->HeldByThisThread(), u"zdsrTableCursor");
  std::vector<IzdServerCursorModes*> cursors;
  aTable->ForEachCursor([&](TzdServerTableCursorLink& aLink) {
    if (auto* cursor = dynamic_cast<TzdServerTableCursor*>(&aLink)) cursors.push_back(cursor);
  });
  return cursors;
}

TzdSqlAbstractCursor* MakeResultSet(TzdServerDatabase* aDatabase, TzdDataDictionary* aDictionary, uint32_t aTimeout) {
  return TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(aDatabase, aDictionary, aTimeout);
}

void TableCursorStartup() {
  zdsrSetTableCursorHooks(&MakeTableCursor, &ListTableCursors);
  zdsrSetResultSetFactory(&MakeResultSet);
}
void TableCursorShutdown() {
  zdsrSetResultSetFactory(nullptr);
  zdsrSetTableCursorHooks(nullptr, nullptr);
}

constexpr const TzdUnit* kUses[] = {&zdsrServerEngineUnit, &zdsrBlobHandlerCachingUnit};

TzdOpenMode EffectiveOpenMode(TzdServerBaseTable* aTable, TzdOpenMode aOpenMode) {
  return aTable->GetRoot()->GetOpenMode() == omReadOnly ? omReadOnly : aOpenMode;
}

}  // namespace

TzdServerTableCursor::TzdServerTableCursor(TzdServerDatabase* aDatabase, TzdServerBaseTable* aTable,
                                           uint32_t aTimeout, TzdOpenMode aOpenMode, TzdShareMode aShareMode,
                                           bool aBlobCache)
    : TzdServerBaseCursor(aDatabase, aTimeout, EffectiveOpenMode(aTable, aOpenMode)),
      TzdServerTableCursorLink(this),
      stcTable(aTable),
      stcShareMode(aShareMode),
      stcSelfRefNr((int64_t(0x7FFFFFFF) << 32) | NextCursorIdentity()),
      stcBlobCache(aBlobCache) {
  sbcRecordBuffer = aTable->sbtAllocRecord();
}

TzdServerTableCursor::~TzdServerTableCursor() {
  FreeTaskInfo();
  TableDetach();
}

void TzdServerTableCursor::AfterConstruction() {
  OpenEngines(static_cast<TzdServerDatabase*>(GetDatabase()));
  // In the list before the base step positions the cursor: the table must
  // know of every cursor that may hold its locks.
  stcTable->sbtAttachCursor(*this);
  OpenDefaultIndex();
  TzdServerBaseCursor::AfterConstruction();
}

void TzdServerTableCursor::OpenDefaultIndex() {
  int32_t index = -1;
  if (stcTable->GetIndicesEngine() != nullptr) {
    if (TzdMainIndicesDescriptor* indices = stcTable->GetTableDescriptor()->GetIndicesDescriptor())
      index = indices->GetDefaultIndex();
  }
  if (sbcSwitchToIndex(u"", index, false) != 0) sbcSwitchToIndex(u"", -1, false);
}

void TzdServerTableCursor::OpenEngines(TzdServerDatabase* aDatabase) {
  TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine();
  if (indices != nullptr && indices->GetNLSVersionChanged())
    sbcMarkReadonlyWith(12040,
                        u"Table contains one or more indices where NLS version of stored keys differs from current "
                        u"NLS version. Table must be packed to enable write access");
  // A cursor that asks for the BLOB cache holds its BLOB changes back until
  // the record is posted. Without BLOB storage GetBlobHandler makes the
  // null handler when it is first asked for.
  TzdBaseBlobEngine* blobs = stcTable->GetBlobEngine();
  if (blobs != nullptr && stcTable->GetHasBlobFields()) {
    TzdFieldsDescriptor* fields = stcTable->GetTableDescriptor()->GetFieldsDescriptor();
    if (stcBlobCache)
      stcBlobHandler.reset(zdCreate<TzdCachingBlobHandler>(this, blobs, aDatabase->GetBlobLinkHandler(), fields));
    else
      stcBlobHandler.reset(zdCreate<TzdPassthroughBlobHandler>(this, blobs, aDatabase->GetBlobLinkHandler(), fields));
  }
  stcFulltextEngine.reset(TzdBaseFulltextCursorEngine::CreateFor(stcTable->GetFulltextEngine(), this));
  // Only writes have references to keep.
  if (!GetIsReadOnly())
    stcRefIntEngine.reset(TzdBaseRefIntegrityEngine::CreateFor(stcTable->GetTableDescriptor(), this));
}

TzdBaseBlobHandler* TzdServerTableCursor::GetBlobHandler() {
  if (!stcBlobHandler) stcBlobHandler.reset(zdCreate<TzdNullBlobHandler>(this));
  return stcBlobHandler.get();
}

void TzdServerTableCursor::PrepareDestroy() {
  // A count still running reads through the cursor: it is cancelled and
  // waited for before anything of the cursor goes.
  FreeTaskInfo();
  // An iteration still running over the cursor is a fault of its caller:
  // it is reported, but the cursor still lets go of its locks and links
  // (a raise here would leave them held).
  if (stcInUseCount != 0)
    asoConvertException(std::make_exception_ptr(EzdAssertionFailed(u"Cursor freed while an iteration runs")));
  stcTable->GetLocks().ClearAllLocks(this);
  stcContentLock.Detach();
  TzdServerBaseCursor::PrepareDestroy();
  stcBlobHandler.reset();
  stcFulltextEngine.reset();
  stcRefIntEngine.reset();
}

void TzdServerTableCursor::Destroy() {
  TzdServerBaseCursor::Destroy();
  TableDetach();
}

void TzdServerTableCursor::TableDetach() {
  if (stcTable == nullptr) return;
  // Keys, path and buffer belong to the table's engines: they go back
  // before the table may go.
  FreeKeys();
  stcIndexEngine = nullptr;
  stcSparePath.reset();
  stcIndexPath.reset();
  if (sbcRecordBuffer != nullptr) stcTable->sbtFreeRecord(sbcRecordBuffer);
  // The idle counter keeps the clean-up from closing the table while the
  // cursor leaves it.
  std::atomic<int32_t>& idle = stcTable->IdleCounter();
  TzdServerRootTable* root = GetRootTable();
  // A table that freed its cursors took this one out of its list already:
  // then the table is going, and the cursor has nothing more to do.
  const bool listed = TzdServerTableCursorLink::GetTable() == stcTable;
  idle.fetch_add(1);
  stcTable->sbtDetachCursor(*this);
  idle.fetch_sub(1);
  stcTable = nullptr;
  if (listed && root->GetTableScope() == tsTempUnnamed && !root->GetDestroying() && root->GetTreeCursorCount() == 0)
    FreeResultSetTable(root);
}

void TzdServerTableCursor::FreeResultSetTable(TzdServerRootTable* aRoot) {
  // The close test runs again under the folder's padlock: a cursor that
  // opened on the table meanwhile (a duplicate) keeps it.
  TzdServerFolder* folder = aRoot->GetFolder();
  TzdPadlockGuard guard(folder->GetTablesPadlock());
  folder->sfTryCloseTable(aRoot, false, false);
}

void TzdServerTableCursor::BuildResultSet(TzdServerDatabase* aDatabase, TzdDataDictionary* aDictionary,
                                          const std::function<void(TzdServerBaseTable*)>& aOpen) {
  TzdServerFolder* folder = aDatabase->GetFolder();
  TzdPadlockGuard guard(folder->GetTablesPadlock());
  // Result sets are small and short-lived: the smallest blocks serve them.
  TzdFilesDescriptor* files = aDictionary->GetFilesDescriptor();
  for (int32_t i = 0; i < files->GetFileCount(); ++i) files->GetFileDescriptor(i)->SetBlockSize(zdbs4k);
  TzdServerRootTable* table = nullptr;
  const uint32_t code = folder->sfCreateTable(u"", u"", table, tsTempUnnamed, aDictionary, false);
  if (code != 0) throw EzdServerEngineException(code);
  aOpen(table);
}

void TzdServerTableCursor::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdServerBaseCursor::FillExceptionData(aContainer, aFlag);
  static constexpr std::u16string_view kShareModes[] = {u"smExclusive", u"smShared", u"smShareRead"};
  aContainer.AddObject(u"Table", stcTable, aFlag);
  aContainer.AddString(u"ShareMode", kShareModes[stcShareMode]);
  // Position, index and range move with the cursor's work: read only by a
  // thread that holds the session.
  if (!SessionHeldByThisThread()) return;
  if (stcIndexPath)
    aContainer.AddObject(u"IndexPath", stcIndexPath.get(), aFlag);
  else
    aContainer.AddObject(u"IndexEngine", stcIndexEngine, aFlag);
  std::shared_ptr<IzdExceptionDataContainer> range = aContainer.AddContainer(u"Range");
  FillRangeBound(*range->AddContainer(u"Start"), stcRangeStart);
  FillRangeBound(*range->AddContainer(u"End"), stcRangeEnd);
}

void TzdServerTableCursor::FillRangeBound(IzdExceptionDataContainer& aContainer, const TzdRangeInfo& aBound) const {
  aContainer.AddBoolean(u"Valid", aBound.riValid);
  aContainer.AddInt64(u"FieldCount", aBound.riFieldCount);
  aContainer.AddInt64(u"Partitial", aBound.riPartitial);
  aContainer.AddBoolean(u"Exclusive", aBound.riExclusive);
  if (aBound.riKey != nullptr && stcIndexEngine != nullptr)
    stcIndexEngine->GetKeyEngine()->KeyAsExceptionData(aBound.riKey, *aContainer.AddContainer(u"Key"));
}

TzdServerTableStats TzdServerTableCursor::sbcGetStats() {
  TzdServerTableStats stats;
  GetRootTable()->srtGetStats(ActiveTrans(), stats);
  return stats;
}

void TzdServerTableCursor::sbcSetOnRequestClose(TzdInterfaceRef<IzdRequestCloseHandler> aHandler) {
  // The table asks its cursors to close under this padlock: the handler
  // never changes while it is being called.
  TzdPadlockGuard guard(stcTable->GetCursorsPadlock());
  TzdServerBaseCursor::sbcSetOnRequestClose(std::move(aHandler));
}

TzdDataDictionary* TzdServerTableCursor::GetDictionary() { return GetRootTable()->GetDictionary(); }
TzdBaseTableDescriptor* TzdServerTableCursor::GetTableDescriptor() const { return stcTable->GetTableDescriptor(); }
std::u16string TzdServerTableCursor::GetFullName() { return stcTable->FullName(); }
std::u16string TzdServerTableCursor::sbcGetRootName() { return GetRootTable()->GetNameInScope(); }

uint32_t TzdServerTableCursor::esoOptionGetParent(std::u16string_view aName, std::u16string& aValue) {
  if (stcTable != nullptr) {
    const uint32_t result = stcTable->OptionGetEffective(aName, aValue);
    if (result != 8712) return result;
  }
  return TzdServerBaseCursor::esoOptionGetParent(aName, aValue);
}

uint32_t TzdServerTableCursor::esoOptionListParent(TzdStringList& aList) {
  if (stcTable != nullptr) stcTable->OptionListEffective(aList);
  return TzdServerBaseCursor::esoOptionListParent(aList);
}

int32_t TzdServerTableCursor::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  if (stcTable != nullptr && TzdStringList::CompareOrdinalIgnoreCase(aRequest.Head, u"<Table>") == 0)
    return ResolveOn(stcTable, aRequest.Rest, aRequest);
  return TzdServerBaseCursor::ResolveInstanceFor(aRequest);
}

uint32_t TzdServerTableCursor::sbcRenameField(int32_t aFieldNo, std::u16string_view aNewName) {
  TzdServerRootTable* root = GetRootTable();
  // Nobody else sees a result set's fields: renaming cannot surprise a
  // reader.
  if (root->GetTableScope() != tsTempUnnamed || root->GetTreeCursorCount() != 1)
    return TzdServerBaseCursor::sbcRenameField(aFieldNo, aNewName);
  TzdFieldsDescriptor* fields = stcTable->GetFieldsDescriptor();
  if (aFieldNo < 0 || aFieldNo >= fields->GetFieldCount())
    return uint32_t(zdSetMessage(9999, u"Invalid descriptor number."));
  for (int32_t i = 0; i < fields->GetFieldCount(); ++i) {
    if (i != aFieldNo &&
        TzdStringList::CompareOrdinalIgnoreCase(fields->GetFieldDescriptor(i)->GetName(), aNewName) == 0)
      return uint32_t(zdSetMessage(10009, u"Name not unique in this context."));
  }
  TzdServerDataDict* dictionary = root->GetDictionary();
  const bool readOnly = dictionary->GetReadOnly();
  if (readOnly) dictionary->ForceOffReadOnly();
  uint32_t result = 0;
  try {
    fields->GetFieldDescriptor(aFieldNo)->ChangeName(std::u16string(aNewName));
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (readOnly) dictionary->ForceOnReadOnly();
  return result;
}

// ---------------------------------------------------------------------------
// Content locks

uint32_t TzdServerTableCursor::sbcBeginContentLock(bool aExclusive, bool aConditional) {
  try {
    TzdLockFailureReason& reason = GetLockFailureReason();
    const uint32_t result = stcContentLock.Begin(ActiveTrans(), GetRootTable()->GetContentLocks(), stcShareMode,
                                                 aExclusive, aConditional, &reason);
    // A refusal that describes a conflict carries the description.
    if (result != 0 && reason.Count() > 0) return sbcLockFailureResult(result);
    return result;
  } catch (...) {
    return asoConvertCurrentException();
  }
}

void TzdServerTableCursor::sbcEndContentLock() {
  stcContentLock.End(ActiveTrans(), GetRootTable()->GetContentLocks(), stcShareMode);
}

uint32_t TzdServerTableCursor::sbcCheckTransactionState() {
  TzdServerTransaction* transaction = ActiveTrans();
  // Result sets are the only tables of scope tsTempUnnamed, and the only
  // ones a snapshot transaction may write.
  if (transaction != nullptr && transaction->IsSnapshot() && GetRootTable()->GetTableScope() != tsTempUnnamed)
    return 10763;
  return TzdServerBaseCursor::sbcCheckTransactionState();
}

// ---------------------------------------------------------------------------
// The write guard and the frames

uint32_t TzdServerTableCursor::TWriteGuard::Begin() {
  if (wgCursor.stcShareMode == smExclusive) return 0;
  const TzdLockResult result = wgCursor.stcTable->GetLocks().GetRecordLock(
      wgCursor.ActiveTrans(), &wgCursor, &wgCursor.GetLockFailureReason(), false, wgCursor.stcSelfRefNr);
  if (!zdLockGranted(result)) return wgCursor.sbcLockFailureResult(10245);
  wgTaken = result == lrGrantedNew;
  return 0;
}

TzdServerTableCursor::TWriteGuard::~TWriteGuard() {
  if (wgTaken) wgCursor.stcTable->GetLocks().ReleaseRecordLock(&wgCursor, nullptr, wgCursor.stcSelfRefNr);
}

uint32_t TzdServerTableCursor::StartOwnTransaction(bool aNoMoreNested) {
  return GetTransContext()->stcTransactionStart(false, false, false, aNoMoreNested, false);
}

uint32_t TzdServerTableCursor::RunInOwnTransaction(bool aOwn, uint32_t (*aCall)(void*), void* aWork) {
  uint32_t result = 0;
  // The own level's depth: a commit that fails leaves it open (refused by
  // the state check or an extender, or failed in the buffer manager), and
  // it must not outlive the operation, or the session's next commit would
  // end this level instead of its own.
  int32_t ownLevel = -1;
  if (aOwn) {
    if (TzdServerTransaction* trans = ActiveTrans()) ownLevel = trans->GetTransLevel()->GetLevel();
  }
  try {
    result = sbcBeginContentLock(true, false);
    if (result == 0) result = aCall(aWork);
    if (result == 0 && aOwn) result = GetTransContext()->stcTransactionCommit();
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result != 0 && aOwn) {
    TzdServerTransaction* trans = ActiveTrans();
    if (trans != nullptr && trans->GetTransLevel()->GetLevel() == ownLevel) GetTransContext()->stcTransactionRollback();
  }
  return result;
}

uint32_t TzdServerTableCursor::stcWriteFrame(TRecordWrite aKind, bool aBlobsNeedNested, uint32_t (*aCall)(void*),
                                             void* aWork) {
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  TWriteGuard guard(*this);
  if (aKind == rwInsert || aKind == rwInsertBatch) {
    result = guard.Begin();
    if (result != 0) return result;
  }
  TzdServerTransaction* running = ActiveTrans();
  const bool blobsNeedNested = (aKind == rwInsert || aKind == rwModify) && aBlobsNeedNested;
  const bool own = sbcUseNestedTransaction || blobsNeedNested || running == nullptr || running->stForceNested > 0;
  if (own) {
    result = StartOwnTransaction(!sbcUseNestedTransaction);
    if (result != 0) return result;
  }
  // The work undoes its own partial changes only where no own level does.
  const bool outerOwn = std::exchange(stcFrameOwn, own);
  result = RunInOwnTransaction(own, aCall, aWork);
  stcFrameOwn = outerOwn;
  // A failed write may have been rolled back by a level of its own, which
  // counts no write: the records added before it are no longer a list of
  // what the table holds.
  if (result != 0) stcFillTrack = TFillTrack();
  return result;
}

uint32_t TzdServerTableCursor::stcShortFrame(bool aGuard, uint32_t (*aCall)(void*), void* aWork) {
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  TWriteGuard guard(*this);
  if (aGuard) {
    result = guard.Begin();
    if (result != 0) return result;
  }
  result = StartOwnTransaction(true);
  if (result != 0) return result;
  return RunInOwnTransaction(true, aCall, aWork);
}

// ---------------------------------------------------------------------------
// Index and position

uint32_t TzdServerTableCursor::FindIndex(std::u16string_view aIndexName, int32_t aIndexID,
                                         TzdBaseIndexEngine*& aIndex) {
  aIndex = nullptr;
  TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine();
  if (indices == nullptr) return aIndexName.empty() && (aIndexID == -1 || aIndexID == 0) ? 0 : 9997;
  if (!aIndexName.empty()) {
    TzdBaseIndicesDescriptor* descriptor = indices->GetDescriptor();
    aIndexID = -2;
    for (int32_t i = 0; i < descriptor->GetIndexCount(); ++i) {
      if (TzdStringList::CompareOrdinalIgnoreCase(descriptor->GetIndexDescriptor(i)->GetName(), aIndexName) == 0) {
        aIndexID = i;
        break;
      }
    }
  }
  if (aIndexID < -1 || aIndexID >= indices->GetIndexCount()) return 9997;
  if (aIndexID >= 0) aIndex = indices->biseGetIndex(aIndexID);
  return 0;
}

uint32_t TzdServerTableCursor::PlaceNewPath(TzdBaseIndexEngine* aIndex, bool aPosnOnRec, TzdIndexPathPtr& aPath) {
  int64_t refNr = 0;
  if (aPosnOnRec) {
    if (!stcIndexPath) return 8709;
    refNr = stcIndexPath->RefNr;
    uint32_t result = 0;
    try {
      result = sbcRecordGet(zdltNoLock, sbcRecordBuffer);
    } catch (...) {
      result = asoConvertCurrentException();
    }
    // A lock or a deadline is the caller's to see; anything else means
    // there is no record to stay on.
    if (result != 0) return zdErrorCategory(uint16_t(result)) == 40 || result == 15461 ? result : 8709;
  }
  aPath.reset(aIndex != nullptr ? aIndex->CreateIndexPath() : TzdBaseIndexPath::CreateStandalone());
  if (!aPosnOnRec) {
    aPath->SetToBof();
    return 0;
  }
  if (aPath->SetToRecord(sbcRecordBuffer, refNr) == 1) return 8709;
  if (aIndex == nullptr) return 0;
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  try {
    aIndex->ValidateIndexPath(ActiveTrans(), aPath.get());
    result = aPath->CheckCurrentState();
  } catch (...) {
    result = asoConvertCurrentException();
  }
  sbcEndContentLock();
  return result;
}

uint32_t TzdServerTableCursor::sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) {
  TzdBaseIndexEngine* index = nullptr;
  uint32_t result = FindIndex(aIndexName, aIndexID, index);
  if (result != 0) return zdResultCode(result);
  // A rebuild that stopped after committing part of its keys leaves an
  // index that would silently miss records; only a rebuild makes it usable.
  if (index != nullptr && index->GetInvalid())
    return uint32_t(zdSetMessage(8965, u"Index \"%s\" is incomplete after a failed rebuild and must be rebuilt",
                                 {index->GetIndexName()}));
  if (index != nullptr && index->GetNLSVersionChanged())
    return uint32_t(zdSetMessage(12040, u"Current NLS version differs from NLS version of stored keys. Table must be "
                                        u"packed before index can be used"));
  if (index != nullptr && index == stcIndexEngine && !aPosnOnRec && stcIndexPath) {
    // The index it is on, from its start: the path and the key buffers
    // serve again, reset as a new path and new keys would be.
    if (TzdBaseFilterEngine* keyFilter = GetKeyFilter()) keyFilter->DeactivateFilter(kzdAllFilters);
    stcIndexPath->SetToBof();
    stcSparePath.reset();
    ClearKeys();
    return 0;
  }
  TzdIndexPathPtr path;
  result = PlaceNewPath(index, aPosnOnRec, path);
  // Key filters describe keys of one index: whatever the outcome, none
  // stays on.
  if (TzdBaseFilterEngine* keyFilter = GetKeyFilter()) keyFilter->DeactivateFilter(kzdAllFilters);
  if (result != 0) return result;
  FreeKeys();
  stcIndexEngine = index;
  stcSparePath.reset();
  stcIndexPath = std::move(path);
  AllocKeys();
  return 0;
}

void TzdServerTableCursor::AllocKeys() {
  stcRangeStart = TzdRangeInfo{};
  stcRangeEnd = TzdRangeInfo{};
  if (stcIndexEngine == nullptr) return;
  const TzdBaseKeyEngine* keys = stcIndexEngine->GetKeyEngine();
  stcKeyBuffer = keys->AllocKey();
  for (void*& key : stcRangeKeys) key = keys->AllocKey();
  stcRangeStart.riKey = stcRangeKeys[0];
  stcRangeEnd.riKey = stcRangeKeys[1];
}

void TzdServerTableCursor::ClearKeys() {
  const TzdBaseKeyEngine* keys = stcIndexEngine->GetKeyEngine();
  keys->ClearKey(stcKeyBuffer);
  for (void* key : stcRangeKeys) keys->ClearKey(key);
  stcRangeStart = TzdRangeInfo{};
  stcRangeEnd = TzdRangeInfo{};
  stcRangeStart.riKey = stcRangeKeys[0];
  stcRangeEnd.riKey = stcRangeKeys[1];
}

void TzdServerTableCursor::FreeKeys() {
  stcRangeStart = TzdRangeInfo{};
  stcRangeEnd = TzdRangeInfo{};
  if (stcIndexEngine == nullptr) return;
  const TzdBaseKeyEngine* keys = stcIndexEngine->GetKeyEngine();
  if (stcKeyBuffer != nullptr) keys->FreeKey(stcKeyBuffer);
  for (void*& key : stcRangeKeys)
    if (key != nullptr) keys->FreeKey(key);
}

uint32_t TzdServerTableCursor::sbcGetIndexID(int32_t& aIndexID) {
  aIndexID = stcIndexEngine != nullptr ? stcIndexEngine->GetIndexNumber() : -1;
  return 0;
}

uint32_t TzdServerTableCursor::sbcSetToBegin() {
  stcIndexPath->SetToBof();
  return 0;
}

uint32_t TzdServerTableCursor::sbcSetToEnd() {
  stcIndexPath->SetToEof();
  return 0;
}

uint32_t TzdServerTableCursor::sbcGetBookmark(void* aBookmark, int32_t aSize) {
  if (aSize < 0) return zdResultCode(9986);
  return stcIndexPath->GetBookmark(aBookmark, uint32_t(aSize));
}

uint32_t TzdServerTableCursor::sbcCompareBookmarks(const void* aBookmark1, const void* aBookmark2, int32_t aSize,
                                                   int32_t& aCompResult) {
  int comparison = 0;
  const uint32_t result =
      stcIndexPath->CompareBookmarks(aBookmark1, aBookmark2, uint32_t(std::max(aSize, 0)), comparison);
  aCompResult = comparison;
  return result;
}

uint32_t TzdServerTableCursor::sbcSetToBookmark(const void* aBookmark, int32_t aSize) {
  const uint32_t result = stcIndexPath->SetToBookmark(aBookmark, uint32_t(std::max(aSize, 0)));
  if (result == 0) RangeClamp();
  return result;
}

uint32_t TzdServerTableCursor::sbcBookmarkAsVariant(const void* aBookmark, int32_t aSize, TzdVariant& aVariant) {
  aVariant = TzdVariant();
  TzdKeyVariant value;
  const uint32_t result = stcIndexPath->BookmarkAsVariant(aBookmark, uint32_t(std::max(aSize, 0)), value);
  if (result != 0) return result;
  if (value.IsArray)
    return uint32_t(zdSetMessage(12289, u"The bookmark of a key of several fields has no single value"));
  aVariant = std::move(value.Value);
  return 0;
}

uint32_t TzdServerTableCursor::sbcRangeReset() {
  stcRangeStart.riValid = false;
  stcRangeEnd.riValid = false;
  return 0;
}

uint32_t TzdServerTableCursor::ClientKey(bool aDirectKey, const void* aKeyData, void* aKey) const {
  const TzdBaseKeyEngine* keys = stcIndexEngine->GetKeyEngine();
  if (aDirectKey) {
    keys->CopyKey(aKeyData, aKey);
    return 0;
  }
  return keys->BuildKey(aKeyData, aKey, 0, true);
}

uint32_t TzdServerTableCursor::SetRangeBound(TzdRangeInfo& aBound, void* aKey, int32_t aFieldCount,
                                             int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                                             bool aKeyIncl) {
  aBound.riValid = aKeyData != nullptr;
  if (!aBound.riValid) return 0;
  const uint32_t result = ClientKey(aDirectKey, aKeyData, aKey);
  aBound.riFieldCount = aFieldCount;
  aBound.riPartitial = aPartialLen;
  aBound.riExclusive = !aKeyIncl;
  return result;
}

uint32_t TzdServerTableCursor::sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                                           const void* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                                           int32_t aPartialLen2, bool aDirectKey2, const void* aKeyData2,
                                           bool aKeyIncl2) {
  if (stcIndexEngine == nullptr) return uint32_t(zdSetMessage(10764, u"No associated index."));
  uint32_t result = 0;
  try {
    result = SetRangeBound(stcRangeStart, stcRangeKeys[0], aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1,
                           aKeyIncl1);
    if (result == 0)
      result = SetRangeBound(stcRangeEnd, stcRangeKeys[1], aFieldCount2, aPartialLen2, aDirectKey2, aKeyData2,
                             aKeyIncl2);
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result != 0) {
    sbcRangeReset();
    return result;
  }
  stcIndexPath->SetToBof();
  return 0;
}

int TzdServerTableCursor::stcKeyRangeCheck(const void* aKey) const {
  if (stcIndexEngine == nullptr) return 0;
  const TzdBaseKeyEngine* keys = stcIndexEngine->GetKeyEngine();
  // A bound itself is outside the range when it is exclusive.
  auto outside = [&](const TzdRangeInfo& aBound, int aSide) {
    if (!aBound.riValid) return false;
    const int comparison = keys->CompareKey(aBound.riKey, aKey, aBound.riFieldCount, aBound.riPartitial);
    return comparison * aSide > 0 || (comparison == 0 && aBound.riExclusive);
  };
  if (outside(stcRangeStart, 1)) return -1;
  if (outside(stcRangeEnd, -1)) return 1;
  return 0;
}

void TzdServerTableCursor::RangeClamp() {
  if (!stcIndexPath->KeyValid) return;
  const int side = stcKeyRangeCheck(stcIndexPath->Key);
  if (side < 0) stcIndexPath->SetToBof();
  if (side > 0) stcIndexPath->SetToEof();
}

constinit const TzdUnit zdsrTableCursorUnit{u"zdsrTableCursor", &TableCursorStartup, &TableCursorShutdown, kUses};
