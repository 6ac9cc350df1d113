/*
 * Keeps a table's in-memory index engines in step with its records and with the index lists of its
 * descriptor. The indices engine holds the index engines in number order, so position and index
 * number must agree. For each record change it has the key engines build keys into one shared set
 * of buffers and passes these to the indexes in turn, and that set must be freed before the list
 * of engines changes and allocated again after. A failure is either undone in the indexes already
 * changed or flagged on the transaction as corruption. Range walks, cursor paths with their
 * bookmarks, header accesses and bulk builders work on single index engines through the same key
 * engines.
 */
#include "engine/storage/index/zdsrIndexEngineBase.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/base/zdllFormat.h"
#include "engine/storage/keys/zdsdKeyEngines.h"
#include "engine/storage/pager/zdsrBufferManager.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrIndexEngineBase";
constexpr char16_t kIndicesKind[] = u"indices";
constexpr char16_t kIndexKind[] = u"index";

// The registries of indices and index engine classes.
TzdStringList* gIndicesEngines = nullptr;
TzdStringList* gIndexEngines = nullptr;

// The version comes from the first file alone; an empty list or a null first entry gives 0. It
// runs in the constructor's initialiser list, before anything has been asserted, so it has to
// stand both.
int32_t TableVersionOf(const TzdBlockAccessList& aFiles) {
  return !aFiles.empty() && aFiles[0] != nullptr ? aFiles[0]->GetFile()->fiKavroVersion : 0;
}

// Calls into an index that may change it: when one raises, the index may be
// half changed and out of step with the records, so the transaction is
// flagged corrupted before the failure passes on.
template <class F>
auto Changing(TzdBaseTransaction* aTrans, F&& aCall) -> decltype(aCall()) {
  // Only a raise is caught. A call that returns false passes through unflagged, and the caller
  // decides whether the refusal can be undone or has to be flagged as well.
  try {
    return aCall();
  } catch (...) {
    if (aTrans != nullptr) aTrans->MarkCorrupted();
    throw;
  }
}

constexpr const TzdUnit* kUsesIndexEngineBase[] = {&zdsrSubEngineBaseUnit, &zdsdKeyEnginesUnit,
                                                   &zdsrBufferManagerUnit, &zdsrRecordEngineBaseUnit};

}  // namespace

// These names become the "Operation" line of the 9729 message built by GetKeyError. A value
// outside the enumeration gives an empty string.
const char16_t* zdKeyErrorTypeName(TzdKeyErrorType aErrorType) {
  switch (aErrorType) {
    case etInsert:
      return u"Insert";
    case etDelete:
      return u"Delete";
    case etModifyDelete:
      return u"Modify/Delete";
    case etModifyInsert:
      return u"Modify/Insert";
    case etBulkCreate:
      return u"BulkCreate";
  }
  return u"";
}

// ---------------------------------------------------------------------------
// TzdKeyRangeWalk

namespace {

// The result points to aKey and does not copy it, so the buffer must live and keep its contents as
// long as the range is used. Set passes only its own rwKeys here.
TzdRangeInfo RangeOf(const TzdKeyRunEnd& aEnd, const void* aKey) {
  return TzdRangeInfo{aKey, aEnd.FieldCount, aEnd.PartialLen, aEnd.Exclusive, aEnd.Valid};
}

}  // namespace

TzdKeyRangeWalk::TzdKeyRangeWalk(const TzdBaseKeyEngine* aKeyEngine) : rwKeyEngine(aKeyEngine) {
  zdAssert(aKeyEngine != nullptr, kUnit);
  try {
    for (void*& key : rwKeys) key = aKeyEngine->AllocKey();
  } catch (...) {
    // No destructor runs for an object whose constructor raises, so the keys allocated so far have
    // to be given back here.
    for (void*& key : rwKeys) aKeyEngine->FreeKey(key);
    throw;
  }
}

TzdKeyRangeWalk::~TzdKeyRangeWalk() {
  for (void*& key : rwKeys) rwKeyEngine->FreeKey(key);
}

// Takes the range asked for and works out the run to walk. Of the key buffers, 0 and 1 hold copies
// of the asked bounds, 2 and 3 the start and end of a widened run, and 4 takes the end of a run
// that is not wanted. The walk is exact when each bound, cut inside a field where it is partial,
// still follows the index's order; otherwise keys in the run must also be tested against the asked
// range.
void TzdKeyRangeWalk::Set(const TzdRangeInfo& aStart, const TzdRangeInfo& aEnd) {
  const TzdRangeInfo* bounds[2] = {&aStart, &aEnd};
  bool ordered[2] = {true, true};
  for (int i = 0; i < 2; ++i) {
    rwRange[i] = TzdRangeInfo{};
    // A bound that is not valid is left open: its range stays at the defaults and its ordered flag
    // stays true, so it never makes the walk inexact by itself.
    if (!bounds[i]->riValid) continue;
    rwKeyEngine->CopyKey(bounds[i]->riKey, rwKeys[i]);
    rwRange[i] = *bounds[i];
    // The assignment above brought the caller's key pointer along; it is replaced by the walk's
    // own copy, so that the caller may reuse its buffer after Set.
    rwRange[i].riKey = rwKeys[i];
    ordered[i] = rwKeyEngine->PartialBoundKeepsOrder(rwKeys[i], rwRange[i].riFieldCount, rwRange[i].riPartitial);
  }
  rwWalk[0] = rwRange[0];
  rwWalk[1] = rwRange[1];
  rwExact = ordered[0] && ordered[1];
  if (rwExact) return;
  TzdKeyRunEnd first;
  TzdKeyRunEnd last;
  const TzdRangeInfo& s = rwRange[0];
  const TzdRangeInfo& e = rwRange[1];
  // True when both bounds are the same inclusive partial key, which makes the range "all keys
  // beginning with this". The comparison covers every byte of the key, so keys that differ only in
  // unused bytes take the slower way below, which handles the bounds apart.
  const bool prefix = s.riValid && e.riValid && !s.riExclusive && !e.riExclusive &&
                      s.riFieldCount == e.riFieldCount && s.riPartitial == e.riPartitial &&
                      std::memcmp(rwKeys[0], rwKeys[1], rwKeyEngine->GetKeyLength()) == 0;
  if (prefix) {
    // One call gives both ends of the run, and both are used.
    rwKeyEngine->GetEqualKeysRun(rwKeys[0], s.riFieldCount, s.riPartitial, true, rwKeys[2], first, rwKeys[3], last);
    rwWalk[0] = RangeOf(first, rwKeys[2]);
    rwWalk[1] = RangeOf(last, rwKeys[3]);
    return;
  }
  // Each bound apart: widened to the whole fields before its partial one.
  if (!ordered[0]) {
    // Only the start of this run matters. Its end goes to buffer 4, which leaves buffer 3 to the
    // end bound.
    rwKeyEngine->GetEqualKeysRun(rwKeys[0], s.riFieldCount, s.riPartitial, false, rwKeys[2], first, rwKeys[4], last);
    rwWalk[0] = RangeOf(first, rwKeys[2]);
  }
  if (!ordered[1]) {
    // Here only the end matters, and the unwanted start goes to buffer 4. It must not go to buffer
    // 2, because rwWalk[0] may already point there. Overwriting `first` does no harm, as RangeOf
    // has copied its fields.
    rwKeyEngine->GetEqualKeysRun(rwKeys[1], e.riFieldCount, e.riPartitial, false, rwKeys[4], first, rwKeys[3], last);
    rwWalk[1] = RangeOf(last, rwKeys[3]);
  }
}

