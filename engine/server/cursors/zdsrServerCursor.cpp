// The embedded engine's base cursor (see the header for what it keeps
// true).
//
// The batch stream that RecordGetBatch fills (little-endian):
//   offset 0: the code of the read that ended the batch (0 when it stopped
//             on size or count);
//   offset 4: the number of entries;
//   offset 8: the entries. Each is a 4-byte length L of what follows, the
//             record, the bookmark (when asked for) and, when BLOBs are
//             asked for, each non-NULL BLOB field's content as a 4-byte
//             length and its bytes. In the record copy such a field holds
//             the 64-bit stream offset of that length word instead of the
//             BLOB number; an empty or unreadable BLOB is NULL there.
#include "engine/server/cursors/zdsrServerCursor.h"

#include <cstring>
#include <limits>

#include "engine/base/zdllException.h"
#include "engine/base/zdllRuntime.h"
#include "engine/server/rules/zdsdFilterEngineHub.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/base/zdllConvertException.h"
#include "platform/os/zdosThread.h"

namespace {

// [[noreturn]] is what lets the value-returning stubs at the end consist of this call alone: no
// return statement is needed after it.
[[noreturn]] void RaiseAbstract() { throw EzdAbstractError(u"Abstract Error"); }

bool SameText(std::u16string_view a, std::u16string_view b) { return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0; }

// Overwrites four bytes that already exist: the stream must reach at least aOffset + 4 before the
// call. The address is taken from the stream afresh and its position is left alone, so a word near
// the start can be filled in after later data was appended.
void PutU32(TzdMemoryStream& aStream, int64_t aOffset, uint32_t aValue) {
  auto* bytes = static_cast<uint8_t*>(aStream.GetMemory()) + aOffset;
  zdStoreLE32(bytes, aValue);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

TzdServerBaseCursor::TzdServerBaseCursor(TzdServerDatabase* aDatabase, uint32_t aTimeout, TzdOpenMode aOpenMode)
    : TzdSqlAbstractCursor(aDatabase, aTimeout) {
  // Null when the database's context is of another type. ActiveTrans tests for that, so such a
  // cursor simply counts as having no transaction.
  sbcTransContext = dynamic_cast<TzdServerTransContext*>(aDatabase->GetTransContext());
  sbcServerEngine = asoGetServerEngine();
  // A cursor opened omReadOnly is read-only from here on. sbcMarkReadonlyWith then returns at once
  // for it, so no later reason replaces the code it answers with.
  sbcIsReadOnly = aOpenMode == omReadOnly;
  sbcOpenMode = aOpenMode;
}

// FreeFilters leaves both pointers null, so running it again after PrepareDestroy frees nothing
// twice.
TzdServerBaseCursor::~TzdServerBaseCursor() { FreeFilters(); }

// The order matters: the inherited step first, then the handlers, then the format check, and the
// positioning last, when the rest of this level is ready.
void TzdServerBaseCursor::AfterConstruction() {
  TzdSqlAbstractCursor::AfterConstruction();
  // The handlers need the table's fields, which only the descendant knows:
  // they are made here, not in the constructor.
  TzdFieldsDescriptor* fields = Fields();
  // CreateFor may leave either handler null, and the methods that use the default value handler
  // test for that. This pair is made for the server side; the client-side default handler is made
  // separately in RecordBufferClear.
  sbcDefaultValueHandler.reset(TzdDefaultValueHandler::CreateFor(fields, aaServer, this));
  sbcValidationsHandler.reset(TzdValidationsHandler::CreateFor(fields, aaServer, this));
  // A version 1 table opened for writing can still be read, but writes are to be refused with
  // 12040. A cursor that is already read-only skips the check and keeps its own answer.
  if (!sbcIsReadOnly && GetDictionary()->GetVersion() < 2)
    sbcMarkReadonlyWith(12040, u"Table format outdated. Table must be packed to enable write access");
  // A virtual call into the descendant, made before the descendant's own AfterConstruction
  // continues. What its sbcSetToBegin needs must exist by then.
  sbcSetToBegin();
}

// The filters and handlers were made with this cursor or its fields as their source, so they go
// before the inherited step begins to take the cursor down.
void TzdServerBaseCursor::PrepareDestroy() {
  FreeFilters();
  sbcDefaultValueHandler.reset();
  sbcValidationsHandler.reset();
  TzdSqlAbstractCursor::PrepareDestroy();
}

void TzdServerBaseCursor::FreeFilters() {
  zdFree(sbcFilter);
  sbcFilter = nullptr;
  zdFree(sbcKeyFilter);
  sbcKeyFilter = nullptr;
}

// The inherited data is added for any thread. The fields below the session test appear only when
// the calling thread may read them, so an error report can lack them.
void TzdServerBaseCursor::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdSqlAbstractCursor::FillExceptionData(aContainer, aFlag);
  // What follows changes as the cursor works: a thread that does not hold
  // the session (one the session refused) must not read it.
  if (!SessionHeldByThisThread()) return;
  // Indexed directly by sbcOpenMode, so the names must stay in the order of the enum's values and
  // a new mode needs an entry here.
  static constexpr std::u16string_view kOpenModes[] = {u"omReadOnly", u"omWriteOnly", u"omReadWrite"};
  aContainer.AddString(u"OpenMode", kOpenModes[sbcOpenMode]);
  aContainer.AddBoolean(u"IsReadOnly", sbcIsReadOnly);
  aContainer.AddBoolean(u"IsWriteOnly", sbcIsWriteOnly);
  aContainer.AddBoolean(u"IsResultSet", IsResultSet);
  aContainer.AddBoolean(u"UseNestedTransaction", sbcUseNestedTransaction);
  aContainer.AddObject(u"Filter", sbcFilter, aFlag);
  aContainer.AddObject(u"KeyFilter", sbcKeyFilter, aFlag);
}

// ---------------------------------------------------------------------------
// Entering the session

bool TzdServerBaseCursor::SessionHeldByThisThread() const {
  // A cursor without a lock, or with one that is not a TzdSimpleLock, counts as held: there is
  // then no owner to compare with. Otherwise the lock's owner must be the current thread.
  auto* lock = dynamic_cast<TzdSimpleLock*>(GetLock().Get());
  return lock == nullptr || lock->GetLockingThread() == zdosCurrentThreadId();
}

// Answers 0 when the operation may run, and any other code when it must not. After a refusal
// aEntry.Lock is empty, so handing the entry to LeaveSession unlocks nothing. Exceptions from
// locking become codes here and do not reach the caller.
uint32_t TzdServerBaseCursor::EnterSession(std::u16string_view aOperation, TSessionEntry& aEntry) {
  aEntry.Engine = sbcServerEngine;
  TzdSimpleLockRef lock = GetLock();
  // No lock means nothing to wait for: the call goes ahead with an empty entry, and LeaveSession
  // then passes the result through unchanged.
  if (!lock) return 0;
  std::exception_ptr refusal;
  try {
    lock->Lock();
    // Moved into the entry only after Lock has returned, so a non-empty entry means that the lock
    // was really taken and has to be released.
    aEntry.Lock = std::move(lock);
    return 0;
  } catch (const EzdBaseException& e) {
    // 8455 is the busy session: its text is replaced by one that names the refused operation and
    // the session's user. For SetToBegin it reads, after the marker, "SetToBegin was not run:
    // another call of the session is in progress." and then one line for each user line.
    if (e.GetErrorCode() == 8455) {
      // The session's user lines are fixed when it opens: they can be read
      // while its holder works.
      TzdStringList lines;
      // A session object of another type leaves the list empty, and the message then ends after
      // its first sentence.
      if (auto* session = dynamic_cast<TzdAbstractSession*>(GetSessionObject())) session->GetUserInfo(lines);
      std::u16string text(kzdOrgMarker);
      text += zdFormat(u" %s was not run: another call of the session is in progress.",
                       {std::u16string(aOperation)});
      for (int32_t i = 0; i < lines.Count(); ++i) text += u"\r" + lines.Get(i);
      // Kept as a pointer instead of thrown: an exception thrown inside this handler would not be
      // caught by the catch (...) beside it and would leave the method unconverted.
      refusal = std::make_exception_ptr(EzdBaseException(8455, text));
    } else {
      refusal = std::current_exception();
    }
  } catch (...) {
    refusal = std::current_exception();
  }
  // The engine converts when there is one; the cursor's own conversion is the fallback for a
  // cursor without an engine.
  if (aEntry.Engine != nullptr) return aEntry.Engine->bseConvertException(refusal, nullptr);
  return ConvertException(refusal, nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
}

// The counterpart of EnterSession. aResult is handed to Unlock and normally comes back unchanged;
// when Unlock throws, the converted code replaces it, even if the operation itself had succeeded.
uint32_t TzdServerBaseCursor::LeaveSession(TSessionEntry& aEntry, uint32_t aResult) {
  if (!aEntry.Lock) return aResult;
  // Moving the lock out empties the entry before Unlock runs, so a second call with the same entry
  // cannot unlock twice, not even after Unlock threw.
  TzdSimpleLockRef lock = std::move(aEntry.Lock);
  try {
    lock->Unlock(aResult);
  } catch (...) {
    if (aEntry.Engine != nullptr) return aEntry.Engine->bseConvertException(std::current_exception(), nullptr);
    return ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
  }
  return aResult;
}

// Null both without a transaction context and with a context that has no transaction open; callers
// need not tell the two apart.
TzdServerTransaction* TzdServerBaseCursor::ActiveTrans() const {
  return sbcTransContext != nullptr ? sbcTransContext->GetTransaction() : nullptr;
}

// ---------------------------------------------------------------------------
// Read-only, lock failures, options

uint32_t TzdServerBaseCursor::sbcGetReadOnlyResult() {
  // The text is filed again at each refusal, because messages set by other calls in between may
  // have replaced it. Without a text of its own the code goes out alone.
  if (!sbcReadOnlyResultMessage.empty()) EzdBaseException::zdSetMessage(sbcReadOnlyResult, sbcReadOnlyResultMessage);
  return sbcReadOnlyResult;
}

// The first reason wins: once the cursor is read-only, later calls change neither the code nor the
// text. Nothing here makes it writable again.
void TzdServerBaseCursor::sbcMarkReadonlyWith(uint32_t aCode, std::u16string_view aMessage) {
  if (sbcIsReadOnly) return;
  sbcIsReadOnly = true;
  sbcReadOnlyResult = aCode;
  sbcReadOnlyResultMessage = aMessage;
}

uint32_t TzdServerBaseCursor::sbcLockFailureResult(uint32_t aErrorCode) {
  // Without a recorded reason the message is set to empty on purpose, so that text left by an
  // earlier error does not go out with this code.
  if (!sbcLockFailureReason || sbcLockFailureReason->Count() == 0) {
    EzdBaseException::zdSetMessage(aErrorCode, u"");
    return aErrorCode;
  }
  TzdLockFailureReason& reason = *sbcLockFailureReason;
  std::u16string message(kzdLockFailureMarker);
  message += u"\r\r";
  message += reason.GetText();
  // A lock held by the same session answers 10254 whatever code the caller passed; otherwise the
  // caller's code stands. Text and flag are both read before Clear, which empties the reason for
  // the next failure.
  const uint32_t code = reason.GetSameSession() ? 10254 : aErrorCode;
  reason.Clear();
  EzdBaseException::zdSetMessage(code, message);
  return code;
}

// Keeps sbcInsertOptions in step with three named options; RecordInsert passes that set on with
// each insert. Other names reach only the inherited step and change nothing here.
void TzdServerBaseCursor::esoOptionChanged(std::u16string_view aName, std::u16string_view aValue) {
  TzdSqlAbstractCursor::esoOptionChanged(aName, aValue);
  static constexpr struct {
    std::u16string_view Name;
    TzdInsertOption Option;
  } kOptions[] = {
      {u"INSERT_OPTIONS_SETDEFAULT", ioSetDefault},
      {u"INSERT_OPTIONS_SETAUTOINC", ioSetAutoInc},
      {u"INSERT_OPTIONS_VALIDATE", ioValidate},
  };
  for (const auto& option : kOptions) {
    if (!SameText(aName, option.Name)) continue;
    // Only the word True, in any letter case, sets the bit. Any other value clears it: "1" for
    // INSERT_OPTIONS_VALIDATE switches ioValidate off, as does an empty value.
    if (SameText(aValue, u"True"))
      sbcInsertOptions |= zdInsertOptionSet(option.Option);
    else
      sbcInsertOptions &= TzdInsertOptions(~zdInsertOptionSet(option.Option));
  }
}

void TzdServerBaseCursor::RecordBufferClear(void* aBuffer) {
  TzdSqlAbstractCursor::RecordBufferClear(aBuffer);
  // The client-side handler is made at the first clear. A flag of its own records that, because
  // CreateFor may answer null for a table without defaults to set, and a null pointer alone would
  // cause a new attempt at each call.
  if (!sbcDefaultValueHandlerClientCreated) {
    sbcDefaultValueHandlerClientCreated = true;
    sbcDefaultValueHandlerClient.reset(TzdDefaultValueHandler::CreateFor(Fields(), aaClient, this));
  }
  // Runs after the inherited clear, which would otherwise wipe the defaults again. With a null
  // buffer there is nothing to fill.
  if (sbcDefaultValueHandlerClient && aBuffer != nullptr) sbcDefaultValueHandlerClient->SetDefaultValuesInsert(aBuffer);
}

// Uses the server-side handler, unlike RecordBufferClear. Without a handler the record stays as it
// is and the caller is not told.
void TzdServerBaseCursor::sacSetDefault(void* aRecordBuffer, int32_t aIndex) {
  if (sbcDefaultValueHandler) sbcDefaultValueHandler->SetDefaultValue(aRecordBuffer, aIndex);
}

void TzdServerBaseCursor::sacSetDefaultsInsert(void* aRecordBuffer) {
  if (sbcDefaultValueHandler) sbcDefaultValueHandler->SetDefaultValuesInsert(aRecordBuffer);
}

// A default that answers 12289 with a message instead of raising, so a descendant that cannot
// rename fields need not override it. TzdServerMappingCursor does override it.
uint32_t TzdServerBaseCursor::sbcRenameField(int32_t, std::u16string_view) {
  return uint32_t(
      EzdBaseException::zdSetMessage(12289, u"%s is not supported by %s", {u"sbcRenameField", std::u16string(ClassName())}));
}

void TzdServerBaseCursor::sbcRequestClose() {
  if (GetDestroying()) return;
  // The local reference keeps the handler alive through the call, even if the cursor's handler is
  // replaced meanwhile. Nothing of the cursor is touched after RequestClose returns. During
  // destruction no request is sent at all.
  TzdInterfaceRef<IzdRequestCloseHandler> handler = sbcGetOnRequestClose();
  if (handler) handler->RequestClose(this);
}

// ---------------------------------------------------------------------------
// Filters

void TzdServerBaseCursor::sbcAddFilterEngine(TzdBaseFilterEngine* aEngine, bool aKeyFilter) {
  // A reference to the member, so the assignments below change the cursor itself. The first engine
  // is stored as it is, the second makes a hub of both, and a third joins that hub. On return the
  // engine belongs to the cursor; if an exception leaves, the caller still owns it.
  TzdBaseFilterEngine*& filter = FilterOf(aKeyFilter);
  if (filter == nullptr) {
    filter = aEngine;
  } else if (auto* hub = dynamic_cast<TzdFilterEngineHub*>(filter)) {
    hub->AddFilter(aEngine);
  } else {
    filter = zdCreate<TzdFilterEngineHub>(filter, aEngine);
  }
}

uint32_t TzdServerBaseCursor::FilterAddCustom(TzdBaseFilterDescriptor* aFilter, TzdFilterID& aFilterID) {
  aFilterID = 0;
  return Run(u"FilterAddCustom", [&]() -> uint32_t {
    // The engine stays in the smart pointer until it has been filed, so it is freed if adding it
    // throws.
    std::unique_ptr<TzdBaseFilterEngine, TzdFreeDeleter> engine(
        TzdBaseFilterEngine::CreateFor(aFilter, static_cast<IzdFieldsSource*>(this)));
    sbcAddFilterEngine(engine.get(), false);
    // Ownership ends only here, after the filing succeeded. The released engine is still alive,
    // now held by the cursor's filter, so its ID can be read. If anything fails before this, the
    // caller keeps the 0 set at the start.
    aFilterID = engine.release()->GetFilterID();
    return 0;
  });
}

// Differs from FilterAddCustom in its source of fields: the filter is built over the index key's
// fields, not the record's. It does not enter the session, so its caller must already be inside;
// KeyFilterAddCustom is the wrapper that enters.
uint32_t TzdServerBaseCursor::sbcKeyFilterAddCustom(TzdBaseFilterDescriptor* aKeyFilter, TzdKeyFilterID& aKeyFilterID) {
  std::unique_ptr<TzdBaseFilterEngine, TzdFreeDeleter> engine(
      TzdBaseFilterEngine::CreateFor(aKeyFilter, sbcGetKeyFieldsSource()));
  sbcAddFilterEngine(engine.get(), true);
  aKeyFilterID = engine.release()->GetFilterID();
  return 0;
}

uint32_t TzdServerBaseCursor::KeyFilterAddCustom(TzdBaseFilterDescriptor* aKeyFilter, TzdKeyFilterID& aKeyFilterID) {
  aKeyFilterID = 0;
  return Run(u"KeyFilterAddCustom", [&] { return sbcKeyFilterAddCustom(aKeyFilter, aKeyFilterID); });
}

uint32_t TzdServerBaseCursor::FilterSetTimeout(uint32_t aTimeout) {
  return atoLocked([&]() -> uint32_t {
    // Takes effect at the next sbcFilterBeginTimeout; a limit already computed for a running
    // search is not moved. 0 switches the filter limit off.
    sbcFilterTimeout = aTimeout;
    return 0;
  });
}

// The shared body of the four activate and deactivate calls. The filter is looked up inside the
// session, and 10050 answers a request on a cursor that has no filter of that kind.
uint32_t TzdServerBaseCursor::SwitchFilter(std::u16string_view aOperation, bool aKeyFilter, uint32_t aFilterID,
                                           bool aActive) {
  return Run(aOperation, [&]() -> uint32_t {
    TzdBaseFilterEngine* filter = FilterOf(aKeyFilter);
    if (filter == nullptr) return 10050;
    return aActive ? filter->ActivateFilter(aFilterID) : filter->DeactivateFilter(aFilterID);
  });
}

uint32_t TzdServerBaseCursor::RemoveFilter(std::u16string_view aOperation, bool aKeyFilter, uint32_t aFilterID) {
  return Run(aOperation, [&]() -> uint32_t {
    TzdBaseFilterEngine*& filter = FilterOf(aKeyFilter);
    // Removing all filters succeeds even when there are none, while removing one by ID answers
    // 10050 in that case. The pointer is cleared through the reference, so the member does not
    // keep the freed engine.
    if (aFilterID == kzdAllFilters) {
      zdFree(filter);
      filter = nullptr;
      return 0;
    }
    if (filter == nullptr) return 10050;
    return filter->RemoveFilter(aFilterID, filter);
  });
}

uint32_t TzdServerBaseCursor::FilterActivate(TzdFilterID aFilterID) { return SwitchFilter(u"FilterActivate", false, aFilterID, true); }
uint32_t TzdServerBaseCursor::FilterDeactivate(TzdFilterID aFilterID) { return SwitchFilter(u"FilterDeactivate", false, aFilterID, false); }
uint32_t TzdServerBaseCursor::FilterRemove(TzdFilterID aFilterID) { return RemoveFilter(u"FilterRemove", false, aFilterID); }
uint32_t TzdServerBaseCursor::KeyFilterActivate(TzdKeyFilterID aKeyFilterID) {
  return SwitchFilter(u"KeyFilterActivate", true, aKeyFilterID, true);
}
uint32_t TzdServerBaseCursor::KeyFilterDeactivate(TzdKeyFilterID aKeyFilterID) {
  return SwitchFilter(u"KeyFilterDeactivate", true, aKeyFilterID, false);
}
uint32_t TzdServerBaseCursor::KeyFilterRemove(TzdKeyFilterID aKeyFilterID) { return RemoveFilter(u"KeyFilterRemove", true, aKeyFilterID); }

// Sets the moment at which the search must stop: the filter's own limit or the thread's deadline,
// whichever is earlier. At tick 10000 with a timeout of 500 it is 10500; with a thread deadline of
// 10200 it becomes 10200. A stored 0 means no filter limit.
void TzdServerBaseCursor::sbcFilterBeginTimeout() {
  if (sbcFilterTimeout == 0) {
    sbcFilterUntil = 0;
    return;
  }
  uint64_t until = zdTimeoutTickCount() + sbcFilterTimeout;
  uint64_t deadline = 0;
  if (zdThreadDeadline(deadline) && deadline < until) until = deadline;
  sbcFilterUntil = int64_t(until);
}

// True means stop, with the code in aResult; false leaves aResult untouched. The filter limit is
// tested first, so when a thread deadline of 10200 shortened it, tick 10200 answers 15444. 15461
// comes when no filter limit applies or it is suspended.
bool TzdServerBaseCursor::sbcFilterCheckTimeout(uint32_t& aResult) {
  const uint64_t now = zdTimeoutTickCount();
  // A positive sbcFilterTimeoutLock suspends the filter's limit, but not the thread's deadline
  // tested below.
  if (sbcFilterTimeoutLock <= 0 && sbcFilterUntil != 0 && now >= uint64_t(sbcFilterUntil)) {
    aResult = 15444;
    return true;
  }
  uint64_t deadline = 0;
  if (zdThreadDeadline(deadline) && now >= deadline) {
    aResult = 15461;
    return true;
  }
  return false;
}

uint32_t TzdServerBaseCursor::SetToFilter(TzdBaseFilterDescriptor* aFilter, TzdBaseFilterDescriptor* aKeyFilter,
                                          bool aForward) {
  return Run(u"SetToFilter", [&]() -> uint32_t {
    using TEngine = std::unique_ptr<TzdBaseFilterEngine, TzdFreeDeleter>;
    // Both engines live for this call alone and are not added to the cursor's filters.
    // sbcSetToFilter therefore must not keep the pointers, and gets null for a descriptor that was
    // not given.
    TEngine filter(aFilter != nullptr ? TzdBaseFilterEngine::CreateFor(aFilter, static_cast<IzdFieldsSource*>(this))
                                      : nullptr);
    TEngine keyFilter(aKeyFilter != nullptr ? TzdBaseFilterEngine::CreateFor(aKeyFilter, sbcGetKeyFieldsSource())
                                            : nullptr);
    // Activated here because the engines serve this one search: no later FilterActivate could
    // reach them, as the caller gets no ID.
    if (filter) filter->ActivateFilter(kzdAllFilters);
    if (keyFilter) keyFilter->ActivateFilter(kzdAllFilters);
    return sbcSetToFilter(filter.get(), keyFilter.get(), aForward);
  });
}

// ---------------------------------------------------------------------------
// The wrappers

uint32_t TzdServerBaseCursor::SetToBegin() { return Run(u"SetToBegin", [&] { return sbcSetToBegin(); }); }
// The pattern of the wrappers: the public method enters the session through Run or a variant of
// it, and the virtual sbc method does the work. Code already inside, such as ReadBatchEntry, calls
// the sbc methods directly, so the session is not entered again for each step.
uint32_t TzdServerBaseCursor::SetToEnd() { return Run(u"SetToEnd", [&] { return sbcSetToEnd(); }); }

uint32_t TzdServerBaseCursor::SetToCursor(TzdAbstractCursor* aCursor) {
  // Positioning a cursor on itself changes nothing, so it succeeds without entering the session.
  if (aCursor == this) return 0;
  return Run(u"SetToCursor", [&] { return sbcSetToCursor(aCursor); });
}

uint32_t TzdServerBaseCursor::GetBookmark(void* aBookmark, int32_t aSize) {
  return Run(u"GetBookmark", [&] { return sbcGetBookmark(aBookmark, aSize); });
}

uint32_t TzdServerBaseCursor::CompareBookmarks(const void* aBookmark1, const void* aBookmark2, int32_t aSize,
                                               int32_t& aCompResult) {
  return Run(u"CompareBookmarks", [&] { return sbcCompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult); });
}

uint32_t TzdServerBaseCursor::SetToBookmark(const void* aBookmark, int32_t aSize) {
  return Run(u"SetToBookmark", [&] { return sbcSetToBookmark(aBookmark, aSize); });
}

uint32_t TzdServerBaseCursor::BookmarkAsVariant(const void* aBookmark, int32_t aSize, TzdVariant& aVariant) {
  // Reset before the session is entered, so a refused or failed call does not leave the caller's
  // earlier value in place.
  aVariant = TzdVariant();
  return Run(u"BookmarkAsVariant", [&] { return sbcBookmarkAsVariant(aBookmark, aSize, aVariant); });
}

uint32_t TzdServerBaseCursor::RecNoGet(uint32_t& aRecNo, bool aFlipOrder) {
  return RunContent(u"RecNoGet", [&] { return sbcRecNoGet(aRecNo, aFlipOrder); });
}

uint32_t TzdServerBaseCursor::RecNoSet(uint32_t aRecNo, bool aFlipOrder) {
  return RunContent(u"RecNoSet", [&] { return sbcRecNoSet(aRecNo, aFlipOrder); });
}

uint32_t TzdServerBaseCursor::RecordGet(TzdLockType aLockType, void* aData) {
  return Run(u"RecordGet", [&] { return sbcRecordGet(aLockType, aData); });
}

uint32_t TzdServerBaseCursor::RecordGetNext(TzdLockType aLockType, void* aData) {
  return Run(u"RecordGetNext", [&] { return sbcRecordGetNext(aLockType, aData); });
}

uint32_t TzdServerBaseCursor::RecordGetPrior(TzdLockType aLockType, void* aData) {
  return Run(u"RecordGetPrior", [&] { return sbcRecordGetPrior(aLockType, aData); });
}

uint32_t TzdServerBaseCursor::RecordInsert(TzdLockType aLockType, void* aData) {
  // The options are read inside the session, at the moment of the insert: what esoOptionChanged
  // set last applies.
  return RunWrite(u"RecordInsert", [&] { return sbcRecordInsert(aLockType, sbcInsertOptions, aData); });
}

uint32_t TzdServerBaseCursor::RecordModify(void* aData, bool aReleaseLock) {
  return RunWrite(u"RecordModify", [&] { return sbcRecordModify(aData, aReleaseLock); });
}

uint32_t TzdServerBaseCursor::RecordDelete(void* aData) {
  return RunWrite(u"RecordDelete", [&] { return sbcRecordDelete(aData); });
}

uint32_t TzdServerBaseCursor::RecordIsLocked(TzdLockType aLockType, TzdLockPresent& aLockPresent) {
  // A definite value for the caller when the session is refused or the lookup fails before setting
  // one; the return code still has to be checked.
  aLockPresent = lpNotAtAll;
  return Run(u"RecordIsLocked", [&] { return sbcRecordIsLocked(aLockType, aLockPresent); });
}

uint32_t TzdServerBaseCursor::RecordLockRelease(bool aAllLocks) {
  return Run(u"RecordLockRelease", [&] { return sbcRecordLockRelease(aAllLocks); });
}

uint32_t TzdServerBaseCursor::AutoIncGet(uint32_t& aValue) {
  return RunContent(u"AutoIncGet", [&]() -> uint32_t {
    // sbcAutoIncGet returns the value itself, not a code, hence the 0 below. When the session is
    // refused the body does not run and aValue keeps what it held.
    aValue = sbcAutoIncGet();
    return 0;
  });
}

uint32_t TzdServerBaseCursor::AutoIncSet(uint32_t aValue) {
  return RunWrite(u"AutoIncSet", [&] { return sbcAutoIncSet(aValue); });
}

uint32_t TzdServerBaseCursor::SwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) {
  return Run(u"SwitchToIndex", [&] { return sbcSwitchToIndex(aIndexName, aIndexID, aPosnOnRec); });
}

