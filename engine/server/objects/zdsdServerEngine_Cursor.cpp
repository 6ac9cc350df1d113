/*
 * Carries out the parts of a cursor that do not depend on the storage behind it. A cursor joins
 * its database's list when it is constructed and leaves it in Destroy, which reports back to Free
 * whether the database has to be freed as well. Field access goes through the table's descriptor,
 * but a BLOB field holds just an 8-byte number in the record, so its content travels through the
 * virtual Blob operations. Filters from expressions or callbacks are built by installed maker
 * functions and end in FilterAddCustom or KeyFilterAddCustom. The field conversions raise on
 * failure, whereas the filter operations turn exceptions into result codes. The last part keeps
 * the request-close handler behind a lock of its own, since other threads may ask for it.
 */
#include "engine/server/objects/zdsdServerEngine_Cursor.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdFilterDescriptorBase.h"
#include "engine/server/objects/zdsdServerEngine_Internal.h"

namespace {

// Both stay null until zdSetCursorFilterMakers runs. A user loads the pointer once into a local
// and tests and calls that copy, so taking the makers out at the same moment cannot turn a tested
// pointer into a null call.
std::atomic<TzdBaseFilterDescriptor* (*)(const void*, uint32_t)> gMakeExpressionFilter{nullptr};
std::atomic<TzdBaseFilterDescriptor* (*)(void*, const TzdFilterCallback&)> gMakeCallbackFilter{nullptr};

// These names serve the 15503 message only; they do not select the maker.
constexpr char16_t kExpressionFilterClass[] = u"TzdSimpleExpressionFilterDescriptor";
constexpr char16_t kCallbackFilterClass[] = u"TzdCallbackFilterDescriptor";

// The bytes a variant gives a BLOB or graphic field.
std::vector<uint8_t> VariantBytes(const TzdVariant& aValue) {
  // Reached for BLOB types that are not memos. Byte arrays and ANSI strings pass byte for byte;
  // other variant types, a wide string among them, raise because no code page is at hand to
  // convert them.
  switch (aValue.GetType()) {
    case TzdVarType::ByteArray:
      return aValue.GetBytes();
    case TzdVarType::AnsiString:
      return std::vector<uint8_t>(aValue.GetAnsi().begin(), aValue.GetAnsi().end());
    default:
      throw EzdVariantError(zdFormat(u"A %s value cannot be stored in a BLOB field",
                                     {std::u16string(TzdVariant::TypeName(aValue.GetType()))}));
  }
}

// The number is little-endian in the record whatever the host; WriteBlobField stores it with the
// matching zdStoreLE64.
TzdBlobNumber LoadBlobNumber(const uint8_t (&aRaw)[8]) { return static_cast<TzdBlobNumber>(zdLoadLE64(aRaw)); }

}  // namespace

void zdSetCursorFilterMakers(const TzdCursorFilterMakers& aMakers) {
  // Two separate stores: a reader running between them can see the new expression maker beside the
  // old callback maker.
  gMakeExpressionFilter.store(aMakers.Expression);
  gMakeCallbackFilter.store(aMakers.Callback);
}

TzdCursorFilterMakers zdGetCursorFilterMakers() {
  return TzdCursorFilterMakers{gMakeExpressionFilter.load(), gMakeCallbackFilter.load()};
}

// ---------------------------------------------------------------------------
// TzdAbstractCursor: the object tree