// Gives -1 for a key before the start, 1 for one beyond the end and 0 for one inside. The bound is
// the left operand, so a positive result means that the bound is the greater. With start 10
// exclusive and end 20 inclusive, key 10 compares equal and gives -1, key 20 gives 0 and key 21
// gives 1.
int TzdKeyRangeWalk::Against(const TzdRangeInfo& aStart, const TzdRangeInfo& aEnd, const void* aKey) const {
  if (aStart.riValid) {
    const int c = rwKeyEngine->CompareKey(aStart.riKey, aKey, aStart.riFieldCount, aStart.riPartitial);
    if (c > 0 || (c == 0 && aStart.riExclusive)) return -1;
  }
  if (aEnd.riValid) {
    const int c = rwKeyEngine->CompareKey(aEnd.riKey, aKey, aEnd.riFieldCount, aEnd.riPartitial);
    if (c < 0 || (c == 0 && aEnd.riExclusive)) return 1;
  }
  return 0;
}

// Tests the range asked for, not the possibly wider run in rwWalk.
int TzdKeyRangeWalk::Check(const void* aKey) const { return Against(rwRange[0], rwRange[1], aKey); }

// For an exact walk the caller's filter is handed back and this object stays out of the way.
// Otherwise the walk itself stands in as the filter and asks the caller's filter only about keys
// that lie in the asked range, so the caller must use the returned filter and not its own.
IzdFilterEngine* TzdKeyRangeWalk::KeyFilter(IzdFilterEngine* aKeyFilter) {
  if (rwExact) return aKeyFilter;
  rwKeyFilter = aKeyFilter;
  return this;
}

// Has three outcomes for an inexact walk: a key outside the run passes, so that the walker sees it
// and can stop; a key in the run but outside the asked range is dropped and the walk goes on; a
// key in the range is left to the caller's filter.
bool TzdKeyRangeWalk::MatchesBuffer(const void* aBuffer) {
  if (!rwExact) {
    // Outside the run the walk ends: the key must reach the walker.
    if (Against(rwWalk[0], rwWalk[1], aBuffer) != 0) return true;
    if (Check(aBuffer) != 0) return false;
  }
  // Without a filter, or with one that is not active, the key matches.
  return rwKeyFilter == nullptr || !rwKeyFilter->GetActive() || rwKeyFilter->MatchesBuffer(aBuffer);
}

// ---------------------------------------------------------------------------
// TzdBaseIndexHeaderAccess

TzdBaseIndexHeaderAccess::TzdBaseIndexHeaderAccess(TzdBaseTransaction* aTrans, bool aFileMarkDirty,
                                                   bool aIndexMarkDirty, int32_t aFieldCount, int32_t aPartialLen,
                                                   TzdBaseIndexEngine* aIndex)
    : bhaTrans(aTrans),
      bhaFileMarkDirty(aFileMarkDirty),
      bhaIndexMarkDirty(aIndexMarkDirty),
      bhaIndex(aIndex),
      bhaFieldCount(aFieldCount),
      bhaPartialLen(aPartialLen) {
  zdAssert(aIndex != nullptr, kUnit);
  bhaID = aIndex->GetIndicesEngine()->GetID();
}

TzdBaseIndexHeaderAccess::~TzdBaseIndexHeaderAccess() = default;

// This is the version for header accesses with no place for the flag. Clearing it is then already
// true and does nothing, while setting it must raise: a silent return would let partial keys pass
// for complete ones.
void TzdBaseIndexHeaderAccess::SetIndexIncomplete(bool aValue) {
  if (!aValue) return;
  throw EzdBaseIndexEngineException(12289, u"%s does not keep the incomplete flag of an index",
                                    {std::u16string(ClassName())});
}

// Opened on first use and then held by this access, so later calls return the same object. Whether
// it is for change was settled by the constructor's aFileMarkDirty and cannot be altered
// afterwards.
TzdBaseFileHeaderAccess* TzdBaseIndexHeaderAccess::GetFileHeader() {
  if (!bhaFileHeader) bhaFileHeader.reset(bhaIndex->GetIndexFile()->HeaderAccess(bhaTrans, bhaFileMarkDirty));
  return bhaFileHeader.get();
}

// ---------------------------------------------------------------------------
// Bulk builders

TzdBulkBuilderHub::TzdBulkBuilderHub(TzdBaseTransaction* aTrans, const TzdIndexEngines& aIndexEngines) {
  // Room is reserved first because CreateBulkBuilder returns a bare pointer: if the list had to
  // grow while taking it and failed, the new builder would have no owner.
  bbhBulkBuilders.reserve(aIndexEngines.size());
  for (TzdBaseIndexEngine* engine : aIndexEngines) bbhBulkBuilders.emplace_back(engine->CreateBulkBuilder(aTrans));
}

// Feeds the record to the builders in index order and stops at the first non-zero result. Keys
// that earlier builders have taken stay with them; unlike InsertKeys, nothing is taken back here.
uint32_t TzdBulkBuilderHub::InsertKey(int64_t aRefNr, const void* aRecord, TzdBaseTransaction* aTrans) {
  for (const TzdBulkBuilderPtr& builder : bbhBulkBuilders) {
    const uint32_t result = builder->InsertKey(aRefNr, aRecord, aTrans);
    if (result != 0) return result;
  }
  return 0;
}

// Stops at the first failure, so the builders after it are not finalised.
uint32_t TzdBulkBuilderHub::Finalize(TzdBaseTransaction* aTrans) {
  for (const TzdBulkBuilderPtr& builder : bbhBulkBuilders) {
    const uint32_t result = builder->Finalize(aTrans);
    if (result != 0) return result;
  }
  return 0;
}

TzdBaseIndexBulkBuilder::TzdBaseIndexBulkBuilder(TzdBaseTransaction* aTrans, TzdBaseIndexEngine* aIndexEngine)
    : bibbIndexEngine(aIndexEngine) {
  zdAssert(aIndexEngine != nullptr, kUnit);
  bibbKeyEngine = aIndexEngine->GetKeyEngine();
  TzdIndexHeaderAccessPtr header(aIndexEngine->CreateHeaderAccess(aTrans, false, true, 0, 0));
  // A bulk build starts from nothing: the root must be the empty marker and both counts 0, or
  // 15511 is raised. An index that had keys must therefore be emptied before a builder is created
  // for it.
  if (header->GetIndexRoot() != kzdEmptyIndexRoot || header->GetIndexPageCount() != 0 ||
      header->GetIndexKeyCount() != 0) {
    throw EzdBaseIndexBulkBuilder(15511, std::u16string(kzdOrgMarker) + u" Index: \"%s\"",
                                  {aIndexEngine->GetIndexName()});
  }
}

TzdDefaultIndexBulkBuilder::TzdDefaultIndexBulkBuilder(TzdBaseTransaction* aTrans, TzdBaseIndexEngine* aIndexEngine)
    : TzdBaseIndexBulkBuilder(aTrans, aIndexEngine) {
  dibbKey = bibbKeyEngine->AllocKey();
}

TzdDefaultIndexBulkBuilder::~TzdDefaultIndexBulkBuilder() { bibbKeyEngine->FreeKey(dibbKey); }

// Builds the key in the builder's single buffer, which each record overwrites, and inserts it at
// once. From BuildKey, 1 means that the record has no key in this index and counts as success;
// other non-zero results are passed on before the index has been touched.
uint32_t TzdDefaultIndexBulkBuilder::InsertKey(int64_t aRefNr, const void* aRecord, TzdBaseTransaction* aTrans) {
  uint32_t result = bibbKeyEngine->BuildKey(aRecord, dibbKey, aRefNr, false);
  if (result == 1) return 0;
  if (result != 0) return result;
  const bool inserted = Changing(aTrans, [&] { return bibbIndexEngine->InsertKey(aTrans, dibbKey, aRefNr, nullptr); });
  if (!inserted) {
    // The index misses a record that the table holds.
    result = bibbIndexEngine->GetKeyError(etInsert, dibbKey, aRefNr);
    if (aTrans != nullptr) aTrans->MarkCorrupted();
  }
  return result;
}

