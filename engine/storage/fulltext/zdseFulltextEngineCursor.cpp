/*
 * Turns the change of one record into changes of the full-text index keys and bits. UpdateIndex
 * runs each index engine, which binds the old and the new record to two parallel chains of
 * extractors and filters and then calls its token index hub. Tokens are pulled: a token index asks
 * its source, which asks the filter before it, back to the extractor that reads the field. The
 * tokens of both sides become sorted unique lists, and only their differences are applied when the
 * record's place is unchanged. Chains keep record pointers and positions, so they must be reset
 * before each pass.
 */
#include "engine/storage/fulltext/zdseFulltextEngineCursor.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>

#include "engine/base/zdllUtils.h"
#include "engine/storage/fulltext/zdseFulltextPendingBitmaps.h"
#include "engine/storage/zdsrTypes.h"

namespace {

// The registries of the families this unit holds.
TzdStringList* gFulltextIndexCursorEngines = nullptr;
TzdStringList* gTokenExtractorCursorEngines = nullptr;
TzdStringList* gTokenFilterCursorEngines = nullptr;
TzdStringList* gTokenIndexCursorEngines = nullptr;

constexpr const TzdUnit* kUsesFulltextEngineCursor[] = {&zdseFulltextEngineTableUnit};

// 8-bit text widened byte by byte.
TzdWideString Widen(std::string_view aBytes) {
  TzdWideString text(aBytes.size(), u'\0');
  // Each byte becomes the code unit of the same value, so E9 gives U+00E9. The cast to uint8_t
  // matters where char is signed: without it E9 would widen to FFE9.
  for (size_t i = 0; i < aBytes.size(); ++i) text[i] = static_cast<uint8_t>(aBytes[i]);
  return text;
}

// Orders tokens as a token index's keys do.
class TTokenKeyComparer : public TzdInterfacedObject, public IzdWideStringComparer {
 public:
  ZD_CLASS_NAME(TTokenKeyComparer)
  explicit TTokenKeyComparer(const TzdBaseProcessingTokenIndexCursorEngine* aEngine) : tkcEngine(aEngine) {}
  int Compare(std::u16string_view a, std::u16string_view b) override { return tkcEngine->CompareTokenTexts(a, b); }

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override {
    if (aIID == IzdWideStringComparer::IID) return zdOfferInterface<IzdWideStringComparer>(this, aObject);
    return TzdInterfacedObject::FindInterface(aIID, aObject);
  }

 private:
  // A plain pointer, not a counted reference, because the engine itself holds this comparer. The
  // engine must outlive every list that still compares through it.
  const TzdBaseProcessingTokenIndexCursorEngine* tkcEngine;
};

// Precomposition, then the cut to the token keys' size. Text below U+0300
// (the combining diacritical marks) is precomposed already: no character
// there composes with its neighbour or stands for another, so such text,
// nearly every word of most languages written in Latin letters, is only cut.
class TPreComposeTokenTransformer : public TzdInterfacedObject, public IzdWideStringTransformer {
 public:
  ZD_CLASS_NAME(TPreComposeTokenTransformer)
  explicit TPreComposeTokenTransformer(int32_t aMaxTokenSize)
      : pctMaxTokenSize(aMaxTokenSize),
        pctFull(zdNewWideStringTransformer<TzdWideStringTransformerHub>(std::vector<TzdWideStringTransformerRef>{
            zdNewWideStringTransformer<TzdWideStringPreComposeTransformer>(),
            zdNewWideStringTransformer<TzdWideStringTruncateTransformer>(aMaxTokenSize)})) {}
  void Transform(std::u16string_view aSource, TzdWideString& aResult) override {
    // Text longer than the limit goes to the full chain whatever its characters, as it has to be
    // cut. A negative limit counts as 0, which leaves the short path to empty text alone. With a
    // limit of 50, a word whose highest unit is U+00DF is copied, while "e" followed by U+0301
    // takes the full chain.
    if (aSource.size() > static_cast<size_t>(std::max(pctMaxTokenSize, 0)) ||
        !std::all_of(aSource.begin(), aSource.end(), [](char16_t c) { return c < 0x300; })) {
      pctFull->Transform(aSource, aResult);
      return;
    }
    aResult.assign(aSource);
  }

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override {
    if (aIID == IzdWideStringTransformer::IID) return zdOfferInterface<IzdWideStringTransformer>(this, aObject);
    return TzdInterfacedObject::FindInterface(aIID, aObject);
  }

 private:
  int32_t pctMaxTokenSize;
  // Precomposes before it truncates. The order matters: "e" and U+0301 become one unit first, so
  // the cut counts composed text and does not part a letter from its mark where a composed form
  // exists.
  TzdWideStringTransformerRef pctFull;
};

}  // namespace

// ---------------------------------------------------------------------------
// TzdFulltextCursorEngine

TzdFulltextCursorEngine::TzdFulltextCursorEngine(TzdBaseFulltextTableEngine* aTableEngine, IzdFulltextCursor* aCursor)
    : TzdBaseFulltextCursorEngine(aTableEngine, aCursor),
      ftceFulltextTableEngine(zdFulltextCast<TzdFulltextTableEngine>(aTableEngine)),
      ftceFulltextCursor(aCursor) {
  // Engines are made in the table engine's order, so index i here belongs to index i there.
  for (int32_t i = 0; i < ftceFulltextTableEngine->GetFulltextIndexCount(); ++i) {
    ftceFulltextIndices.emplace_back(
        TzdFulltextIndexCursorEngine::CreateFor(this, ftceFulltextTableEngine->GetFulltextIndex(i)));
  }
}

TzdFulltextCursorEngine::~TzdFulltextCursorEngine() {
  // The helpers go before the index engines, which are then freed from last to first.
  ftceUpdateHelpers.reset();
  zdFulltextFreeLastFirst(ftceFulltextIndices);
}

// Works from the last index to the first and stops at the first result that is not 0. What earlier
// indexes have already changed is not undone here. Temporary helpers live for one call: they are
// dropped on success, on a result code and on an exception alike.
uint32_t TzdFulltextCursorEngine::UpdateIndex(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t aOldRefNr,
                                              const void* aNewRecord, int64_t aNewRefNr) {
  uint32_t result = 0;
  try {
    for (auto it = ftceFulltextIndices.rbegin(); it != ftceFulltextIndices.rend() && result == 0; ++it) {
      result = (*it)->Update(aTrans, aOldRecord, aOldRefNr, aNewRecord, aNewRefNr);
    }
  } catch (...) {
    // A helper left over from a failed update would otherwise be found by the next one, which
    // deals with another record.
    ftceUpdateHelpers.reset();
    throw;
  }
  ftceUpdateHelpers.reset();
  return result;
}

TzdFulltextIndexCursorEngine* TzdFulltextCursorEngine::GetFulltextIndex(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetFulltextIndexCount()) {
    throw EzdBaseFulltextCursorEngineException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return ftceFulltextIndices[static_cast<size_t>(aIndex)].get();
}

// The pointer is borrowed. It stays valid until the name is set again or removed, or until
// UpdateIndex ends and drops all helpers.
TzdObject* TzdFulltextCursorEngine::ftceGetTempUpdateHelper(std::u16string_view aName) const {
  if (ftceUpdateHelpers == nullptr) return nullptr;
  auto it = ftceUpdateHelpers->find(aName);
  return it != ftceUpdateHelpers->end() ? it->second.get() : nullptr;
}

// Stores a helper under a name. A null object means removal: an existing entry is erased, and
// without an entry nothing happens. Setting a name that exists frees the object held before, so
// pointers fetched for it earlier become invalid.
void TzdFulltextCursorEngine::ftceSetTempUpdateHelper(const std::u16string& aName, TzdObject* aObject) {
  // Takes ownership before anything that can throw, so the object is freed even when creating the
  // map or adding the entry fails.
  TzdFulltextEnginePtr<TzdObject> object(aObject);
  if (ftceUpdateHelpers == nullptr) {
    if (aObject == nullptr) return;
    ftceUpdateHelpers = std::make_unique<THelpers>();
  }
  auto it = ftceUpdateHelpers->find(aName);
  if (it == ftceUpdateHelpers->end()) {
    if (aObject != nullptr) ftceUpdateHelpers->emplace(aName, std::move(object));
  } else if (aObject != nullptr) {
    it->second = std::move(object);
  } else {
    ftceUpdateHelpers->erase(it);
  }
}

// ---------------------------------------------------------------------------
// TzdFulltextIndexCursorEngine

TzdFulltextIndexCursorEngine::TzdFulltextIndexCursorEngine(TzdFulltextCursorEngine* aParent,
                                                           TzdFulltextIndexTableEngine* aTableEngine)
    : ficeParentFulltextCursorEngine(aParent), ficeFulltextIndexTableEngine(aTableEngine) {
  // Builds two complete chains, because one update reads the old and the new record and each side
  // needs its own record pointer, position and filter state. Within a side the extractor hub comes
  // first, as the filter hub keeps a plain pointer to it as its source.
  for (bool old : {true, false}) {
    auto& extractors = old ? ficeTokenExtractorHubOld : ficeTokenExtractorHubNew;
    auto& filters = old ? ficeTokenFilterHubOld : ficeTokenFilterHubNew;
    extractors = zdFulltextTake<TzdTokenExtractorHubCursorEngine>(
        TzdBaseTokenExtractorCursorEngine::CreateFor(this, nullptr, aTableEngine->GetTokenExtractorHub()));
    filters = zdFulltextTake<TzdTokenFilterHubCursorEngine>(
        TzdBaseTokenFilterCursorEngine::CreateFor(this, nullptr, aTableEngine->GetTokenFilterHub(), extractors.get()));
  }
  // Comes last because it is handed plain pointers to both filter hubs.
  ficeTokenIndexHub = zdFulltextTake<TzdTokenIndexHubCursorEngine>(TzdBaseTokenIndexCursorEngine::CreateFor(
      this, nullptr, aTableEngine->GetTokenIndexHub(), ficeTokenFilterHubOld.get(), ficeTokenFilterHubNew.get()));
}