TzdAbstractCursor::TzdAbstractCursor(TzdAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TzdAbstractTimeoutObject(aDatabase, aTimeout, aDatabase->GetLock(), cokCursor), acDatabase(aDatabase) {
  zdJoinList<&TzdAbstractCursor::acDatabaseNext, &TzdAbstractCursor::acDatabasePrev>(
      acDatabase->adCursorsPadlock.get(), acDatabase->adCursorsHead, acDatabase->adCursorsTail, this, acInDatabase);
}

TzdAbstractCursor::~TzdAbstractCursor() {
  // Deleted without Free: still leave the list.
  LeaveDatabase();
}

// Runs from Destroy and again from the destructor, so it has to tolerate a cursor that has already
// left; acInDatabase is handed along for that.
bool TzdAbstractCursor::LeaveDatabase() {
  return zdLeaveList<&TzdAbstractCursor::acDatabaseNext, &TzdAbstractCursor::acDatabasePrev>(
      acDatabase->adCursorsPadlock.get(), acDatabase->adCursorsHead, acDatabase->adCursorsTail, this, acInDatabase);
}

void TzdAbstractCursor::Free() {
  // A repeated Free during destruction must stop here, before it redirects acAutoFreeDatabase to a
  // new local.
  if (TzdObject::GetDestroying()) return;
  // The answer lives on the stack because no member may be read once the inherited Free has
  // returned. Destroy writes to it through acAutoFreeDatabase.
  TzdAbstractDatabase* autoFree = nullptr;
  acAutoFreeDatabase = &autoFree;
  TzdAbstractTimeoutObject::Free();
  // The cursor is gone; a database opened for it alone goes after it.
  if (autoFree != nullptr && !autoFree->GetDestroying()) autoFree->Free();
}

void TzdAbstractCursor::Destroy() {
  const bool lastCursor = LeaveDatabase();
  // With two cursors on such a database, the first to go gets false from LeaveDatabase and changes
  // nothing; the second gets true and names the database. The pointer is null unless Free began
  // the destruction, and then the database is left alone.
  if (lastCursor && acDatabase->adCursorAutoFree && !acDatabase->GetDestroying() && acAutoFreeDatabase != nullptr)
    *acAutoFreeDatabase = acDatabase;
  TzdAbstractTimeoutObject::Destroy();
}

void TzdAbstractCursor::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdAbstractTimeoutObject::FillExceptionData(aContainer, aFlag);
  aContainer.AddObject(u"Database", acDatabase, aFlag);
}

int32_t TzdAbstractCursor::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  // The head of the path picks the object and the rest is resolved on it; a head not known here
  // goes to the inherited class.
  if (aRequest.Head == u"<Cursor>") return ResolveOn(this, aRequest.Rest, aRequest);
  if (aRequest.Head == u"<Database>") return ResolveOn(acDatabase, aRequest.Rest, aRequest);
  return TzdAbstractTimeoutObject::ResolveInstanceFor(aRequest);
}

// ---------------------------------------------------------------------------
// The fields as filter engines see them

int32_t TzdAbstractCursor::QueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  // The casts matter: with several bases, each interface sits at its own address in the cursor.
  // IzdInterface is answered by way of IzdFieldsAccess. No reference is counted, so the pointer is
  // valid only as long as the cursor lives.
  if (aIID == IzdFieldsAccess::IID || aIID == IzdInterface::IID) {
    *aObject = static_cast<IzdFieldsAccess*>(this);
    return kzdS_OK;
  }
  if (aIID == IzdFieldsSource::IID) {
    *aObject = static_cast<IzdFieldsSource*>(this);
    return kzdS_OK;
  }
  *aObject = nullptr;
  return kzdE_NOINTERFACE;
}

TzdFieldsDescriptor* TzdAbstractCursor::Fields() const {
  // Asked anew on each call instead of being cached, so the answer follows whatever table
  // descriptor the implementation currently returns.
  TzdBaseTableDescriptor* table = GetTableDescriptor();
  TzdFieldsDescriptor* fields = table != nullptr ? table->GetFieldsDescriptor() : nullptr;
  zdAssert(fields != nullptr, kzdServerEngineUnit);
  return fields;
}

int32_t TzdAbstractCursor::GetFieldCount() const { return Fields()->GetFieldCount(); }

TzdFieldDescriptor* TzdAbstractCursor::GetFieldDescriptor(int32_t aField) const {
  TzdFieldsDescriptor* fields = Fields();
  if (aField < 0 || aField >= fields->GetFieldCount()) return nullptr;
  return fields->GetFieldDescriptor(aField);
}

int32_t TzdAbstractCursor::GetFieldFromName(std::u16string_view aName) const {
  return Fields()->GetFieldFromName(aName);
}

bool TzdAbstractCursor::GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData,
                                          TzdFieldType& aType, int32_t& aSize, bool& aIsNull, const void*& aValue,
                                          uint32_t& aCodePage) const {
  return Fields()->GetFieldForFilter(aField, aName, aData, aType, aSize, aIsNull, aValue, aCodePage);
}

IzdFieldDescriptor* TzdAbstractCursor::GetFieldDescriptorIntf(int32_t aField) const {
  return Fields()->GetFieldDescriptorIntf(aField);
}

// ---------------------------------------------------------------------------
// Record buffers and fields

void TzdAbstractCursor::RequestNestedTransactions() {
  const std::u16string text =
      zdFormatMessage(u"RequestNestedTransactions is not supported by %s", {std::u16string(ClassName())});
  // The engine gets the first chance to raise; the throw below covers a cursor without an engine
  // and a bseRaise that returns.
  if (TzdServerObjectEngine* engine = asoGetServerEngine()) engine->bseRaise(12289, &text);
  throw EzdServerException(12289, text);
}