uint32_t TzdServerBaseCursor::GetIndexID(int32_t& aIndexID) {
  return Run(u"GetIndexID", [&] { return sbcGetIndexID(aIndexID); });
}

uint32_t TzdServerBaseCursor::SetToKey(TzdSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                                       bool aDirectKey, const void* aKeyData) {
  return Run(u"SetToKey", [&] { return sbcSetToKey(aSearchAction, aFieldCount, aPartialLen, aDirectKey, aKeyData); });
}

uint32_t TzdServerBaseCursor::RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                                              const void* aKeyData, void* aData, bool aMatchFirst, bool aFirstCall) {
  // Refused before the session is entered, so a write-only cursor gets 8710 even while another
  // call holds the session.
  if (sbcIsWriteOnly) return 8710;
  return Run(u"RecordGetForKey", [&] {
    return sbcRecordGetForKey(aFieldCount, aPartialLen, aDirectKey, aKeyData, aData, aMatchFirst, aFirstCall);
  });
}

uint32_t TzdServerBaseCursor::RangeReset() { return Run(u"RangeReset", [&] { return sbcRangeReset(); }); }

uint32_t TzdServerBaseCursor::RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                                       const void* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                                       int32_t aPartialLen2, bool aDirectKey2, const void* aKeyData2,
                                       bool aKeyIncl2) {
  return Run(u"RangeSet", [&]() -> uint32_t {
    uint32_t result = 0;
    // Exceptions are caught here, not left to Run, so that the range is also reset when
    // sbcRangeSet throws. The reset's own code is dropped: the caller gets the reason why setting
    // the range failed.
    try {
      result = sbcRangeSet(aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1, aKeyIncl1, aFieldCount2, aPartialLen2,
                           aDirectKey2, aKeyData2, aKeyIncl2);
    } catch (...) {
      result = asoConvertCurrentException();
    }
    // A half-set range would filter by one bound only.
    if (result != 0) sbcRangeReset();
    return result;
  });
}