// Consumers go before their sources: the index hub points to the filter hubs, and these point to
// the extractor hubs.
TzdFulltextIndexCursorEngine::~TzdFulltextIndexCursorEngine() {
  ficeTokenIndexHub.reset();
  ficeTokenFilterHubNew.reset();
  ficeTokenFilterHubOld.reset();
  ficeTokenExtractorHubNew.reset();
  ficeTokenExtractorHubOld.reset();
}

TzdStringList** TzdFulltextIndexCursorEngine::GetList() { return &gFulltextIndexCursorEngines; }

// The cursor class is found by name: in the table engine's class name "TableEngine" gives way to
// "CursorEngine", so TzdFulltextIndexTableEngine leads to TzdFulltextIndexCursorEngine. A new
// table engine class therefore needs a registered cursor class of the matching name. The filters,
// extractors and token indexes are found in the same way.
TzdFulltextIndexCursorEngine* TzdFulltextIndexCursorEngine::CreateFor(TzdFulltextCursorEngine* aParent,
                                                                      TzdFulltextIndexTableEngine* aTableEngine) {
  return zdFindFulltextEngineClass<TInfo, EzdFulltextIndexCursorEngineException>(
             ClassInfo(), u"FulltextIndex", aTableEngine->ClassName(), u"TableEngine", u"CursorEngine")
      .Create(aParent, aTableEngine);
}

uint32_t TzdFulltextIndexCursorEngine::Update(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t aOldRefNr,
                                              const void* aNewRecord, int64_t aNewRefNr) {
  // The records are the caller's: the extractors let go of them whatever
  // happens.
  const auto release = [this] {
    // A null record makes the field extractors yield no tokens, so a chain used between updates
    // comes up empty and does not read a record that may be gone.
    ficeTokenExtractorHubOld->Initialize(nullptr, 0, true);
    ficeTokenExtractorHubNew->Initialize(nullptr, 0, false);
  };
  // Both chains are bound before the hub runs, since a token index compares the two sides. For an
  // insert or a delete the absent record is null and its chain gives no tokens. The last argument
  // travels down to the BLOB reads and tells them which side is being read.
  ficeTokenExtractorHubOld->Initialize(aOldRecord, aOldRefNr, true);
  ficeTokenExtractorHubNew->Initialize(aNewRecord, aNewRefNr, false);
  uint32_t result = 0;
  try {
    result = ficeTokenIndexHub->Update(aTrans, aOldRecord, aOldRefNr, aNewRecord, aNewRefNr);
  } catch (...) {
    release();
    throw;
  }
  release();
  return result;
}

TzdBaseTokenExtractorCursorEngine* TzdFulltextIndexCursorEngine::GetTokenExtractor(bool aOld, int32_t aIndex) const {
  return GetTokenExtractorHub(aOld)->GetTokenExtractor(aIndex);
}
// Taken from the new side, but true for both: the two hubs are built from the same table engine.
int32_t TzdFulltextIndexCursorEngine::GetTokenExtractorCount() const {
  return ficeTokenExtractorHubNew->GetTokenExtractorCount();
}
TzdBaseTokenFilterCursorEngine* TzdFulltextIndexCursorEngine::GetTokenFilter(bool aOld, int32_t aIndex) const {
  return GetTokenFilterHub(aOld)->GetTokenFilter(aIndex);
}
int32_t TzdFulltextIndexCursorEngine::GetTokenFilterCount() const {
  return ficeTokenFilterHubNew->GetTokenFilterCount();
}
TzdBaseTokenIndexCursorEngine* TzdFulltextIndexCursorEngine::GetTokenIndex(int32_t aIndex) const {
  return ficeTokenIndexHub->GetTokenIndex(aIndex);
}
int32_t TzdFulltextIndexCursorEngine::GetTokenIndexCount() const { return ficeTokenIndexHub->GetTokenIndexCount(); }

// ---------------------------------------------------------------------------
// Token sources

TzdTokenRef TzdBaseTokenSourceCursorEngine::NextToken() { return nullptr; }
void TzdBaseTokenSourceCursorEngine::Reset() {}

// Calls the extractor's internal step. Its public NextToken would go back through the filter hub
// that is asking here, and the calls would recurse without end.
TzdTokenRef TzdTokenExtractorSourceRedirectorCursorEngine::NextToken() { return tesrceParent->NextTokenInternal(); }
void TzdTokenExtractorSourceRedirectorCursorEngine::Reset() { tesrceParent->ResetInternal(); }

// ---------------------------------------------------------------------------
// Token filters

TzdBaseTokenFilterCursorEngine::TzdBaseTokenFilterCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                                               TzdTokenFilterHubCursorEngine* aParentHub,
                                                               TzdBaseTokenFilterTableEngine* aTableEngine,
                                                               TzdBaseTokenSourceCursorEngine* aSource)
    : TzdBaseTokenSourceCursorEngine(aParent),
      btfceParentTokenFilterHubCursorEngine(aParentHub),
      btfceTokenFilterTableEngine(aTableEngine),
      btfceTokenSource(aSource) {}

TzdStringList** TzdBaseTokenFilterCursorEngine::GetList() { return &gTokenFilterCursorEngines; }

TzdBaseTokenFilterCursorEngine* TzdBaseTokenFilterCursorEngine::CreateFor(TzdFulltextIndexCursorEngine* aParent,
                                                                          TzdTokenFilterHubCursorEngine* aParentHub,
                                                                          TzdBaseTokenFilterTableEngine* aTableEngine,
                                                                          TzdBaseTokenSourceCursorEngine* aSource) {
  return zdFindFulltextEngineClass<TInfo, EzdBaseTokenFilterCursorEngineException>(
             ClassInfo(), u"TokenFilter", aTableEngine->ClassName(), u"TableEngine", u"CursorEngine")
      .Create(aParent, aParentHub, aTableEngine, aSource);
}

// A null table hub means that no filters are configured at this level. The result is then null as
// well, and callers read from aSource directly.
TzdFulltextEnginePtr<TzdTokenFilterHubCursorEngine> TzdBaseTokenFilterCursorEngine::CreateOwnHub(
    TzdFulltextIndexCursorEngine* aParent, TzdTokenFilterHubTableEngine* aTableHub,
    TzdBaseTokenSourceCursorEngine* aSource) {
  if (aTableHub == nullptr) return nullptr;
  return zdFulltextTake<TzdTokenFilterHubCursorEngine>(CreateFor(aParent, nullptr, aTableHub, aSource));
}

// Hands the source's tokens on unchanged; derived filters call it to fetch their input. A null
// reference marks the end of the tokens and is also what a filter without a source gives.
TzdTokenRef TzdBaseTokenFilterCursorEngine::NextToken() {
  return btfceTokenSource != nullptr ? btfceTokenSource->NextToken() : nullptr;
}

void TzdBaseTokenFilterCursorEngine::Reset() {
  // A reset runs upstream through the whole chain, so resetting the last filter also rewinds the
  // extractors.
  if (btfceTokenSource != nullptr) btfceTokenSource->Reset();
}

TzdTokenFilterHubCursorEngine::TzdTokenFilterHubCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                                             TzdTokenFilterHubCursorEngine* aParentHub,
                                                             TzdBaseTokenFilterTableEngine* aTableEngine,
                                                             TzdBaseTokenSourceCursorEngine* aSource)
    : TzdBaseTokenFilterCursorEngine(aParent, aParentHub, aTableEngine, aSource),
      tfhceTokenFilterHubTableEngine(zdFulltextCast<TzdTokenFilterHubTableEngine>(aTableEngine)),
      tfhceTokenSource(aSource) {
  // Links the filters into a chain: each new filter reads from the one before it, and
  // tfhceTokenSource moves on to the newest. With filters F1 and F2 tokens flow from aSource
  // through F1 to F2, and the hub reads from F2. With no filters the hub passes aSource through.
  for (int32_t i = 0; i < tfhceTokenFilterHubTableEngine->GetTokenFilterCount(); ++i) {
    tfhceTokenFilters.emplace_back(
        CreateFor(aParent, this, tfhceTokenFilterHubTableEngine->GetTokenFilter(i), tfhceTokenSource));
    tfhceTokenSource = tfhceTokenFilters.back().get();
  }
}

// Each filter points to the one before it, so they are freed from the end of the chain.
TzdTokenFilterHubCursorEngine::~TzdTokenFilterHubCursorEngine() { zdFulltextFreeLastFirst(tfhceTokenFilters); }

TzdTokenRef TzdTokenFilterHubCursorEngine::NextToken() {
  // Reads from the end of the chain. The base class's own source is the chain's input, and reading
  // from there would bypass the filters.
  return tfhceTokenSource != nullptr ? tfhceTokenSource->NextToken() : nullptr;
}

void TzdTokenFilterHubCursorEngine::Reset() {
  if (tfhceTokenSource != nullptr) tfhceTokenSource->Reset();
}

TzdBaseTokenFilterCursorEngine* TzdTokenFilterHubCursorEngine::GetTokenFilter(int32_t aIndex) const {
  return zdFulltextHubMember<EzdBaseTokenFilterCursorEngineException>(const_cast<TzdTokenFilterHubCursorEngine*>(this),
                                                                      tfhceTokenFilters, aIndex);
}

// --- separators ------------------------------------------------------------------

