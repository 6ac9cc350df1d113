// The mapping cursor (see the header for what it keeps true).
#include "engine/server/cursors/zdsrMappingCursor.h"

#include <cstring>
#include <typeinfo>
#include <utility>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/storage/zdsrTypes.h"

namespace {

// NotSupported returns this code and CreateDescriptor of the filter engine raises it, both with
// the same message text.
constexpr uint32_t kNotSupported = 12289;
// Returned by the bookmark methods themselves when a size is negative or shorter than the
// handler's bookmark size, before the base cursor or Reseal touches the bytes.
constexpr uint32_t kBookmarkMismatch = 10021;
// A bookmark starts with two 32-bit little-endian values: the check value at 0 and the index
// number at 4. Reseal depends on the check value coming first, since it hashes everything behind
// it.
constexpr uint32_t kCheckValueOffset = 0;
constexpr uint32_t kIndexOffset = 4;

// Called from the constructor's initializer for the base class, so it runs before any member is
// set and is the first place where a nil cursor is caught. The database must be a
// TzdServerDatabase or a class derived from it; anything else fails the second assertion.
TzdServerDatabase* ServerDatabaseOf(TzdServerBaseCursor* aCursor) {
  zdAssert(aCursor != nullptr, u"zdsrMappingCursor");
  // Its exact class, the usual one, spares the search of the class tree.
  TzdAbstractDatabase* any = aCursor->GetDatabase();
  auto* database = any != nullptr && typeid(*any) == typeid(TzdServerDatabase) ? static_cast<TzdServerDatabase*>(any)
                                                                               : dynamic_cast<TzdServerDatabase*>(any);
  zdAssert(database != nullptr, u"zdsrMappingCursor");
  return database;
}

// True for a composite key without a filter and with at least one key field. ChooseIndex tests
// this before it calls mapsOut, whose static_cast relies on it.
bool IsPlainCompositeKey(const TzdIndexDescriptor* aIndex) {
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(aIndex->GetKeyDescriptor());
  return key != nullptr && key->GetFilter() == nullptr && key->GetKeyFieldCount() > 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The handler's base

TzdBaseMappingHandler::TzdBaseMappingHandler(TDictionaryRef aDictionary)
    : bmhDictionary(aDictionary != nullptr ? std::move(aDictionary)
                                           : TDictionaryRef(zdCreate<TzdDataDictionary>(), TzdFreeDeleter())) {}

// Copy on write: while another holder shares the dictionary, it is copied and the copy becomes
// this handler's own. With one other holder the count is 2, so a copy is made; the next call finds
// a count of 1 and returns the same copy. Callers must fetch descriptors again from the returned
// dictionary, because those taken earlier belong to the shared one.
TzdDataDictionary* TzdBaseMappingHandler::OwnDictionary() {
  if (bmhDictionary.use_count() > 1) {
    TDictionaryRef copy(zdCreate<TzdDataDictionary>(), TzdFreeDeleter());
    copy->Assign(bmhDictionary.get());
    // The first shared dictionary stays referenced, so pointers handed out from it before the copy
    // remain valid as long as the handler lives.
    if (bmhFormerDictionary == nullptr) bmhFormerDictionary = bmhDictionary;
    bmhDictionary = std::move(copy);
  }
  return bmhDictionary.get();
}

// A spare record that no later cursor took is still the handler's to free.
TzdBaseMappingHandler::~TzdBaseMappingHandler() {
  if (bmhSpareRecord != nullptr) zdFreeMem(bmhSpareRecord);
}

// Hands the kept buffer over, and its ownership with it, only when the size matches exactly. On a
// mismatch the buffer stays here until it is replaced or the handler goes, and the caller
// allocates its own.
void* TzdBaseMappingHandler::TakeSpareRecord(size_t aSize) {
  if (bmhSpareRecord == nullptr || bmhSpareSize != aSize) return nullptr;
  bmhSpareSize = 0;
  return std::exchange(bmhSpareRecord, nullptr);
}

// Takes ownership of aRecord and frees a spare kept before it, so at most one buffer is held.
void TzdBaseMappingHandler::KeepSpareRecord(void* aRecord, size_t aSize) {
  if (bmhSpareRecord != nullptr) zdFreeMem(bmhSpareRecord);
  bmhSpareRecord = aRecord;
  bmhSpareSize = aSize;
}

// Gives back the index pair kept by KeepSpareIndex, once. The exchange clears the pair even when
// the numbers differ: after keeping (3, 0), asking for 3 yields 0, and asking again returns false.
// On false aOuterIndexID is left as it was.
bool TzdBaseMappingHandler::TakeSpareIndex(int32_t aInnerIndexID, int32_t& aOuterIndexID) {
  const int32_t kept = std::exchange(bmhSpareInnerIndexID, kNoSpareIndex);
  // The sentinel is tested on its own, so an inner number that happens to equal it never counts as
  // a match.
  if (kept == kNoSpareIndex || kept != aInnerIndexID) return false;
  aOuterIndexID = bmhSpareOuterIndexID;
  return true;
}

void TzdBaseMappingHandler::KeepSpareIndex(int32_t aInnerIndexID, int32_t aOuterIndexID) {
  bmhSpareInnerIndexID = aInnerIndexID;
  bmhSpareOuterIndexID = aOuterIndexID;
}

TzdBaseTableDescriptor* TzdBaseMappingHandler::GetTableDescriptor() const { return bmhDictionary.get(); }

// ---------------------------------------------------------------------------
// The mapping filter engine

TzdMappingFilterEngine::TzdMappingFilterEngine(TzdServerMappingCursor* aMappingCursor,
                                               TzdBaseFilterEngine* aConsulted)
    : TzdBaseFilterEngine(static_cast<IzdFieldsSource*>(aMappingCursor->GetBaseCursor())),
      mfMappingCursor(aMappingCursor),
      mfConsulted(aConsulted) {}

TzdMappingFilterEngine::~TzdMappingFilterEngine() {
  if (mfTempRecord != nullptr) zdFreeMem(mfTempRecord);
}

// A filter given at construction wins; otherwise the mapping cursor's current filter is looked up
// at each call, so one set or removed later takes effect without registering the engine again.
// After Retarget(nullptr) an engine without its own filter finds none.
TzdBaseFilterEngine* TzdMappingFilterEngine::Consulted() const {
  if (mfConsulted != nullptr) return mfConsulted;
  return mfMappingCursor != nullptr ? mfMappingCursor->GetFilter() : nullptr;
}

// Tests a record in the base layout: it is mapped into a temporary record of the result layout,
// and the consulted filter judges that. Without an active filter every record matches and no
// mapping is done.
bool TzdMappingFilterEngine::MatchesBuffer(const void* aBuffer) {
  TzdBaseFilterEngine* filter = Consulted();
  if (filter == nullptr || !filter->GetActive()) return true;
  // Made at the first record a filter sees: most cursors never get one.
  if (mfTempRecord == nullptr) mfTempRecord = mfMappingCursor->RecordBufferAlloc();
  const uint32_t code = mfMappingCursor->GetMappingHandler()->MapRecordOut(aBuffer, mfTempRecord);
  // The bool result cannot carry an error code, so a failed mapping leaves as an exception rather
  // than as a match or a mismatch.
  if (code != 0) throw EzdMappingFilterEngine(code);
  return filter->MatchesBuffer(mfTempRecord);
}

// Follows the consulted filter, and is false when there is none.
bool TzdMappingFilterEngine::GetActive() const {
  TzdBaseFilterEngine* filter = Consulted();
  return filter != nullptr && filter->GetActive();
}

bool TzdMappingFilterEngine::IsEvalLocal() const {
  TzdBaseFilterEngine* filter = Consulted();
  return filter != nullptr && filter->IsEvalLocal();
}

bool TzdMappingFilterEngine::IsEvalRemote() const {
  TzdBaseFilterEngine* filter = Consulted();
  return filter != nullptr && filter->IsEvalRemote();
}

// No copy is made; the result is nil whatever source is passed.
TzdBaseFilterEngine* TzdMappingFilterEngine::Duplicate(IzdFieldsSource*) { return nullptr; }

// Moves the engine to another mapping cursor, or detaches it with nil when the base cursor is
// handed back. The temporary record is dropped here and made again by MatchesBuffer through the
// new cursor.
void TzdMappingFilterEngine::Retarget(TzdServerMappingCursor* aMappingCursor) {
  // The record made for the last cursor has its layout, not the next one's.
  if (mfTempRecord != nullptr) zdFreeMem(mfTempRecord);
  // Must be cleared along with the free: MatchesBuffer allocates only when it is nil, and the
  // destructor would free the old pointer a second time.
  mfTempRecord = nullptr;
  mfMappingCursor = aMappingCursor;
}

// Always raises: the engine has no descriptor form.
TzdBaseFilterDescriptor* TzdMappingFilterEngine::CreateDescriptor() {
  throw EzdMappingFilterEngine(kNotSupported, u"%s is not supported by %s",
                               {u"CreateDescriptor", std::u16string(ClassName())});
}

// ---------------------------------------------------------------------------
// Construction and destruction

TzdServerMappingCursor::TzdServerMappingCursor(TzdServerBaseCursor* aCursor, TzdBaseMappingHandler* aMapper,
                                               TzdMappingFilterEngine* aFilterEngine)
    : TzdServerBaseCursor(ServerDatabaseOf(aCursor), aCursor->GetTimeout(), aCursor->GetOpenMode()),
      smcFilterEngine(aFilterEngine),
      smcPadLock(zdCreate<TzdPadlock>()),
      // The base class's initializer has checked the cursor and its database.
      smcCursor(aCursor),
      smcMappingHandler(aMapper) {}

// The flag set on failure is the one the destructor and PrepareDestroy test before they free the
// base cursor, so it has to be set before the exception goes on.
void TzdServerMappingCursor::AfterConstruction() {
  try {
    Construct();
  } catch (...) {
    // A cursor that could not be made never took the base cursor over:
    // its caller still holds it.
    smcKeepCursor = true;
    throw;
  }
}

// Builds the cursor in a fixed order: index numbers, inner record buffer, the inherited step, the
// filter engine on the base cursor, and last the handler. Exceptions pass to AfterConstruction.
void TzdServerMappingCursor::Construct() {
  // Steps 1 to 6 first: the inherited step reads the result layout.
  smcCursor->sbcGetIndexID(smcInnerIndexID);
  // A pair kept for this same inner index skips both the choice of an index and the search for its
  // descriptor.
  if (!smcMappingHandler->TakeSpareIndex(smcInnerIndexID, smcOuterIndexID)) {
    ChooseIndex();
    // The outer number starts as the inner one, and PrepareBookmarks turns it into 0 if the base
    // index is found. A base cursor on index 3 gives 0; one that stays on a negative number keeps
    // that number.
    smcOuterIndexID = smcInnerIndexID;
    PrepareBookmarks();
  }
  TzdFieldsDescriptor* inner = smcCursor->GetDictionary()->GetFieldsDescriptor();
  // The 4 bytes behind the record length are part of the buffer's size wherever it is computed. A
  // record of 100 bytes takes 104, and OfferBack must keep the spare with that same figure or
  // TakeSpareRecord will refuse it.
  const size_t innerSize = size_t(inner->GetRecordLength()) + 4;
  // The buffer an earlier cursor over the same base cursor left with the
  // handler (a kept live result), or a new one.
  smcRecordBufferInner = smcMappingHandler->TakeSpareRecord(innerSize);
  if (smcRecordBufferInner == nullptr) smcRecordBufferInner = zdGetMem(innerSize);
  // A reused buffer still holds the last record of the earlier cursor, so it is zeroed and
  // initialized just like a new one.
  std::memset(smcRecordBufferInner, 0, innerSize);
  inner->InitRecord(smcRecordBufferInner);
  TzdServerBaseCursor::AfterConstruction();
  // Every record the base cursor considers is also tested against the
  // filter clients set on this cursor. The engine is the base cursor's:
  // the base class's filing routine is reached through this class.
  if (smcFilterEngine != nullptr) {
    // An engine passed to the constructor is only pointed at this cursor; it is not added to the
    // base cursor here.
    smcFilterEngine->Retarget(this);
  } else {
    // With no filter of its own the engine follows GetFilter of this cursor, so it lets every
    // record pass until a filter is set and active.
    auto* engine = zdCreate<TzdMappingFilterEngine>(this, nullptr);
    (smcCursor->*(&TzdServerMappingCursor::sbcAddFilterEngine))(engine, false);
    smcFilterEngine = engine;
  }
  // Comes last, so the handler meets a cursor whose indexes, buffer, dictionary and filter engine
  // are in place.
  smcMappingHandler->Initialize(this);
}

// Frees what PrepareDestroy has not already dealt with. After PrepareDestroy the handler and base
// cursor pointers are nil, so neither is freed twice.
TzdServerMappingCursor::~TzdServerMappingCursor() {
  if (smcRecordBufferInner != nullptr) zdFreeMem(smcRecordBufferInner);
  if (smcRecordBufferOuter != nullptr) zdFreeMem(smcRecordBufferOuter);
  // The bookmark handler was made with a plain pointer to the key engine, so it goes first.
  smcBookmarkHandler.reset();
  smcKeyEngine.reset();
  if (smcMappingHandler != nullptr) zdFree(smcMappingHandler);
  if (smcCursor != nullptr && !smcKeepCursor) smcCursor->Free();
}

// Takes the handler and the base cursor out of the members, then offers them back; only if the
// offer is declined are they freed here. From then on smcCursor is nil, and methods that forward
// to it without a check must not be called. A kept base cursor is neither offered nor freed.
void TzdServerMappingCursor::PrepareDestroy() {
  TzdServerBaseCursor::PrepareDestroy();
  TzdBaseMappingHandler* handler = std::exchange(smcMappingHandler, nullptr);
  TzdServerBaseCursor* cursor = std::exchange(smcCursor, nullptr);
  if (cursor != nullptr && handler != nullptr && !smcKeepCursor && OfferBack(cursor, handler)) return;
  if (handler != nullptr) zdFree(handler);
  if (cursor != nullptr && !smcKeepCursor) cursor->Free();
}

// Returns true only when the receiver has accepted both the base cursor and the handler, which
// then are no longer this cursor's to free. False leaves both to PrepareDestroy.
bool TzdServerMappingCursor::OfferBack(TzdServerBaseCursor* aCursor, TzdBaseMappingHandler* aHandler) {
  // Taken out of the member, so the offer is made at most once.
  TzdMappingHandBack handBack = std::exchange(smcHandBack, {});
  // The receiver is held weakly: if it is already gone, there is nobody to hand back to. The
  // locked reference keeps it alive through TakeBack.
  std::shared_ptr<TzdMappingHandBackReceiver> receiver = handBack.Receiver.lock();
  if (receiver == nullptr) return false;
  // Something left on the base cursor: the hand-back only learns that
  // nothing comes back (nil cursor).
  const bool usable = !smcLeftState && smcFilterEngine != nullptr;
  if (usable) {
    // The base cursor's filter keeps the engine, which must not consult
    // this cursor once it is gone, whoever frees the base cursor.
    smcFilterEngine->Retarget(nullptr);
    // Detaches the handler from this cursor, which is about to go.
    aHandler->Initialize(nullptr);
    // Construct of the next cursor picks this pair up through TakeSpareIndex if the base cursor is
    // still on the same index.
    aHandler->KeepSpareIndex(smcInnerIndexID, smcOuterIndexID);
    // The next cursor over the same base cursor reuses the inner buffer.
    if (smcRecordBufferInner != nullptr) {
      // The exchange below passes the buffer to the handler and leaves nil here, so the destructor
      // does not free it as well. If the offer is then declined, the handler frees it.
      const size_t size = size_t(aCursor->GetDictionary()->GetFieldsDescriptor()->GetRecordLength()) + 4;
      aHandler->KeepSpareRecord(std::exchange(smcRecordBufferInner, nullptr), size);
    }
  }
  try {
    // TakeBack is called in either case, but an unusable cursor gives false whatever it answers,
    // so PrepareDestroy still frees the cursor and the handler.
    return receiver->TakeBack(handBack.Serial, usable ? aCursor : nullptr, aHandler) && usable;
  } catch (...) {
    // Teardown goes on as after a refusal; an exception from the receiver does not leave this
    // method.
    return false;
  }
}

// Made at first use, for sbcRecordModify's old record and for iterations whose caller brings no
// buffer, and freed by the destructor.
void* TzdServerMappingCursor::OuterBuffer() {
  if (smcRecordBufferOuter == nullptr) smcRecordBufferOuter = RecordBufferAlloc();
  return smcRecordBufferOuter;
}

// Puts a base cursor that is on no index onto one, in this order of preference: the first
// unfiltered reference key, the default index, then the first other index. The last two must be
// plain composite keys with every key field present in the result. If position 0 is a composite
// key and position 1 a reference key, 1 is chosen even when 0 is the default.
void TzdServerMappingCursor::ChooseIndex() {
  if (smcInnerIndexID >= 0) return;
  TzdMainIndicesDescriptor* indices = smcCursor->GetDictionary()->GetIndicesDescriptor();
  if (indices == nullptr || indices->GetIndexCount() == 0) return;
  // True when each key field of the index has a counterpart in the result. The key must already be
  // known to be composite.
  auto mapsOut = [&](const TzdIndexDescriptor* aIndex) {
    auto* key = static_cast<TzdCompKeyDescriptor*>(aIndex->GetKeyDescriptor());
    for (int32_t i = 0; i < key->GetKeyFieldCount(); ++i)
      if (smcMappingHandler->MapFieldNoOut(key->ckdGetKeyField(i)->GetFieldNumber()) < 0) return false;
    return true;
  };
  int32_t chosen = -1;
  // The test of chosen in the loop condition ends the search at the first hit, so list order
  // decides.
  for (int32_t i = 0; i < indices->GetIndexCount() && chosen < 0; ++i) {
    auto* key = dynamic_cast<TzdRefKeyDescriptor*>(indices->GetIndexDescriptor(i)->GetKeyDescriptor());
    if (key != nullptr && key->GetFilter() == nullptr) chosen = i;
  }
  // A position in the list that may lie outside it, hence the range check before it is used.
  const int32_t standard = indices->GetDefaultIndex();
  if (chosen < 0 && standard >= 0 && standard < indices->GetIndexCount()) {
    const TzdIndexDescriptor* index = indices->GetIndexDescriptor(standard);
    if (IsPlainCompositeKey(index) && mapsOut(index)) chosen = standard;
  }
  for (int32_t i = 0; i < indices->GetIndexCount() && chosen < 0; ++i) {
    const TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
    if (IsPlainCompositeKey(index) && mapsOut(index)) chosen = i;
  }
  if (chosen < 0) return;
  // Switches by the index's number, which need not equal its position in the list. If the switch
  // fails, smcInnerIndexID stays negative and the cursor carries on without an index of its own.
  if (smcCursor->sbcSwitchToIndex(u"", indices->GetIndexDescriptor(chosen)->GetNumber(), false) == 0)
    smcCursor->sbcGetIndexID(smcInnerIndexID);
}

// When no inner index is found the outer number remains equal to the inner one, and bookmarks then
// normally pass through unchanged.
void TzdServerMappingCursor::PrepareBookmarks() {
  // The result's index has the base index's key layout: its keys and
  // bookmarks are the base's with the result's index number.
  if (InnerIndex() != nullptr) smcOuterIndexID = 0;
}

// Finds the base index by its number rather than its position. Nil when the inner number is
// negative, there are no indices, or none carries that number.
TzdIndexDescriptor* TzdServerMappingCursor::InnerIndex() const {
  if (smcInnerIndexID < 0) return nullptr;
  TzdMainIndicesDescriptor* indices = smcCursor->GetDictionary()->GetIndicesDescriptor();
  TzdIndexDescriptor* index = nullptr;
  for (int32_t i = 0; indices != nullptr && i < indices->GetIndexCount(); ++i)
    if (indices->GetIndexDescriptor(i)->GetNumber() == smcInnerIndexID) index = indices->GetIndexDescriptor(i);
  return index;
}

// Makes the handler for the result's index number at first need. Nil means that bookmarks are not
// translated, and callers then forward to the base cursor.
TzdBookmarkHandler* TzdServerMappingCursor::GetBookmarkHandler() {
  if (smcBookmarkHandler || smcOuterIndexID != 0) return smcBookmarkHandler.get();
  TzdIndexDescriptor* index = InnerIndex();
  if (index == nullptr) return nullptr;
  // The key engine must exist before the handler, which is given a pointer to it.
  smcKeyEngine.reset(TzdBaseKeyEngine::CreateFor(index->GetKeyDescriptor()));
  smcBookmarkHandler.reset(zdCreate<TzdBookmarkHandler>(smcOuterIndexID, smcKeyEngine.get()));
  // Sized for exactly one bookmark: sbcSetToBookmark copies into it without allocating.
  smcBookmarkBuffer.assign(smcBookmarkHandler->GetBookmarkSize(), 0);
  return smcBookmarkHandler.get();
}

void TzdServerMappingCursor::sbcSetOnRequestClose(TzdInterfaceRef<IzdRequestCloseHandler> aHandler) {
  TzdPadlockGuard guard(smcPadLock.get());
  TzdServerBaseCursor::sbcSetOnRequestClose(std::move(aHandler));
}

// Sets the message and returns its code, so an operation can refuse with a plain return. For
// sbcDuplicate the text starts "sbcDuplicate is not supported by", followed by the class name.
uint32_t TzdServerMappingCursor::NotSupported(std::u16string_view aOperation) {
  return uint32_t(EzdBaseException::zdSetMessage(kNotSupported, u"%s is not supported by %s",
                                                 {std::u16string(aOperation), std::u16string(ClassName())}));
}

// ---------------------------------------------------------------------------
// Passed to the base cursor

uint32_t TzdServerMappingCursor::sbcBeginContentLock(bool aExclusive, bool aConditional) {
  return Left(smcCursor->sbcBeginContentLock(aExclusive, aConditional));
}
void TzdServerMappingCursor::sbcEndContentLock() { smcCursor->sbcEndContentLock(); }
uint32_t TzdServerMappingCursor::sbcCheckTransactionState() { return smcCursor->sbcCheckTransactionState(); }
uint32_t TzdServerMappingCursor::sbcAutoIncGet() { return smcCursor->sbcAutoIncGet(); }
uint32_t TzdServerMappingCursor::sbcAutoIncSet(uint32_t aValue) { return Left(smcCursor->sbcAutoIncSet(aValue)); }
uint32_t TzdServerMappingCursor::sbcAutoIncSetDirect(uint32_t aValue) {
  return Left(smcCursor->sbcAutoIncSetDirect(aValue));
}
uint32_t TzdServerMappingCursor::sbcChangePassword(std::u16string_view aNewPassword) {
  return Left(smcCursor->sbcChangePassword(aNewPassword));
}
uint32_t TzdServerMappingCursor::sbcDeleteRecords() { return Left(smcCursor->sbcDeleteRecords()); }
int32_t TzdServerMappingCursor::sbcGetBookmarkSize() { return smcCursor->sbcGetBookmarkSize(); }
TzdIndexPathPosition TzdServerMappingCursor::sbcGetPosition() { return smcCursor->sbcGetPosition(); }
uint32_t TzdServerMappingCursor::sbcGetRecordCount(TzdRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) {
  return smcCursor->sbcGetRecordCount(aOption, aRecCount, aEstimate);
}
IzdFieldsSource* TzdServerMappingCursor::sbcGetKeyFieldsSource() { return smcCursor->sbcGetKeyFieldsSource(); }
uint32_t TzdServerMappingCursor::sbcRecNoGet(uint32_t& aRecNo, bool aFlipOrder) {
  return smcCursor->sbcRecNoGet(aRecNo, aFlipOrder);
}
uint32_t TzdServerMappingCursor::sbcRecNoSet(uint32_t aRecNo, bool aFlipOrder) {
  return Left(smcCursor->sbcRecNoSet(aRecNo, aFlipOrder));
}
uint32_t TzdServerMappingCursor::sbcRecordIsLocked(TzdLockType aLockType, TzdLockPresent& aLockPresent) {
  return smcCursor->sbcRecordIsLocked(aLockType, aLockPresent);
}
uint32_t TzdServerMappingCursor::sbcRecordLockRelease(bool aAllLocks) {
  return smcCursor->sbcRecordLockRelease(aAllLocks);
}
// The only forwarded call that accepts a missing base cursor: once PrepareDestroy has taken it,
// this reports success and does nothing.
uint32_t TzdServerMappingCursor::sbcSetToBegin() { return smcCursor == nullptr ? 0 : smcCursor->sbcSetToBegin(); }
uint32_t TzdServerMappingCursor::sbcSetToEnd() { return smcCursor->sbcSetToEnd(); }
uint32_t TzdServerMappingCursor::sbcSetToCursor(TzdAbstractCursor* aCursor) {
  return smcCursor->sbcSetToCursor(aCursor);
}
TzdLockPresent TzdServerMappingCursor::sbcTableIsLocked(TzdLockType aLockType) {
  return smcCursor->sbcTableIsLocked(aLockType);
}
uint32_t TzdServerMappingCursor::sbcTableLockAcquire(TzdLockType aLockType) {
  return Left(smcCursor->sbcTableLockAcquire(aLockType));
}
uint32_t TzdServerMappingCursor::sbcTableLockRelease(TzdLockType aLockType, bool aAllLocks) {
  return smcCursor->sbcTableLockRelease(aLockType, aAllLocks);
}
uint32_t TzdServerMappingCursor::sbcTableStreamGetList(TzdStringList& aStreams, bool aInternal) {
  return smcCursor->sbcTableStreamGetList(aStreams, aInternal);
}
uint32_t TzdServerMappingCursor::sbcTableStreamRead(std::u16string_view aName, TzdStream& aStream, bool aInternal) {
  return smcCursor->sbcTableStreamRead(aName, aStream, aInternal);
}
uint32_t TzdServerMappingCursor::sbcTableStreamWrite(std::u16string_view aName, TzdStream& aStream, bool aInternal) {
  return Left(smcCursor->sbcTableStreamWrite(aName, aStream, aInternal));
}
uint32_t TzdServerMappingCursor::sbcTableStreamDelete(std::u16string_view aName, bool aInternal) {
  return Left(smcCursor->sbcTableStreamDelete(aName, aInternal));
}

// Switches the override on for both cursors, as a read passes through each of them. Every call
// needs a matching EndReadOrgOverride, on failure too.
void TzdServerMappingCursor::BeginReadOrgOverride() {
  smcLeftState = true;
  sbcBeginReadOrgOverride();
  smcCursor->sbcBeginReadOrgOverride();
}

void TzdServerMappingCursor::EndReadOrgOverride() {
  sbcEndReadOrgOverride();
  smcCursor->sbcEndReadOrgOverride();
}

// ---------------------------------------------------------------------------
// BLOBs: the field number mapped in

uint32_t TzdServerMappingCursor::sbcBlobCreate(int32_t aFieldNo, TzdBlobNumber& aBlobNr) {
  // Only the field number differs between the two layouts. BLOB numbers are the base cursor's own
  // and pass through unchanged, here and in the methods below.
  return Left(smcCursor->sbcBlobCreate(In(aFieldNo), aBlobNr));
}
uint32_t TzdServerMappingCursor::sbcBlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                                                   TzdBlobNumber& aBlobNr) {
  return Left(smcCursor->sbcBlobCreateFile(In(aFieldNo), aFileName, aBlobNr));
}
uint32_t TzdServerMappingCursor::sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName,
                                                   TzdBlobNumber aTableBlobNr, TzdBlobNumber& aBlobNr) {
  return Left(smcCursor->sbcBlobCreateLink(In(aFieldNo), aTableName, aTableBlobNr, aBlobNr));
}
uint32_t TzdServerMappingCursor::sbcBlobDelete(int32_t aFieldNo, TzdBlobNumber aBlobNr) {
  return Left(smcCursor->sbcBlobDelete(In(aFieldNo), aBlobNr));
}
uint32_t TzdServerMappingCursor::sbcBlobFree(int32_t aFieldNo, TzdBlobNumber aBlobNr) {
  return Left(smcCursor->sbcBlobFree(In(aFieldNo), aBlobNr));
}
uint32_t TzdServerMappingCursor::sbcBlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength,
                                                  bool aReadOrg) {
  return smcCursor->sbcBlobGetLength(In(aFieldNo), aBlobNr, aLength, aReadOrg);
}
uint32_t TzdServerMappingCursor::sbcBlobModified(int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aModified) {
  return smcCursor->sbcBlobModified(In(aFieldNo), aBlobNr, aModified);
}
uint32_t TzdServerMappingCursor::sbcBlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                                             TzdStream& aStream, bool aReadOrg) {
  return smcCursor->sbcBlobRead(In(aFieldNo), aBlobNr, aOffset, aLen, aStream, aReadOrg);
}
uint32_t TzdServerMappingCursor::sbcBlobTruncate(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aBlobLength) {
  return Left(smcCursor->sbcBlobTruncate(In(aFieldNo), aBlobNr, aBlobLength));
}
uint32_t TzdServerMappingCursor::sbcBlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset,
                                              uint32_t aLen, const void* aBlob) {
  return Left(smcCursor->sbcBlobWrite(In(aFieldNo), aBlobNr, aOffset, aLen, aBlob));
}
bool TzdServerMappingCursor::sbcBlobIsLink(int32_t aFieldNo, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                                           TzdBlobNumber& aSrcTableBlobNr) {
  // Cleared first, so a caller's old text does not remain if the base cursor leaves the name
  // unset.
  aSrcTableName.clear();
  return smcCursor->sbcBlobIsLink(In(aFieldNo), aBlobNr, aSrcTableName, aSrcTableBlobNr);
}
uint32_t TzdServerMappingCursor::sbcBlobCopyPrim(TzdAbstractCursor* aSrcCursor, int32_t aSrcFieldNo,
                                                 TzdBlobNumber aBlobNr, int32_t aDestFieldNo,
                                                 TzdBlobNumber& aDestBlobNr, uint32_t aMaxLength) {
  // The result's BLOBs are the base's: a copy from the base onto itself
  // is the same BLOB.
  if (aSrcCursor == smcCursor) {
    aDestBlobNr = aBlobNr;
    return 0;
  }
  // The source field number belongs to aSrcCursor and is passed as it is; only the destination is
  // a field of the result.
  return Left(smcCursor->sbcBlobCopyPrim(aSrcCursor, aSrcFieldNo, aBlobNr, In(aDestFieldNo), aDestBlobNr, aMaxLength));
}
uint32_t TzdServerMappingCursor::sbcBlobCopyContentPrim(TzdAbstractCursor* aSrcCursor, int32_t aSrcFieldNo,
                                                        TzdBlobNumber aBlobNr, int32_t aDestFieldNo,
                                                        TzdBlobNumber aDestBlobNr, uint32_t aMaxLength) {
  return Left(smcCursor->sbcBlobCopyContentPrim(aSrcCursor, aSrcFieldNo, aBlobNr, In(aDestFieldNo), aDestBlobNr,
                                                aMaxLength));
}