// InsertKey has put each key straight into the index, so nothing is pending here. Builders that
// collect keys first do their remaining work in their own version.
uint32_t TzdDefaultIndexBulkBuilder::Finalize(TzdBaseTransaction*) { return 0; }

// ---------------------------------------------------------------------------
// TzdBaseIndexPath

TzdBaseIndexPath::TzdBaseIndexPath(TzdBaseIndexEngine* aIndexEngine) : bipIndexEngine(aIndexEngine) {
  // Key is allocated only for a path with an index engine. The methods below rely on that pairing:
  // a non-null Key implies that bipIndexEngine is there to copy or free it.
  if (aIndexEngine != nullptr) {
    Key = aIndexEngine->GetKeyEngine()->AllocKey();
    bipBookmarkHandler = aIndexEngine->GetBookmarkHandler();
  } else {
    bipBookmarkHandler = zdDefaultBookmarkHandler();
  }
  zdAssert(bipBookmarkHandler != nullptr, kUnit);
}

TzdBaseIndexPath::~TzdBaseIndexPath() {
  if (Key != nullptr) bipIndexEngine->GetKeyEngine()->FreeKey(Key);
}

// The null engine gives a path without a key, which holds only a position and a reference and uses
// the default bookmark handler. The caller owns it.
TzdBaseIndexPath* TzdBaseIndexPath::CreateStandalone() { return zdCreate<TzdBaseIndexPath>(nullptr); }

// Creates an object of this path's actual class for the same engine, so that Assign finds matching
// engines and copies the state. The smart pointer frees the copy if Assign raises; on success
// ownership passes to the caller.
TzdBaseIndexPath* TzdBaseIndexPath::Duplicate() const {
  const auto& pathClass = static_cast<const TzdIndexPathClassInfo&>(GetClassInfo());
  TzdIndexPathPtr copy(pathClass.Create(bipIndexEngine));
  copy->Assign(this);
  return copy.release();
}

const TzdBaseKeyEngine* TzdBaseIndexPath::GetKeyEngine() const {
  return bipIndexEngine != nullptr ? bipIndexEngine->GetKeyEngine() : nullptr;
}

// Copies only between paths of the same index engine, since a key means something only to the key
// engine that built it. Any other source goes to the inherited Assign.
void TzdBaseIndexPath::Assign(const TzdPersistent* aSource) {
  if (aSource == this) return;
  const auto* other = dynamic_cast<const TzdBaseIndexPath*>(aSource);
  if (other == nullptr || other->bipIndexEngine != bipIndexEngine) {
    TzdPersistent::Assign(aSource);
    return;
  }
  Clear();
  RefNr = other->RefNr;
  Position = other->Position;
  KeyValid = other->KeyValid;
  // The key bytes are copied only when they are valid. Otherwise Key keeps its old bytes, which
  // KeyValid = false marks as not to be read.
  if (KeyValid && Key != nullptr) GetKeyEngine()->CopyKey(other->Key, Key);
  Deleted = other->Deleted;
}

void TzdBaseIndexPath::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdPersistent::FillExceptionData(aContainer, aFlag);
  aContainer.AddObject(u"IndexEngine", bipIndexEngine, aFlag);
  aContainer.AddInt64(u"RefNr", RefNr);
  aContainer.AddBoolean(u"KeyValid", KeyValid);
  if (KeyValid && Key != nullptr) GetKeyEngine()->KeyAsExceptionData(Key, *aContainer.AddContainer(u"Key"));
  aContainer.AddString(u"Position", zdIndexPathPositionName(Position));
  aContainer.AddBoolean(u"Deleted", Deleted);
}

// Key keeps its buffer and its old bytes; KeyValid alone says that they no longer count.
void TzdBaseIndexPath::Clear() {
  Position = ippUnknown;
  RefNr = 0;
  KeyValid = false;
  Deleted = false;
}

void TzdBaseIndexPath::SetToEof() {
  Clear();
  Position = ippEof;
}

void TzdBaseIndexPath::SetToBof() {
  Clear();
  Position = ippBof;
}

// Works only from a key or a crack; at the beginning, at the end or in an unknown position nothing
// changes. RefNr and Key stay as they are, so the path still knows which entry it stands next to.
// SetToCrackAfter follows the same rule.
void TzdBaseIndexPath::SetToCrackBefore() {
  if (IsOnCrack() || IsOnKey()) {
    Position = ippOnCrackBefore;
    Deleted = false;
  }
}

void TzdBaseIndexPath::SetToCrackAfter() {
  if (IsOnCrack() || IsOnKey()) {
    Position = ippOnCrackAfter;
    Deleted = false;
  }
}

// The entry under the path is gone, so the path moves to the crack before its old place, with
// Deleted set to tell this from an ordinary crack. A path that is not on a key is left alone.
void TzdBaseIndexPath::SetToDeleted() {
  if (IsOnKey()) {
    Position = ippOnCrackBefore;
    Deleted = true;
  }
}

// Puts the path on the entry of a given record by building its key. After a failure the path is
// left cleared in the unknown position, not where it was before.
uint32_t TzdBaseIndexPath::SetToRecord(const void* aRecord, int64_t aRefNr) {
  Clear();
  if (bipIndexEngine != nullptr) {
    uint32_t result = GetKeyEngine()->BuildKey(aRecord, Key, aRefNr, true);
    KeyValid = result == 0;
    // Result 9986 still puts the path on the key, but with KeyValid false: RefNr identifies the
    // record and Key must not be read.
    if (result == 9986) result = 0;  // no record: the reference alone
    if (result != 0) return result;
  }
  RefNr = aRefNr;
  Position = ippOnKey;
  return 0;
}

// Turns the position into a result code, with 0 only for a path on a key. Deleted is tested first
// because SetToDeleted leaves the path on a crack, which would otherwise be reported as 8709 and
// not as 8708.
uint32_t TzdBaseIndexPath::CheckCurrentState() const {
  if (Deleted) return 8708;
  switch (Position) {
    case ippBof:
      return 8705;
    case ippOnKey:
      return 0;
    case ippEof:
      return 8706;
    default:
      return 8709;
  }
}

// The state only borrows Key, and passes it even when KeyValid is false, so a handler has to look
// at KeyValid before using the bytes.
uint32_t TzdBaseIndexPath::GetBookmark(void* aBookmark, uint32_t aSize) const {
  TzdBookmarkState state;
  state.Position = Position;
  state.KeyValid = KeyValid;
  state.Deleted = Deleted;
  state.RefNr = RefNr;
  state.Key = Key;
  return bipBookmarkHandler->WriteBookmark(aBookmark, aSize, state);
}

uint32_t TzdBaseIndexPath::CheckBookmark(const void* aBookmark, uint32_t aSize) const {
  return bipBookmarkHandler->CheckBookmark(aBookmark, aSize);
}

uint32_t TzdBaseIndexPath::CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                                            int& aCompResult) const {
  return bipBookmarkHandler->CompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult);
}

// The bookmark is read into a separate state first, so that a bookmark the handler refuses leaves
// the path where it was.
uint32_t TzdBaseIndexPath::SetToBookmark(const void* aBookmark, uint32_t aSize) {
  TzdBookmarkState state;
  const uint32_t result = bipBookmarkHandler->ReadBookmark(aBookmark, aSize, state);
  if (result != 0) return result;
  Clear();
  Position = state.Position;
  RefNr = state.RefNr;
  Deleted = state.Deleted;
  KeyValid = state.KeyValid;
  // A standalone path has no Key and skips this. Otherwise Key is always rewritten, and cleared
  // when the bookmark has no valid key, so that no bytes of the former entry remain.
  if (Key != nullptr) {
    if (KeyValid) {
      GetKeyEngine()->CopyKey(state.Key, Key);
    } else {
      GetKeyEngine()->ClearKey(Key);
    }
  }
  return 0;
}

