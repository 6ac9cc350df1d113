/*
 * Opens the runtime side of a table's fulltext descriptors and stores token bitmaps as BLOBs. The
 * table engine opens its token indices and BLOB engines first, then builds a tree per fulltext
 * index: three root hubs for extractors, filters and token indexes, whose members are created by a
 * lookup on the descriptor's class name in per-family registries. Children keep plain pointers to
 * their parents and borrow the shared engines, so teardown runs from the leaves back. A bitmap
 * read goes from the token index through its key to a BLOB number, which the storage handler turns
 * into bit numbers. Startup must have registered the classes before a tree is built.
 */
#include "engine/storage/fulltext/zdseFulltextEngineTable.h"

#include <algorithm>
#include <functional>
#include <string>

#include "engine/base/zdllUtils.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/fulltext/zdseFulltextPendingBitmaps.h"
#include "engine/storage/keys/zdsdKeyEngineToken.h"
#include "engine/storage/zdsrTypes.h"

namespace {

// The registries of the families this unit holds.
TzdStringList* gFulltextIndexTableEngines = nullptr;
TzdStringList* gTokenExtractorTableEngines = nullptr;
TzdStringList* gTokenFilterTableEngines = nullptr;
TzdStringList* gTokenIndexTableEngines = nullptr;
TzdStringList* gBitArrayStorageHandlerTableEngines = nullptr;

constexpr const TzdUnit* kUsesFulltextEngineTable[] = {&zdsrFulltextEngineBaseUnit};

// Member aIndex of a hub's list; -1 answers the hub itself.
[[noreturn]] void RefuseBit() { throw EzdSimpleBitArrayStorageHandlerTableEngineException(9729); }

}  // namespace

// ---------------------------------------------------------------------------
// TzdFulltextTableEngine

TzdFulltextTableEngine::TzdFulltextTableEngine(TzdFulltextDescriptor* aDescriptor, const TzdBlockAccessList& aFiles,
                                               TzdBaseTransaction* aTrans, TzdBaseIndicesEngine* aMainIndicesEngine)
    : TzdBaseFulltextTableEngine(aDescriptor, aFiles, aTrans, aMainIndicesEngine),
      ftteFulltextDescriptor(aDescriptor),
      ftteFiles(aFiles),
      ftteMainIndicesEngine(aMainIndicesEngine) {
  // Both engines must exist before the fulltext indexes are built below: a bit-array token index
  // looks up its index engines in the indices engine while it is constructed, and the simple
  // storage handler throws when there is no BLOB engine. A descriptor without one of the two parts
  // leaves that pointer empty.
  if (TzdTokenIndicesDescriptor* indices = aDescriptor->GetIndicesDescriptor()) {
    MakeAccesses(indices->GetID(), ftteOwnAccesses, ftteIndicesFiles);
    ftteIndicesEngine.reset(TzdBaseIndicesEngine::CreateEngine(indices, ftteIndicesFiles, nullptr, aTrans, false));
  }
  if (TzdBaseBlobDescriptor* blob = aDescriptor->GetBlobDescriptor()) {
    MakeAccesses(blob->GetID(), ftteOwnAccesses, ftteBlobFiles);
    ftteBlobEngine.reset(TzdBaseBlobEngine::CreateEngine(blob, ftteBlobFiles, aTrans));
  }
  // Keeps the descriptor's order, so position i here and in the descriptor mean the same fulltext
  // index.
  for (int32_t i = 0; i < aDescriptor->GetFulltextIndexCount(); ++i) {
    ftteFulltextIndices.emplace_back(TzdFulltextIndexTableEngine::CreateFor(this, aDescriptor->GetFulltextIndex(i)));
  }
}

TzdFulltextTableEngine::~TzdFulltextTableEngine() {
  // The fulltext indexes go first because they hold plain pointers into the two engines. The
  // accesses go last because the engines were opened on lists that point to them.
  zdFulltextFreeLastFirst(ftteFulltextIndices);
  ftteIndicesEngine.reset();
  ftteBlobEngine.reset();
  zdFulltextFreeLastFirst(ftteOwnAccesses);
}

// Derives a second set of block accesses over the same files for another ID, here that of the
// indices or the BLOB descriptor. The objects belong to aOwned while aList only borrows them, so
// aOwned has to outlive whatever engine uses the list.
void TzdFulltextTableEngine::MakeAccesses(int32_t aID, std::vector<TzdFulltextEnginePtr<TzdBlockAccess>>& aOwned,
                                          TzdBlockAccessList& aList) const {
  for (TzdBlockAccess* file : ftteFiles) {
    // An access that itself hangs on a main one is traced back to it, so the new access is
    // attached to the main access and not to an intermediate one.
    TzdBlockAccess* main = file != nullptr && file->GetMain() != nullptr ? file->GetMain() : file;
    // A missing file keeps its place as null. Files {A, null, C} give a list of three with null in
    // the middle; dropping the entry would shift C to position 1.
    if (main == nullptr) {
      aList.push_back(nullptr);
      continue;
    }
    aOwned.emplace_back(zdCreate<TzdBlockAccess>(main->GetFile(), aID, main->GetBaseName(), main));
    aList.push_back(aOwned.back().get());
  }
}

// Writes out the bitmap changes that the bit-array token indexes have collected, using the given
// transaction. Token indexes of other kinds hold no such changes and are passed over.
void TzdFulltextTableEngine::WritePendingBitmaps(TzdBaseTransaction* aTrans) {
  // The lambda calls itself for hubs inside hubs, which is why it is held in a named std::function
  // and not in an auto variable.
  const std::function<void(TzdBaseTokenIndexTableEngine*)> write = [&](TzdBaseTokenIndexTableEngine* aIndex) {
    if (auto* hub = dynamic_cast<TzdTokenIndexHubTableEngine*>(aIndex)) {
      // Counting from 0 matters here: the index -1 stands for the hub itself and would recurse
      // without end.
      for (int32_t i = 0; i < hub->GetTokenIndexCount(); ++i) write(hub->GetTokenIndex(i));
    } else if (auto* bits = dynamic_cast<TzdBitArrayTokenIndexTableEngine*>(aIndex)) {
      // The pending object exists only for an index that has both a storage handler and an index
      // engine, so null is a normal case.
      if (bits->GetPendingBitmaps() != nullptr) bits->GetPendingBitmaps()->Write(aTrans);
    }
  };
  for (const auto& index : ftteFulltextIndices) write(index->GetTokenIndexHub());
}