TzdBaseSeparatorTokenFilterCursorEngine::TzdBaseSeparatorTokenFilterCursorEngine(
    TzdFulltextIndexCursorEngine* aParent, TzdTokenFilterHubCursorEngine* aParentHub,
    TzdBaseTokenFilterTableEngine* aTableEngine, TzdBaseTokenSourceCursorEngine* aSource)
    : TzdBaseTokenFilterCursorEngine(aParent, aParentHub, aTableEngine, aSource),
      bstfceSeparatorDistance(
          zdFulltextCast<TzdBaseSeparatorTokenFilterDescriptor>(GetDescriptor())->GetSeparatorDistance()) {}

// Cuts input tokens at separators and returns one word per call, keeping the input token and the
// position in it between calls. With a separator distance of 3, "a-b" arriving at distance 5 gives
// "a" at 5, then "b" at max(1, 3) = 3. An input made of separators only gives no word, and the
// loop goes on to the next input token.
TzdTokenRef TzdBaseSeparatorTokenFilterCursorEngine::NextToken() {
  for (;;) {
    // A null input token means that the last one is used up. Fetching a new one sets position and
    // distance afresh, so nothing carries over from the previous input.
    if (!bstfceInputToken) {
      bstfceInputToken = TzdBaseTokenFilterCursorEngine::NextToken();
      if (!bstfceInputToken) return nullptr;
      bstfceInputPos = 0;
      bstfceNextDistance = bstfceInputToken->GetDistance();
    }
    const TzdWideString& text = bstfceInputToken->GetToken();
    const auto length = static_cast<int32_t>(text.size());
    const int32_t start = bstfceInputPos;
    while (bstfceInputPos < length && IsSeparator(text[static_cast<size_t>(bstfceInputPos)])) ++bstfceInputPos;
    // A run of separators counts once, however long it is, and can only raise the distance: a
    // token that arrives at distance 5 keeps 5 when the separator distance is 3.
    if (bstfceInputPos > start) bstfceNextDistance = std::max(bstfceNextDistance, bstfceSeparatorDistance);
    const int32_t word = bstfceInputPos;
    while (bstfceInputPos < length && !IsSeparator(text[static_cast<size_t>(bstfceInputPos)])) ++bstfceInputPos;
    // True only when no separator was skipped and the word runs to the end, which also covers an
    // empty token. The token object is handed on, which saves a copy.
    if (word == 0 && bstfceInputPos == length) {
      // No separator at all: the token goes on as it is.
      TzdTokenRef whole = std::move(bstfceInputToken);
      // Null is what makes the next call fetch new input, so it is set explicitly and not left to
      // the move.
      bstfceInputToken = nullptr;
      return whole;
    }
    TzdTokenRef result;
    // No word is left when the text ends in separators: after "a" from "a-", the next round skips
    // the "-" and stops at the end with nothing to return.
    if (bstfceInputPos > word) {
      result = zdNewToken(text.substr(static_cast<size_t>(word), static_cast<size_t>(bstfceInputPos - word)),
                          bstfceNextDistance, bstfceInputToken->GetField());
    }
    if (bstfceInputPos >= length) {
      bstfceInputToken = nullptr;
    } else {
      // Further words of the same input start from distance 1. A word ends only at a separator or
      // at the end, so the next round begins on a separator and raises this to the separator
      // distance if that is larger.
      bstfceNextDistance = 1;
    }
    if (result) return result;
  }
}

// Drops the rest of a half-read input token; otherwise a new pass would begin with leftover words.
// The distance needs no reset, as it is set with each new input.
void TzdBaseSeparatorTokenFilterCursorEngine::Reset() {
  bstfceInputToken = nullptr;
  bstfceInputPos = 0;
  TzdBaseTokenFilterCursorEngine::Reset();
}

TzdWideCharSeparatorTokenFilterCursorEngine::TzdWideCharSeparatorTokenFilterCursorEngine(
    TzdFulltextIndexCursorEngine* aParent, TzdTokenFilterHubCursorEngine* aParentHub,
    TzdBaseTokenFilterTableEngine* aTableEngine, TzdBaseTokenSourceCursorEngine* aSource)
    : TzdBaseSeparatorTokenFilterCursorEngine(aParent, aParentHub, aTableEngine, aSource),
      wcstfceSeparatorChar(
          zdFulltextCast<TzdWideCharSeparatorTokenFilterDescriptor>(GetDescriptor())->GetSeparatorChar()) {}

TzdCategorySeparatorTokenFilterCursorEngine::TzdCategorySeparatorTokenFilterCursorEngine(
    TzdFulltextIndexCursorEngine* aParent, TzdTokenFilterHubCursorEngine* aParentHub,
    TzdBaseTokenFilterTableEngine* aTableEngine, TzdBaseTokenSourceCursorEngine* aSource)
    : TzdBaseSeparatorTokenFilterCursorEngine(aParent, aParentHub, aTableEngine, aSource),
      cstfceSeparatorCategories(
          zdFulltextCast<TzdCategorySeparatorTokenFilterDescriptor>(GetDescriptor())->GetSeparatorCategories()) {}

// Sees one UTF-16 unit at a time, so the two halves of a surrogate pair are tested separately, not
// as one character.
bool TzdCategorySeparatorTokenFilterCursorEngine::IsSeparator(char16_t aChar) const {
  return zdWideCharHasCategory(aChar, cstfceSeparatorCategories);
}

// --- transformers ------------------------------------------------------------------

TzdTokenRef TzdTransformerTokenFilterCursorEngine::NextToken() {
  TzdTokenRef token = TzdBaseTokenFilterCursorEngine::NextToken();
  // The end of the tokens passes through as null, and without a transformer the token goes on as
  // it is.
  if (!token || !ttfceTransformer) return token;
  TzdWideString text;
  ttfceTransformer->Transform(token->GetToken(), text);
  // The new token keeps the distance and field of the old one, so a change of text, even of its
  // length, leaves word positions and field numbers alone.
  return zdNewToken(std::move(text), token->GetDistance(), token->GetField());
}

TzdBaseLocaleMappingTokenFilterCursorEngine::TzdBaseLocaleMappingTokenFilterCursorEngine(
    TzdFulltextIndexCursorEngine* aParent, TzdTokenFilterHubCursorEngine* aParentHub,
    TzdBaseTokenFilterTableEngine* aTableEngine, TzdBaseTokenSourceCursorEngine* aSource)
    : TzdTransformerTokenFilterCursorEngine(aParent, aParentHub, aTableEngine, aSource) {
  const auto* descriptor = zdFulltextCast<TzdBaseLocaleMappingTokenFilterDescriptor>(GetDescriptor());
  const TzdLocaleDescriptor* locale = descriptor->GetUsedLocaleDescriptor();
  // Built once and used for all tokens of this engine. Without a locale descriptor the locale
  // passed is 0.
  ttfceTransformer = zdNewWideStringTransformer<TzdWideStringLocaleMappingTransformer>(
      locale != nullptr ? locale->GetLocale() : 0u, descriptor->GetFlags());
}

TzdBaseFoldStringTokenFilterCursorEngine::TzdBaseFoldStringTokenFilterCursorEngine(
    TzdFulltextIndexCursorEngine* aParent, TzdTokenFilterHubCursorEngine* aParentHub,
    TzdBaseTokenFilterTableEngine* aTableEngine, TzdBaseTokenSourceCursorEngine* aSource)
    : TzdTransformerTokenFilterCursorEngine(aParent, aParentHub, aTableEngine, aSource) {
  ttfceTransformer = zdNewWideStringTransformer<TzdWideStringFoldStringTransformer>(
      zdFulltextCast<TzdBaseFoldStringTokenFilterDescriptor>(GetDescriptor())->GetFlags());
}

// --- string replacement ------------------------------------------------------------

namespace {

// Whether aPattern stands in aText at aPos (code point by code point under
// simple case folding with aIgnoreCase); aLength: the units it takes there.
bool MatchesAt(std::u16string_view aText, size_t aPos, std::u16string_view aPattern, bool aIgnoreCase,
               size_t& aLength) {
  // The exact case. substr throws for a position beyond the text, so aPos may be the text's size
  // at most. Where fewer units are left than the pattern has, the two compare as unequal.
  if (!aIgnoreCase) {
    aLength = aPattern.size();
    return aText.substr(aPos, aPattern.size()) == aPattern;
  }
  const auto* text = reinterpret_cast<const UChar*>(aText.data());
  const auto* pattern = reinterpret_cast<const UChar*>(aPattern.data());
  const auto textLength = static_cast<int32_t>(aText.size());
  const auto patternLength = static_cast<int32_t>(aPattern.size());
  auto i = static_cast<int32_t>(aPos);
  int32_t j = 0;
  // Running out of text before the pattern ends is a mismatch. An empty pattern matches at once
  // with length 0, on this path and on the exact one, so callers have to deal with it.
  while (j < patternLength) {
    if (i >= textLength) return false;
    UChar32 a;
    UChar32 b;
    // U16_NEXT reads a whole code point and moves the index by one or two units, so text and
    // pattern advance by characters and not by units.
    U16_NEXT(text, i, textLength, a);
    U16_NEXT(pattern, j, patternLength, b);
    // Simple folding turns one code point into one. "A" matches "a", but U+00DF does not match
    // "ss".
    if (u_foldCase(a, U_FOLD_CASE_DEFAULT) != u_foldCase(b, U_FOLD_CASE_DEFAULT)) return false;
  }
  // Measured by how far the text was read, not taken from the pattern, because the caller advances
  // in the text by this amount.
  aLength = static_cast<size_t>(i) - aPos;
  return true;
}

TzdWideString ReplaceItem(const TzdStringReplaceTokenFilterItem& aItem, TzdWideString aText) {
  size_t length = 0;
  if (aItem.srtfiReplaceKind == srkWhole) {
    // A whole match must start at 0 and reach the end: the pattern "cat" does match at the start
    // of "cats", but its length 3 is not 4, so the text stays. An empty pattern replaces empty
    // text only.
    if (MatchesAt(aText, 0, aItem.srtfiOldPattern, aItem.srtfiIgnoreCase, length) && length == aText.size()) {
      return aItem.srtfiNewPattern;
    }
    return aText;
  }
  // An empty pattern matches anywhere with length 0, so the loop below would add the new text
  // again and again without moving on.
  if (aItem.srtfiOldPattern.empty()) return aText;
  TzdWideString result;
  size_t pos = 0;
  while (pos < aText.size()) {
    // Matches are taken from left to right and do not overlap, and inserted text is not searched
    // again. Replacing "aa" by "b" in "aaa" matches at 0, moves to 2, finds no match there and
    // copies the last "a", giving "ba".
    if (MatchesAt(aText, pos, aItem.srtfiOldPattern, aItem.srtfiIgnoreCase, length)) {
      result += aItem.srtfiNewPattern;
      pos += length;
      if (aItem.srtfiReplaceKind == srkOne) break;
    } else {
      result += aText[pos++];
    }
  }
  // Copies what follows a single replacement. After a full run pos equals the text's size, and
  // nothing is added.
  result.append(aText, pos, TzdWideString::npos);
  return result;
}

}  // namespace