uint32_t TzdBaseIndexPath::BookmarkAsVariant(const void* aBookmark, uint32_t aSize, TzdKeyVariant& aVariant) const {
  aVariant = TzdKeyVariant();
  return bipBookmarkHandler->BookmarkAsVariant(aBookmark, aSize, aVariant);
}

// ---------------------------------------------------------------------------
// TzdBaseIndexEngine

TzdBaseIndexEngine::TzdBaseIndexEngine(TzdBaseIndicesEngine* aIndicesEngine, TzdIndexDescriptor* aIndexDescriptor,
                                       TzdKeyEnginePtr& aKeyEngine)
    : TzdBaseSubEngine(aIndexDescriptor != nullptr ? aIndexDescriptor->GetID() : 0,
                       aIndicesEngine != nullptr ? aIndicesEngine->GetTableVersion() : 0),
      bieIndicesEngine(aIndicesEngine),
      bieKeyEngine(std::move(aKeyEngine)) {
  // The base class initialisers above test for null themselves, as they run before this assertion
  // can.
  zdAssert(aIndicesEngine != nullptr && aIndexDescriptor != nullptr && bieKeyEngine != nullptr, kUnit);
  bieIndexFile = aIndicesEngine->biseGetFile(aIndexDescriptor->GetFileNumber());
  bieIndexNumber = aIndexDescriptor->GetNumber();
  bieIndexName = aIndexDescriptor->GetName();
  TzdBaseKeyDescriptor* key = aIndexDescriptor->GetKeyDescriptor();
  const TzdIndexDups dups = aIndexDescriptor->GetDups();
  // Three kinds of index come out of two flags. idNone gives false/false, so no key may repeat;
  // idNull gives true/true, so only keys with NULLs may; other values give true/false, so each key
  // may. idNull on a key that cannot hold NULLs is reset below to false/false, the same as idNone.
  bieDups = dups != idNone;
  bieDupsNullOnly = dups == idNull;
  if (dups == idNull && (key == nullptr || !key->CanContainNulls())) {
    // Only keys with NULLs may repeat, and none can hold one.
    bieDups = false;
    bieDupsNullOnly = false;
  }
  // DeleteKeysOfRecords uses this flag to put off the keys of such an index: they can be rebuilt
  // from the reference number alone, after the records are gone.
  bieKeysAreRefs = dynamic_cast<TzdRefKeyDescriptor*>(key) != nullptr;
  // The handler has its own copy of the index number, which is why renumbering has to go through
  // SetIndexNumber.
  bieBookmarkHandler.reset(zdCreate<TzdBookmarkHandler>(bieIndexNumber, bieKeyEngine.get()));
  bieMaxFieldCount = bieKeyEngine->GetMaxFieldCount();
}

TzdBaseIndexEngine::~TzdBaseIndexEngine() = default;

TzdStringList** TzdBaseIndexEngine::GetList() { return &gIndexEngines; }

// Finds the engine class by the name in the descriptor. The key engine is held by value here and
// handed to the constructor by reference, so it is freed on return if the lookup raises before the
// new engine has taken it.
TzdBaseIndexEngine* TzdBaseIndexEngine::CreateEngine(TzdBaseIndicesEngine* aIndicesEngine, TzdKeyEnginePtr aKeyEngine,
                                                     TzdIndexDescriptor* aIndexDescriptor) {
  zdAssert(aIndexDescriptor != nullptr, kUnit);
  return zdFindSubEngineClass<TzdIndexEngineClassInfo, EzdBaseIndexEngineException>(ClassInfo(), kIndexKind,
                                                                                    aIndexDescriptor->GetIndexEngine())
      .Create(aIndicesEngine, aIndexDescriptor, aKeyEngine);
}

void TzdBaseIndexEngine::CheckValidBaseFromDescriptor(TzdIndexDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) return;
  zdFindSubEngineClass<TzdIndexEngineClassInfo, EzdBaseIndexEngineException>(ClassInfo(), kIndexKind,
                                                                             aDescriptor->GetIndexEngine())
      .CheckValidDescriptor(aDescriptor);
}

// Checks the key descriptor first and then its length. It needs only the descriptor, so a key that
// is too long is refused with 15494 before an engine is created for it.
void TzdBaseIndexEngine::CheckValidDescriptor(TzdIndexDescriptor* aDescriptor) {
  TzdBaseKeyDescriptor* key = aDescriptor->GetKeyDescriptor();
  TzdBaseKeyEngine::CheckValidBaseFromDescriptor(key);
  // Index headers and index blocks keep key lengths in 16 bits.
  if (key != nullptr && key->GetKeyLen() > kzdMaxKeyLength) {
    throw EzdBaseIndexEngineException(15494, u"Maximum key size has been exceeded. Index: #%d %s",
                                      {aDescriptor->GetNumber(), aDescriptor->GetName()});
  }
}

void TzdBaseIndexEngine::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdBaseSubEngine::FillExceptionData(aContainer, aFlag);
  aContainer.AddInt64(u"IndexNumber", bieIndexNumber);
  aContainer.AddString(u"IndexName", bieIndexName);
  aContainer.AddBoolean(u"Dups", bieDups);
  aContainer.AddBoolean(u"DupsNullOnly", bieDupsNullOnly);
  aContainer.AddBoolean(u"KeysAreRefs", bieKeysAreRefs);
  aContainer.AddObject(u"KeyEngine", bieKeyEngine.get(), aFlag);
}

TzdBaseIndexPath* TzdBaseIndexEngine::CreateIndexPath() { return GetIndexPathClass().Create(this); }

// The class of the access comes from the indices engine, because that engine decides how index
// headers are laid out in the file. The caller owns the result.
TzdBaseIndexHeaderAccess* TzdBaseIndexEngine::CreateHeaderAccess(TzdBaseTransaction* aTrans, bool aFileMarkDirty,
                                                                 bool aIndexMarkDirty, int32_t aFieldCount,
                                                                 int32_t aPartialLen) {
  return bieIndicesEngine->GetHeaderAccessClass().Create(aTrans, aFileMarkDirty, aIndexMarkDirty, aFieldCount,
                                                         aPartialLen, this);
}

const TzdIndexBulkBuilderClassInfo& TzdBaseIndexEngine::GetBulkBuilderClass() const {
  return TzdDefaultIndexBulkBuilder::ClassInfo();
}

TzdBaseBulkBuilder* TzdBaseIndexEngine::CreateBulkBuilder(TzdBaseTransaction* aTrans) {
  return GetBulkBuilderClass().Create(aTrans, this);
}

// Builds the 9729 message with the operation, file, index, key and reference, and returns the code
// for the caller to pass on. It sets the pending message text, so code that runs between this call
// and the report, such as UndoInsert, must not set another.
uint32_t TzdBaseIndexEngine::GetKeyError(TzdKeyErrorType aErrorType, const void* aKey, int64_t aRefNr) {
  const std::u16string fileName = bieIndexFile != nullptr ? bieIndexFile->GetFileName() : std::u16string();
  return static_cast<uint32_t>(zdSetMessage(
      9729, std::u16string(kzdOrgMarker) + u"\r\nOperation: %s\r\nFile: \"%s\"\r\nIndex: \"%s\"\r\nKey: %s\r\nRefNr: %d",
      {zdKeyErrorTypeName(aErrorType), fileName, bieIndexName, bieKeyEngine->KeyAsString(aKey), aRefNr}));
}

// Does nothing for engines whose blocks do not hold the index number. RemoveIndex calls it for
// each index that moved down.
void TzdBaseIndexEngine::StoreIndexNumber(TzdBaseTransaction*) {}