TzdFulltextIndexTableEngine* TzdFulltextTableEngine::GetFulltextIndex(int32_t aIndex) const {
  // Valid positions run from 0 to the count less one. Unlike the hub lookups there is no special
  // meaning for -1 here, it throws like any other bad index.
  if (aIndex < 0 || aIndex >= GetFulltextIndexCount()) {
    throw EzdBaseFulltextTableEngineException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return ftteFulltextIndices[static_cast<size_t>(aIndex)].get();
}

// ---------------------------------------------------------------------------
// TzdFulltextIndexTableEngine

TzdFulltextIndexTableEngine::TzdFulltextIndexTableEngine(TzdFulltextTableEngine* aParent,
                                                         TzdFulltextIndexDescriptor* aDescriptor)
    : fiteParentFulltextTableEngine(aParent), fiteFulltextIndexDescriptor(aDescriptor) {
  // The three hubs are roots, so they are created with a null parent hub. They go through the same
  // CreateFor as ordinary members, which returns the family's base type, and are then taken over
  // as the concrete hub type.
  fiteTokenExtractorHub = zdFulltextTake<TzdTokenExtractorHubTableEngine>(
      TzdBaseTokenExtractorTableEngine::CreateFor(this, nullptr, aDescriptor->GetTokenExtractorHub()));
  fiteTokenFilterHub = zdFulltextTake<TzdTokenFilterHubTableEngine>(
      TzdBaseTokenFilterTableEngine::CreateFor(this, nullptr, aDescriptor->GetTokenFilterHub()));
  fiteTokenIndexHub = zdFulltextTake<TzdTokenIndexHubTableEngine>(
      TzdBaseTokenIndexTableEngine::CreateFor(this, nullptr, aDescriptor->GetTokenIndexHub()));
}

TzdFulltextIndexTableEngine::~TzdFulltextIndexTableEngine() {
  // Released in the reverse of the order in which the constructor built them.
  fiteTokenIndexHub.reset();
  fiteTokenFilterHub.reset();
  fiteTokenExtractorHub.reset();
}

// Hands out the address of the pointer and not the list, because the pointer is null until
// something is registered and is set back to null at shutdown. Code that kept the list itself
// would miss both changes.
TzdStringList** TzdFulltextIndexTableEngine::GetList() { return &gFulltextIndexTableEngines; }

TzdFulltextIndexTableEngine* TzdFulltextIndexTableEngine::CreateFor(TzdFulltextTableEngine* aParent,
                                                                    TzdFulltextIndexDescriptor* aDescriptor) {
  // The descriptor's runtime class name selects the engine class, with the suffix pair Descriptor
  // and TableEngine passed to the lookup. A new descriptor class therefore needs a matching engine
  // class in the registration list at the end. The caller owns the result.
  return zdFindFulltextEngineClass<TInfo, EzdFulltextIndexTableEngineException>(
             ClassInfo(), u"FulltextIndex", aDescriptor->ClassName(), u"Descriptor", u"TableEngine")
      .Create(aParent, aDescriptor);
}

TzdBaseTokenExtractorTableEngine* TzdFulltextIndexTableEngine::GetTokenExtractor(int32_t aIndex) const {
  // The three lookups by index are answered by the root hubs, so their range rules are those of
  // the hub and are not repeated here.
  return fiteTokenExtractorHub->GetTokenExtractor(aIndex);
}
TzdBaseTokenFilterTableEngine* TzdFulltextIndexTableEngine::GetTokenFilter(int32_t aIndex) const {
  return fiteTokenFilterHub->GetTokenFilter(aIndex);
}
TzdBaseTokenIndexTableEngine* TzdFulltextIndexTableEngine::GetTokenIndex(int32_t aIndex) const {
  return fiteTokenIndexHub->GetTokenIndex(aIndex);
}
int32_t TzdFulltextIndexTableEngine::GetTokenExtractorCount() const {
  return fiteTokenExtractorHub->GetTokenExtractorCount();
}
int32_t TzdFulltextIndexTableEngine::GetTokenFilterCount() const { return fiteTokenFilterHub->GetTokenFilterCount(); }
int32_t TzdFulltextIndexTableEngine::GetTokenIndexCount() const { return fiteTokenIndexHub->GetTokenIndexCount(); }

// ---------------------------------------------------------------------------
// Token filters

TzdBaseTokenFilterTableEngine::TzdBaseTokenFilterTableEngine(TzdFulltextIndexTableEngine* aParent,
                                                             TzdTokenFilterHubTableEngine* aParentHub,
                                                             TzdBaseTokenFilterDescriptor* aDescriptor)
    : TzdBaseTokenSourceTableEngine(aParent),
      btfteParentTokenFilterHubTableEngine(aParentHub),
      btfteTokenFilterDescriptor(aDescriptor) {}

TzdStringList** TzdBaseTokenFilterTableEngine::GetList() { return &gTokenFilterTableEngines; }

TzdBaseTokenFilterTableEngine* TzdBaseTokenFilterTableEngine::CreateFor(TzdFulltextIndexTableEngine* aParent,
                                                                        TzdTokenFilterHubTableEngine* aParentHub,
                                                                        TzdBaseTokenFilterDescriptor* aDescriptor) {
  // Hubs and single filters are created by this same path, so a filter hub may contain further
  // hubs. The parent hub is null for a root.
  return zdFindFulltextEngineClass<TInfo, EzdBaseTokenFilterTableEngineException>(
             ClassInfo(), u"TokenFilter", aDescriptor->ClassName(), u"Descriptor", u"TableEngine")
      .Create(aParent, aParentHub, aDescriptor);
}

TzdFulltextEnginePtr<TzdTokenFilterHubTableEngine> TzdBaseTokenFilterTableEngine::CreateOwnHub(
    TzdFulltextIndexTableEngine* aParent, TzdTokenFilterHubDescriptor* aHub) {
  // An extractor or a token index without filters gets no hub at all instead of an empty one.
  // Users of the result must therefore take null to mean zero filters, as the GetTokenFilterCount
  // methods of both families do.
  if (aHub == nullptr || aHub->GetTokenFilterCount() == 0) return nullptr;
  return zdFulltextTake<TzdTokenFilterHubTableEngine>(CreateFor(aParent, nullptr, aHub));
}

TzdTokenFilterHubTableEngine::TzdTokenFilterHubTableEngine(TzdFulltextIndexTableEngine* aParent,
                                                           TzdTokenFilterHubTableEngine* aParentHub,
                                                           TzdBaseTokenFilterDescriptor* aDescriptor)
    : TzdBaseTokenFilterTableEngine(aParent, aParentHub, aDescriptor),
      tfhteTokenFilterHubDescriptor(zdFulltextCast<TzdTokenFilterHubDescriptor>(aDescriptor)) {
  // Members are created while this hub is still under construction. They receive it as their
  // parent, and should not ask it for siblings yet, since the list is filled one entry at a time.
  for (int32_t i = 0; i < tfhteTokenFilterHubDescriptor->GetTokenFilterCount(); ++i) {
    tfhteTokenFilters.emplace_back(CreateFor(aParent, this, tfhteTokenFilterHubDescriptor->tfhdGetTokenFilter(i)));
  }
}

TzdTokenFilterHubTableEngine::~TzdTokenFilterHubTableEngine() { zdFulltextFreeLastFirst(tfhteTokenFilters); }

TzdBaseTokenFilterTableEngine* TzdTokenFilterHubTableEngine::GetTokenFilter(int32_t aIndex) const {
  // The hub passes itself along with its list because it is one of the possible answers. The
  // const_cast is needed since the result is a non-const pointer while the method is const.
  return zdFulltextHubMember<EzdBaseTokenFilterTableEngineException>(const_cast<TzdTokenFilterHubTableEngine*>(this),
                                                                     tfhteTokenFilters, aIndex);
}

// ---------------------------------------------------------------------------
// Token extractors

TzdBaseTokenExtractorTableEngine::TzdBaseTokenExtractorTableEngine(TzdFulltextIndexTableEngine* aParent,
                                                                   TzdTokenExtractorHubTableEngine* aParentHub,
                                                                   TzdBaseTokenExtractorDescriptor* aDescriptor)
    : TzdBaseTokenSourceTableEngine(aParent),
      bteteParentTokenExtractorHubTableEngine(aParentHub),
      bteteTokenExtractorDescriptor(aDescriptor),
      bteteTokenFilterHub(TzdBaseTokenFilterTableEngine::CreateOwnHub(aParent, aDescriptor->GetTokenFilterHub())) {}

TzdBaseTokenExtractorTableEngine::~TzdBaseTokenExtractorTableEngine() = default;

TzdStringList** TzdBaseTokenExtractorTableEngine::GetList() { return &gTokenExtractorTableEngines; }

TzdBaseTokenExtractorTableEngine* TzdBaseTokenExtractorTableEngine::CreateFor(
    TzdFulltextIndexTableEngine* aParent, TzdTokenExtractorHubTableEngine* aParentHub,
    TzdBaseTokenExtractorDescriptor* aDescriptor) {
  return zdFindFulltextEngineClass<TInfo, EzdBaseTokenExtractorTableEngineException>(
             ClassInfo(), u"TokenExtractor", aDescriptor->ClassName(), u"Descriptor", u"TableEngine")
      .Create(aParent, aParentHub, aDescriptor);
}

TzdBaseTokenFilterTableEngine* TzdBaseTokenExtractorTableEngine::GetTokenFilter(int32_t aIndex) const {
  // The hub pointer is null when the descriptor has no filters, and is passed on as such; the
  // helper gets the exception type to raise for this family.
  return zdFulltextOwnFilter<EzdBaseTokenFilterTableEngineException>(bteteTokenFilterHub.get(), aIndex);
}

int32_t TzdBaseTokenExtractorTableEngine::GetTokenFilterCount() const {
  // No hub means no filters, see CreateOwnHub.
  return bteteTokenFilterHub != nullptr ? bteteTokenFilterHub->GetTokenFilterCount() : 0;
}

TzdTokenExtractorHubTableEngine::TzdTokenExtractorHubTableEngine(TzdFulltextIndexTableEngine* aParent,
                                                                 TzdTokenExtractorHubTableEngine* aParentHub,
                                                                 TzdBaseTokenExtractorDescriptor* aDescriptor)
    : TzdBaseTokenExtractorTableEngine(aParent, aParentHub,
                                       zdFulltextCast<TzdTokenExtractorHubDescriptor>(aDescriptor)),
      tehteTokenExtractorHubDescriptor(static_cast<TzdTokenExtractorHubDescriptor*>(aDescriptor)) {
  // The base initializer has already put the descriptor through zdFulltextCast, and bases are
  // initialized before members, so the member above can use a plain static_cast. This loop then
  // follows the descriptor's order.
  for (int32_t i = 0; i < tehteTokenExtractorHubDescriptor->GetTokenExtractorCount(); ++i) {
    tehteTokenExtractors.emplace_back(
        CreateFor(aParent, this, tehteTokenExtractorHubDescriptor->tehdGetTokenExtractor(i)));
  }
}

TzdTokenExtractorHubTableEngine::~TzdTokenExtractorHubTableEngine() { zdFulltextFreeLastFirst(tehteTokenExtractors); }

TzdBaseTokenExtractorTableEngine* TzdTokenExtractorHubTableEngine::GetTokenExtractor(int32_t aIndex) const {
  return zdFulltextHubMember<EzdBaseTokenExtractorTableEngineException>(
      const_cast<TzdTokenExtractorHubTableEngine*>(this), tehteTokenExtractors, aIndex);
}

TzdFieldTokenExtractorTableEngine::TzdFieldTokenExtractorTableEngine(TzdFulltextIndexTableEngine* aParent,
                                                                     TzdTokenExtractorHubTableEngine* aParentHub,
                                                                     TzdBaseTokenExtractorDescriptor* aDescriptor)
    : TzdBaseTokenExtractorTableEngine(aParent, aParentHub,
                                       zdFulltextCast<TzdFieldTokenExtractorDescriptor>(aDescriptor)),
      fteteFieldTokenExtractorDescriptor(static_cast<TzdFieldTokenExtractorDescriptor*>(aDescriptor)) {}

// ---------------------------------------------------------------------------
// Token indexes

TzdBaseTokenIndexTableEngine::TzdBaseTokenIndexTableEngine(TzdFulltextIndexTableEngine* aParent,
                                                           TzdTokenIndexHubTableEngine* aParentHub,
                                                           TzdBaseTokenIndexDescriptor* aDescriptor)
    : btiteParentFulltextIndexTableEngine(aParent),
      btiteParentTokenIndexHubTableEngine(aParentHub),
      btiteTokenIndexDescriptor(aDescriptor),
      btiteTokenFilterHub(TzdBaseTokenFilterTableEngine::CreateOwnHub(aParent, aDescriptor->GetTokenFilterHub())) {}

TzdBaseTokenIndexTableEngine::~TzdBaseTokenIndexTableEngine() = default;

TzdStringList** TzdBaseTokenIndexTableEngine::GetList() { return &gTokenIndexTableEngines; }

TzdBaseTokenIndexTableEngine* TzdBaseTokenIndexTableEngine::CreateFor(TzdFulltextIndexTableEngine* aParent,
                                                                      TzdTokenIndexHubTableEngine* aParentHub,
                                                                      TzdBaseTokenIndexDescriptor* aDescriptor) {
  return zdFindFulltextEngineClass<TInfo, EzdBaseTokenIndexTableEngineException>(
             ClassInfo(), u"TokenIndex", aDescriptor->ClassName(), u"Descriptor", u"TableEngine")
      .Create(aParent, aParentHub, aDescriptor);
}

TzdBaseTokenFilterTableEngine* TzdBaseTokenIndexTableEngine::GetTokenFilter(int32_t aIndex) const {
  // These are the filters of this token index alone. Those of the whole fulltext index are in the
  // filter hub of the parent.
  return zdFulltextOwnFilter<EzdBaseTokenFilterTableEngineException>(btiteTokenFilterHub.get(), aIndex);
}

int32_t TzdBaseTokenIndexTableEngine::GetTokenFilterCount() const {
  return btiteTokenFilterHub != nullptr ? btiteTokenFilterHub->GetTokenFilterCount() : 0;
}

TzdTokenIndexHubTableEngine::TzdTokenIndexHubTableEngine(TzdFulltextIndexTableEngine* aParent,
                                                         TzdTokenIndexHubTableEngine* aParentHub,
                                                         TzdBaseTokenIndexDescriptor* aDescriptor)
    : TzdBaseTokenIndexTableEngine(aParent, aParentHub, zdFulltextCast<TzdTokenIndexHubDescriptor>(aDescriptor)),
      tihteTokenIndexHubDescriptor(static_cast<TzdTokenIndexHubDescriptor*>(aDescriptor)) {
  // As with the other hubs, a member can be a hub again, which is why WritePendingBitmaps has to
  // walk recursively.
  for (int32_t i = 0; i < tihteTokenIndexHubDescriptor->GetTokenIndexCount(); ++i) {
    tihteTokenIndexs.emplace_back(CreateFor(aParent, this, tihteTokenIndexHubDescriptor->tihdGetTokenIndex(i)));
  }
}

TzdTokenIndexHubTableEngine::~TzdTokenIndexHubTableEngine() { zdFulltextFreeLastFirst(tihteTokenIndexs); }

TzdBaseTokenIndexTableEngine* TzdTokenIndexHubTableEngine::GetTokenIndex(int32_t aIndex) const {
  return zdFulltextHubMember<EzdBaseTokenIndexTableEngineException>(const_cast<TzdTokenIndexHubTableEngine*>(this),
                                                                    tihteTokenIndexs, aIndex);
}

TzdBitArrayTokenIndexTableEngine::TzdBitArrayTokenIndexTableEngine(TzdFulltextIndexTableEngine* aParent,
                                                                   TzdTokenIndexHubTableEngine* aParentHub,
                                                                   TzdBaseTokenIndexDescriptor* aDescriptor)
    : TzdBaseTokenIndexTableEngine(aParent, aParentHub, zdFulltextCast<TzdBitArrayTokenIndexDescriptor>(aDescriptor)),
      batiteBitArrayTokenIndexDescriptor(static_cast<TzdBitArrayTokenIndexDescriptor*>(aDescriptor)) {
  // The handler is given this object before its constructor has finished. That works because it
  // only follows the parent pointers, which the base part has set by now, to reach the BLOB
  // engine. With no handler descriptor the pointer stays null.
  batiteBitArrayStorageHandlerTableEngine.reset(TzdBaseBitArrayStorageHandlerTableEngine::CreateFor(
      this, batiteBitArrayTokenIndexDescriptor->GetBitArrayStorageHandler()));
  TzdBaseIndicesEngine* indices = aParent->GetFulltextTableEngine()->GetIndicesEngine();
  // Turns an index descriptor into the running engine with the same number. No descriptor is
  // allowed and gives null; a descriptor whose number the indices engine does not have is an
  // error. With three indexes, numbers 0 to 2 are found and 3 throws.
  const auto engineOf = [&](TzdIndexDescriptor* aIndex) -> TzdBaseIndexEngine* {
    if (aIndex == nullptr) return nullptr;
    if (indices == nullptr || aIndex->GetNumber() < 0 || aIndex->GetNumber() >= indices->GetIndexCount()) {
      throw EzdBaseTokenIndexTableEngineException(10004, u"No token index engine for %s", {aIndex->GetName()});
    }
    return indices->biseGetIndex(aIndex->GetNumber());
  };
  batiteIndexEngine = engineOf(batiteBitArrayTokenIndexDescriptor->GetIndexDescriptor());
  batiteReverseIndexEngine = engineOf(batiteBitArrayTokenIndexDescriptor->GetReverseIndexDescriptor());
  // Changes are only collected where they can be written later, which takes a place for the
  // bitmaps and at least one index to find them by.
  if (batiteBitArrayStorageHandlerTableEngine != nullptr &&
      (batiteIndexEngine != nullptr || batiteReverseIndexEngine != nullptr)) {
    batitePending = std::make_unique<TzdPendingBitmaps>(this);
  }
}

TzdBitArrayTokenIndexTableEngine::~TzdBitArrayTokenIndexTableEngine() = default;

// Returns the bit numbers stored for a token in one segment and field, in ascending order when the
// simple handler is in use. An empty result can mean that the token is not present, or that this
// token index has no index engine or no storage handler.
std::vector<uint32_t> TzdBitArrayTokenIndexTableEngine::ReadBitmap(TzdBaseTransaction* aTrans, uint16_t aSegment,
                                                                   std::u16string_view aToken, int16_t aField) {
  // One index is enough to find the bitmap, so the reverse index serves only when there is no
  // forward one.
  TzdBaseIndexEngine* index = batiteIndexEngine != nullptr ? batiteIndexEngine : batiteReverseIndexEngine;
  if (index == nullptr || batiteBitArrayStorageHandlerTableEngine == nullptr) return {};
  // Pending changes must reach the storage before the search, or the key lookup would miss tokens
  // that were added in this transaction. Without a transaction they are not written and so do not
  // show in the result.
  if (aTrans != nullptr && batitePending != nullptr) batitePending->Write(aTrans);
  const auto* keys = zdFulltextCast<const TzdBitArrayTokenKeyEngine>(index->GetKeyEngine());
  // The key has a fixed length set by the key engine, and the buffer must have that size before
  // the key is built into it.
  std::vector<uint8_t> key(static_cast<size_t>(keys->GetKeyLength()));
  keys->InternalBuildKey(aSegment, aToken, aField, key.data());
  TzdIndexPathPtr path(index->CreateIndexPath());
  // Not finding the key is an ordinary outcome, not an error. When it is found, the path's RefNr
  // is the number of the BLOB that holds the bitmap.
  if (!index->FindKey(aTrans, key.data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr)) return {};
  return batiteBitArrayStorageHandlerTableEngine->ReadBits(aTrans, path->RefNr);
}

TzdMainIndexTokenIndexTableEngine::TzdMainIndexTokenIndexTableEngine(TzdFulltextIndexTableEngine* aParent,
                                                                     TzdTokenIndexHubTableEngine* aParentHub,
                                                                     TzdBaseTokenIndexDescriptor* aDescriptor)
    : TzdBaseTokenIndexTableEngine(aParent, aParentHub, zdFulltextCast<TzdMainIndexTokenIndexDescriptor>(aDescriptor)),
      mititeMainIndexTokenIndexDescriptor(static_cast<TzdMainIndexTokenIndexDescriptor*>(aDescriptor)) {
  // This kind stores nothing of its own and borrows an index from the table's main indices engine.
  // If there is no such engine or the number is out of range, the member is not assigned and
  // nothing is thrown, unlike in the bit-array token index.
  TzdBaseIndicesEngine* main = aParent->GetFulltextTableEngine()->GetMainIndicesEngine();
  const int32_t number = mititeMainIndexTokenIndexDescriptor->GetMainIndexNumber();
  if (main != nullptr && number >= 0 && number < main->GetIndexCount()) {
    mititeMainIndexEngine = main->biseGetIndex(number);
  }
}

// ---------------------------------------------------------------------------
// Bit-array storage handlers

TzdBaseBitArrayStorageHandlerTableEngine::TzdBaseBitArrayStorageHandlerTableEngine(
    TzdBitArrayTokenIndexTableEngine* aParent, TzdBaseBitArrayStorageHandlerDescriptor* aDescriptor)
    : bbashBitArrayStorageHandlerDescriptor(aDescriptor), bbashParentBitArrayTokenIndexTableEngine(aParent) {}

TzdStringList** TzdBaseBitArrayStorageHandlerTableEngine::GetList() { return &gBitArrayStorageHandlerTableEngines; }

TzdBaseBitArrayStorageHandlerTableEngine* TzdBaseBitArrayStorageHandlerTableEngine::CreateFor(
    TzdBitArrayTokenIndexTableEngine* aParent, TzdBaseBitArrayStorageHandlerDescriptor* aDescriptor) {
  // A bit-array token index may come without a handler descriptor; it then has no storage, and
  // ReadBitmap returns nothing.
  if (aDescriptor == nullptr) return nullptr;
  return zdFindFulltextEngineClass<TInfo, EzdBaseBitArrayStorageHandlerTableEngineException>(
             ClassInfo(), u"BitArrayStorageHandler", aDescriptor->ClassName(), u"Descriptor", u"TableEngine")
      .Create(aParent, aDescriptor);
}

void TzdBaseBitArrayStorageHandlerTableEngine::SetBit(TzdBaseTransaction*, uint32_t, TzdBlobNumber) {
  // The base class supplies only the combined operations, ChangeBits and CreateBits, built on the
  // single-bit ones. A handler has to override the primitives before those defaults can work.
  throw EzdAbstractError(u"Abstract Error");
}

bool TzdBaseBitArrayStorageHandlerTableEngine::ClearBit(TzdBaseTransaction*, uint32_t, TzdBlobNumber) {
  throw EzdAbstractError(u"Abstract Error");
}

TzdBlobNumber TzdBaseBitArrayStorageHandlerTableEngine::CreateNew(TzdBaseTransaction*, uint32_t) {
  throw EzdAbstractError(u"Abstract Error");
}

bool TzdBaseBitArrayStorageHandlerTableEngine::ChangeBits(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob,
                                                          const std::vector<uint32_t>& aSet,
                                                          const std::vector<uint32_t>& aClear) {
  // Bits are set before any is cleared so that the bitmap does not run empty halfway. Changing {3}
  // to {5} passes through {3, 5}; clearing first would delete the BLOB that bit 5 is to go into.
  for (uint32_t bit : aSet) SetBit(aTrans, bit, aBlob);
  for (size_t i = 0; i < aClear.size(); ++i) {
    // Only the last bit may take the bitmap with it.
    if (ClearBit(aTrans, aClear[i], aBlob)) {
      // The BLOB is gone at this point, so a remaining bit to clear would address a deleted
      // number. A true result tells the caller to drop its reference to the bitmap.
      if (i + 1 != aClear.size()) throw EzdBaseBitArrayStorageHandlerTableEngineException(9729);
      return true;
    }
  }
  return false;
}

std::vector<uint32_t> TzdBaseBitArrayStorageHandlerTableEngine::ReadBits(TzdBaseTransaction*, TzdBlobNumber) {
  throw EzdAbstractError(u"Abstract Error");
}

TzdBlobNumber TzdBaseBitArrayStorageHandlerTableEngine::CreateBits(TzdBaseTransaction* aTrans,
                                                                   const std::vector<uint32_t>& aSet) {
  // The first bit creates the bitmap and the rest are added to it, so aSet must not be empty:
  // front() is undefined on an empty vector.
  const TzdBlobNumber blob = CreateNew(aTrans, aSet.front());
  for (size_t i = 1; i < aSet.size(); ++i) SetBit(aTrans, aSet[i], blob);
  return blob;
}

TzdSimpleBitArrayStorageHandlerTableEngine::TzdSimpleBitArrayStorageHandlerTableEngine(
    TzdBitArrayTokenIndexTableEngine* aParent, TzdBaseBitArrayStorageHandlerDescriptor* aDescriptor)
    : TzdBaseBitArrayStorageHandlerTableEngine(aParent,
                                               zdFulltextCast<TzdSimpleBitArrayStorageHandlerDescriptor>(aDescriptor)),
      sbashBlobEngine(aParent->GetFulltextIndexTableEngine()->GetFulltextTableEngine()->GetBlobEngine()) {
  // Checked at construction, so the methods below use the BLOB engine without testing for null.
  if (sbashBlobEngine == nullptr) {
    throw EzdSimpleBitArrayStorageHandlerTableEngineException(10004, u"The bitmaps need a BLOB descriptor");
  }
}

uint32_t TzdSimpleBitArrayStorageHandlerTableEngine::LengthOf(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob) {
  uint32_t length = 0;
  // A result other than zero from the BLOB engine counts as failure and is turned into the
  // exception, so that no caller goes on with a length of zero.
  if (sbashBlobEngine->GetBlobLength(aTrans, aBlob, {}, length) != 0) RefuseBit();
  return length;
}

std::string TzdSimpleBitArrayStorageHandlerTableEngine::ReadBytes(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob,
                                                                  uint32_t aOffset, uint32_t aLength) {
  TzdAnsiStringStream stream;
  // The string may be shorter than aLength when the BLOB ends early. Callers must check the size
  // themselves; SetBit relies on an empty string to recognise a byte past the end.
  if (sbashBlobEngine->Read(aTrans, aBlob, aOffset, aLength, {}, stream) != 0) RefuseBit();
  return stream.GetDataString();
}

uint32_t TzdSimpleBitArrayStorageHandlerTableEngine::ReadCount(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob) {
  // A bitmap starts with the number of set bits as a 32-bit little-endian value, and the bit bytes
  // follow. A BLOB too short to hold the count is refused.
  const std::string count = ReadBytes(aTrans, aBlob, 0, kzdBitmapCountSize);
  if (count.size() != kzdBitmapCountSize) RefuseBit();
  return zdLoadLE32(reinterpret_cast<const uint8_t*>(count.data()));
}

// Tells whether aBit is the one bit set in the whole bitmap. The caller must already know that the
// count and the bit's byte are present, since the count size is subtracted from aLength and a
// missing byte would not be noticed.
bool TzdSimpleBitArrayStorageHandlerTableEngine::OnlyBit(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob,
                                                         uint32_t aLength, uint32_t aBit) {
  if (aLength > kzdBitmapMaxLength) return false;
  const std::string bits = ReadBytes(aTrans, aBlob, kzdBitmapCountSize, aLength - kzdBitmapCountSize);
  if (bits.size() != aLength - kzdBitmapCountSize) RefuseBit();
  for (size_t i = 0; i < bits.size(); ++i) {
    // Bit n lies in byte n / 8 after the count, lowest bit first. For bit 19 that byte is number 2
    // and must be 8, and the others must be 0. Zero bytes at the end are accepted, because
    // clearing bits does not shorten the BLOB.
    const auto expected = static_cast<uint8_t>(i == aBit / 8 ? 1u << (aBit % 8) : 0);
    if (static_cast<uint8_t>(bits[i]) != expected) return false;
  }
  return true;
}

// Each bit costs what a cursor's write of one word costs, so the calls into
// the BLOB engine are few: the bit's byte is read, and the length asked for
// only when that byte lies past the end.
void TzdSimpleBitArrayStorageHandlerTableEngine::SetBit(TzdBaseTransaction* aTrans, uint32_t aBit,
                                                        TzdBlobNumber aBlob) {
  // Bit numbers are relative to a segment, so the limit is exclusive.
  if (aBit >= kzdBitsPerSegment) RefuseBit();
  const uint32_t count = ReadCount(aTrans, aBlob);
  const uint32_t at = kzdBitmapCountSize + aBit / 8;
  const auto mask = static_cast<uint8_t>(1u << (aBit % 8));
  const std::string stored = ReadBytes(aTrans, aBlob, at, 1);
  const uint8_t byte = stored.empty() ? 0 : static_cast<uint8_t>(stored[0]);
  // Setting a bit twice is an error and not a repeat without effect, because the count is raised
  // by one further down and would no longer match the bits.
  if ((byte & mask) != 0 || count >= kzdBitsPerSegment) RefuseBit();
  // Bytes past the end are absent: the bitmap grows by zero bytes up to the
  // bit's byte.
  const uint32_t from = stored.empty() ? LengthOf(aTrans, aBlob) : at;
  if (from > at) RefuseBit();  // a byte neither there nor past the end
  // Covers the gap and the target byte in one write. With a four-byte count, a BLOB of 5 bytes and
  // bit 19, at is 6 and from is 5, so two bytes are written: 0 and 8. When the byte exists, from
  // equals at and the string is one byte long.
  std::string bytes(at - from + 1, '\0');
  bytes.back() = static_cast<char>(byte | mask);
  sbashBlobEngine->Write(aTrans, aBlob, from, static_cast<uint32_t>(bytes.size()), bytes.data());
  // The count was read before the bit was written and goes up by exactly one, which holds because
  // the bit was found clear above.
  uint8_t counted[4];
  zdStoreLE32(counted, count + 1);
  sbashBlobEngine->Write(aTrans, aBlob, 0, 4, counted);
}

bool TzdSimpleBitArrayStorageHandlerTableEngine::ClearBit(TzdBaseTransaction* aTrans, uint32_t aBit,
                                                          TzdBlobNumber aBlob) {
  // Returns true when the bitmap itself was deleted, after which aBlob must not be used again.
  if (aBit >= kzdBitsPerSegment) RefuseBit();
  const uint32_t at = kzdBitmapCountSize + aBit / 8;
  // The bit first: the count alone says nothing of which bit is set.
  const auto mask = static_cast<uint8_t>(1u << (aBit % 8));
  const std::string stored = ReadBytes(aTrans, aBlob, at, 1);
  // A byte past the end counts as zero, so its bits are not set and cannot be cleared.
  if (stored.empty() || (static_cast<uint8_t>(stored[0]) & mask) == 0) RefuseBit();
  const uint32_t count = ReadCount(aTrans, aBlob);
  if (count == 0) RefuseBit();
  // The last bit takes the BLOB with it, so an empty bitmap is not kept. As deletion cannot rest
  // on the count alone, the bytes are compared first: a count of 1 with two bits set is refused.
  if (count == 1) {
    if (!OnlyBit(aTrans, aBlob, LengthOf(aTrans, aBlob), aBit)) RefuseBit();
    sbashBlobEngine->DeleteBlob(aTrans, aBlob);
    return true;
  }
  uint8_t counted[4];
  zdStoreLE32(counted, count - 1);
  sbashBlobEngine->Write(aTrans, aBlob, 0, 4, counted);
  // Only the one byte is rewritten. The BLOB keeps its length even if this was its last non-zero
  // byte.
  const auto cleared = static_cast<uint8_t>(stored[0] & ~mask);
  sbashBlobEngine->Write(aTrans, aBlob, at, 1, &cleared);
  return false;
}

// Does the whole change on a copy in memory and writes it back with at most two calls, where the
// inherited version makes several calls for a single bit. The result means the same: true if the
// bitmap was deleted.
bool TzdSimpleBitArrayStorageHandlerTableEngine::ChangeBits(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob,
                                                            const std::vector<uint32_t>& aSet,
                                                            const std::vector<uint32_t>& aClear) {
  // Both lists must be in ascending order: only their last elements are compared with the limit,
  // and the last one of aSet decides how far the buffer grows.
  if ((!aSet.empty() && aSet.back() >= kzdBitsPerSegment) || (!aClear.empty() && aClear.back() >= kzdBitsPerSegment)) {
    RefuseBit();
  }
  const uint32_t length = LengthOf(aTrans, aBlob);
  // The length is bounded before the read, so the buffer stays within the size of a full segment
  // and the count can be loaded without running past the end.
  if (length < kzdBitmapCountSize || length > kzdBitmapMaxLength) RefuseBit();
  std::string bytes = ReadBytes(aTrans, aBlob, 0, length);
  if (bytes.size() != length) RefuseBit();
  const uint32_t count = zdLoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()));
  // Bytes past the end are absent: the bitmap grows by zero bytes up to the
  // highest bit's byte.
  if (!aSet.empty()) bytes.resize(std::max<size_t>(bytes.size(), kzdBitmapCountSize + aSet.back() / 8 + 1), '\0');
  // The changed bytes are tracked as a range from low up to but not including high. It starts out
  // empty, with high at 0, and the first change makes high at least 1.
  size_t low = bytes.size();
  size_t high = 0;
  const auto change = [&](uint32_t aBit, bool aSetIt) {
    const size_t at = kzdBitmapCountSize + aBit / 8;
    const auto mask = static_cast<uint8_t>(1u << (aBit % 8));
    if (at >= bytes.size()) RefuseBit();
    auto byte = static_cast<uint8_t>(bytes[at]);
    // A bit already in the wanted state is refused, which also catches a duplicate within either
    // list, since the first occurrence has flipped it in the buffer.
    if (((byte & mask) != 0) == aSetIt) RefuseBit();
    bytes[at] = static_cast<char>(aSetIt ? byte | mask : byte & ~mask);
    low = std::min(low, at);
    high = std::max(high, at + 1);
  };
  // Clearing first does no harm here, unlike in the inherited version, because whether the bitmap
  // is deleted is decided from the final count after both loops.
  for (uint32_t bit : aClear) change(bit, false);
  for (uint32_t bit : aSet) change(bit, true);
  // Keeps the subtraction below from wrapping around. For a count of 3 with one bit cleared and
  // two set, the new count is 3 - 1 + 2 = 4.
  if (count < aClear.size()) RefuseBit();
  const uint64_t counted = uint64_t{count} - aClear.size() + aSet.size();
  if (counted > kzdBitsPerSegment) RefuseBit();
  if (counted == 0) {
    // The count alone does not delete: no other bit may be left.
    if (std::any_of(bytes.begin() + kzdBitmapCountSize, bytes.end(), [](char c) { return c != 0; })) RefuseBit();
    sbashBlobEngine->DeleteBlob(aTrans, aBlob);
    return true;
  }
  // Nothing was changed, which happens when both lists are empty, so nothing is written.
  if (high == 0) return false;
  // The new bytes from the old end on are written too (zero bytes up to the
  // changed ones).
  if (high > length) low = std::min<size_t>(low, length);
  // The new count must be in the buffer before either write below, since both branches take the
  // first bytes from there.
  zdStoreLE32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(counted));
  // A change near the start is written together with the count, rewriting a few unchanged bytes to
  // save a call. Further out, two writes leave the middle alone: for a BLOB of 100 bytes with a
  // four-byte count and bit 1000 to set, the bit's byte is 129 and low is drawn back to 100, so
  // the second write covers the 30 bytes from 100 to 129.
  if (low <= 64) {
    sbashBlobEngine->Write(aTrans, aBlob, 0, static_cast<uint32_t>(high), bytes.data());
  } else {
    sbashBlobEngine->Write(aTrans, aBlob, 0, kzdBitmapCountSize, bytes.data());
    sbashBlobEngine->Write(aTrans, aBlob, static_cast<uint32_t>(low), static_cast<uint32_t>(high - low),
                           bytes.data() + low);
  }
  return false;
}