uint32_t TzdServerBaseCursor::CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                                          const void* aKeyData1, bool aDirectKey2, const void* aKeyData2,
                                          int32_t& aResult) {
  return Run(u"CompareKeys", 
      [&] { return sbcCompareKeys(aFieldCount, aPartialLen, aDirectKey1, aKeyData1, aDirectKey2, aKeyData2, aResult); });
}

uint32_t TzdServerBaseCursor::RecordInsertBatch(TzdMemoryStream* aStream) {
  return RunWrite(u"RecordInsertBatch", [&] { return sbcRecordInsertBatch(aStream); });
}

uint32_t TzdServerBaseCursor::CopyRecords(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode,
                                          int32_t aMaxTransSize) {
  // Delegates without Run of its own, so the session is entered once. Validation of field values
  // is switched on here; callers that want it off use CopyRecordsEx.
  return CopyRecordsEx(aDestCursor, aBlobCopyMode, aMaxTransSize, true);
}

uint32_t TzdServerBaseCursor::CopyRecordsEx(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode,
                                            int32_t aMaxTransSize, bool aCheckValFields) {
  return Run(u"CopyRecordsEx", [&] { return sbcCopyRecords(aDestCursor, aBlobCopyMode, aMaxTransSize, aCheckValFields); });
}