// Deletes the keys one by one and returns how many went before the first that was refused; key i
// starts at aKeys + i * aStride. With a stride of 16 and a result of 2, the keys at bytes 0 and 16
// are gone and the one at byte 32 failed. Callers compare the result with aCount and use it as the
// position of the failing key, so another version must keep this meaning.
size_t TzdBaseIndexEngine::DeleteKeyRun(TzdBaseTransaction* aTrans, const uint8_t* aKeys, size_t aStride,
                                        const int64_t* aRefNrs, size_t aCount) {
  for (size_t i = 0; i < aCount; ++i) {
    if (!DeleteKey(aTrans, aKeys + i * aStride, aRefNrs[i], nullptr)) return i;
  }
  return aCount;
}

// The number is kept in two places, and RemoveIndex asserts that they agree; change it only
// through this method.
void TzdBaseIndexEngine::SetIndexNumber(int32_t aIndexNumber) {
  bieIndexNumber = aIndexNumber;
  bieBookmarkHandler->SetIndexID(aIndexNumber);
}

// ---------------------------------------------------------------------------
// TzdBaseIndicesEngine

TzdBaseIndicesEngine::TzdBaseIndicesEngine(TzdBaseIndicesDescriptor* aDescriptor, bool, TzdBaseTransaction*,
                                           TzdBaseRecordEngine* aRecordEngine, const TzdBlockAccessList& aFiles)
    : TzdBaseSubEngine(aDescriptor != nullptr ? aDescriptor->GetID() : 0, TableVersionOf(aFiles)),
      biseDescriptor(aDescriptor),
      biseFiles(aFiles),
      biseRecordEngine(aRecordEngine) {
  zdAssert(aDescriptor != nullptr, kUnit);
  // Sets up memory only. IndexAdded is not called, since a virtual call from this constructor
  // would reach the empty version of this class; a derived constructor has to prepare the files
  // itself.
  try {
    for (int32_t i = 0; i < aDescriptor->GetIndexCount(); ++i) AddIndexEngine(aDescriptor->GetIndexDescriptor(i));
    AllocateKeys();
  } catch (...) {
    // The keys go first, because FreeKeys needs the key engines, which the index engines own. The
    // destructor keeps the same order.
    FreeKeys();
    while (!biseIndices.empty()) {
      biseIndices.back()->Free();
      biseIndices.pop_back();
    }
    throw;
  }
}

TzdBaseIndicesEngine::~TzdBaseIndicesEngine() {
  FreeKeys();
  while (!biseIndices.empty()) {
    biseIndices.back()->Free();
    biseIndices.pop_back();
  }
}

TzdStringList** TzdBaseIndicesEngine::GetList() { return &gIndicesEngines; }

void TzdBaseIndicesEngine::CheckValidTable(TzdBaseTableDescriptor* aTable) {
  if (TzdBaseIndicesDescriptor* indices = aTable->GetIndicesDescriptor()) CheckValidBaseFromDescriptor(indices);
}

void TzdBaseIndicesEngine::CheckValidDescriptor(TzdBaseIndicesDescriptor* aDescriptor) {
  for (int32_t i = 0; i < aDescriptor->GetIndexCount(); ++i) {
    TzdBaseIndexEngine::CheckValidBaseFromDescriptor(aDescriptor->GetIndexDescriptor(i));
  }
}

void TzdBaseIndicesEngine::CheckValidBaseFromDescriptor(TzdBaseIndicesDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) return;
  zdFindSubEngineClass<TzdIndicesEngineClassInfo, EzdBaseIndicesEngineException>(ClassInfo(), kIndicesKind,
                                                                                 aDescriptor->GetIndicesEngine())
      .CheckValidDescriptor(aDescriptor);
}

// A null descriptor gives a null engine, not an error, so a caller must be ready for a table
// without indices.
TzdBaseIndicesEngine* TzdBaseIndicesEngine::CreateEngine(TzdBaseIndicesDescriptor* aDescriptor,
                                                         const TzdBlockAccessList& aFiles,
                                                         TzdBaseRecordEngine* aRecordEngine,
                                                         TzdBaseTransaction* aTrans, bool aAddToExisting) {
  if (aDescriptor == nullptr) return nullptr;
  return zdFindSubEngineClass<TzdIndicesEngineClassInfo, EzdBaseIndicesEngineException>(
             ClassInfo(), kIndicesKind, aDescriptor->GetIndicesEngine())
      .Create(aDescriptor, aAddToExisting, aTrans, aRecordEngine, aFiles);
}

TzdBaseIndicesEngine* TzdBaseIndicesEngine::CreateEngine(TzdBaseTableDescriptor* aTable,
                                                         const TzdBlockAccessList& aFiles,
                                                         TzdBaseRecordEngine* aRecordEngine,
                                                         TzdBaseTransaction* aTrans, bool aAddToExisting) {
  return CreateEngine(aTable != nullptr ? aTable->GetIndicesDescriptor() : nullptr, aFiles, aRecordEngine, aTrans,
                      aAddToExisting);
}

TzdBlockAccess* TzdBaseIndicesEngine::biseGetFile(int32_t aFileNumber) const {
  zdAssert(aFileNumber >= 0 && aFileNumber < GetFileCount(), kUnit);
  return biseFiles[static_cast<size_t>(aFileNumber)];
}

TzdBaseIndexEngine* TzdBaseIndicesEngine::biseGetIndex(int32_t aIndex) const {
  zdAssert(aIndex >= 0 && aIndex < GetIndexCount(), kUnit);
  return biseIndices[static_cast<size_t>(aIndex)];
}

void TzdBaseIndicesEngine::IndexAdded(TzdBaseTransaction*, int32_t) {}

// RemoveIndex calls this while the engine is still in the list and the indexes above it still have
// their old numbers. IndexAdded and IndexRestored, in contrast, run when the new engine is already
// in its place.
void TzdBaseIndicesEngine::IndexRemoved(TzdBaseTransaction*, int32_t) {}

void TzdBaseIndicesEngine::IndexRestored(int32_t, bool) {}

const TzdBulkBuilderHubClassInfo& TzdBaseIndicesEngine::GetBulkBuilderHubClass() const {
  return TzdBulkBuilderHub::ClassInfo();
}

void TzdBaseIndicesEngine::MarkCorrupted(TzdBaseTransaction* aTrans) {
  if (aTrans != nullptr) aTrans->MarkCorrupted();
}

void TzdBaseIndicesEngine::AddIndexEngine(TzdIndexDescriptor* aIndexDescriptor) {
  // Engines are added in number order, so that an index's number is also its position in
  // biseIndices.
  zdAssert(aIndexDescriptor->GetNumber() == GetIndexCount(), kUnit);
  TzdKeyEnginePtr keyEngine(TzdBaseKeyEngine::CreateFor(aIndexDescriptor->GetKeyDescriptor()));
  // With the room made beforehand, the push_back below cannot fail and leave the new engine
  // without an owner.
  biseIndices.reserve(biseIndices.size() + 1);
  TzdBaseIndexEngine* engine = TzdBaseIndexEngine::CreateEngine(this, std::move(keyEngine), aIndexDescriptor);
  biseIndices.push_back(engine);
  // The two flags are only ever raised here and in RestoreIndex; removing the index that raised
  // one leaves it set.
  if (engine->GetNLSVersionChanged()) biseNLSVersionChanged = true;
  if (engine->GetContainsExtended()) biseContainsExtended = true;
}

// Gives each index one old and one new key buffer, so that record changes need not allocate any.
// There is one set for the whole engine, and the valid and comparison arrays belong to it, so two
// record changes cannot use it at the same time.
void TzdBaseIndicesEngine::AllocateKeys() {
  FreeKeys();
  const size_t count = biseIndices.size();
  biseNewKeys.assign(count, nullptr);
  biseOldKeys.assign(count, nullptr);
  biseNewKeysValid.assign(count, 0);
  biseOldKeysValid.assign(count, 0);
  biseComp.assign(count, 0);
  // Set before the first key is allocated: if an allocation raises, FreeKeys still does its work
  // and gives back the keys that were made.
  biseKeysAllocated = true;
  for (size_t i = 0; i < count; ++i) {
    const TzdBaseKeyEngine* keys = biseIndices[i]->GetKeyEngine();
    biseNewKeys[i] = keys->AllocKey();
    biseOldKeys[i] = keys->AllocKey();
  }
}