std::vector<uint32_t> TzdSimpleBitArrayStorageHandlerTableEngine::ReadBits(TzdBaseTransaction* aTrans,
                                                                          TzdBlobNumber aBlob) {
  const uint32_t length = LengthOf(aTrans, aBlob);
  // The same bounds as in ChangeBits, so that a wrong length is refused before the buffer is
  // allocated.
  if (length < kzdBitmapCountSize || length > kzdBitmapMaxLength) RefuseBit();
  const std::string bytes = ReadBytes(aTrans, aBlob, 0, length);
  if (bytes.size() != length) RefuseBit();
  std::vector<uint32_t> bits;
  for (size_t at = kzdBitmapCountSize; at < bytes.size(); ++at) {
    const auto byte = static_cast<uint8_t>(bytes[at]);
    // Going through bytes and bits from low to high gives an ascending list without sorting. A
    // value of 9 in byte 2 has bits 0 and 3 set and yields 16 and 19.
    for (uint32_t b = 0; b < 8; ++b) {
      if ((byte & (1u << b)) != 0) bits.push_back(static_cast<uint32_t>(at - kzdBitmapCountSize) * 8 + b);
    }
  }
  // The count works as a check on the bits: if they disagree, no partial result is returned.
  if (bits.size() != zdLoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()))) RefuseBit();
  return bits;
}