uint32_t TzdServerBaseCursor::DeleteRecords() { return Run(u"DeleteRecords", [&] { return sbcDeleteRecords(); }); }

uint32_t TzdServerBaseCursor::BlobCreate(int32_t aFieldNo, TzdBlobNumber& aBlobNr) {
  return RunWrite(u"BlobCreate", [&] { return sbcBlobCreate(aFieldNo, aBlobNr); });
}

uint32_t TzdServerBaseCursor::BlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                                             TzdBlobNumber& aBlobNr) {
  return RunWrite(u"BlobCreateFile", [&] { return sbcBlobCreateFile(aFieldNo, aFileName, aBlobNr); });
}

uint32_t TzdServerBaseCursor::BlobDelete(int32_t aFieldNo, TzdBlobNumber aBlobNr) {
  return RunWrite(u"BlobDelete", [&] { return sbcBlobDelete(aFieldNo, aBlobNr); });
}

uint32_t TzdServerBaseCursor::BlobFree(int32_t aFieldNo, TzdBlobNumber aBlobNr) {
  return RunWrite(u"BlobFree", [&] { return sbcBlobFree(aFieldNo, aBlobNr); });
}

uint32_t TzdServerBaseCursor::BlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                                       TzdStream& aStream, bool aReadOrg) {
  return Run(u"BlobRead", [&] { return sbcBlobRead(aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg); });
}