TzdStringReplaceTokenFilterCursorEngine::TzdStringReplaceTokenFilterCursorEngine(
    TzdFulltextIndexCursorEngine* aParent, TzdTokenFilterHubCursorEngine* aParentHub,
    TzdBaseTokenFilterTableEngine* aTableEngine, TzdBaseTokenSourceCursorEngine* aSource)
    : TzdBaseTokenFilterCursorEngine(aParent, aParentHub, aTableEngine, aSource),
      srtfceItems(zdFulltextCast<TzdStringReplaceTokenFilterDescriptor>(GetDescriptor())->GetItems()) {}

// Items apply in order, each to the result of the one before, so their order matters: "a" to "b"
// followed by "b" to "c" turns "a" into "c".
TzdWideString TzdStringReplaceTokenFilterCursorEngine::Replace(
    const std::vector<TzdStringReplaceTokenFilterItem>& aItems, TzdWideString aText) {
  for (const TzdStringReplaceTokenFilterItem& item : aItems) aText = ReplaceItem(item, std::move(aText));
  return aText;
}

TzdTokenRef TzdStringReplaceTokenFilterCursorEngine::NextToken() {
  TzdTokenRef token = TzdBaseTokenFilterCursorEngine::NextToken();
  if (!token || srtfceItems.empty()) return token;
  TzdWideString text = Replace(srtfceItems, token->GetToken());
  // Unchanged text hands on the original token and saves a new one. A replacement that leaves an
  // empty text still gives a token, with its distance and field.
  if (text == token->GetToken()) return token;
  return zdNewToken(std::move(text), token->GetDistance(), token->GetField());
}

// ---------------------------------------------------------------------------
// Token extractors

TzdBaseTokenExtractorCursorEngine::TzdBaseTokenExtractorCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                                                     TzdTokenExtractorHubCursorEngine* aParentHub,
                                                                     TzdBaseTokenExtractorTableEngine* aTableEngine)
    : TzdBaseTokenSourceCursorEngine(aParent),
      bteceParentTokenExtractorHubCursorEngine(aParentHub),
      bteceTokenExtractorTableEngine(aTableEngine) {
  // An extractor with filters of its own places them behind its public NextToken. The calls then
  // run from NextToken to the filter hub, through the filters to the redirector, and from there to
  // NextTokenInternal. Derived classes supply only the internal calls and need not know whether
  // filters exist.
  if (aTableEngine->GetTokenFilterHub() != nullptr) {
    bteceTokenFilterHubSource.reset(zdCreate<TzdTokenExtractorSourceRedirectorCursorEngine>(aParent, this));
    bteceTokenFilterHub = TzdBaseTokenFilterCursorEngine::CreateOwnHub(aParent, aTableEngine->GetTokenFilterHub(),
                                                                       bteceTokenFilterHubSource.get());
  }
}

TzdBaseTokenExtractorCursorEngine::~TzdBaseTokenExtractorCursorEngine() {
  // The hub reads from the redirector, so it is released first.
  bteceTokenFilterHub.reset();
  bteceTokenFilterHubSource.reset();
}

TzdStringList** TzdBaseTokenExtractorCursorEngine::GetList() { return &gTokenExtractorCursorEngines; }

TzdBaseTokenExtractorCursorEngine* TzdBaseTokenExtractorCursorEngine::CreateFor(
    TzdFulltextIndexCursorEngine* aParent, TzdTokenExtractorHubCursorEngine* aParentHub,
    TzdBaseTokenExtractorTableEngine* aTableEngine) {
  return zdFindFulltextEngineClass<TInfo, EzdBaseTokenExtractorCursorEngineException>(
             ClassInfo(), u"TokenExtractor", aTableEngine->ClassName(), u"TableEngine", u"CursorEngine")
      .Create(aParent, aParentHub, aTableEngine);
}

TzdTokenRef TzdBaseTokenExtractorCursorEngine::NextToken() {
  // The single place that chooses between filtered and raw tokens; other engines call this and not
  // the internal step.
  return bteceTokenFilterHub != nullptr ? bteceTokenFilterHub->NextToken() : NextTokenInternal();
}

void TzdBaseTokenExtractorCursorEngine::Reset() {
  if (bteceTokenFilterHub != nullptr) {
    // The hub's reset runs back through the redirector into ResetInternal, so the extractor is
    // rewound on both branches, and only once.
    bteceTokenFilterHub->Reset();
  } else {
    ResetInternal();
  }
}

TzdTokenRef TzdBaseTokenExtractorCursorEngine::NextTokenInternal() { return nullptr; }
void TzdBaseTokenExtractorCursorEngine::ResetInternal() {}
void TzdBaseTokenExtractorCursorEngine::Initialize(const void*, int64_t, bool) {}

TzdBaseTokenFilterCursorEngine* TzdBaseTokenExtractorCursorEngine::GetTokenFilter(int32_t aIndex) const {
  return zdFulltextOwnFilter<EzdBaseTokenFilterCursorEngineException>(bteceTokenFilterHub.get(), aIndex);
}

int32_t TzdBaseTokenExtractorCursorEngine::GetTokenFilterCount() const {
  return bteceTokenFilterHub != nullptr ? bteceTokenFilterHub->GetTokenFilterCount() : 0;
}

TzdTokenExtractorHubCursorEngine::TzdTokenExtractorHubCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                                                   TzdTokenExtractorHubCursorEngine* aParentHub,
                                                                   TzdBaseTokenExtractorTableEngine* aTableEngine)
    : TzdBaseTokenExtractorCursorEngine(aParent, aParentHub, aTableEngine),
      tehceTokenExtractorHubTableEngine(zdFulltextCast<TzdTokenExtractorHubTableEngine>(aTableEngine)) {
  // The order matters beyond construction: an extractor's position in this list becomes the field
  // number of its tokens.
  for (int32_t i = 0; i < tehceTokenExtractorHubTableEngine->GetTokenExtractorCount(); ++i) {
    tehceTokenExtractors.emplace_back(
        CreateFor(aParent, this, tehceTokenExtractorHubTableEngine->GetTokenExtractor(i)));
  }
}

TzdTokenExtractorHubCursorEngine::~TzdTokenExtractorHubCursorEngine() { zdFulltextFreeLastFirst(tehceTokenExtractors); }

// Drains the extractors one after another. tehceCurrentExtractor keeps its place between calls and
// moves on only when an extractor gives null. After the last one it stays at the count, so further
// calls give null until a reset or a new record.
TzdTokenRef TzdTokenExtractorHubCursorEngine::NextTokenInternal() {
  while (tehceCurrentExtractor < GetTokenExtractorCount()) {
    const int32_t position = tehceCurrentExtractor;
    TzdTokenRef token = tehceTokenExtractors[static_cast<size_t>(position)]->NextToken();
    if (token) {
      // The field number of a token is the position of its extractor here, whatever number the
      // extractor gave: tokens of the third extractor carry 2. A token that already has the right
      // number is passed on, others are made anew with the same text and distance.
      if (token->GetField() == position) return token;
      return zdNewToken(token->GetToken(), token->GetDistance(), static_cast<int16_t>(position));
    }
    ++tehceCurrentExtractor;
  }
  return nullptr;
}

void TzdTokenExtractorHubCursorEngine::ResetInternal() {
  // Includes extractors that were not reached in the last pass.
  for (auto& extractor : tehceTokenExtractors) extractor->Reset();
  tehceCurrentExtractor = 0;
}

void TzdTokenExtractorHubCursorEngine::Initialize(const void* aRecord, int64_t aRefNr, bool aReadOrg) {
  // Binds the record and restarts the count, but leaves the extractors' own filters as they are.
  // What those filters still hold is cleared by Reset, which must therefore come before the first
  // NextToken for a new record, as the unique token container does.
  for (auto& extractor : tehceTokenExtractors) extractor->Initialize(aRecord, aRefNr, aReadOrg);
  tehceCurrentExtractor = 0;
}

TzdBaseTokenExtractorCursorEngine* TzdTokenExtractorHubCursorEngine::GetTokenExtractor(int32_t aIndex) const {
  return zdFulltextHubMember<EzdBaseTokenExtractorCursorEngineException>(
      const_cast<TzdTokenExtractorHubCursorEngine*>(this), tehceTokenExtractors, aIndex);
}

// --- fields ------------------------------------------------------------------------