// Each key goes back to the key engine at the same position, so this must run before biseIndices
// gains or loses an engine; the assertion catches the wrong order. A second call does nothing.
void TzdBaseIndicesEngine::FreeKeys() {
  if (!biseKeysAllocated) return;
  zdAssert(biseNewKeys.size() == biseIndices.size() && biseOldKeys.size() == biseIndices.size(), kUnit);
  for (size_t i = 0; i < biseIndices.size(); ++i) {
    const TzdBaseKeyEngine* keys = biseIndices[i]->GetKeyEngine();
    keys->FreeKey(biseNewKeys[i]);
    keys->FreeKey(biseOldKeys[i]);
  }
  biseNewKeys.clear();
  biseOldKeys.clear();
  biseNewKeysValid.clear();
  biseOldKeysValid.clear();
  biseComp.clear();
  biseKeysAllocated = false;
}

void TzdBaseIndicesEngine::AddIndex(TzdBaseTransaction* aTrans, int32_t aIndex) {
  // The descriptor must already have the new index, as its last, while the engine does not have it
  // yet. With three engines, only aIndex 3 and a descriptor count of 4 pass.
  if (biseDescriptor->GetIndexCount() != aIndex + 1 || biseDescriptor->GetIndexCount() != GetIndexCount() + 1) {
    throw EzdBaseIndicesEngineException(15425, u"Index number passed to routine is out of range [%d]", {aIndex});
  }
  FreeKeys();
  try {
    AddIndexEngine(biseDescriptor->GetIndexDescriptor(aIndex));
    try {
      IndexAdded(aTrans, aIndex);
    } catch (...) {
      // The engine stands for an index the files do not have.
      biseIndices.back()->Free();
      biseIndices.pop_back();
      throw;
    }
  } catch (...) {
    // Whatever failed, the list of engines is back to what it was, and it needs its key buffers
    // again, because the record changes assert that they are there.
    AllocateKeys();
    throw;
  }
  AllocateKeys();
}

void TzdBaseIndicesEngine::RemoveIndex(TzdBaseTransaction* aTrans, int32_t aIndex) {
  // Here the descriptor must already have lost the index while the engine still has it: with four
  // engines the descriptor must count three.
  if (aIndex < 0 || aIndex >= GetIndexCount() || GetIndexCount() != biseDescriptor->GetIndexCount() + 1) {
    throw EzdBaseIndicesEngineException(15425, u"Index number passed to routine is out of range [%d]", {aIndex});
  }
  TzdBaseIndexEngine* engine = biseIndices[static_cast<size_t>(aIndex)];
  // Keys and header entries are removed while the engine still exists under its old number. If
  // either call raises, the list and the key buffers are unchanged.
  engine->DeleteAllKeys(aTrans);
  IndexRemoved(aTrans, aIndex);
  FreeKeys();
  engine->Free();
  biseIndices.erase(biseIndices.begin() + aIndex);
  // The engines that moved down take their new numbers. When index 1 of four is removed, the
  // former 2 and 3 stand at positions 1 and 2 and still say 2 and 3, which the assertion checks
  // before each is set to its position.
  for (int32_t i = aIndex; i < GetIndexCount(); ++i) {
    TzdBaseIndexEngine* moved = biseIndices[static_cast<size_t>(i)];
    zdAssert(moved->GetIndexNumber() == i + 1 && moved->GetBookmarkHandler()->GetIndexID() == i + 1, kUnit);
    moved->SetIndexNumber(i);
  }
  // Done before the numbers are stored, so that a failure there leaves the engine with key buffers
  // that match its list.
  AllocateKeys();
  // The blocks of the moved indexes carry the number too; a failure here
  // fails the drop, whose rollback puts the engines back (RestoreIndex).
  for (int32_t i = aIndex; i < GetIndexCount(); ++i) biseIndices[static_cast<size_t>(i)]->StoreIndexNumber(aTrans);
}

void TzdBaseIndicesEngine::RestoreIndex(int32_t aIndex) {
  const int32_t count = biseDescriptor->GetIndexCount();
  // Tells the two uses apart. One engine fewer than the descriptor has means that a dropped index
  // comes back and is inserted at aIndex; equal counts mean that the engine at aIndex is replaced
  // by a new one. Any other difference raises 15425.
  const bool inserted = GetIndexCount() == count - 1;
  if (aIndex < 0 || aIndex >= count || (!inserted && GetIndexCount() != count)) {
    throw EzdBaseIndicesEngineException(15425, u"Index number passed to routine is out of range [%d]", {aIndex});
  }
  TzdIndexDescriptor* descriptor = biseDescriptor->GetIndexDescriptor(aIndex);
  FreeKeys();
  try {
    // Keeps the insert below from having to grow the list once the new engine exists.
    biseIndices.reserve(biseIndices.size() + 1);
    TzdKeyEnginePtr keyEngine(TzdBaseKeyEngine::CreateFor(descriptor->GetKeyDescriptor()));
    TzdBaseIndexEngine* engine = TzdBaseIndexEngine::CreateEngine(this, std::move(keyEngine), descriptor);
    if (inserted) {
      biseIndices.insert(biseIndices.begin() + aIndex, engine);
      for (int32_t i = aIndex + 1; i < GetIndexCount(); ++i) biseIndices[static_cast<size_t>(i)]->SetIndexNumber(i);
    } else {
      // The old engine is freed only now that its successor exists, so a failure to create the new
      // one leaves the old one in place.
      biseIndices[static_cast<size_t>(aIndex)]->Free();
      biseIndices[static_cast<size_t>(aIndex)] = engine;
    }
    if (engine->GetNLSVersionChanged()) biseNLSVersionChanged = true;
    if (engine->GetContainsExtended()) biseContainsExtended = true;
    // If this raises, the new engine stays in the list; the handler below only allocates the key
    // buffers to match.
    IndexRestored(aIndex, inserted);
  } catch (...) {
    AllocateKeys();
    throw;
  }
  AllocateKeys();
}

uint32_t TzdBaseIndicesEngine::InsertKeys(TzdBaseTransaction* aTrans, int64_t aRefNr, const void* aRecord,
                                          TzdBaseIndexPath* aPath) {
  zdAssert(biseKeysAllocated, kUnit);
  // biseNewKeysValid[i]: a key went into index i.
  for (int32_t i = 0; i < GetIndexCount(); ++i) {
    TzdBaseIndexEngine* index = biseIndices[static_cast<size_t>(i)];
    void* key = biseNewKeys[static_cast<size_t>(i)];
    // Cleared before any work on this index, so that UndoInsert never acts on a mark left by an
    // earlier record.
    biseNewKeysValid[static_cast<size_t>(i)] = 0;
    // An incomplete index is rebuilt from nothing before it is used again:
    // its partial keys are neither kept current nor a reason to refuse.
    if (index->GetInvalid()) continue;
    uint32_t result = 0;
    try {
      result = index->GetKeyEngine()->BuildKey(aRecord, key, aRefNr, false);
      if (result == 0) {
        if (Changing(aTrans, [&] { return index->InsertKey(aTrans, key, aRefNr, aPath); })) {
          biseNewKeysValid[static_cast<size_t>(i)] = 1;
        } else {
          result = index->GetKeyError(etInsert, key, aRefNr);
        }
      }
    } catch (...) {
      // Index i is left out of the undo: its mark is still 0 because its key did not go in. If its
      // own change raised, Changing has flagged the transaction.
      if (i > 0) UndoInsert(aTrans, i - 1, aRefNr, aPath);
      throw;
    }
    if (result == 1) result = 0;  // the record has no key in this index
    if (result != 0) {
      // For the first index this passes -1, and the undo loop does not run.
      UndoInsert(aTrans, i - 1, aRefNr, aPath);
      return result;
    }
  }
  return 0;
}