// ---------------------------------------------------------------------------
// Records

template <class F>
uint32_t TzdServerMappingCursor::ReadMapped(void* aData, F&& aRead) {
  // Shared by the record reads and the delete: aRead fills the inner buffer, which is then mapped
  // into aData. Exceptions from either step become an error code.
  try {
    const uint32_t result = aRead(smcRecordBufferInner);
    // An error from the base cursor is returned before any mapping, so aData stays untouched. A
    // nil aData is allowed and means that only the base operation is wanted.
    if (result != 0 || aData == nullptr) return result;
    return smcMappingHandler->MapRecordOut(smcRecordBufferInner, aData);
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdServerMappingCursor::sbcRecordGet(TzdLockType aLockType, void* aData) {
  // A lock may stay on the base cursor, so any locking read rules out handing it back later. The
  // flag is set before the read and therefore holds even if the read fails.
  if (aLockType != zdltNoLock) smcLeftState = true;
  return ReadMapped(aData, [&](void* aInner) { return smcCursor->sbcRecordGet(aLockType, aInner); });
}
uint32_t TzdServerMappingCursor::sbcRecordGetNext(TzdLockType aLockType, void* aData) {
  if (aLockType != zdltNoLock) smcLeftState = true;
  return ReadMapped(aData, [&](void* aInner) { return smcCursor->sbcRecordGetNext(aLockType, aInner); });
}
uint32_t TzdServerMappingCursor::sbcRecordGetPrior(TzdLockType aLockType, void* aData) {
  if (aLockType != zdltNoLock) smcLeftState = true;
  return ReadMapped(aData, [&](void* aInner) { return smcCursor->sbcRecordGetPrior(aLockType, aInner); });
}
uint32_t TzdServerMappingCursor::sbcRecordDelete(void* aData) {
  // Set before the attempt, so even a failed delete keeps the base cursor from being handed back.
  smcLeftState = true;
  return ReadMapped(aData, [&](void* aInner) { return smcCursor->sbcRecordDelete(aInner); });
}

uint32_t TzdServerMappingCursor::sacGetRecordByID(int64_t aRefNr, void* aRecordBuffer) {
  return ReadMapped(aRecordBuffer, [&](void* aInner) { return smcCursor->sacGetRecordByID(aRefNr, aInner); });
}

uint32_t TzdServerMappingCursor::sbcRecordInsert(TzdLockType aLockType, TzdInsertOptions aInsertOptions, void* aData) {
  smcLeftState = true;
  try {
    // Defaults and validations work on the record in the result layout, before it is mapped.
    // Defaults come first, so the validations see the values that they filled in.
    if (GetDefaultValueHandler() != nullptr && (aInsertOptions & zdInsertOptionSet(ioSetDefault)) != 0)
      GetDefaultValueHandler()->SetDefaultValuesInsert(aData);
    // The nil old record marks an insert; sbcRecordModify passes the stored one instead.
    if (GetValidationsHandler() != nullptr && (aInsertOptions & zdInsertOptionSet(ioValidate)) != 0)
      GetValidationsHandler()->ValidateRecord(nullptr, aData);
    TzdFieldsDescriptor* inner = smcCursor->GetDictionary()->GetFieldsDescriptor();
    // The inner buffer may hold the last record read. Without this reset, base fields that the
    // result does not show would be inserted with that record's values.
    std::memset(smcRecordBufferInner, 0, size_t(inner->GetRecordLength()) + 4);
    inner->InitRecord(smcRecordBufferInner);
    const uint32_t mapped = smcMappingHandler->MapRecordIn(aData, smcRecordBufferInner);
    if (mapped != 0) return mapped;
    return smcCursor->sbcRecordInsert(aLockType, aInsertOptions, smcRecordBufferInner);
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdServerMappingCursor::sbcRecordModify(void* aData, bool aReleaseLock) {
  smcLeftState = true;
  try {
    // As in an insert, defaults are set before the validations, but here no option switches either
    // of them off.
    if (GetDefaultValueHandler() != nullptr) GetDefaultValueHandler()->SetDefaultValuesModify(aData);
    if (GetValidationsHandler() != nullptr) {
      // The old record as stored, in the result layout.
      BeginReadOrgOverride();
      uint32_t read = 0;
      // Getting the outer buffer may raise, and the override must not outlive this read, so it is
      // ended on both paths.
      try {
        read = sbcRecordGet(zdltNoLock, OuterBuffer());
      } catch (...) {
        EndReadOrgOverride();
        throw;
      }
      EndReadOrgOverride();
      if (read != 0) return read;
      GetValidationsHandler()->ValidateRecord(smcRecordBufferOuter, aData);
    }
    // Base fields outside the result keep their stored values.
    const uint32_t read = smcCursor->sbcRecordGet(zdltNoLock, smcRecordBufferInner);
    if (read != 0) return read;
    const uint32_t mapped = smcMappingHandler->MapRecordIn(aData, smcRecordBufferInner);
    if (mapped != 0) return mapped;
    return smcCursor->sbcRecordModify(smcRecordBufferInner, aReleaseLock);
  } catch (...) {
    return asoConvertCurrentException();
  }
}

// aData points to the caller's record pointer and has three forms. If it is nil, records are
// mapped into the cursor's own buffer; if it points to nil, the caller's pointer is set to that
// buffer during the iteration; if it points to a buffer, records are mapped there.
uint32_t TzdServerMappingCursor::sbcIterate(void* aData, const TzdKeyIterator& aKeyIterator,
                                            const TzdRecordIterator& aRecIterator, bool aBackward, void* aCookie) {
  // An iteration's visits may lock and write through the base cursor.
  smcLeftState = true;
  auto** slot = static_cast<void**>(aData);
  const bool ownBuffer = slot != nullptr && *slot == nullptr;
  void* target = (slot != nullptr && *slot != nullptr) ? *slot : OuterBuffer();
  if (ownBuffer) *slot = target;
  struct TClear {
    void** Slot;
    // Runs on every way out, including an exception, so the caller is not left with a pointer to a
    // buffer that belongs to this cursor.
    ~TClear() {
      if (Slot != nullptr) *Slot = nullptr;
    }
  } clear{ownBuffer ? slot : nullptr};
  // The base cursor gets a slot of its own, so whatever it stores there is never mistaken for a
  // record in the result layout.
  void* inner = nullptr;
  TzdRecordIterator mapped = [&](void* aItCookie, TzdRecordRef aRefNr, const void* aRecord) {
    // Without a callback the iteration still runs, but nothing is mapped.
    if (!aRecIterator) return rirContinue;
    const uint32_t code = smcMappingHandler->MapRecordOut(aRecord, target);
    // The callback's return value steers the iteration and cannot carry an error code, so a failed
    // mapping ends it by an exception.
    if (code != 0) throw EzdServerEngineException(code);
    return aRecIterator(aItCookie, aRefNr, target);
  };
  return smcCursor->sbcIterate(slot != nullptr ? static_cast<void*>(&inner) : nullptr, aKeyIterator, mapped,
                               aBackward, aCookie);
}

// ---------------------------------------------------------------------------
// Bookmarks

void TzdServerMappingCursor::Reseal(void* aBookmark, int32_t aIndexID, uint32_t aSize) {
  // Rewrites a bookmark in place for another index. The index number must be stored first because
  // the check value covers it: for a size of 40, the hash runs over the 36 bytes from offset 4.
  // The buffer must hold aSize bytes.
  auto* bytes = static_cast<uint8_t*>(aBookmark);
  zdStoreLE32(bytes + kIndexOffset, uint32_t(aIndexID));
  zdStoreLE32(bytes + kCheckValueOffset, zdHashELF(bytes + kIndexOffset, aSize - kIndexOffset));
}

// The base cursor writes a bookmark under its own index number, and this stamps the result's
// number on it. With the base on index 3, the caller receives a bookmark for index 0.
uint32_t TzdServerMappingCursor::sbcGetBookmark(void* aBookmark, int32_t aSize) {
  const uint32_t result = smcCursor->sbcGetBookmark(aBookmark, aSize);
  // No handler is asked for after an error, so the line below returns either the base's error or
  // an untranslated bookmark.
  TzdBookmarkHandler* bookmarks = result == 0 ? GetBookmarkHandler() : nullptr;
  if (bookmarks == nullptr) return result;
  const uint32_t size = bookmarks->GetBookmarkSize();
  if (aSize < 0 || uint32_t(aSize) < size) return kBookmarkMismatch;
  Reseal(aBookmark, smcOuterIndexID, size);
  return 0;
}

// The reverse of sbcGetBookmark: a bookmark carrying the result's index number is stamped with the
// base's number before it goes down.
uint32_t TzdServerMappingCursor::sbcSetToBookmark(const void* aBookmark, int32_t aSize) {
  TzdBookmarkHandler* bookmarks = GetBookmarkHandler();
  if (bookmarks == nullptr) return smcCursor->sbcSetToBookmark(aBookmark, aSize);
  const uint32_t size = bookmarks->GetBookmarkSize();
  // A short bookmark is refused before a byte of it is read.
  if (aBookmark == nullptr || aSize < 0 || uint32_t(aSize) < size) return kBookmarkMismatch;
  // A bookmark that does not check out as the result's goes down unchanged, and the base cursor
  // decides about it.
  if (bookmarks->CheckBookmark(aBookmark, uint32_t(aSize)) != 0)
    return smcCursor->sbcSetToBookmark(aBookmark, aSize);
  // The caller's bookmark is const and may be used again, so the change of index number is made in
  // a copy.
  std::memcpy(smcBookmarkBuffer.data(), aBookmark, size);
  Reseal(smcBookmarkBuffer.data(), smcInnerIndexID, size);
  return smcCursor->sbcSetToBookmark(smcBookmarkBuffer.data(), int32_t(size));
}

// With a handler, both bookmarks are compared in the result's form without going to the base
// cursor, so neither needs to be stamped again.
uint32_t TzdServerMappingCursor::sbcCompareBookmarks(const void* aBookmark1, const void* aBookmark2, int32_t aSize,
                                                     int32_t& aCompResult) {
  TzdBookmarkHandler* bookmarks = GetBookmarkHandler();
  if (bookmarks == nullptr) return smcCursor->sbcCompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult);
  if (aSize < 0) return kBookmarkMismatch;
  int result = 0;
  const uint32_t code = bookmarks->CompareBookmarks(aBookmark1, aBookmark2, uint32_t(aSize), result);
  // Assigned even when the comparison fails, so callers must look at the returned code first.
  aCompResult = result;
  return code;
}

uint32_t TzdServerMappingCursor::sbcBookmarkAsVariant(const void* aBookmark, int32_t aSize, TzdVariant& aVariant) {
  TzdBookmarkHandler* bookmarks = GetBookmarkHandler();
  if (bookmarks == nullptr) return smcCursor->sbcBookmarkAsVariant(aBookmark, aSize, aVariant);
  if (aSize < 0) return kBookmarkMismatch;
  TzdKeyVariant key;
  const uint32_t code = bookmarks->BookmarkAsVariant(aBookmark, uint32_t(aSize), key);
  if (code != 0) return code;
  // Only a key that comes out as a single value fits the variant; an array is refused and aVariant
  // is left alone.
  if (key.IsArray) return NotSupported(u"sbcBookmarkAsVariant");
  aVariant = std::move(key.Value);
  return 0;
}

// ---------------------------------------------------------------------------
// The result's own

uint32_t TzdServerMappingCursor::sbcGetIndexID(int32_t& aIndexID) {
  // Callers see the result's number, not the base cursor's: 0 even where the base is on index 3.
  aIndexID = smcOuterIndexID;
  return 0;
}

// Accepts only a request to stay where the cursor is. With an outer index of 0, an empty name with
// -1 or 0 succeeds, while 1 or any non-empty name is refused.
uint32_t TzdServerMappingCursor::sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool) {
  if (aIndexName.empty() && (aIndexID == -1 || aIndexID == smcOuterIndexID)) return 0;
  return NotSupported(u"sbcSwitchToIndex");
}

// Renames the field in the result's dictionary only; the base table keeps its name. The name must
// be free, though a field may be given its own name again, for instance in another spelling that
// the lookup treats as equal.
uint32_t TzdServerMappingCursor::sbcRenameField(int32_t aFieldNo, std::u16string_view aNewName) {
  TzdFieldsDescriptor* fields = GetDictionary()->GetFieldsDescriptor();
  // The number is tested first, so a bad one does not cause a copy of a shared dictionary.
  if (aFieldNo >= 0 && aFieldNo < fields->GetFieldCount()) {
    try {
      // The change has to go into the handler's own dictionary, or every other holder of the
      // shared one would see the new name. The pointer is replaced because the copy has its own
      // descriptors.
      fields = smcMappingHandler->OwnDictionary()->GetFieldsDescriptor();
    } catch (...) {
      return asoConvertCurrentException();
    }
  }
  if (aFieldNo < 0 || aFieldNo >= fields->GetFieldCount())
    return uint32_t(EzdBaseException::zdSetMessage(9999, u"Invalid descriptor number."));
  const int32_t other = fields->GetFieldFromName(aNewName);
  if (other >= 0 && other != aFieldNo)
    return uint32_t(EzdBaseException::zdSetMessage(10009, u"Name not unique in this context."));
  // The layout is no longer the one its key names.
  smcLeftState = true;
  smcMappingHandler->SetLayoutKey(std::u16string());
  try {
    fields->GetFieldDescriptor(aFieldNo)->ChangeName(std::u16string(aNewName));
  } catch (...) {
    return asoConvertCurrentException();
  }
  return 0;
}

// The base cursor tests records in its own layout, so a record filter is wrapped in an engine that
// maps each record first. The key filter is passed as it is.
uint32_t TzdServerMappingCursor::sbcSetToFilter(TzdBaseFilterEngine* aFilter, TzdBaseFilterEngine* aKeyFilter,
                                                bool aForward) {
  if (aFilter == nullptr) return smcCursor->sbcSetToFilter(nullptr, aKeyFilter, aForward);
  // The wrapper and its temporary record live only for this call and are freed even if the base
  // cursor raises. As it is given aFilter, it ignores the filter set on the cursor.
  std::unique_ptr<TzdMappingFilterEngine, TzdFreeDeleter> wrapper(zdCreate<TzdMappingFilterEngine>(this, aFilter));
  return smcCursor->sbcSetToFilter(wrapper.get(), aKeyFilter, aForward);
}

// ---------------------------------------------------------------------------
// Not supported

uint32_t TzdServerMappingCursor::GetRecordCountExAsync(TzdRecordCountOption, TzdAbstractTaskInfo*& aTaskInfo) {
  // Set to nil so the caller does not pick up an old pointer after the refusal.
  aTaskInfo = nullptr;
  return NotSupported(u"GetRecordCountExAsync");
}
uint32_t TzdServerMappingCursor::sbcCompareKeys(int32_t, int32_t, bool, const void*, bool, const void*, int32_t&) {
  return NotSupported(u"sbcCompareKeys");
}
uint32_t TzdServerMappingCursor::sbcCopyRecords(TzdAbstractCursor*, TzdBlobCopyMode, int32_t, bool) {
  return NotSupported(u"sbcCopyRecords");
}
uint32_t TzdServerMappingCursor::sbcDuplicate(TzdOpenMode, TzdAbstractCursor*& aNewCursor, bool) {
  // Cleared for the same reason: no new cursor exists after this call.
  aNewCursor = nullptr;
  return NotSupported(u"sbcDuplicate");
}
uint32_t TzdServerMappingCursor::sbcRangeSet(int32_t, int32_t, bool, const void*, bool, int32_t, int32_t, bool,
                                             const void*, bool) {
  return NotSupported(u"sbcRangeSet");
}
uint32_t TzdServerMappingCursor::sbcRecordGetForKey(int32_t, int32_t, bool, const void*, void*, bool, bool) {
  return NotSupported(u"sbcRecordGetForKey");
}
uint32_t TzdServerMappingCursor::sbcSetToKey(TzdSearchKeyAction, int32_t, int32_t, bool, const void*) {
  return NotSupported(u"sbcSetToKey");
}
uint32_t TzdServerMappingCursor::sbcRecordInsertBatch(TzdMemoryStream*) {
  return NotSupported(u"sbcRecordInsertBatch");
}
bool TzdServerMappingCursor::sacHasKey(int32_t, const TzdVariant&) {
  // The method can only answer yes or no, so the message is set, its code is dropped, and the
  // answer is no for every key.
  NotSupported(u"sacHasKey");
  return false;
}