TzdBlobNumber TzdSimpleBitArrayStorageHandlerTableEngine::CreateBits(TzdBaseTransaction* aTrans,
                                                                    const std::vector<uint32_t>& aSet) {
  // The bits must be ascending, since the last one alone is tested and sets the size. They must
  // also be distinct: the count is taken from the number of elements, and ReadBits refuses a
  // bitmap whose count differs from its bits.
  if (aSet.empty() || aSet.back() >= kzdBitsPerSegment) RefuseBit();
  // Sized to end with the highest bit's byte. With a four-byte count, {1, 19} takes 4 + 2 + 1 = 7
  // bytes: the count 2, then 2, 0 and 8.
  std::string bytes(kzdBitmapCountSize + aSet.back() / 8 + 1, '\0');
  zdStoreLE32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(aSet.size()));
  for (uint32_t bit : aSet) bytes[kzdBitmapCountSize + bit / 8] |= static_cast<char>(1u << (bit % 8));
  TzdBlobNumber blob = 0;
  // AddBlob fills in the number of the new BLOB, which is needed before anything can be written to
  // it.
  sbashBlobEngine->AddBlob(aTrans, blob);
  try {
    sbashBlobEngine->Write(aTrans, blob, 0, static_cast<uint32_t>(bytes.size()), bytes.data());
  } catch (...) {
    // Without this the new BLOB would stay behind with nobody knowing its number. The inner
    // handler has ended by the time of the throw below, so that rethrows the failure of the write.
    try {
      sbashBlobEngine->DeleteBlob(aTrans, blob);
    } catch (...) {
      // The write's failure is the one to report.
    }
    throw;
  }
  return blob;
}

