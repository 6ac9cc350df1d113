// The table proxy: its lifetime, its fields, notifications, the cursor
// transplant, and the index and range positioning. What it keeps true is
// stated at the head of zdsqlProxies_Table.h.
#include <algorithm>
#include <cstring>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Objects.h"
#include "engine/sql/core/zdsqlProxies.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlProxies_Table";
// CurIndex after a transplant: no name equals it, so the next SetIndex
// always switches.
constexpr char16_t kMustMatchNoIndex[] = u"MustMatchNoIndex";

bool SameName(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

// The text of a caught exception, for the event log.
std::u16string ExceptionText(const std::exception_ptr& aException) {
  // Rethrowing is the way to get from an exception_ptr back to a typed exception. Something thrown
  // that matches none of the typed handlers yields an empty text.
  try {
    std::rethrow_exception(aException);
  } catch (const EzdBaseException& e) {
    return e.GetProcessedErrorString();
  } catch (const EzdRuntimeError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return zdUtf8ToUtf16(e.what());
  } catch (...) {
  }
  return std::u16string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifetime

void TzdSqlTableProxy::TzdBufferDeleter::operator()(uint8_t* aBuffer) const { zdFreeMem(aBuffer); }

TzdSqlTableProxy::TBuffer TzdSqlTableProxy::NewBuffer(int32_t aRecordLen) {
  // The block is four bytes longer than the record, so a record length of 0 still gives a real
  // allocation.
  return TBuffer(static_cast<uint8_t*>(zdAllocMem(size_t(aRecordLen) + 4)));
}

TzdSqlTableProxy::TzdSqlTableProxy(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, TzdSqlAbstractCursor* aCursor,
                                   std::u16string_view aName, std::u16string_view aAlias, TzdSqlOpenmode aOpenMode,
                                   bool aOwnDatabase)
    : stpCursor(aCursor),
      FName(aName),
      FAlias(aAlias),
      FDataBase(aDataBase),
      FOwner(aOwner),
      ExternalIndices(TzdFastStringListIC::CreateSorted(TzdDuplicates::dupError)),
      fOwnDatabase(aOwnDatabase),
      stpOpenMode(aOpenMode) {
  if (stpCursor != nullptr) {
    // The name as the cursor writes it, when the two differ only in case.
    const std::u16string rootName = stpCursor->sbcGetRootName();
    if (SameName(aName, rootName)) FName = rootName;
    // Taken from the mode the cursor was really opened in, not from aOpenMode. Without a cursor
    // neither the name nor this flag is adjusted.
    FIsReadOnly = stpCursor->sacGetOpenMode() == omReadOnly;
  }
}

TzdSqlTableProxy::~TzdSqlTableProxy() = default;

// The order matters: field proxies first, then the record length, then the buffers that depend on
// it, and last the NULLs, because SetFieldToNull writes into the current record buffer.
void TzdSqlTableProxy::AfterConstruction() {
  TzdLifetimeTrackedObject::AfterConstruction();
  CreateFieldProxies();
  if (TzdFieldsDescriptor* fields = GetFieldsDescriptor()) FRecordLen = fields->GetRecordLength();
  FRecordBufferOrg = NewBuffer(FRecordLen);
  // FRecordBufferOrg owns the memory, while FRecordBuffer only points at the buffer in use and may
  // be aimed elsewhere. The key buffers have full record length because BuildRangeKey copies a
  // whole record into them.
  FRecordBuffer = FRecordBufferOrg.get();
  KeyBuffer1 = NewBuffer(FRecordLen);
  KeyBuffer2 = NewBuffer(FRecordLen);
  for (int32_t i = 0; i < FieldCount(); ++i) FieldNC(i)->SetFieldToNull();
}

void TzdSqlTableProxy::CreateFieldProxies() {
  TzdFieldsDescriptor* fields = GetFieldsDescriptor();
  if (fields == nullptr) return;
  // Fields are added in descriptor order, so a list position equals the field number.
  // BuildRangeKey depends on this when it passes a key field's number to FieldC.
  for (int32_t i = 0; i < fields->GetFieldCount(); ++i) FieldList.AddField(zdCreate<TzdSqlFieldProxy>(this, i));
}

void TzdSqlTableProxy::BeforeDestruction() {
  if (stpCursor != nullptr) {
    // The handler goes first so that no close request reaches a proxy that is being taken apart. A
    // failure here must not stop the rest of the teardown.
    try {
      stpCursor->sbcSetOnRequestClose(nullptr);
    } catch (...) {
    }
  }
  // Handlers may add or remove registrations while they are told.
  std::vector<TDestroyNotification> notifications;
  // After the swap the handlers work on an empty member list while the loop walks the local one.
  // Removing a registration at this point therefore does not stop its event from being told.
  notifications.swap(fDestroyNotification);
  for (TDestroyNotification& n : notifications) n.Event(this);
  RemoveExternalIndices();
  FieldList.Clear();
  FRecordBuffer = nullptr;
  FRecordBufferOrg.reset();
  KeyBuffer1.reset();
  KeyBuffer2.reset();
  BatchPostStream.reset();
  // This has to run while stpCursor is still set, since Close clears it. A database proxy already
  // preparing its own destruction is not called.
  if (FDataBase != nullptr && !FDataBase->GetDestroyPrepared() && stpCursor != nullptr)
    FDataBase->ForgetTempTableCursor(stpCursor);
  if (!FLeaveOpen) CloseLogged();
  // An owned database proxy is freed only after the cursor is closed and the temporary table entry
  // is forgotten, as both steps come before it and the latter calls into it.
  if (fOwnDatabase && FDataBase != nullptr) zdFreeAndNil(FDataBase);
  TzdLifetimeTrackedObject::BeforeDestruction();
}

void TzdSqlTableProxy::CloseLogged() {
  // The engine is found before the cursor goes.
  TzdAbstractServerObject* cursor = FMappingCursor != nullptr ? FMappingCursor : stpCursor;
  if (cursor == nullptr) return;
  TzdServerObjectEngine* engine = cursor->asoGetServerEngine();
  // Called during destruction, so no exception from Close may leave this method: it is turned into
  // a code and a text for the event log, and a failure of the logging itself is dropped.
  try {
    Close();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    const uint32_t code = ConvertException(failure, nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
    if (engine != nullptr) {
      try {
        engine->lcLog(u"Exception when closing TzdSqlTableProxy: %s", {ExceptionText(failure)}, code, lpError,
                      u"default", 0, kzdLogNoBias);
      } catch (...) {
      }
    }
  }
}

void TzdSqlTableProxy::Close() {
  if (FMappingCursor != nullptr) {
    // The live result cursor owns the base cursor.
    TzdSqlAbstractCursor* mapping = std::exchange(FMappingCursor, nullptr);
    stpCursor = nullptr;
    mapping->Free();
    return;
  }
  if (stpCursor == nullptr) return;
  // A cursor already in its own destruction is only forgotten; calling Free on it again would
  // destroy it twice.
  if (!stpCursor->GetDestroying()) {
    stpCursor->sbcSetOnRequestClose(nullptr);
    std::exchange(stpCursor, nullptr)->Free();
  }
  stpCursor = nullptr;
}

// Takes the source's cursor and consumes the source proxy: the pointer passed in is invalid
// afterwards. Unlike ExchangeCursor, the old cursor is not handed back.
void TzdSqlTableProxy::TransplantCursorFrom(TzdSqlTableProxy* aSourceTable) {
  zdAssert(aSourceTable != nullptr && aSourceTable != this, kUnit);
  // Both handlers are removed before the swap, because each would otherwise stay attached to a
  // cursor that now belongs to the other proxy.
  if (stpCursor != nullptr) stpCursor->sbcSetOnRequestClose(nullptr);
  if (aSourceTable->stpCursor != nullptr) aSourceTable->stpCursor->sbcSetOnRequestClose(nullptr);
  // The source now holds this proxy's former cursor, so freeing the source also disposes of that
  // cursor under the source's own closing rules.
  std::swap(stpCursor, aSourceTable->stpCursor);
  // Copied because the source is freed before the name is used.
  const std::u16string sourceIndex = aSourceTable->CurIndex;
  aSourceTable->FOwner = nullptr;
  zdFree(aSourceTable);
  // The field proxies keep descriptor pointers of the old cursor, which is already gone here, so
  // they must be rebound before anything reads a field.
  for (int32_t i = 0; i < FieldCount(); ++i) FieldNC(i)->Rebind(stpCursor);
  CurIndex = kMustMatchNoIndex;
  // The unknown-index marker is no real index name and is passed as an empty one, which leaves the
  // cursor on its present index. A source set to "ByName" has that index set again through this
  // proxy.
  SetIndex(sourceIndex == kzdSqlUnknownIndex ? std::u16string() : sourceIndex);
}

TzdSqlAbstractCursor* TzdSqlTableProxy::ExchangeCursor(TzdSqlAbstractCursor* aCursor) {
  // A mapping cursor owns the base cursor beneath it, so the base must not be replaced while one
  // exists.
  zdAssert(aCursor != nullptr && aCursor != stpCursor && FMappingCursor == nullptr, kUnit);
  // A new cursor stands on the table's default index, which an earlier
  // sort may have made its own: the rows are read in the order they were
  // written, as on a table just made, until an index is set. A failure
  // leaves the proxy as it was.
  const uint32_t code = aCursor->sbcSwitchToIndex(u"", -1, false);
  if (code != 0) throw EzdSqlTableProxyException(code);
  TzdSqlAbstractCursor* previous = std::exchange(stpCursor, aCursor);
  if (previous != nullptr) previous->sbcSetOnRequestClose(nullptr);
  for (int32_t i = 0; i < FieldCount(); ++i) FieldNC(i)->Rebind(stpCursor);
  // The recorded name no longer describes the new cursor, so the next SetIndex by name really
  // switches. Registered external indexes remain in the list; only the active one is dropped.
  CurIndex = kzdSqlUnknownIndex;
  ExternalIndexTable = nullptr;
  // The caller becomes responsible for the previous cursor, which is neither closed nor freed here
  // and may be nil.
  return previous;
}

TzdFieldsDescriptor* TzdSqlTableProxy::GetFieldsDescriptor() const {
  if (stpCursor == nullptr) return nullptr;
  TzdBaseTableDescriptor* table = stpCursor->GetTableDescriptor();
  return table != nullptr ? table->GetFieldsDescriptor() : nullptr;
}

// ---------------------------------------------------------------------------
// Fields

TzdSqlFieldProxy* TzdSqlTableProxy::FieldC(int32_t aIndex) const {
  // GetItem does not check its index, so the test is made here: with three fields, 0 to 2 pass and
  // 3 raises.
  if (aIndex < 0 || aIndex >= FieldCount())
    throw EzdRangeError(u"Field Index out of range (" + zdIntToStr(aIndex) + u")");
  return FieldList.GetItem(aIndex);
}

int32_t TzdSqlTableProxy::VisibleFieldCount() const {
  int32_t count = 0;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (!FieldNC(i)->IsHidden()) ++count;
  }
  return count;
}

TzdSqlFieldProxy* TzdSqlTableProxy::FirstVisibleField() const {
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (!FieldNC(i)->IsHidden()) return FieldNC(i);
  }
  // Raising instead of answering nil means callers can use the result without a test.
  throw EzdInternalSQLException(u"No visible fields in table");
}

// ---------------------------------------------------------------------------
// Notifications and options

void TzdSqlTableProxy::SetCloseNotification(TzdInterfaceRef<IzdRequestCloseHandler> aRequestCloseHandler) {
  if (stpCursor == nullptr) return;
  // Once the database proxy prepares its destruction, a request to install a handler turns into
  // removing the present one.
  if (FDataBase != nullptr && FDataBase->GetDestroyPrepared()) aRequestCloseHandler = nullptr;
  stpCursor->sbcSetOnRequestClose(std::move(aRequestCloseHandler));
}

int64_t TzdSqlTableProxy::AddDestroyNotifification(TzdSqlTableProxyEvent aEvent) {
  // Each token is one higher than the last, so the token of a removed registration is not handed
  // out again.
  const int64_t token = ++fNextNotificationToken;
  fDestroyNotification.push_back({token, std::move(aEvent)});
  return token;
}

void TzdSqlTableProxy::RemoveDestroyNotifification(int64_t aToken) {
  std::erase_if(fDestroyNotification, [&](const TDestroyNotification& n) { return n.Token == aToken; });
}

bool TzdSqlTableProxy::IsForceNested() const { return stpCursor != nullptr && stpCursor->sbcUseNestedTransaction; }

bool TzdSqlTableProxy::IsWrapper() const { return stpCursor != nullptr && stpCursor->sacIsWrapper(); }

bool TzdSqlTableProxy::UseNonStrictAssignment() {
  if (FDataBase == nullptr || FDataBase->GetServerDatabase() == nullptr) return false;
  // Only the exact text "1" turns the option on.
  return fUseNonstrict.Is(FDataBase->GetServerDatabase(), u"NONSTRICTASSIGNMENT",
                          [](const std::u16string& aValue) { return aValue == u"1"; });
}

// ---------------------------------------------------------------------------
// External indexes

void TzdSqlTableProxy::AddExternalIndexTable(const std::u16string& aName, TzdSqlTableProxy* aIndexTable) {
  // The index table belongs to this proxy once added, as RemoveExternalIndices frees it. A name
  // already in the list is an error.
  ExternalIndices.AddObject(aName, aIndexTable);
}

void TzdSqlTableProxy::RemoveExternalIndices() {
  // This pointer refers to one of the tables about to be freed, so it is cleared first.
  ExternalIndexTable = nullptr;
  while (ExternalIndices.Count() > 0) {
    const int last = ExternalIndices.Count() - 1;
    auto* table = static_cast<TzdSqlTableProxy*>(ExternalIndices.GetObject(last));
    // Each entry leaves the list before its table is freed, so the list does not hold a dangling
    // pointer while the destruction runs.
    ExternalIndices.Delete(last);
    table->FOwner = nullptr;
    zdFree(table);
  }
}

// ---------------------------------------------------------------------------
// Index and ranges

TzdCompKeyDescriptor* TzdSqlTableProxy::CurrentCompKey() {
  if (stpCursor == nullptr) return nullptr;
  int32_t id = -1;
  if (stpCursor->sbcGetIndexID(id) != 0 || id < 0) return nullptr;
  TzdBaseTableDescriptor* table = stpCursor->GetTableDescriptor();
  TzdMainIndicesDescriptor* indices = table != nullptr ? table->GetIndicesDescriptor() : nullptr;
  if (indices == nullptr || id >= indices->GetIndexCount()) return nullptr;
  // An index whose key is not a composite one gives nil, just like no index at all. GetSegments
  // then answers 0 and BuildRangeKey builds no key.
  return dynamic_cast<TzdCompKeyDescriptor*>(indices->GetIndexDescriptor(id)->GetKeyDescriptor());
}

int32_t TzdSqlTableProxy::GetSegments() {
  if (ExternalIndexTable != nullptr) return ExternalIndexTable->GetSegments();
  TzdCompKeyDescriptor* key = CurrentCompKey();
  return key != nullptr ? key->GetKeyFieldCount() : 0;
}

int32_t TzdSqlTableProxy::GetCurrentIndexIndex() {
  int32_t id = -1;
  const uint32_t code = stpCursor->sbcGetIndexID(id);
  // A failing query raises here, whereas CurrentCompKey treats it as having no index.
  if (code != 0) throw EzdSqlTableProxyException(code);
  return id;
}

void TzdSqlTableProxy::SetIndex(const std::u16string& aIndexName) {
  int index = 0;
  // External names are looked up before the cursor's own indexes. The cursor is not moved; range
  // calls are passed to the external table while ExternalIndexTable is set.
  if (ExternalIndices.Find(aIndexName, index)) {
    ExternalIndexTable = static_cast<TzdSqlTableProxy*>(ExternalIndices.GetObject(index));
    CurIndex = aIndexName;
    return;
  }
  if (aIndexName == CurIndex) return;
  // An empty name keeps the cursor on the index it stands on (a proxy on
  // which no index was ever set hands its cursor on as it was opened).
  int32_t id = 0;
  if (aIndexName.empty()) stpCursor->sbcGetIndexID(id);
  const uint32_t code = stpCursor->sbcSwitchToIndex(aIndexName, id, false);
  if (code != 0) {
    throw EzdSqlDatabaseProxyException(
        code, u"Unable to set active index to \"%s\" on table \"%s\". Reason: " + std::u16string(kzdOrgMarker),
        {aIndexName, FName});
  }
  // Recorded only after the switch succeeded, so a failed call leaves the former index name and
  // external table in force.
  CurIndex = aIndexName;
  ExternalIndexTable = nullptr;
}

// Builds one range bound in record format and answers its number of whole key fields; a partial
// field is reported through aPartialKept. With aCount 1, a partial length of 2 and the values 5
// and "Ab" it answers 1 with the flag set. If the second value is NULL, it still answers 1, but
// with the flag clear.
int32_t TzdSqlTableProxy::BuildRangeKey(const TzdSqlVariantArray& aValues, int32_t aCount, int32_t aPartialLength,
                                        uint8_t* aKey, bool& aPartialKept) {
  aPartialKept = false;
  TzdCompKeyDescriptor* key = CurrentCompKey();
  if (key == nullptr) return 0;
  // The partial field is the one after the whole ones, when the key has it.
  const bool withPartial = aPartialLength > 0 && aCount < key->GetKeyFieldCount();
  int32_t n = aCount + (withPartial ? 1 : 0);
  if (n < 1) return 0;
  // The bound is assembled in the current record buffer, so whatever row was there is lost.
  // Initialising it keeps old field contents out of the key.
  if (TzdFieldsDescriptor* fields = GetFieldsDescriptor()) fields->InitRecord(FRecordBuffer);
  // From the last key field to the first: a trailing value that stores
  // nothing drops its key field, unless it is a NULL alone.
  for (int32_t i = n - 1; i >= 0; --i) {
    const TzdVariant value = size_t(i) < aValues.size() ? aValues[size_t(i)] : TzdVariant();
    TzdSqlFieldProxy* field = FieldC(key->ckdGetKeyField(i)->GetFieldNumber());
    const bool stored = field->SetValue(value, true, false);
    // Only trailing fields are dropped: 1, NULL, NULL shrinks to one field, while NULL, 7 keeps
    // both. With NULL, NULL the second goes and the first stays, because n is then 1, so a search
    // for NULL remains possible.
    if (!stored && i == n - 1 && !(value.IsNull() && n == 1)) --n;
  }
  if (n < 1) return 0;
  // Copied out because the other bound is built in the same record buffer and would overwrite this
  // one.
  std::memcpy(aKey, FRecordBuffer, size_t(FRecordLen));
  aPartialKept = withPartial && n > aCount;
  return aPartialKept ? n - 1 : n;
}

void TzdSqlTableProxy::SetRange(const TzdSqlVariantArray& aStartValues, const TzdSqlVariantArray& aEndValues,
                                int32_t aLowCount, int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit,
                                int32_t aPartialLength) {
  // While the flag is set, field writes into a read-only table are allowed, which BuildRangeKey
  // needs. The destructor clears it on every way out, exceptions included.
  struct TInSetRange {
    bool& Flag;
    explicit TInSetRange(bool& aFlag) : Flag(aFlag) { Flag = true; }
    ~TInSetRange() { Flag = false; }
  } inSetRange(FInSetRange);
  if (ExternalIndexTable != nullptr) {
    ExternalIndexTable->SetRange(aStartValues, aEndValues, aLowCount, aHighCount, aIncludeLowLimit, aIncludeHighLimit,
                                 aPartialLength);
    return;
  }
  const int32_t segments = GetSegments();
  bool lowPartial = false;
  bool highPartial = false;
  // The count is limited to the fields the key has, so 3 values on a two-field index use 2.
  // BuildRangeKey relies on this when it asks for key fields by position.
  const int32_t lowCount =
      BuildRangeKey(aStartValues, std::min(segments, aLowCount), aPartialLength, KeyBuffer1.get(), lowPartial);
  // A partial field alone makes a bound: the whole count is then 0 but the key buffer is still
  // passed. With neither, a null key is passed for that side.
  const bool hasLow = lowCount > 0 || lowPartial;
  const int32_t highCount =
      BuildRangeKey(aEndValues, std::min(segments, aHighCount), aPartialLength, KeyBuffer2.get(), highPartial);
  const bool hasHigh = highCount > 0 || highPartial;
  const uint32_t code = stpCursor->sbcRangeSet(
      lowCount, lowPartial ? aPartialLength : 0, false, hasLow ? KeyBuffer1.get() : nullptr, aIncludeLowLimit,
      highCount, highPartial ? aPartialLength : 0, false, hasHigh ? KeyBuffer2.get() : nullptr, aIncludeHighLimit);
  if (code != 0) throw EzdSqlTableProxyException(code);
}

// Both bounds are the same value and inclusive, so 7 selects the entries whose first key field
// equals 7, whatever the later key fields hold.
void TzdSqlTableProxy::SetRange1(const TzdVariant& aValue) { SetRange({aValue}, {aValue}, 1, 1, true, true, 0); }

void TzdSqlTableProxy::ClearRange() {
  if (ExternalIndexTable != nullptr) {
    ExternalIndexTable->ClearRange();
    return;
  }
  const uint32_t code = stpCursor->sbcRangeReset();
  if (code != 0) throw EzdSqlTableProxyException(code);
}