void* TzdAbstractCursor::RecordBufferAlloc() {
  // The size must match what RecordBufferClear overwrites, record length + 4; change both
  // together.
  void* buffer = zdGetMem(static_cast<size_t>(Fields()->GetRecordLength()) + 4);
  RecordBufferClear(buffer);
  return buffer;
}

void TzdAbstractCursor::RecordBufferFree(void* aBuffer) { zdFreeMem(aBuffer); }

void TzdAbstractCursor::RecordBufferClear(void* aBuffer) {
  if (aBuffer == nullptr) return;
  TzdFieldsDescriptor* fields = Fields();
  // Zeroing comes first, since doing it after InitRecord would wipe out what that call sets up.
  std::memset(aBuffer, 0, static_cast<size_t>(fields->GetRecordLength()) + 4);
  fields->InitRecord(aBuffer);
}

void TzdAbstractCursor::acGetFieldAsVariant(const void* aData, int32_t aField, TzdVariant& aValue) {
  // The descriptor is used without a null test, so aField must be a valid field number.
  const TzdFieldType type = Fields()->GetFieldDescriptor(aField)->GetFieldType();
  if (zdIsBlobType(type)) {
    ReadBlobField(aData, aField, type, aValue);
  } else {
    aValue = Fields()->fsdGetFieldByIndexAsVariant(aData, aField);
  }
}

void TzdAbstractCursor::acSetFieldFromVariant(void* aData, int32_t aField, const TzdVariant& aValue) {
  const TzdFieldType type = Fields()->GetFieldDescriptor(aField)->GetFieldType();
  if (zdIsBlobType(type)) {
    WriteBlobField(aData, aField, type, aValue);
  } else {
    Fields()->fsdSetFieldByIndexAsVariant(aData, aField, aValue);
  }
}

void TzdAbstractCursor::ReadBlobField(const void* aData, int32_t aField, TzdFieldType aType, TzdVariant& aValue) {
  TzdFieldsDescriptor* fields = Fields();
  bool isNull = true;
  uint8_t raw[8] = {};
  fields->GetRecordField(aField, aData, isNull, raw);
  // Set before the early returns, so that a NULL field and a BLOB of length 0 both leave Null and
  // not the caller's old value.
  aValue = TzdVariant::Null();
  if (isNull) return;
  const TzdBlobNumber blob = LoadBlobNumber(raw);
  uint32_t length = 0;
  zdRaiseOnError(BlobGetLength(aField, blob, length, false));
  if (length == 0) return;
  switch (aType) {
    case zdtBlobWideMemo: {
      // Whole characters only: an odd last byte is left out.
      std::u16string text(length / 2, u'\0');
      // For a length of 7 the string has 3 characters and 6 bytes are read. A length of 1 gives an
      // empty string, not Null, because the zero test above looks at the stored length.
      const uint32_t bytes = length & ~1u;
      TzdStaticMemoryStream stream(static_cast<void*>(text.data()), bytes);
      zdRaiseOnError(BlobRead(aField, blob, 0, bytes, stream, false));
      // Cut to what really arrived: if 6 bytes were asked for and 4 came, 2 characters remain.
      text.resize(static_cast<size_t>(stream.GetPosition()) / 2);
      aValue = TzdVariant::OleStr(std::move(text));
      break;
    }
    case zdtBlobMemo: {
      TzdAnsiStringStream stream;
      zdRaiseOnError(BlobRead(aField, blob, 0, length, stream, false));
      // The same code page WriteBlobField encodes with, so text survives the round trip.
      const uint32_t codePage = fields->GetFieldDescriptor(aField)->GetUsedStorageCodePage();
      aValue = TzdVariant::OleStr(zdStringToWideString(stream.GetDataString(), codePage));
      break;
    }
    default: {
      std::vector<uint8_t> bytes(length);
      TzdStaticMemoryStream stream(static_cast<void*>(bytes.data()), length);
      zdRaiseOnError(BlobRead(aField, blob, 0, length, stream, false));
      // A short read shortens the array, so no zero bytes from the allocation are passed off as
      // content.
      bytes.resize(static_cast<size_t>(stream.GetPosition()));
      aValue = TzdVariant::ByteArray(std::move(bytes));
      break;
    }
  }
}