uint32_t TzdServerBaseCursor::BlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                                        const void* aBlob) {
  return RunWrite(u"BlobWrite", [&] { return sbcBlobWrite(aFieldNo, aBlobNr, aOffset, aLen, aBlob); });
}

uint32_t TzdServerBaseCursor::BlobTruncate(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aBlobLength) {
  return RunWrite(u"BlobTruncate", [&] { return sbcBlobTruncate(aFieldNo, aBlobNr, aBlobLength); });
}

uint32_t TzdServerBaseCursor::BlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength,
                                            bool aReadOrg) {
  return Run(u"BlobGetLength", [&] { return sbcBlobGetLength(aFieldNo, aBlobNr, aLength, aReadOrg); });
}

uint32_t TzdServerBaseCursor::BlobModified(int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aModified) {
  return Run(u"BlobModified", [&] { return sbcBlobModified(aFieldNo, aBlobNr, aModified); });
}

uint32_t TzdServerBaseCursor::TableStreamGetList(TzdStringList& aStreams) {
  return Run(u"TableStreamGetList", [&] { return sbcTableStreamGetList(aStreams, false); });
}

uint32_t TzdServerBaseCursor::TableStreamWrite(std::u16string_view aName, TzdStream& aStream) {
  return RunWrite(u"TableStreamWrite", [&] { return sbcTableStreamWrite(aName, aStream, false); });
}