TzdFieldTokenExtractorCursorEngine::TzdFieldTokenExtractorCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                                                       TzdTokenExtractorHubCursorEngine* aParentHub,
                                                                       TzdBaseTokenExtractorTableEngine* aTableEngine)
    : TzdBaseTokenExtractorCursorEngine(aParent, aParentHub, aTableEngine),
      fteceFieldTokenExtractorTableEngine(zdFulltextCast<TzdFieldTokenExtractorTableEngine>(aTableEngine)) {
  fteceField = fteceFieldTokenExtractorTableEngine->GetFieldTokenExtractorDescriptor()->GetField();
  if (fteceField == nullptr) return;  // no field: no tokens
  fteceFieldsDescriptor = fteceField->GetParentOfType<TzdFieldsDescriptor>();
  fteceCodepage = static_cast<uint16_t>(fteceField->GetUsedStorageCodePage());
  // The conversion is picked once by field type and then called through a member pointer. A type
  // not listed here gets no conversion, and NextTokenInternal gives no token while the pointer is
  // null.
  switch (fteceField->GetFieldType()) {
    case zdtShortString: fteceFieldToToken = &TzdFieldTokenExtractorCursorEngine::fteceShortStringConvert; break;
    case zdtNullString: fteceFieldToToken = &TzdFieldTokenExtractorCursorEngine::fteceNullStringConvert; break;
    case zdtWideString: fteceFieldToToken = &TzdFieldTokenExtractorCursorEngine::fteceWideStringConvert; break;
    case zdtBlobMemo: fteceFieldToToken = &TzdFieldTokenExtractorCursorEngine::fteceBlobMemoConvert; break;
    case zdtBlobWideMemo: fteceFieldToToken = &TzdFieldTokenExtractorCursorEngine::fteceBlobWideMemoConvert; break;
    default: break;
  }
}

void TzdFieldTokenExtractorCursorEngine::Initialize(const void* aRecord, int64_t, bool aReadOrg) {
  // Only the pointer is kept, so the record must stay valid until the next Initialize. Null is
  // allowed and yields no tokens.
  fteceRecord = static_cast<const uint8_t*>(aRecord);
  fteceReadOrg = aReadOrg;
  fteceUsed = false;
}

void TzdFieldTokenExtractorCursorEngine::ResetInternal() { fteceUsed = false; }

// Gives at most one token per pass, holding the text of the whole field; cutting it into words is
// left to the filters behind.
TzdTokenRef TzdFieldTokenExtractorCursorEngine::NextTokenInternal() {
  if (fteceUsed || fteceRecord == nullptr || fteceFieldToToken == nullptr) return nullptr;
  // Set before the value is looked at, so a null, empty or unreadable field is not tried again in
  // the same pass.
  fteceUsed = true;
  if (fteceFieldsDescriptor->IsRecordFieldNull(fteceField->GetNumber(), fteceRecord)) return nullptr;
  TzdWideString text;
  if (!(this->*fteceFieldToToken)(text)) return nullptr;
  return zdNewToken(std::move(text), fteceDistance, static_cast<int16_t>(fteceFieldNumber));
}

const uint8_t* TzdFieldTokenExtractorCursorEngine::FieldValue() const { return fteceRecord + fteceField->GetOffset(); }

TzdWideString TzdFieldTokenExtractorCursorEngine::Decode(std::string_view aBytes, std::u16string_view aAction) const {
  // A code page of 0 means that no conversion applies, and each byte becomes the unit of the same
  // value.
  return fteceCodepage != 0 ? zdDecodeText(aBytes, fteceCodepage, aAction) : Widen(aBytes);
}

bool TzdFieldTokenExtractorCursorEngine::fteceShortStringConvert(TzdWideString& aText) {
  // The first byte is the text's length, and the text follows. GetLength counts that byte too: in
  // a field of 21 bytes a stored length of 200 is cut to 20, so no byte beyond the field is read.
  const uint8_t* value = FieldValue();
  // The length byte, bounded by the field.
  const size_t length = std::min<size_t>(value[0], static_cast<size_t>(std::max(fteceField->GetLength() - 1, 0)));
  if (length == 0) return false;
  aText = Decode(std::string_view(reinterpret_cast<const char*>(value + 1), length),
                 u"TzdFieldTokenExtractorCursorEngine.fteceShortStringConvert/MultiByteToWideChar");
  return true;
}

bool TzdFieldTokenExtractorCursorEngine::fteceNullStringConvert(TzdWideString& aText) {
  const auto* value = reinterpret_cast<const char*>(FieldValue());
  const auto size = static_cast<size_t>(fteceField->GetLength());
  // The search stays inside the field. Text that fills the field has no terminator, and then the
  // field's full size is its length.
  const void* end = std::memchr(value, 0, size);
  const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - value) : size;
  if (length == 0) return false;
  aText = Decode(std::string_view(value, length),
                 u"TzdFieldTokenExtractorCursorEngine.fteceNullStringConvert/MultiByteToWideChar");
  return true;
}

bool TzdFieldTokenExtractorCursorEngine::fteceWideStringConvert(TzdWideString& aText) {
  const uint8_t* value = FieldValue();
  // GetLength counts bytes, so a field of 20 bytes holds up to 10 units; an odd last byte is left
  // out.
  const auto units = static_cast<size_t>(fteceField->GetLength() / 2);
  aText.clear();
  for (size_t i = 0; i < units; ++i) {
    char16_t unit;
    // Copied bytewise because the field may start at an odd address, where reading a char16_t
    // directly would be undefined.
    std::memcpy(&unit, value + 2 * i, 2);
    if (unit == 0) break;
    aText += unit;
  }
  return !aText.empty();
}

// Loads the whole BLOB of the field into memory through the cursor. False stands for no text, and
// it covers a missing cursor, no BLOB, an empty BLOB and any result code from the cursor, so these
// give no token and raise no error here.
bool TzdFieldTokenExtractorCursorEngine::ReadBlob(std::string& aBytes) {
  IzdFulltextCursor* cursor = GetFulltextIndexCursorEngine()->GetFulltextCursorEngine()->GetFulltextCursor();
  if (cursor == nullptr) return false;
  const int32_t field = fteceField->GetNumber();
  TzdBlobNumber blob = 0;
  // The record holds the BLOB's number, not its content. It is copied out as eight bytes since the
  // field need not be aligned.
  std::memcpy(&blob, FieldValue(), sizeof blob);
  uint32_t length = 0;
  // The cursor is asked only for a number that is not 0. fteceReadOrg goes along with both calls,
  // so length and content are taken from the same side of the change.
  if (blob == 0 || cursor->sbcBlobGetLength(field, blob, length, fteceReadOrg) != 0 || length == 0) return false;
  TzdAnsiStringStream stream;
  if (cursor->sbcBlobRead(field, blob, 0, length, stream, fteceReadOrg) != 0) return false;
  aBytes = stream.GetDataString();
  return !aBytes.empty();
}

bool TzdFieldTokenExtractorCursorEngine::fteceBlobMemoConvert(TzdWideString& aText) {
  std::string bytes;
  if (!ReadBlob(bytes)) return false;
  aText = fteceCodepage != 0 ? zdStringToWideString(bytes, fteceCodepage) : Widen(bytes);
  return true;
}

bool TzdFieldTokenExtractorCursorEngine::fteceBlobWideMemoConvert(TzdWideString& aText) {
  std::string bytes;
  // Less than one whole unit is no text. An odd last byte is dropped: 7 bytes give 3 units, and
  // the copy below takes 6 bytes.
  if (!ReadBlob(bytes) || bytes.size() < 2) return false;
  aText.assign(bytes.size() / 2, u'\0');
  std::memcpy(aText.data(), bytes.data(), aText.size() * 2);
  return true;
}

// ---------------------------------------------------------------------------
// Token indexes

TzdBaseTokenIndexCursorEngine::TzdBaseTokenIndexCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                                             TzdTokenIndexHubCursorEngine* aParentHub,
                                                             TzdBaseTokenIndexTableEngine* aTableEngine,
                                                             TzdBaseTokenSourceCursorEngine* aOldSource,
                                                             TzdBaseTokenSourceCursorEngine* aNewSource)
    : bticeParentFulltextIndexCursorEngine(aParent),
      bticeParentTokenIndexHubCursorEngine(aParentHub),
      bticeTokenIndexTableEngine(aTableEngine),
      bticeTokenFilterHubOld(
          TzdBaseTokenFilterCursorEngine::CreateOwnHub(aParent, aTableEngine->GetTokenFilterHub(), aOldSource)),
      bticeTokenFilterHubNew(
          TzdBaseTokenFilterCursorEngine::CreateOwnHub(aParent, aTableEngine->GetTokenFilterHub(), aNewSource)),
      bticeTokenSourceOld(bticeTokenFilterHubOld != nullptr ? bticeTokenFilterHubOld.get() : aOldSource),
      bticeTokenSourceNew(bticeTokenFilterHubNew != nullptr ? bticeTokenFilterHubNew.get() : aNewSource) {}

TzdBaseTokenIndexCursorEngine::~TzdBaseTokenIndexCursorEngine() = default;

TzdStringList** TzdBaseTokenIndexCursorEngine::GetList() { return &gTokenIndexCursorEngines; }

TzdBaseTokenIndexCursorEngine* TzdBaseTokenIndexCursorEngine::CreateFor(TzdFulltextIndexCursorEngine* aParent,
                                                                        TzdTokenIndexHubCursorEngine* aParentHub,
                                                                        TzdBaseTokenIndexTableEngine* aTableEngine,
                                                                        TzdBaseTokenSourceCursorEngine* aOldSource,
                                                                        TzdBaseTokenSourceCursorEngine* aNewSource) {
  return zdFindFulltextEngineClass<TInfo, EzdBaseTokenIndexCursorEngineException>(
             ClassInfo(), u"TokenIndex", aTableEngine->ClassName(), u"TableEngine", u"CursorEngine")
      .Create(aParent, aParentHub, aTableEngine, aOldSource, aNewSource);
}

// For token index classes without an update of their own. The refusal is a result code that names
// the class, not an exception, so it travels up through the hub and UpdateIndex to the caller.
uint32_t TzdBaseTokenIndexCursorEngine::Update(TzdBaseTransaction*, const void*, int64_t, const void*, int64_t) {
  return static_cast<uint32_t>(
      zdSetMessage(12289, u"bticeUpdateIndex is not supported by %s", {std::u16string(ClassName())}));
}