void TzdAbstractCursor::WriteBlobField(void* aData, int32_t aField, TzdFieldType aType, const TzdVariant& aValue) {
  TzdFieldsDescriptor* fields = Fields();
  // The content is built completely before any BLOB is touched, so a failed conversion leaves the
  // BLOB and the record as they were.
  std::vector<uint8_t> content;
  if (!aValue.IsEmpty() && !aValue.IsNull()) {
    if (zdIsMemoType(aType)) {
      const std::u16string text = aValue.AsText();
      if (aType == zdtBlobWideMemo) {
        content.resize(text.size() * 2);
        for (size_t i = 0; i < text.size(); ++i) {
          // Low byte first: the character 0x20AC is stored as AC 20.
          content[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
          content[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
      } else {
        const std::string bytes =
            zdWideStringToString(text, fields->GetFieldDescriptor(aField)->GetUsedStorageCodePage());
        content.assign(bytes.begin(), bytes.end());
      }
    } else {
      content = VariantBytes(aValue);
    }
  }
  // The Blob operations take 32-bit lengths; without this test the cast below would silently drop
  // the upper bits.
  if (content.size() > UINT32_MAX) throw EzdServerException(9986, u"A BLOB value is too long");

  bool isNull = true;
  uint8_t raw[8] = {};
  fields->GetRecordField(aField, aData, isNull, raw);
  TzdBlobNumber blob = isNull ? 0 : LoadBlobNumber(raw);
  if (content.empty()) {
    // Deletion precedes clearing the field: if it raises, the record still refers to its BLOB.
    if (blob != 0) zdRaiseOnError(BlobDelete(aField, blob));
    fields->SetRecordFieldNull(aField, aData, true);
    return;
  }
  // A field without a BLOB (NULL, or 0: no BLOB) gets one first.
  if (blob == 0) {
    zdRaiseOnError(BlobCreate(aField, blob));
    zdStoreLE64(raw, static_cast<uint64_t>(blob));
    // The new number goes into the buffer aData only; nothing here writes the record to the table.
    fields->SetRecordField(aField, aData, raw);
  }
  const auto length = static_cast<uint32_t>(content.size());
  zdRaiseOnError(BlobWrite(aField, blob, 0, length, content.data()));
  // Needed when the new content is shorter: writing 40 bytes over a BLOB of 100 leaves 60 old
  // bytes at the end, which this cuts off.
  zdRaiseOnError(BlobTruncate(aField, blob, length));
}

// ---------------------------------------------------------------------------
// Filters from expressions and callbacks

uint32_t TzdAbstractCursor::AddMadeFilter(TzdBaseFilterDescriptor* aDescriptor, std::u16string_view aClassName,
                                          bool aKeyFilter, uint32_t& aFilterID) {
  // Takes ownership at once, so the descriptor is freed on return and also when adding it throws.
  std::unique_ptr<TzdBaseFilterDescriptor, TzdFreeDeleter> descriptor(aDescriptor);
  if (!descriptor)
    return static_cast<uint32_t>(
        zdSetMessage(15503, u"Unknown %s engine: \"%s\"", {std::u16string(u"Filter"), std::u16string(aClassName)}));
  // The implementation keeps what it needs; the descriptor goes here.
  return aKeyFilter ? KeyFilterAddCustom(descriptor.get(), aFilterID) : FilterAddCustom(descriptor.get(), aFilterID);
}

uint32_t TzdAbstractCursor::AddExpressionFilter(const void* aExpression, bool aKeyFilter, uint32_t& aFilterID) {
  // Cleared first, so a call that fails before a filter is added does not leave an old ID behind.
  aFilterID = 0;
  try {
    auto make = gMakeExpressionFilter.load();
    return AddMadeFilter(make != nullptr ? make(aExpression, zdThreadLocaleCodePage()) : nullptr,
                         kExpressionFilterClass, aKeyFilter, aFilterID);
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdAbstractCursor::AddCallbackFilter(void* aCookie, const TzdFilterCallback& aCallback, bool aKeyFilter,
                                              uint32_t& aFilterID) {
  aFilterID = 0;
  try {
    // A missing maker passes null on to AddMadeFilter, which turns it into the 15503 result.
    auto make = gMakeCallbackFilter.load();
    return AddMadeFilter(make != nullptr ? make(aCookie, aCallback) : nullptr, kCallbackFilterClass, aKeyFilter,
                         aFilterID);
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdAbstractCursor::FilterAddExpression(const void* aExpression, TzdFilterID& aFilterID) {
  return AddExpressionFilter(aExpression, false, aFilterID);
}

uint32_t TzdAbstractCursor::FilterAddCallback(void* aCookie, const TzdFilterCallback& aCallback,
                                              TzdFilterID& aFilterID) {
  return AddCallbackFilter(aCookie, aCallback, false, aFilterID);
}

uint32_t TzdAbstractCursor::KeyFilterAddExpression(const void* aExpression, TzdKeyFilterID& aKeyFilterID) {
  return AddExpressionFilter(aExpression, true, aKeyFilterID);
}

uint32_t TzdAbstractCursor::KeyFilterAddCallback(void* aCookie, const TzdFilterCallback& aCallback,
                                                 TzdKeyFilterID& aKeyFilterID) {
  return AddCallbackFilter(aCookie, aCallback, true, aKeyFilterID);
}

// ---------------------------------------------------------------------------
// TzdRequestCloseHandlerEvent

TzdRequestCloseHandlerEvent::TzdRequestCloseHandlerEvent(TzdRequestCloseEvent aEvent)
    : rcheEvent(std::move(aEvent)), rcheDisconnected(!rcheEvent) {}

IzdInterface* TzdRequestCloseHandlerEvent::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  // One object offers both interfaces, so whoever holds the handler can query it for the event
  // interface and disconnect it.
  if (aIID == IzdRequestCloseHandler::IID) return zdOfferInterface<IzdRequestCloseHandler>(this, aObject);
  if (aIID == IzdRequestCloseHandlerEvent::IID) return zdOfferInterface<IzdRequestCloseHandlerEvent>(this, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

void TzdRequestCloseHandlerEvent::RequestClose(TzdPersistent* aSender) {
  // The flag also covers an empty event, since the constructor sets it then. A call that has
  // passed the test runs on even if Disconnect comes meanwhile; Disconnect does not wait for it.
  if (!GetDisconnected()) rcheEvent(aSender);
}

// One-way: nothing sets the flag back. The release store pairs with the acquire load in
// GetDisconnected.
void TzdRequestCloseHandlerEvent::Disconnect() { rcheDisconnected.store(true, std::memory_order_release); }

TzdInterfaceRef<IzdRequestCloseHandler> zdCreateRequestCloseHandler(TzdRequestCloseEvent aEvent) {
  return zdCreateInterfaced<IzdRequestCloseHandler, TzdRequestCloseHandlerEvent>(std::move(aEvent));
}

// ---------------------------------------------------------------------------
// TzdSqlAbstractCursor

TzdSqlAbstractCursor::~TzdSqlAbstractCursor() { zdFree(sbcOnRequestCloseLock); }

TzdPadlock* TzdSqlAbstractCursor::PeekRequestCloseLock() const {
  // The member is a plain pointer that another thread may be installing, hence the atomic view;
  // acquire makes the finished lock visible along with its address. Null means no handler was ever
  // set.
  return std::atomic_ref<TzdPadlock*>(const_cast<TzdPadlock*&>(sbcOnRequestCloseLock)).load(std::memory_order_acquire);
}

void TzdSqlAbstractCursor::sbcSetOnRequestClose(TzdInterfaceRef<IzdRequestCloseHandler> aHandler) {
  if (GetDestroying()) return;
  // The lock is made by the first setter, so a cursor that never gets a handler carries none.
  TzdPadlockGuard guard(zdInstallLazily(sbcOnRequestCloseLock, [] { return zdCreate<TzdPadlock>(); }));
  sbcOnRequestClose = std::move(aHandler);
}

TzdInterfaceRef<IzdRequestCloseHandler> TzdSqlAbstractCursor::sbcGetOnRequestClose() {
  TzdPadlock* lock = PeekRequestCloseLock();
  if (lock == nullptr || GetDestroying()) return {};
  TzdPadlockGuard guard(lock);
  // The copy is made under the lock and holds its own reference, so the caller can go on using the
  // handler after the cursor has dropped it.
  return sbcOnRequestClose;
}

void TzdSqlAbstractCursor::Destroy() {
  if (TzdPadlock* lock = PeekRequestCloseLock()) {
    TzdInterfaceRef<IzdRequestCloseHandler> handler;
    {
      TzdPadlockGuard guard(lock);
      // Only the handler goes here. The lock stays until the destructor, so a thread that has
      // already fetched its address can still enter it and finds an empty reference.
      handler = std::move(sbcOnRequestClose);
    }
    // Released outside the lock: the handler's last release may run code.
  }
  TzdAbstractCursor::Destroy();
}