void TzdBaseIndicesEngine::UndoInsert(TzdBaseTransaction* aTrans, int32_t aLast, int64_t aRefNr,
                                      TzdBaseIndexPath* aPath) {
  // The pending text of the failure stays: nothing here sets one.
  try {
    // Goes back from the last index changed and deletes only keys marked as inserted. One refusal
    // ends the undo, because from then on the indexes no longer agree with each other whatever is
    // done to the rest.
    for (int32_t j = aLast; j >= 0; --j) {
      if (biseNewKeysValid[static_cast<size_t>(j)] == 0) continue;
      if (!biseIndices[static_cast<size_t>(j)]->DeleteKey(aTrans, biseNewKeys[static_cast<size_t>(j)], aRefNr,
                                                          aPath)) {
        MarkCorrupted(aTrans);
        return;
      }
    }
  } catch (...) {
    // The failure that started the undo is the one to report.
    MarkCorrupted(aTrans);
  }
}

uint32_t TzdBaseIndicesEngine::DeleteKeys(TzdBaseTransaction* aTrans, int64_t aRefNr, const void* aRecord,
                                          TzdBaseIndexPath* aPath) {
  zdAssert(biseKeysAllocated, kUnit);
  for (int32_t i = 0; i < GetIndexCount(); ++i) {
    TzdBaseIndexEngine* index = biseIndices[static_cast<size_t>(i)];
    if (index->GetInvalid()) continue;
    void* key = biseOldKeys[static_cast<size_t>(i)];
    // Building the key is guarded as well as deleting it: when a later index fails, earlier ones
    // have already lost the record. This method has no undo, so its failures end in a corrupted
    // transaction.
    uint32_t result = Changing(aTrans, [&] { return index->GetKeyEngine()->BuildKey(aRecord, key, aRefNr, false); });
    if (result == 0 && !Changing(aTrans, [&] { return index->DeleteKey(aTrans, key, aRefNr, aPath); })) {
      result = index->GetKeyError(etDelete, key, aRefNr);
    }
    if (result == 1) result = 0;
    if (result != 0) {
      // The indexes before this one no longer hold the record.
      MarkCorrupted(aTrans);
      return result;
    }
  }
  return 0;
}

// Deletes the keys of many records index by index, so that each index gets its keys as one run.
// With aLater, indexes whose keys are references only collect them there, and DeleteRefKeysLater
// must follow to remove them.
uint32_t TzdBaseIndicesEngine::DeleteKeysOfRecords(TzdBaseTransaction* aTrans, const int64_t* aRefNrs,
                                                   const void* const* aRecords, size_t aCount,
                                                   TzdRefKeysLater* aLater) {
  zdAssert(biseKeysAllocated, kUnit);
  // The list is only made longer, so references collected by earlier calls with the same aLater
  // are kept.
  if (aLater != nullptr && aLater->size() < static_cast<size_t>(GetIndexCount()))
    aLater->resize(static_cast<size_t>(GetIndexCount()));
  std::vector<uint8_t> keys;
  std::vector<int64_t> refs;
  for (int32_t i = 0; i < GetIndexCount(); ++i) {
    TzdBaseIndexEngine* index = biseIndices[static_cast<size_t>(i)];
    if (index->GetInvalid()) continue;
    const TzdBaseKeyEngine* keyEngine = index->GetKeyEngine();
    // Whole words apart: a key is read as the key engine's buffer is.
    const size_t stride = (size_t(keyEngine->GetKeyLength()) + 7u) & ~size_t(7);
    // Sized for a key from every record. The stride is the key length rounded up to a multiple of
    // 8: 13 + 7 = 20 gives 16, and 16 + 7 = 23 also gives 16.
    keys.assign(stride * aCount, 0);
    refs.clear();
    for (size_t r = 0; r < aCount; ++r) {
      // The slot follows the number of keys kept, not the record number. If the second of three
      // records has no key, the third goes to slot 1, so that keys and refs stay paired without
      // gaps.
      uint8_t* key = keys.data() + stride * refs.size();
      const uint32_t result =
          Changing(aTrans, [&] { return keyEngine->BuildKey(aRecords[r], key, aRefNrs[r], false); });
      if (result == 1) continue;  // the record has no key in this index
      if (result != 0) {
        MarkCorrupted(aTrans);
        return result;
      }
      refs.push_back(aRefNrs[r]);
    }
    if (aLater != nullptr && index->GetKeysAreRefs()) {
      std::vector<int64_t>& later = (*aLater)[static_cast<size_t>(i)];
      later.insert(later.end(), refs.begin(), refs.end());
      continue;
    }
    const size_t done = Changing(aTrans, [&] { return index->DeleteKeyRun(aTrans, keys.data(), stride, refs.data(), refs.size()); });
    // `done` is the position of the first key that was refused, so the same value finds its bytes
    // and its reference for the message.
    if (done < refs.size()) {
      const uint32_t result = index->GetKeyError(etDelete, keys.data() + stride * done, refs[done]);
      MarkCorrupted(aTrans);
      return result;
    }
  }
  return 0;
}

namespace {

// Sorts aRefs ascending (signed), by their distance from the smallest, a
// byte at a time over the bytes in which they differ: a list delete's
// references, scattered over a range, take a few passes instead of a
// comparison sort's mispredicted branches.
void SortRefs(std::vector<int64_t>& aRefs) {
  if (aRefs.size() < 2) return;
  const auto [lo, hi] = std::minmax_element(aRefs.begin(), aRefs.end());
  const int64_t low = *lo;
  // Subtracting as unsigned gives the right distance even where the signed difference would
  // overflow. For -5 and 300 the span is 305.
  const uint64_t span = static_cast<uint64_t>(*hi) - static_cast<uint64_t>(low);
  // A short list does not repay the counting passes over 257 counters and the second buffer.
  if (aRefs.size() < 256) {
    std::sort(aRefs.begin(), aRefs.end());
    return;
  }
  std::vector<int64_t> other(aRefs.size());
  std::vector<int64_t>* from = &aRefs;
  std::vector<int64_t>* to = &other;
  // One pass for each byte of the span that matters: 305 >> 8 is 1 and 305 >> 16 is 0, so a span
  // of 305 takes two passes, and a span of 0 takes none. The test of shift comes first because
  // shifting a 64-bit value by 64 is undefined.
  for (uint32_t shift = 0; shift < 64 && (span >> shift) != 0; shift += 8) {
    size_t counts[257] = {};
    // A byte value d is counted at d + 1. After the running sum below, counts[d] is then the
    // number of references with a smaller byte, which is where the first one with d belongs.
    for (const int64_t r : *from) ++counts[((static_cast<uint64_t>(r) - static_cast<uint64_t>(low)) >> shift & 0xFF) + 1];
    for (size_t d = 1; d < 257; ++d) counts[d] += counts[d - 1];
    // References with equal bytes are placed in the order in which they are read. This keeps the
    // order reached by the passes over the lower bytes, without which the result would not be
    // sorted.
    for (const int64_t r : *from) (*to)[counts[(static_cast<uint64_t>(r) - static_cast<uint64_t>(low)) >> shift & 0xFF]++] = r;
    std::swap(from, to);
  }
  // After an odd number of passes the sorted list is in the second buffer and has to be swapped
  // back; after an even number it is already in aRefs.
  if (from != &aRefs) aRefs.swap(*from);
}

}  // namespace