uint32_t TzdServerBaseCursor::TableStreamRead(std::u16string_view aName, TzdStream& aStream) {
  return Run(u"TableStreamRead", [&] { return sbcTableStreamRead(aName, aStream, false); });
}

uint32_t TzdServerBaseCursor::TableStreamDelete(std::u16string_view aName) {
  return RunWrite(u"TableStreamDelete", [&] { return sbcTableStreamDelete(aName, false); });
}

uint32_t TzdServerBaseCursor::TableIsLocked(TzdLockType aLockType, TzdLockPresent& aLockPresent) {
  aLockPresent = lpNotAtAll;
  return Run(u"TableIsLocked", [&]() -> uint32_t {
    aLockPresent = sbcTableIsLocked(aLockType);
    return 0;
  });
}

uint32_t TzdServerBaseCursor::TableLockAcquire(TzdLockType aLockType) {
  return Run(u"TableLockAcquire", [&] { return sbcTableLockAcquire(aLockType); });
}

uint32_t TzdServerBaseCursor::TableLockRelease(TzdLockType aLockType, bool aAllLocks) {
  return Run(u"TableLockRelease", [&] { return sbcTableLockRelease(aLockType, aAllLocks); });
}

uint32_t TzdServerBaseCursor::Duplicate(TzdOpenMode aOpenMode, TzdAbstractCursor*& aNewCursor) {
  // Cleared first, so the caller holds null and not an old pointer when no cursor could be made.
  aNewCursor = nullptr;
  return Run(u"Duplicate", [&] { return sbcDuplicate(aOpenMode, aNewCursor, false); });
}

uint32_t TzdServerBaseCursor::ChangePassword(std::u16string_view aNewPassword) {
  return RunWrite(u"ChangePassword", [&] { return sbcChangePassword(aNewPassword); });
}

uint32_t TzdServerBaseCursor::GetRecordCount(uint32_t& aRecCount, bool aEstimate) {
  return GetRecordCountEx(rcoClientFilteredKeyCount, aRecCount, aEstimate);
}

uint32_t TzdServerBaseCursor::GetRecordCountEx(TzdRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) {
  return Run(u"GetRecordCountEx", [&] { return sbcGetRecordCount(aOption, aRecCount, aEstimate); });
}

uint32_t TzdServerBaseCursor::GetRecordCountAsync(TzdAbstractTaskInfo*& aTaskInfo) {
  return GetRecordCountExAsync(rcoClientFilteredKeyCount, aTaskInfo);
}

// ---------------------------------------------------------------------------
// The batch read

uint32_t TzdServerBaseCursor::RecordGetBatch(int32_t aCutoffSize, TzdGetBatchOptions aOptions,
                                             TzdMemoryStream* aStream, int32_t aMaxRecords, bool aForward) {
  // Zero and negative counts mean no limit on the number of records, whereas a cut-off of 0 is a
  // real limit and yields no entries.
  if (aMaxRecords < 1) aMaxRecords = std::numeric_limits<int32_t>::max();
  // A negative cut-off is no cut-off at all.
  if (aCutoffSize < 0) aCutoffSize = std::numeric_limits<int32_t>::max();
  return RunContent(u"RecordGetBatch", [&]() -> uint32_t {
    TzdMemoryStream& stream = *aStream;
    stream.Clear();
    // The cut-off bounds the batch, not the first allocation: a large one
    // from a client must not reserve memory the table may never fill; the
    // stream grows as records come.
    stream.SetCapacity(std::min<int64_t>(aCutoffSize, kzdBatchDefaultCapacity));
    const int32_t recordLength = Fields()->GetRecordLength();
    // The size is asked for only when bookmarks are wanted; 0 makes ReadBatchEntry skip the
    // bookmark altogether.
    const int32_t bookmarkSize = (aOptions & zdGetBatchOptionSet(gboBookmarks)) != 0 ? sbcGetBookmarkSize() : 0;
    // Eight zero bytes hold the place of the end code and the count, which are known only after
    // the loop.
    const uint8_t header[8] = {};
    stream.Write(header, sizeof header);
    uint32_t last = 0;
    int32_t count = 0;
    // The size is tested before an entry, not after, so the last one may pass the cut-off. With a
    // cut-off of 100 and 40-byte records alone, the stream grows from 8 to 52, 96 and 140 bytes:
    // three entries, then the loop ends. A cut-off of 8 or less reads none.
    while (last == 0 && stream.GetSize() < aCutoffSize && count < aMaxRecords) {
      last = ReadBatchEntry(stream, aOptions, aForward, recordLength, bookmarkSize);
      if (last == 0) ++count;
    }
    // A filter timeout before the first record is returned as the call's own failure. With at
    // least one record, the batch is delivered and 15444 stands in its header. Other end codes go
    // into the header even for an empty batch, so callers must look there and not only at the
    // return value.
    if (last == 15444 && count == 0) return last;
    PutU32(stream, 0, last);
    PutU32(stream, 4, uint32_t(count));
    return 0;
  });
}