TzdBlobNumber TzdSimpleBitArrayStorageHandlerTableEngine::CreateNew(TzdBaseTransaction* aTrans, uint32_t aBit) {
  // Tested before the BLOB is added, so a bad bit number leaves nothing to clean up.
  if (aBit >= kzdBitsPerSegment) RefuseBit();
  TzdBlobNumber blob = 0;
  sbashBlobEngine->AddBlob(aTrans, blob);
  try {
    // Built inside the try block, so that a failed allocation also leads to the BLOB being
    // deleted. The buffer ends at the bit's byte, which is why back() is the one to set.
    std::string bytes(kzdBitmapCountSize + aBit / 8 + 1, '\0');
    zdStoreLE32(reinterpret_cast<uint8_t*>(bytes.data()), 1);
    bytes.back() = static_cast<char>(1u << (aBit % 8));
    sbashBlobEngine->Write(aTrans, blob, 0, static_cast<uint32_t>(bytes.size()), bytes.data());
  } catch (...) {
    try {
      sbashBlobEngine->DeleteBlob(aTrans, blob);
    } catch (...) {
      // The write's failure is the one to report; the transaction rolls
      // back and takes the BLOB with it.
    }
    throw;
  }
  return blob;
}

// ---------------------------------------------------------------------------

namespace {

// Every class of the unit, in registration order.

#define ZD_FULLTEXT_TABLE_ENGINES                                                                              \
  TzdFulltextTableEngine, TzdFulltextIndexTableEngine, TzdTokenExtractorHubTableEngine,                        \
      TzdFieldTokenExtractorTableEngine, TzdTokenFilterHubTableEngine, TzdBaseSeparatorTokenFilterTableEngine, \
      TzdWideCharSeparatorTokenFilterTableEngine, TzdCategorySeparatorTokenFilterTableEngine,                  \
      TzdBaseLocaleMappingTokenFilterTableEngine, TzdLowercaseLocaleMappingTokenFilterTableEngine,             \
      TzdUppercaseLocaleMappingTokenFilterTableEngine, TzdCustomLocaleMappingTokenFilterTableEngine,           \
      TzdBaseFoldStringTokenFilterTableEngine, TzdPreComposeFoldStringTokenFilterTableEngine,                  \
      TzdDecomposeFoldStringTokenFilterTableEngine, TzdCustomFoldStringTokenFilterTableEngine,                 \
      TzdStringReplaceTokenFilterTableEngine, TzdTokenIndexHubTableEngine, TzdBitArrayTokenIndexTableEngine,   \
      TzdMainIndexTokenIndexTableEngine, TzdSimpleBitArrayStorageHandlerTableEngine

}  // namespace