uint32_t TzdBaseIndicesEngine::DeleteRefKeysLater(TzdBaseTransaction* aTrans, TzdRefKeysLater& aLater) {
  uint32_t result = 0;
  std::vector<uint8_t> keys;
  // The position in aLater is the index number used when the references were collected. The loop
  // ends at the first failure.
  for (size_t i = 0; i < aLater.size() && result == 0; ++i) {
    std::vector<int64_t>& refs = aLater[i];
    if (refs.empty()) continue;
    // No index is added or dropped while a delete holds the table.
    zdAssert(i < static_cast<size_t>(GetIndexCount()), kUnit);
    TzdBaseIndexEngine* index = biseIndices[i];
    if (index->GetInvalid()) continue;
    // The keys are the references: their order is the index's.
    SortRefs(refs);
    const TzdBaseKeyEngine* keyEngine = index->GetKeyEngine();
    const size_t stride = (size_t(keyEngine->GetKeyLength()) + 7u) & ~size_t(7);
    keys.assign(stride * refs.size(), 0);
    for (size_t r = 0; r < refs.size() && result == 0; ++r) {
      // No record is passed: these keys need only the reference, so this works after the records
      // themselves have been deleted.
      result = Changing(aTrans, [&] { return keyEngine->BuildKey(nullptr, keys.data() + stride * r, refs[r], true); });
    }
    if (result != 0) {
      MarkCorrupted(aTrans);
      break;
    }
    const size_t done = Changing(aTrans, [&] { return index->DeleteKeyRun(aTrans, keys.data(), stride, refs.data(), refs.size()); });
    if (done < refs.size()) {
      result = index->GetKeyError(etDelete, keys.data() + stride * done, refs[done]);
      MarkCorrupted(aTrans);
    }
  }
  // Emptied after a failure too, so that no reference is deleted twice if the caller uses aLater
  // again. The outer list keeps its size.
  for (std::vector<int64_t>& refs : aLater) refs.clear();
  return result;
}

// Changes only the indexes in which the entry differs between the old and the new record. biseComp
// keeps the outcome for each index: 0 means left alone, anything else means changed, and
// UndoUpdate reads it together with the two valid marks to know what to reverse.
uint32_t TzdBaseIndicesEngine::UpdateKeys(TzdBaseTransaction* aTrans, int64_t aOldRefNr, const void* aOldRecord,
                                          int64_t aNewRefNr, const void* aNewRecord, TzdBaseIndexPath* aPath) {
  zdAssert(biseKeysAllocated, kUnit);
  for (int32_t i = 0; i < GetIndexCount(); ++i) {
    const auto n = static_cast<size_t>(i);
    TzdBaseIndexEngine* index = biseIndices[n];
    const TzdBaseKeyEngine* keys = index->GetKeyEngine();
    // Zero until the keys have been compared, so an index that is skipped or not yet compared is
    // passed over by an undo.
    biseComp[n] = 0;
    if (index->GetInvalid()) continue;
    uint32_t result = 0;
    try {
      result = keys->BuildKey(aOldRecord, biseOldKeys[n], aOldRefNr, false);
      biseOldKeysValid[n] = result == 0;
      if (result == 1) result = 0;
      if (result == 0) {
        result = keys->BuildKey(aNewRecord, biseNewKeys[n], aNewRefNr, false);
        biseNewKeysValid[n] = result == 0;
        if (result == 1) result = 0;
      }
      if (result == 0) {
        const bool oldValid = biseOldKeysValid[n] != 0;
        const bool newValid = biseNewKeysValid[n] != 0;
        // When just one of the records has a key here, there is nothing to compare and the entry
        // must change: 1 stands for "different", not for an order.
        if (oldValid != newValid) {
          biseComp[n] = 1;
        } else if (oldValid) {
          biseComp[n] = keys->CompareKey(biseOldKeys[n], biseNewKeys[n]);
        }
        // Equal keys with another reference are another entry.
        if (biseComp[n] == 0) biseComp[n] = aNewRefNr < aOldRefNr ? -1 : (aNewRefNr > aOldRefNr ? 1 : 0);
      }
      if (result == 0 && biseComp[n] != 0) {
        // The old entry goes before the new one comes, since both may have equal keys that differ
        // only in the reference. If the delete is refused, the insert is not tried.
        if (biseOldKeysValid[n] != 0 &&
            !Changing(aTrans, [&] { return index->DeleteKey(aTrans, biseOldKeys[n], aOldRefNr, aPath); })) {
          result = index->GetKeyError(etModifyDelete, biseOldKeys[n], aOldRefNr);
          MarkCorrupted(aTrans);
        } else if (biseNewKeysValid[n] != 0 &&
                   !Changing(aTrans, [&] { return index->InsertKey(aTrans, biseNewKeys[n], aNewRefNr, aPath); })) {
          result = index->GetKeyError(etModifyInsert, biseNewKeys[n], aNewRefNr);
          // The old key of this index has already been deleted, so the undo starts at i itself and
          // is told that the new key never went in.
          UndoUpdate(aTrans, i, true, aOldRefNr, aNewRefNr, aPath);
        }
      }
    } catch (...) {
      // A failure inside an index change has flagged the transaction; one
      // before it leaves the indexes before this one to restore.
      UndoUpdate(aTrans, i - 1, false, aOldRefNr, aNewRefNr, aPath);
      throw;
    }
    if (result != 0) return result;
  }
  return 0;
}

void TzdBaseIndicesEngine::UndoUpdate(TzdBaseTransaction* aTrans, int32_t aFrom, bool aInsertFailed,
                                      int64_t aOldRefNr, int64_t aNewRefNr, TzdBaseIndexPath* aPath) {
  try {
    for (int32_t j = aFrom; j >= 0; --j) {
      const auto n = static_cast<size_t>(j);
      if (biseComp[n] == 0) continue;
      TzdBaseIndexEngine* index = biseIndices[n];
      // Where the insert was refused the new key never went in.
      const bool newKeyIn = biseNewKeysValid[n] != 0 && !(aInsertFailed && j == aFrom);
      // The reverse of the update in the same order, the new entry out and then the old one back,
      // so that the two are never in the index together. A refusal of either flags the transaction
      // and ends the undo.
      if (newKeyIn && !index->DeleteKey(aTrans, biseNewKeys[n], aNewRefNr, aPath)) {
        MarkCorrupted(aTrans);
        return;
      }
      if (biseOldKeysValid[n] != 0 && !index->InsertKey(aTrans, biseOldKeys[n], aOldRefNr, aPath)) {
        MarkCorrupted(aTrans);
        return;
      }
    }
  } catch (...) {
    MarkCorrupted(aTrans);
  }
}

// Without indexes there is nothing to build and the caller gets null. A single index is given its
// own builder directly; only for two or more does a hub pass each record on to all of them.
TzdBaseBulkBuilder* TzdBaseIndicesEngine::CreateBulkBuilder(TzdBaseTransaction* aTrans) {
  if (biseIndices.empty()) return nullptr;
  if (biseIndices.size() == 1) return biseIndices[0]->CreateBulkBuilder(aTrans);
  return GetBulkBuilderHubClass().Create(aTrans, biseIndices);
}

// ---------------------------------------------------------------------------
// Unit

void zdsrIndexEngineBaseStartup() { TzdBaseSubEngine::RegisterBaseClass(TzdBaseIndicesEngine::ClassInfo()); }

void zdsrIndexEngineBaseShutdown() {
  TzdBaseSubEngine::UnregisterBaseClass(TzdBaseIndicesEngine::ClassInfo());
  // Concrete engines unregistered in their own shut-down; what is left goes
  // with the kinds.
  delete gIndicesEngines;
  // Deleting a null list is harmless, so it does not matter whether an engine class ever
  // registered. The pointers are reset so that nothing can reach the deleted lists through
  // GetList.
  gIndicesEngines = nullptr;
  delete gIndexEngines;
  gIndexEngines = nullptr;
}

constinit const TzdUnit zdsrIndexEngineBaseUnit{u"zdsrIndexEngineBase", &zdsrIndexEngineBaseStartup,
                                                &zdsrIndexEngineBaseShutdown, kUsesIndexEngineBase};