// Appends one entry or, when the read fails, none that counts. The record is read straight into
// the stream, so room for it is made first. BLOB contents come last, because they are appended
// behind the record and bookmark.
uint32_t TzdServerBaseCursor::ReadBatchEntry(TzdMemoryStream& aStream, TzdGetBatchOptions aOptions, bool aForward,
                                             int32_t aRecordLength, int32_t aBookmarkSize) {
  const int64_t lengthAt = aStream.GetSize();
  const int64_t recordAt = lengthAt + 4;
  // The length does not include its own four bytes. For a 40-byte record and a 24-byte bookmark it
  // is 64: with the entry at offset 8, the record starts at 12, the bookmark at 52 and the next
  // free byte is 76.
  uint32_t length = uint32_t(aRecordLength + aBookmarkSize);
  aStream.SetSize(recordAt + length);
  PutU32(aStream, lengthAt, length);
  auto* record = static_cast<uint8_t*>(aStream.GetMemory()) + recordAt;
  uint32_t result = aForward ? sbcRecordGetNext(zdltNoLock, record) : sbcRecordGetPrior(zdltNoLock, record);
  if (result == 0 && aBookmarkSize > 0) {
    // Computed again from the offset: an offset stays valid when the stream's memory moves, an
    // address does not.
    record = static_cast<uint8_t*>(aStream.GetMemory()) + recordAt;
    result = sbcGetBookmark(record + aRecordLength, aBookmarkSize);
  }
  if (result != 0) {
    // The unfinished entry's length word may stay: the header's count
    // bounds the entries.
    aStream.SetSize(recordAt);
    // Leaves the position at the end, so whatever is written next is appended and does not
    // overwrite earlier entries.
    aStream.Seek(0, soEnd);
    return result;
  }
  if ((aOptions & zdGetBatchOptionSet(gboBlobs)) != 0) {
    const int64_t added = InlineBatchBlobs(aStream, recordAt);
    // The length word was written before the BLOBs were known and is corrected here. A length of
    // 64 with one BLOB of 10 bytes becomes 78: the content and its own length word are added.
    if (added != 0) PutU32(aStream, lengthAt, uint32_t(length + added));
  }
  aStream.Seek(0, soEnd);
  return 0;
}

// Appends the BLOBs of the record at aRecordOffset and returns the bytes added, length words
// included. A BLOB that cannot be read does not fail the batch: its field becomes NULL and the
// loop goes on with the next field.
int64_t TzdServerBaseCursor::InlineBatchBlobs(TzdMemoryStream& aStream, int64_t aRecordOffset) {
  TzdFieldsDescriptor& fields = *Fields();
  int64_t added = 0;
  for (int32_t field = 0; field < fields.GetFieldCount(); ++field) {
    if (!zdIsBlobType(fields.GetFieldDescriptor(field)->GetFieldType())) continue;
    // Fetched anew for each field, since appending the previous BLOB may have moved the stream's
    // memory. For the same reason the method is given an offset and not a pointer.
    auto* record = static_cast<uint8_t*>(aStream.GetMemory()) + aRecordOffset;
    if (fields.IsRecordFieldNull(field, record)) continue;
    TzdBlobNumber blob = 0;
    bool isNull = false;
    fields.GetRecordField(field, record, isNull, &blob);
    uint32_t length = 0;
    uint32_t result = 0;
    try {
      result = sbcBlobGetLength(field, blob, length, false);
    } catch (...) {
      // Any value but 0 would do: the code is used only to mark the BLOB as unreadable and does
      // not leave this method.
      result = 1;
    }
    if (result != 0) length = 0;
    const int64_t lengthAt = aStream.GetSize();
    if (length > 0) {
      // Room for the length word first, then the position goes behind it, because sbcBlobRead is
      // to append the content there. Without the seek the content could land elsewhere in the
      // stream.
      aStream.SetSize(lengthAt + 4);
      PutU32(aStream, lengthAt, length);
      aStream.Seek(0, soEnd);
      try {
        result = sbcBlobRead(field, blob, 0, length, aStream, false);
      } catch (...) {
        result = asoConvertCurrentException();
      }
      // A read that reports success but delivered more or fewer bytes than announced counts as
      // failed, since the length word would then point a reader to the wrong end.
      if (result == 0 && aStream.GetSize() != lengthAt + 4 + length) result = 9217;
    }
    record = static_cast<uint8_t*>(aStream.GetMemory()) + aRecordOffset;
    if (length == 0 || result != 0) {
      // Cuts off the length word and any partial content, so the next BLOB starts where this one
      // would have and the sum in added stays right.
      aStream.SetSize(lengthAt);
      fields.SetRecordFieldNull(field, record, true);
      continue;
    }
    const int64_t offset = lengthAt;
    // The offset counts from the start of the stream, not of the entry, and takes the place of the
    // BLOB number in the record copy. With the length word at 76 and 10 bytes of content, the
    // field holds 76, the content starts at 80 and the next BLOB's length word goes to 90.
    fields.SetRecordField(field, record, &offset);
    added += int64_t(length) + 4;
  }
  return added;
}

// ---------------------------------------------------------------------------
// What a descendant implements

uint32_t TzdServerBaseCursor::sbcBeginContentLock(bool, bool) { RaiseAbstract(); }
void TzdServerBaseCursor::sbcEndContentLock() { RaiseAbstract(); }