// The class list is a macro so that startup and shutdown work on the same classes. One left out of
// it is not registered here, so a lookup by its descriptor's name depends on it being listed.
void zdseFulltextEngineTableStartup() { zdRegisterFulltextEngines<ZD_FULLTEXT_TABLE_ENGINES>(); }

void zdseFulltextEngineTableShutdown() {
  // Classes are unregistered while the lists still exist; only then are the lists deleted.
  zdUnregisterFulltextEngines<ZD_FULLTEXT_TABLE_ENGINES>();
  for (TzdStringList** list : {&gFulltextIndexTableEngines, &gTokenExtractorTableEngines, &gTokenFilterTableEngines,
                               &gTokenIndexTableEngines, &gBitArrayStorageHandlerTableEngines}) {
    // Deleting a null list is harmless, so a family without registrations needs no test. The
    // pointers go back to their initial null so that GetList does not lead to freed memory.
    delete *list;
    *list = nullptr;
  }
}

#undef ZD_FULLTEXT_TABLE_ENGINES

// Constant-initialized, so the record is complete before any dynamic initialization runs and other
// units can refer to it at any time. It ties the name to the startup and shutdown functions and to
// the units this one uses.
constinit const TzdUnit zdseFulltextEngineTableUnit{u"zdseFulltextEngineTable", &zdseFulltextEngineTableStartup,
                                                    &zdseFulltextEngineTableShutdown, kUsesFulltextEngineTable};