// Reaches only the filters configured on this token index, not those of the full-text index that
// come before it.
TzdBaseTokenFilterCursorEngine* TzdBaseTokenIndexCursorEngine::GetTokenFilter(bool aOld, int32_t aIndex) const {
  return zdFulltextOwnFilter<EzdBaseTokenFilterCursorEngineException>(
      (aOld ? bticeTokenFilterHubOld : bticeTokenFilterHubNew).get(), aIndex);
}

TzdTokenIndexHubCursorEngine::TzdTokenIndexHubCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                                           TzdTokenIndexHubCursorEngine* aParentHub,
                                                           TzdBaseTokenIndexTableEngine* aTableEngine,
                                                           TzdBaseTokenSourceCursorEngine* aOldSource,
                                                           TzdBaseTokenSourceCursorEngine* aNewSource)
    : TzdBaseTokenIndexCursorEngine(aParent, aParentHub, aTableEngine, aOldSource, aNewSource),
      tihceTokenIndexHubTableEngine(zdFulltextCast<TzdTokenIndexHubTableEngine>(aTableEngine)) {
  // The members read from the hub's own sources, behind its filters if it has some, so those
  // filters apply to every member. All members share the same two sources. They are therefore
  // updated one after another, and each has to reset a source before reading it.
  for (int32_t i = 0; i < tihceTokenIndexHubTableEngine->GetTokenIndexCount(); ++i) {
    tihceTokenIndexs.emplace_back(CreateFor(aParent, this, tihceTokenIndexHubTableEngine->GetTokenIndex(i),
                                            GetTokenSource(true), GetTokenSource(false)));
  }
}

TzdTokenIndexHubCursorEngine::~TzdTokenIndexHubCursorEngine() { zdFulltextFreeLastFirst(tihceTokenIndexs); }

uint32_t TzdTokenIndexHubCursorEngine::Update(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t aOldRefNr,
                                              const void* aNewRecord, int64_t aNewRefNr) {
  // Stops at the first result that is not 0. Members updated before it keep their changes, as
  // nothing is undone here.
  for (auto& index : tihceTokenIndexs) {
    if (const uint32_t result = index->Update(aTrans, aOldRecord, aOldRefNr, aNewRecord, aNewRefNr); result != 0) {
      return result;
    }
  }
  return 0;
}

TzdBaseTokenIndexCursorEngine* TzdTokenIndexHubCursorEngine::GetTokenIndex(int32_t aIndex) const {
  return zdFulltextHubMember<EzdBaseTokenIndexCursorEngineException>(const_cast<TzdTokenIndexHubCursorEngine*>(this),
                                                                     tihceTokenIndexs, aIndex);
}

// --- unique token containers -------------------------------------------------------

TzdUniqueTokenContainer::TzdUniqueTokenContainer(TzdBaseTokenSourceCursorEngine* aSource, bool aPerField,
                                                 bool aCombined, TzdWideStringTransformerRef aTransformer,
                                                 TzdWideStringComparerRef aComparer)
    : utcComparer(std::move(aComparer)), utcTransformer(std::move(aTransformer)) {
  // Made even if no token follows, so the combined list is not null whenever it was asked for.
  if (aCombined) utcCombined = NewList();
  // With no list wanted the source is not read at all.
  if (!aPerField && !aCombined) return;
  // The source may have been read already for another token index, so the pass begins with a
  // rewind.
  aSource->Reset();
  while (TzdTokenRef token = aSource->NextToken()) {
    const int16_t field = token->GetField();
    if (aPerField && field >= 0) {
      // Grows to the highest field seen. If the first token belongs to field 2, the vector gets
      // three places, of which 0 and 1 stay null until a token of theirs arrives.
      if (static_cast<size_t>(field) >= utcPerField.size()) utcPerField.resize(static_cast<size_t>(field) + 1);
      TListPtr& list = utcPerField[static_cast<size_t>(field)];
      if (list == nullptr) list = NewList();
      list->Add(token->GetToken());
    } else if (aCombined) {
      utcCombined->Add(token->GetToken());
    }
  }
  // Tokens with a field went only to the per-field lists in the loop above. Adding them from there
  // takes each word once per field: a word that stands 100 times in one field costs one addition
  // here.
  if (aPerField && aCombined) {
    for (const TListPtr& list : utcPerField) {
      if (list == nullptr) continue;
      for (int32_t i = 0; i < list->GetCount(); ++i) utcCombined->Add(list->GetString(i));
    }
  }
}

TzdUniqueTokenContainer::~TzdUniqueTokenContainer() = default;

// A sorted list that ignores duplicates. MergeLists relies on both properties and on the old and
// new lists sharing one comparer. The transformer goes in as well, so that tokens alike in their
// stored form count as one.
TzdUniqueTokenContainer::TListPtr TzdUniqueTokenContainer::NewList() const {
  TListPtr list(zdCreate<TzdWideStringList>(utcComparer, utcTransformer));
  list->SetDuplicates(TzdDuplicates::dupIgnore);
  list->SetSorted(true);
  return list;
}

// Null stands for a field without tokens as well as for a number out of range; callers treat it as
// an empty list.
TzdWideStringList* TzdUniqueTokenContainer::GetPerField(int32_t aField) const {
  if (aField < 0 || aField >= GetPerFieldCount()) return nullptr;
  return utcPerField[static_cast<size_t>(aField)].get();
}

// --- the processing base -----------------------------------------------------------

void TzdBaseProcessingTokenIndexCursorEngine::AfterConstruction() {
  // This setup cannot move into the constructor: GetMaxTokenSize is answered by the derived class
  // from its key engine, which does not exist yet while the base class is being built.
  TzdBaseTokenIndexCursorEngine::AfterConstruction();
  bpticeComparer = zdNewWideStringComparer<TTokenKeyComparer>(this);
  TzdWideStringTransformerRef truncate =
      zdNewWideStringTransformer<TzdWideStringTruncateTransformer>(GetMaxTokenSize());
  // With a locale the tokens are only cut to size. Without one they are precomposed as well, so
  // that "e" with U+0301 and the single character U+00E9 become the same token.
  if (GetTokenIndexTableEngine()->GetTokenIndexDescriptor()->GetUsedLocaleDescriptor() != nullptr) {
    bpticeTransformer = truncate;
  } else {
    bpticeTransformer = zdNewWideStringTransformer<TPreComposeTokenTransformer>(GetMaxTokenSize());
  }
}

TzdUniqueTokenContainerPtr TzdBaseProcessingTokenIndexCursorEngine::Collect(TzdBaseTokenSourceCursorEngine* aSource,
                                                                            bool aPerField, bool aCombined) const {
  return TzdUniqueTokenContainerPtr(
      zdCreate<TzdUniqueTokenContainer>(aSource, aPerField, aCombined, bpticeTransformer, bpticeComparer));
}

// Walks two sorted lists side by side and touches only what differs. Old "cat, dog" against new
// "cat, fox": "cat" is equal and skipped, "dog" sorts before "fox" and is removed, and "fox" is
// added by the last loop. A null list counts as empty, which turns the merge into plain additions
// or removals.
void TzdBaseProcessingTokenIndexCursorEngine::MergeLists(TzdBaseTransaction* aTrans, const TzdWideStringList* aOld,
                                                         const TzdWideStringList* aNew, const TzdTokenState& aState,
                                                         int16_t aField) {
  const int32_t oldCount = aOld != nullptr ? aOld->GetCount() : 0;
  const int32_t newCount = aNew != nullptr ? aNew->GetCount() : 0;
  int32_t i = 0;
  int32_t j = 0;
  while (i < oldCount && j < newCount) {
    // Must be the comparer that sorted the lists; with another order equal tokens could pass each
    // other and be removed and added for nothing.
    const int c = bpticeComparer->Compare(aOld->GetString(i), aNew->GetString(j));
    if (c < 0) {
      ApplyToken(aTrans, aOld->GetString(i++), false, aState, aField);
    } else if (c > 0) {
      ApplyToken(aTrans, aNew->GetString(j++), true, aState, aField);
    } else {
      // On both sides: the index already holds this token, and nothing is written.
      ++i;
      ++j;
    }
  }
  // At most one of these two loops has anything left to do.
  for (; i < oldCount; ++i) ApplyToken(aTrans, aOld->GetString(i), false, aState, aField);
  for (; j < newCount; ++j) ApplyToken(aTrans, aNew->GetString(j), true, aState, aField);
}

void TzdBaseProcessingTokenIndexCursorEngine::ApplyDifferences(TzdBaseTransaction* aTrans,
                                                               const TzdUniqueTokenContainer& aOld,
                                                               const TzdUniqueTokenContainer& aNew,
                                                               const TzdTokenState& aState) {
  // Field -1 marks entries of the combined list; real fields count from 0.
  MergeLists(aTrans, aOld.GetCombined(), aNew.GetCombined(), aState, -1);
  // The larger count, because a field may have tokens on one side only. GetPerField gives null for
  // the shorter side.
  const int32_t fields = std::max(aOld.GetPerFieldCount(), aNew.GetPerFieldCount());
  for (int32_t f = 0; f < fields; ++f) {
    MergeLists(aTrans, aOld.GetPerField(f), aNew.GetPerField(f), aState, static_cast<int16_t>(f));
  }
}