// Not a stub: without an active transaction there is nothing to check and the answer is 0;
// otherwise the transaction's state decides.
uint32_t TzdServerBaseCursor::sbcCheckTransactionState() {
  TzdServerTransaction* transaction = ActiveTrans();
  return transaction != nullptr ? uint32_t(transaction->CheckState()) : 0;
}

// These bodies let a descendant leave out what it does not support and still build; the gap shows
// at the first call, as an abstract error.
uint32_t TzdServerBaseCursor::sbcSetToCursor(TzdAbstractCursor*) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcSetToFilter(TzdBaseFilterEngine*, TzdBaseFilterEngine*, bool) { RaiseAbstract(); }
int32_t TzdServerBaseCursor::sbcGetBookmarkSize() { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcGetBookmark(void*, int32_t) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcCompareBookmarks(const void*, const void*, int32_t, int32_t&) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcSetToBookmark(const void*, int32_t) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcBookmarkAsVariant(const void*, int32_t, TzdVariant&) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecNoGet(uint32_t&, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecNoSet(uint32_t, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecordIsLocked(TzdLockType, TzdLockPresent&) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecordLockRelease(bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcAutoIncSet(uint32_t) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcAutoIncSetDirect(uint32_t) { RaiseAbstract(); }
// Needed before any key filter can be built: both sbcKeyFilterAddCustom and SetToFilter with a key
// filter ask for it.
IzdFieldsSource* TzdServerBaseCursor::sbcGetKeyFieldsSource() { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcSetToKey(TzdSearchKeyAction, int32_t, int32_t, bool, const void*) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecordGetForKey(int32_t, int32_t, bool, const void*, void*, bool, bool) {
  RaiseAbstract();
}
uint32_t TzdServerBaseCursor::sbcCompareKeys(int32_t, int32_t, bool, const void*, bool, const void*, int32_t&) {
  RaiseAbstract();
}
uint32_t TzdServerBaseCursor::sbcBlobCreate(int32_t, TzdBlobNumber&) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcBlobCreateFile(int32_t, std::u16string_view, TzdBlobNumber&) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcBlobFree(int32_t, TzdBlobNumber) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcBlobModified(int32_t, TzdBlobNumber, bool&) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcBlobCopyPrim(TzdAbstractCursor*, int32_t, TzdBlobNumber, int32_t, TzdBlobNumber&,
                                              uint32_t) {
  RaiseAbstract();
}
uint32_t TzdServerBaseCursor::sbcBlobCopyContentPrim(TzdAbstractCursor*, int32_t, TzdBlobNumber, int32_t,
                                                     TzdBlobNumber, uint32_t) {
  RaiseAbstract();
}
uint32_t TzdServerBaseCursor::sbcTableStreamGetList(TzdStringList&, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcTableStreamWrite(std::u16string_view, TzdStream&, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcTableStreamRead(std::u16string_view, TzdStream&, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcTableStreamDelete(std::u16string_view, bool) { RaiseAbstract(); }
// Returns the lock state itself, so an implementation has no code to report a failure with and can
// only throw, as with sbcAutoIncGet.
TzdLockPresent TzdServerBaseCursor::sbcTableIsLocked(TzdLockType) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcTableLockAcquire(TzdLockType) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcTableLockRelease(TzdLockType, bool) { RaiseAbstract(); }
std::u16string TzdServerBaseCursor::sbcGetRootName() { RaiseAbstract(); }
TzdIndexPathPosition TzdServerBaseCursor::sbcGetPosition() { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcSwitchToIndex(std::u16string_view, int32_t, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcGetIndexID(int32_t&) { RaiseAbstract(); }
// A descendant that implements sbcRangeSet needs this too: RangeSet calls it after a failure, and
// the abstract error raised here would hide the real reason.
uint32_t TzdServerBaseCursor::sbcRangeReset() { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRangeSet(int32_t, int32_t, bool, const void*, bool, int32_t, int32_t, bool,
                                          const void*, bool) {
  RaiseAbstract();
}
// Every descendant that runs the inherited AfterConstruction must override this, because that
// method ends by calling it.
uint32_t TzdServerBaseCursor::sbcSetToBegin() { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcSetToEnd() { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecordInsertBatch(TzdMemoryStream*) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcCopyRecords(TzdAbstractCursor*, TzdBlobCopyMode, int32_t, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcDeleteRecords() { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcBlobCreateLink(int32_t, std::u16string_view, TzdBlobNumber, TzdBlobNumber&) {
  RaiseAbstract();
}
// A batch read with BLOBs catches the error raised here, so a descendant without this method would
// deliver each of its BLOB fields as NULL and report no failure.
uint32_t TzdServerBaseCursor::sbcBlobGetLength(int32_t, TzdBlobNumber, uint32_t&, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcBlobRead(int32_t, TzdBlobNumber, uint32_t, uint32_t, TzdStream&, bool) {
  RaiseAbstract();
}
uint32_t TzdServerBaseCursor::sbcBlobDelete(int32_t, TzdBlobNumber) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcBlobTruncate(int32_t, TzdBlobNumber, uint32_t) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcBlobWrite(int32_t, TzdBlobNumber, uint32_t, uint32_t, const void*) {
  RaiseAbstract();
}
bool TzdServerBaseCursor::sbcBlobIsLink(int32_t, TzdBlobNumber, std::u16string&, TzdBlobNumber&) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecordGet(TzdLockType, void*) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecordGetNext(TzdLockType, void*) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecordGetPrior(TzdLockType, void*) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecordInsert(TzdLockType, TzdInsertOptions, void*) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecordModify(void*, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcRecordDelete(void*) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcAutoIncGet() { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcGetRecordCount(TzdRecordCountOption, uint32_t&, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcChangePassword(std::u16string_view) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcDuplicate(TzdOpenMode, TzdAbstractCursor*&, bool) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sbcIterate(void*, const TzdKeyIterator&, const TzdRecordIterator&, bool, void*) {
  RaiseAbstract();
}
bool TzdServerBaseCursor::sacHasKey(int32_t, const TzdVariant&) { RaiseAbstract(); }
int64_t TzdServerBaseCursor::sacGetRefNr() { RaiseAbstract(); }
void TzdServerBaseCursor::sacSetRefNr(int64_t) { RaiseAbstract(); }
uint32_t TzdServerBaseCursor::sacGetRecordByID(int64_t, void*) { RaiseAbstract(); }