// Applies all tokens of one side in one direction, with the same field numbers that
// ApplyDifferences uses, so entries added by one of them can be removed by the other.
void TzdBaseProcessingTokenIndexCursorEngine::ApplyAll(TzdBaseTransaction* aTrans,
                                                       const TzdUniqueTokenContainer& aContainer, bool aAdd,
                                                       const TzdTokenState& aState) {
  const auto apply = [&](const TzdWideStringList* aList, int16_t aField) {
    if (aList == nullptr) return;
    for (int32_t i = 0; i < aList->GetCount(); ++i) ApplyToken(aTrans, aList->GetString(i), aAdd, aState, aField);
  };
  apply(aContainer.GetCombined(), -1);
  for (int32_t f = 0; f < aContainer.GetPerFieldCount(); ++f) apply(aContainer.GetPerField(f), static_cast<int16_t>(f));
}

// Decides between a small and a full update. A null state means that this side does not exist for
// the index. Both sides are collected before the first change is applied.
void TzdBaseProcessingTokenIndexCursorEngine::UpdateTokens(TzdBaseTransaction* aTrans, const TzdTokenState* aOld,
                                                           const TzdTokenState* aNew, bool aPerField, bool aCombined) {
  TzdUniqueTokenContainerPtr oldTokens;
  TzdUniqueTokenContainerPtr newTokens;
  if (aOld != nullptr) oldTokens = Collect(GetTokenSource(true), aPerField, aCombined);
  if (aNew != nullptr) newTokens = Collect(GetTokenSource(false), aPerField, aCombined);
  // The entries of a token depend on its location and reference number. If both are unchanged,
  // tokens found on both sides need no work. If either has changed, every old entry is at the
  // wrong place, so all are removed and all new ones added.
  if (aOld != nullptr && aNew != nullptr && aOld->Location == aNew->Location && aOld->RefNr == aNew->RefNr) {
    ApplyDifferences(aTrans, *oldTokens, *newTokens, *aNew);
  } else {
    // The empty state given for an absent side only fills the argument: ReplaceTokens uses a state
    // only together with its container.
    ReplaceTokens(aTrans, oldTokens.get(), aOld != nullptr ? *aOld : TzdTokenState{}, newTokens.get(),
                  aNew != nullptr ? *aNew : TzdTokenState{});
  }
}

void TzdBaseProcessingTokenIndexCursorEngine::ReplaceTokens(TzdBaseTransaction* aTrans,
                                                            const TzdUniqueTokenContainer* aOld,
                                                            const TzdTokenState& aOldState,
                                                            const TzdUniqueTokenContainer* aNew,
                                                            const TzdTokenState& aNewState) {
  // Removals come before additions. Either side may be null: an insert brings only new tokens, a
  // delete only old ones.
  if (aOld != nullptr) ApplyAll(aTrans, *aOld, false, aOldState);
  if (aNew != nullptr) ApplyAll(aTrans, *aNew, true, aNewState);
}

// False means that there is no location, for want of a record or because the field is null, and
// aLocation is then left as it was.
bool TzdBaseProcessingTokenIndexCursorEngine::ReadLocation(const TzdFieldsDescriptor* aFields,
                                                           const TzdFieldDescriptor* aField, const void* aRecord,
                                                           uint32_t& aLocation) {
  if (aRecord == nullptr || aFields->IsRecordFieldNull(aField->GetNumber(), aRecord)) return false;
  // Read as little-endian whatever the machine's own byte order, and without regard to alignment.
  aLocation = zdLoadLE32(static_cast<const uint8_t*>(aRecord) + aField->GetOffset());
  return true;
}

// The location is the first field of the location index's key. The code counts on that index being
// present and its key being a composite one.
TzdFieldDescriptor* TzdBaseProcessingTokenIndexCursorEngine::LocationField() const {
  TzdIndexDescriptor* index =
      GetFulltextIndexCursorEngine()->GetFulltextIndexTableEngine()->GetFulltextIndexDescriptor()->GetLocationIndex();
  auto* key = zdFulltextCast<TzdCompKeyDescriptor>(index->GetKeyDescriptor());
  return key->ckdGetKeyField(0)->GetField();
}

// --- bit-array token indexes -------------------------------------------------------

TzdBitArrayTokenIndexCursorEngine::TzdBitArrayTokenIndexCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                                                     TzdTokenIndexHubCursorEngine* aParentHub,
                                                                     TzdBaseTokenIndexTableEngine* aTableEngine,
                                                                     TzdBaseTokenSourceCursorEngine* aOldSource,
                                                                     TzdBaseTokenSourceCursorEngine* aNewSource)
    : TzdBaseProcessingTokenIndexCursorEngine(aParent, aParentHub, aTableEngine, aOldSource, aNewSource),
      baticeBitArrayTokenIndexTableEngine(zdFulltextCast<TzdBitArrayTokenIndexTableEngine>(aTableEngine)) {
  const TzdBitArrayTokenIndexDescriptor* descriptor =
      baticeBitArrayTokenIndexTableEngine->GetBitArrayTokenIndexDescriptor();
  baticePerFieldIndex = descriptor->GetPerFieldIndex();
  baticePerLocationIndex = descriptor->GetPerLocationIndex();
  baticeSegmentIndex = descriptor->GetSegmentIndex();
  baticeIndexEngine = baticeBitArrayTokenIndexTableEngine->GetIndexEngine();
  baticeReverseIndexEngine = baticeBitArrayTokenIndexTableEngine->GetReverseIndexEngine();
  // Leaves the storage handler unset, and that is what Update tests before it does anything.
  if (baticeIndexEngine == nullptr && baticeReverseIndexEngine == nullptr) return;  // nothing to keep
  baticeBitArrayStorageHandlerTableEngine = baticeBitArrayTokenIndexTableEngine->GetStorageHandler();
  baticeLocationField = LocationField();
  baticeFieldsDescriptor = baticeLocationField->GetParentOfType<TzdFieldsDescriptor>();
  // Forward and reverse index are optional on their own, and each gets its own key engine, key
  // buffer and path.
  if (baticeIndexEngine != nullptr) {
    baticeKeyEngine = zdFulltextCast<const TzdBitArrayTokenKeyEngine>(baticeIndexEngine->GetKeyEngine());
    baticeKeyBuffer = baticeKeyEngine->AllocKey();
    baticeIndexPath.reset(baticeIndexEngine->CreateIndexPath());
  }
  if (baticeReverseIndexEngine != nullptr) {
    baticeReverseKeyEngine = zdFulltextCast<const TzdBitArrayTokenKeyEngine>(baticeReverseIndexEngine->GetKeyEngine());
    baticeReverseKeyBuffer = baticeReverseKeyEngine->AllocKey();
    baticeReverseIndexPath.reset(baticeReverseIndexEngine->CreateIndexPath());
  }
}

TzdBitArrayTokenIndexCursorEngine::~TzdBitArrayTokenIndexCursorEngine() {
  // The paths go first. Each key buffer then returns to the key engine that allocated it, and an
  // index that was not set up has no key engine and is skipped.
  baticeReverseIndexPath.reset();
  baticeIndexPath.reset();
  if (baticeReverseKeyEngine != nullptr) baticeReverseKeyEngine->FreeKey(baticeReverseKeyBuffer);
  if (baticeKeyEngine != nullptr) baticeKeyEngine->FreeKey(baticeKeyBuffer);
}

const TzdBitArrayTokenKeyEngine* TzdBitArrayTokenIndexCursorEngine::PrimaryKeyEngine() const {
  // Token size and order are taken from the forward index when there is one, else from the reverse
  // index, so one set of rules covers the whole engine.
  return baticeKeyEngine != nullptr ? baticeKeyEngine : baticeReverseKeyEngine;
}

int32_t TzdBitArrayTokenIndexCursorEngine::GetMaxTokenSize() const {
  const TzdBitArrayTokenKeyEngine* keys = PrimaryKeyEngine();
  return keys != nullptr ? keys->GetSettings().MaxTokenSize : 0;
}

int TzdBitArrayTokenIndexCursorEngine::CompareTokenTexts(std::u16string_view aToken1,
                                                         std::u16string_view aToken2) const {
  const TzdBitArrayTokenKeyEngine* keys = PrimaryKeyEngine();
  if (keys != nullptr) return keys->CompareTokenTexts(aToken1, aToken2);
  // Without an index the tokens are ordered by their code units.
  return aToken1 < aToken2 ? -1 : (aToken2 < aToken1 ? 1 : 0);
}

uint32_t TzdBitArrayTokenIndexCursorEngine::Update(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t,
                                                   const void* aNewRecord, int64_t) {
  if (baticeBitArrayStorageHandlerTableEngine == nullptr) return 0;
  TzdTokenState oldState;
  TzdTokenState newState;
  // A location is the whole state: the references stay 0.
  const bool hasOld = ReadLocation(baticeFieldsDescriptor, baticeLocationField, aOldRecord, oldState.Location);
  const bool hasNew = ReadLocation(baticeFieldsDescriptor, baticeLocationField, aNewRecord, newState.Location);
  // Entries may be left from an update that ended in an exception; they must not join this
  // record's changes.
  baticeChanges.clear();
  // The per-location setting asks for the combined list. With both settings on, a token gives one
  // bit for its field and one under field -1.
  UpdateTokens(aTrans, hasOld ? &oldState : nullptr, hasNew ? &newState : nullptr, baticePerFieldIndex,
               baticePerLocationIndex);
  // The record change's bits join the transaction's pending changes in
  // whole; written now, or at the end of the transaction when the table
  // defers them (and before, when they have grown past their share of the
  // cache).
  TzdPendingBitmaps* pending = baticeBitArrayTokenIndexTableEngine->GetPendingBitmaps();
  TzdFulltextTableEngine* table =
      GetFulltextIndexCursorEngine()->GetFulltextIndexTableEngine()->GetFulltextTableEngine();
  // ApplyToken has only filled baticeChanges so far. If an exception occurs before this line, the
  // pending changes hold nothing of this record.
  pending->Add(aTrans, baticeChanges, table->GetDeferBitmapWrites());
  baticeChanges.clear();
  if (!table->GetDeferBitmapWrites()) {
    pending->Write(aTrans);
  } else if (TzdBufferManager* manager = aTrans->GetTransBufferManager();
             pending->PendingBytes(aTrans) > static_cast<size_t>(manager->GetMaxRAM()) * (1u << 20) / 4) {
    // The limit is a quarter of the buffer manager's memory, with GetMaxRAM taken in units of 2^20
    // bytes: 40 gives 40 * 1048576 / 4 = 10485760 bytes. It bounds the memory that a long
    // transaction ties up.
    pending->Write(aTrans);
  }
  return 0;
}

void TzdBitArrayTokenIndexCursorEngine::ApplyToken(TzdBaseTransaction* aTrans, const TzdWideString& aToken, bool aAdd,
                                                   const TzdTokenState& aState, int16_t aField) {
  // Splits the 32-bit location: the upper 13 bits are the segment, which fits 16 bits with ease,
  // and the lower 19 are the bit within it. Location 1000000 gives segment 1 and bit 1000000 -
  // 524288 = 475712.
  ApplyBit(aTrans, aToken, aAdd, static_cast<uint16_t>(aState.Location >> 19), aState.Location & 0x7FFFFu, aField);
}

void TzdBitArrayTokenIndexCursorEngine::Refuse(uint32_t aCode) {
  // A code of 0 would read as success, so 9729 takes its place.
  throw EzdBitArrayTokenIndexCursorEngineException(aCode != 0 ? aCode : 9729);
}

// Only notes the change; no index or bitmap is touched before Update passes the list on.
void TzdBitArrayTokenIndexCursorEngine::ApplyBit(TzdBaseTransaction*, const TzdWideString& aToken, bool aAdd,
                                                 uint16_t aSegment, uint32_t aBit, int16_t aField) {
  baticeChanges.push_back({aToken, aSegment, aField, aBit, aAdd});
}

// --- main-index token indexes ------------------------------------------------------

TzdMainIndexTokenIndexCursorEngine::TzdMainIndexTokenIndexCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                                                       TzdTokenIndexHubCursorEngine* aParentHub,
                                                                       TzdBaseTokenIndexTableEngine* aTableEngine,
                                                                       TzdBaseTokenSourceCursorEngine* aOldSource,
                                                                       TzdBaseTokenSourceCursorEngine* aNewSource)
    : TzdBaseProcessingTokenIndexCursorEngine(aParent, aParentHub, aTableEngine, aOldSource, aNewSource),
      miticeMainIndexTokenIndexTableEngine(zdFulltextCast<TzdMainIndexTokenIndexTableEngine>(aTableEngine)) {
  miticeIndexEngine = miticeMainIndexTokenIndexTableEngine->GetMainIndexEngine();
  // With no key engine set, size and order fall back to 0 and plain code units, and Update returns
  // at once.
  if (miticeIndexEngine == nullptr) return;  // nothing to keep
  miticeKeyEngine = zdFulltextCast<const TzdMainIndexTokenKeyEngine>(miticeIndexEngine->GetKeyEngine());
  miticeKeyBuffer = miticeKeyEngine->AllocKey();
  miticeIndexPath.reset(miticeIndexEngine->CreateIndexPath());
  // The location is looked up only if the keys contain it. Otherwise it stays 0 in both states,
  // and a record whose location changes still needs only the differences of its tokens.
  if (miticeKeyEngine->GetSettings().IncludeLocation) {
    miticeLocationField = LocationField();
    miticeFieldsDescriptor = miticeLocationField->GetParentOfType<TzdFieldsDescriptor>();
  }
}

TzdMainIndexTokenIndexCursorEngine::~TzdMainIndexTokenIndexCursorEngine() {
  // The path goes before the key buffer, which returns to the key engine that allocated it.
  miticeIndexPath.reset();
  if (miticeKeyEngine != nullptr) miticeKeyEngine->FreeKey(miticeKeyBuffer);
}

int32_t TzdMainIndexTokenIndexCursorEngine::GetMaxTokenSize() const {
  // Without an index the size is 0; Update then ends before it collects tokens.
  return miticeKeyEngine != nullptr ? miticeKeyEngine->GetSettings().MaxTokenSize : 0;
}

int TzdMainIndexTokenIndexCursorEngine::CompareTokenTexts(std::u16string_view aToken1,
                                                          std::u16string_view aToken2) const {
  if (miticeKeyEngine != nullptr) return miticeKeyEngine->CompareTokenTexts(aToken1, aToken2);
  return aToken1 < aToken2 ? -1 : (aToken2 < aToken1 ? 1 : 0);
}

bool TzdMainIndexTokenIndexCursorEngine::StateOf(const void* aRecord, int64_t aRefNr, TzdTokenState& aState) const {
  // A missing record or a reference number of 0 means that this side does not exist, as for the
  // old side of an insert.
  if (aRefNr == 0 || aRecord == nullptr) return false;
  IzdFilterEngine* filter = miticeKeyEngine->GetFilter();
  // A record that the index's filter rejects counts as absent. If a change makes a record pass the
  // filter, all its tokens are added; if it no longer passes, all are removed. An inactive filter
  // lets every record through.
  if (filter != nullptr && filter->GetActive() && !filter->MatchesBuffer(aRecord)) return false;
  aState.RefNr = aRefNr;
  // A null location field leaves this 0 in place, and the record is still indexed.
  aState.Location = 0;
  if (miticeLocationField != nullptr)
    ReadLocation(miticeFieldsDescriptor, miticeLocationField, aRecord, aState.Location);
  return true;
}

uint32_t TzdMainIndexTokenIndexCursorEngine::Update(TzdBaseTransaction* aTrans, const void* aOldRecord,
                                                    int64_t aOldRefNr, const void* aNewRecord, int64_t aNewRefNr) {
  if (miticeIndexEngine == nullptr) return 0;
  TzdTokenState oldState;
  TzdTokenState newState;
  const bool hasOld = StateOf(aOldRecord, aOldRefNr, oldState);
  const bool hasNew = StateOf(aNewRecord, aNewRefNr, newState);
  // Asks for the combined list only, because the keys built here hold no field number: a word
  // found in two fields gives one key.
  UpdateTokens(aTrans, hasOld ? &oldState : nullptr, hasNew ? &newState : nullptr, false, true);
  return 0;
}

void TzdMainIndexTokenIndexCursorEngine::ApplyToken(TzdBaseTransaction* aTrans, const TzdWideString& aToken, bool aAdd,
                                                    const TzdTokenState& aState, int16_t) {
  // The key is built in one shared buffer that each call overwrites. Token and location form the
  // key, and the reference number is passed beside it.
  miticeKeyEngine->InternalBuildKey(aToken, static_cast<int32_t>(aState.Location), miticeKeyBuffer);
  const bool done = aAdd ? miticeIndexEngine->InsertKey(aTrans, miticeKeyBuffer, aState.RefNr, miticeIndexPath.get())
                         : miticeIndexEngine->DeleteKey(aTrans, miticeKeyBuffer, aState.RefNr, miticeIndexPath.get());
  // A key that cannot be inserted or deleted ends the update with an exception, not with a result
  // code, so the remaining tokens are not applied. The error is built for the operation that
  // failed.
  if (!done) {
    throw EzdMainIndexTokenIndexCursorEngineException(
        miticeIndexEngine->GetKeyError(aAdd ? etInsert : etDelete, miticeKeyBuffer, aState.RefNr));
  }
}

// ---------------------------------------------------------------------------

namespace {

// One list serves both registration and removal, so the two cannot drift apart. A new engine class
// has to be added here, or the lookup by name will not find it.
#define ZD_FULLTEXT_CURSOR_ENGINES                                                                                \
  TzdFulltextCursorEngine, TzdFulltextIndexCursorEngine, TzdTokenExtractorHubCursorEngine,                        \
      TzdFieldTokenExtractorCursorEngine, TzdTokenFilterHubCursorEngine, TzdBaseSeparatorTokenFilterCursorEngine, \
      TzdWideCharSeparatorTokenFilterCursorEngine, TzdCategorySeparatorTokenFilterCursorEngine,                   \
      TzdBaseLocaleMappingTokenFilterCursorEngine, TzdLowercaseLocaleMappingTokenFilterCursorEngine,              \
      TzdUppercaseLocaleMappingTokenFilterCursorEngine, TzdCustomLocaleMappingTokenFilterCursorEngine,            \
      TzdBaseFoldStringTokenFilterCursorEngine, TzdPreComposeFoldStringTokenFilterCursorEngine,                   \
      TzdDecomposeFoldStringTokenFilterCursorEngine, TzdCustomFoldStringTokenFilterCursorEngine,                  \
      TzdStringReplaceTokenFilterCursorEngine, TzdTokenIndexHubCursorEngine, TzdBitArrayTokenIndexCursorEngine,   \
      TzdMainIndexTokenIndexCursorEngine

}  // namespace

void zdseFulltextEngineCursorStartup() { zdRegisterFulltextEngines<ZD_FULLTEXT_CURSOR_ENGINES>(); }

void zdseFulltextEngineCursorShutdown() {
  // The classes leave the registries while the lists still exist; deleting comes after.
  zdUnregisterFulltextEngines<ZD_FULLTEXT_CURSOR_ENGINES>();
  for (TzdStringList** list : {&gFulltextIndexCursorEngines, &gTokenExtractorCursorEngines, &gTokenFilterCursorEngines,
                               &gTokenIndexCursorEngines}) {
    // Deleting a list that was not created is harmless, as the pointer is then null. Setting it
    // back to null lets a later startup begin afresh.
    delete *list;
    *list = nullptr;
  }
}

#undef ZD_FULLTEXT_CURSOR_ENGINES

constinit const TzdUnit zdseFulltextEngineCursorUnit{u"zdseFulltextEngineCursor", &zdseFulltextEngineCursorStartup,
                                                     &zdseFulltextEngineCursorShutdown, kUsesFulltextEngineCursor};
