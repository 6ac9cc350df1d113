// The full-text cursor engines: one tree per table cursor, made from the
// table engine tree (zdseFulltextEngineTable.h), which turns the old and the
// new record of each change into token streams and brings the token indexes
// from one to the other.
//
//   TzdFulltextCursorEngine                UpdateIndex, the update helpers
//   +- TzdFulltextIndexCursorEngine        per full-text index
//      +- old and new extractor hubs       records -> tokens
//      +- old and new filter hubs          over the extractor hubs
//      +- token index hub                  reads both filter hubs
//
// Token sources: an extractor answers the text of its field as one token; a
// filter reads the tokens of its input and answers them split (separators),
// changed (case, folding, replacement) or as they are; a hub chains its
// members. A source is reset by its consumer before it is read. An
// extractor or token index with filters of its own reads through a filter
// hub of its own.
//
// Token index upkeep: for one change, the tokens of the old record and of
// the new one are collected into sorted lists without duplicates (per field
// and/or combined), ordered by the comparison of the index's own token key
// engine, so that the lists hold exactly the distinct keys the index holds.
// When the record keeps its place (same location; for a main-index token
// index also the same reference) the two lists are merged in one pass and
// only the tokens that differ change the index; otherwise every old token is
// removed and every new one added.
// - Bit-array token index: location L (the record's location field, an
//   unsigned 32-bit value; a NULL location has no bits) goes to segment
//   L shr 19 and bit L and 0x7FFFF; the entry (segment, token[, field]) of
//   the token index holds, as its reference, the bitmap BLOB of the
//   locations that hold the token (created with the first bit, deleted with
//   the last); a reverse index keeps the same entries with the token
//   reversed, sharing the bitmaps; with the segment directory, the entries of
//   segment 0xFFFF hold per (token, field) the bitmap of the segments that
//   have a bitmap of their own. The bit changes of one record change join
//   the index's pending changes in whole (zdseFulltextPendingBitmaps.h) and
//   are written before UpdateIndex answers, or, where the table engine
//   defers them, once per bitmap at the end of the transaction.
// - Main-index token index: entries (token[, location]) with the record's
//   reference in an index of the table's main indices.
// Every disagreement between the token streams and the stored entries (an
// entry to remove that is missing, a bit set twice or cleared twice, an
// entry the index refuses) raises 9729, and the cursor rolls the
// transaction back.
//
// The cursor engines hold no records between updates and share nothing
// mutable with other cursors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllWideStringList.h"
#include "engine/storage/fulltext/zdseFulltextEngineTable.h"
#include "engine/storage/fulltext/zdseFulltextPendingBitmaps.h"
#include "engine/storage/keys/zdsdKeyEngineToken.h"

ZD_DECLARE_EXCEPTION(EzdFulltextIndexCursorEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseTokenExtractorCursorEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseTokenFilterCursorEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseTokenIndexCursorEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBitArrayTokenIndexCursorEngineException, EzdBaseTokenIndexCursorEngineException);
ZD_DECLARE_EXCEPTION(EzdMainIndexTokenIndexCursorEngineException, EzdBaseTokenIndexCursorEngineException);

class TzdBaseTokenExtractorCursorEngine;
class TzdBaseTokenFilterCursorEngine;
class TzdBaseTokenIndexCursorEngine;
class TzdFulltextIndexCursorEngine;
class TzdTokenExtractorHubCursorEngine;
class TzdTokenFilterHubCursorEngine;
class TzdTokenIndexHubCursorEngine;

// ---------------------------------------------------------------------------
// The cursor's engine

class TzdFulltextCursorEngine : public TzdBaseFulltextCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdFulltextCursorEngine, TzdBaseFulltextCursorEngine)

  // One full-text index engine per full-text index of the table engine (a
  // TzdFulltextTableEngine; an invalid cast otherwise).
  TzdFulltextCursorEngine(TzdBaseFulltextTableEngine* aTableEngine, IzdFulltextCursor* aCursor);
  ~TzdFulltextCursorEngine() override;

  // Each full-text index from the last to the first: the first non-zero
  // result ends the loop and is answered. The update helpers are freed in
  // every case, also when an exception passes.
  uint32_t UpdateIndex(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t aOldRefNr, const void* aNewRecord,
                       int64_t aNewRefNr) override;

  TzdFulltextTableEngine* GetFulltextTableEngine() const { return ftceFulltextTableEngine; }
  IzdFulltextCursor* GetFulltextCursor() const { return ftceFulltextCursor; }
  int32_t GetFulltextIndexCount() const { return static_cast<int32_t>(ftceFulltextIndices.size()); }
  // 9999 outside the list.
  TzdFulltextIndexCursorEngine* GetFulltextIndex(int32_t aIndex) const;

  // Named objects the token index engines may keep for one UpdateIndex: nil
  // when there is none. Setting an existing name frees its object and keeps
  // aObject in its place (nil removes the name); a new name with an object
  // is added, with nil nothing happens. The engine owns the objects.
  TzdObject* ftceGetTempUpdateHelper(std::u16string_view aName) const;
  void ftceSetTempUpdateHelper(const std::u16string& aName, TzdObject* aObject);

 private:
  using THelpers = std::map<std::u16string, TzdFulltextEnginePtr<TzdObject>, std::less<>>;

  TzdFulltextTableEngine* ftceFulltextTableEngine = nullptr;
  IzdFulltextCursor* ftceFulltextCursor = nullptr;
  std::vector<TzdFulltextEnginePtr<TzdFulltextIndexCursorEngine>> ftceFulltextIndices;
  std::unique_ptr<THelpers> ftceUpdateHelpers;  // made on demand
};

// ---------------------------------------------------------------------------
// Full-text indexes ("FulltextIndex" family)

class TzdFulltextIndexCursorEngine : public TzdBaseRegisterableEngine {
 public:
  using TInfo =
      TzdFulltextEngineClassInfo<TzdFulltextIndexCursorEngine, TzdFulltextCursorEngine*, TzdFulltextIndexTableEngine*>;
  template <class T>
  using TClassInfoOf = TzdFulltextEngineClassInfoT<T, TInfo, TzdFulltextIndexCursorEngine, TzdFulltextCursorEngine*,
                                                   TzdFulltextIndexTableEngine*>;
  ZD_DECLARE_CLASS(TzdFulltextIndexCursorEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdFulltextIndexCursorEngineException;

  // The old and new extractor hubs, the old and new filter hubs over them,
  // the token index hub over the filter hubs.
  TzdFulltextIndexCursorEngine(TzdFulltextCursorEngine* aParent, TzdFulltextIndexTableEngine* aTableEngine);
  ~TzdFulltextIndexCursorEngine() override;

  static TzdStringList** GetList();
  static TzdFulltextIndexCursorEngine* CreateFor(TzdFulltextCursorEngine* aParent,
                                                 TzdFulltextIndexTableEngine* aTableEngine);

  // The old extractors read aOldRecord as it was stored (BLOBs without the
  // cursor's pending changes), the new ones aNewRecord; then the token
  // index hub's update. The extractors let go of the records afterwards.
  virtual uint32_t Update(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t aOldRefNr, const void* aNewRecord,
                          int64_t aNewRefNr);

  TzdFulltextCursorEngine* GetFulltextCursorEngine() const { return ficeParentFulltextCursorEngine; }
  TzdFulltextIndexTableEngine* GetFulltextIndexTableEngine() const { return ficeFulltextIndexTableEngine; }
  TzdTokenExtractorHubCursorEngine* GetTokenExtractorHub(bool aOld) const {
    return (aOld ? ficeTokenExtractorHubOld : ficeTokenExtractorHubNew).get();
  }
  TzdTokenFilterHubCursorEngine* GetTokenFilterHub(bool aOld) const {
    return (aOld ? ficeTokenFilterHubOld : ficeTokenFilterHubNew).get();
  }
  TzdTokenIndexHubCursorEngine* GetTokenIndexHub() const { return ficeTokenIndexHub.get(); }
  // Members of the hubs (old or new side); -1 stands for the hub itself.
  TzdBaseTokenExtractorCursorEngine* GetTokenExtractor(bool aOld, int32_t aIndex) const;
  int32_t GetTokenExtractorCount() const;
  TzdBaseTokenFilterCursorEngine* GetTokenFilter(bool aOld, int32_t aIndex) const;
  int32_t GetTokenFilterCount() const;
  TzdBaseTokenIndexCursorEngine* GetTokenIndex(int32_t aIndex) const;
  int32_t GetTokenIndexCount() const;

 private:
  TzdFulltextCursorEngine* ficeParentFulltextCursorEngine = nullptr;
  TzdFulltextIndexTableEngine* ficeFulltextIndexTableEngine = nullptr;
  TzdFulltextEnginePtr<TzdTokenExtractorHubCursorEngine> ficeTokenExtractorHubOld;
  TzdFulltextEnginePtr<TzdTokenExtractorHubCursorEngine> ficeTokenExtractorHubNew;
  TzdFulltextEnginePtr<TzdTokenFilterHubCursorEngine> ficeTokenFilterHubOld;
  TzdFulltextEnginePtr<TzdTokenFilterHubCursorEngine> ficeTokenFilterHubNew;
  TzdFulltextEnginePtr<TzdTokenIndexHubCursorEngine> ficeTokenIndexHub;
};

// ---------------------------------------------------------------------------
// Token sources

class TzdBaseTokenSourceCursorEngine : public TzdBaseRegisterableEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseTokenSourceCursorEngine, TzdBaseRegisterableEngine)

  explicit TzdBaseTokenSourceCursorEngine(TzdFulltextIndexCursorEngine* aParent)
      : btsceParentFulltextIndexCursorEngine(aParent) {}

  TzdFulltextIndexCursorEngine* GetFulltextIndexCursorEngine() const { return btsceParentFulltextIndexCursorEngine; }

  // The next token; nil at the end (and always here).
  virtual TzdTokenRef NextToken();
  // Starts again from the first token of the current records; nothing here.
  virtual void Reset();

 private:
  TzdFulltextIndexCursorEngine* btsceParentFulltextIndexCursorEngine = nullptr;
};

// The input of an extractor's own filter hub: the extractor's tokens before
// its filters.
class TzdTokenExtractorSourceRedirectorCursorEngine : public TzdBaseTokenSourceCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdTokenExtractorSourceRedirectorCursorEngine, TzdBaseTokenSourceCursorEngine)

  TzdTokenExtractorSourceRedirectorCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                                TzdBaseTokenExtractorCursorEngine* aExtractor)
      : TzdBaseTokenSourceCursorEngine(aParent), tesrceParent(aExtractor) {}

  TzdTokenRef NextToken() override;
  void Reset() override;

 private:
  TzdBaseTokenExtractorCursorEngine* tesrceParent = nullptr;
};

// ---------------------------------------------------------------------------
// Token filters ("TokenFilter" family)

class TzdBaseTokenFilterCursorEngine : public TzdBaseTokenSourceCursorEngine {
 public:
  using TInfo = TzdFulltextEngineClassInfo<TzdBaseTokenFilterCursorEngine, TzdFulltextIndexCursorEngine*,
                                           TzdTokenFilterHubCursorEngine*, TzdBaseTokenFilterTableEngine*,
                                           TzdBaseTokenSourceCursorEngine*>;
  template <class T>
  using TClassInfoOf = TzdFulltextEngineClassInfoT<T, TInfo, TzdBaseTokenFilterCursorEngine,
                                                   TzdFulltextIndexCursorEngine*, TzdTokenFilterHubCursorEngine*,
                                                   TzdBaseTokenFilterTableEngine*, TzdBaseTokenSourceCursorEngine*>;
  ZD_DECLARE_CLASS(TzdBaseTokenFilterCursorEngine, TzdBaseTokenSourceCursorEngine)
  using TExceptionClass = EzdBaseTokenFilterCursorEngineException;

  // aSource: the filter's input (not owned).
  TzdBaseTokenFilterCursorEngine(TzdFulltextIndexCursorEngine* aParent, TzdTokenFilterHubCursorEngine* aParentHub,
                                 TzdBaseTokenFilterTableEngine* aTableEngine, TzdBaseTokenSourceCursorEngine* aSource);

  static TzdStringList** GetList();
  static TzdBaseTokenFilterCursorEngine* CreateFor(TzdFulltextIndexCursorEngine* aParent,
                                                   TzdTokenFilterHubCursorEngine* aParentHub,
                                                   TzdBaseTokenFilterTableEngine* aTableEngine,
                                                   TzdBaseTokenSourceCursorEngine* aSource);
  // The filter hub over aSource of an extractor's or token index's own
  // table hub (nil without one).
  static TzdFulltextEnginePtr<TzdTokenFilterHubCursorEngine> CreateOwnHub(TzdFulltextIndexCursorEngine* aParent,
                                                                          TzdTokenFilterHubTableEngine* aTableHub,
                                                                          TzdBaseTokenSourceCursorEngine* aSource);

  TzdTokenFilterHubCursorEngine* GetParentHub() const { return btfceParentTokenFilterHubCursorEngine; }
  TzdBaseTokenFilterTableEngine* GetTokenFilterTableEngine() const { return btfceTokenFilterTableEngine; }
  TzdBaseTokenSourceCursorEngine* GetTokenSource() const { return btfceTokenSource; }
  TzdBaseTokenFilterDescriptor* GetDescriptor() const {
    return btfceTokenFilterTableEngine->GetTokenFilterDescriptor();
  }

  // Here: the input's tokens, unchanged.
  TzdTokenRef NextToken() override;
  // Resets the input.
  void Reset() override;

 private:
  TzdTokenFilterHubCursorEngine* btfceParentTokenFilterHubCursorEngine = nullptr;
  TzdBaseTokenFilterTableEngine* btfceTokenFilterTableEngine = nullptr;
  TzdBaseTokenSourceCursorEngine* btfceTokenSource = nullptr;
};

// Its members in descriptor order, each reading the one before it (the first
// reads the hub's input); the hub answers what the last one answers.
class TzdTokenFilterHubCursorEngine : public TzdBaseTokenFilterCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdTokenFilterHubCursorEngine, TzdBaseTokenFilterCursorEngine)

  TzdTokenFilterHubCursorEngine(TzdFulltextIndexCursorEngine* aParent, TzdTokenFilterHubCursorEngine* aParentHub,
                                TzdBaseTokenFilterTableEngine* aTableEngine, TzdBaseTokenSourceCursorEngine* aSource);
  ~TzdTokenFilterHubCursorEngine() override;

  TzdTokenRef NextToken() override;
  void Reset() override;

  int32_t GetTokenFilterCount() const { return static_cast<int32_t>(tfhceTokenFilters.size()); }
  // -1: the hub itself; 9999 outside the members.
  TzdBaseTokenFilterCursorEngine* GetTokenFilter(int32_t aIndex) const;

 private:
  TzdTokenFilterHubTableEngine* tfhceTokenFilterHubTableEngine = nullptr;
  std::vector<TzdFulltextEnginePtr<TzdBaseTokenFilterCursorEngine>> tfhceTokenFilters;
  TzdBaseTokenSourceCursorEngine* tfhceTokenSource = nullptr;  // the chain's output
};

// Splits tokens at separators. The first word of an input token keeps its
// distance (raised to the separator distance after leading separators),
// each later word has max(1, separator distance); an input token without
// any separator is answered as it is. Empty words give no token.
class TzdBaseSeparatorTokenFilterCursorEngine : public TzdBaseTokenFilterCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseSeparatorTokenFilterCursorEngine, TzdBaseTokenFilterCursorEngine)

  TzdBaseSeparatorTokenFilterCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                          TzdTokenFilterHubCursorEngine* aParentHub,
                                          TzdBaseTokenFilterTableEngine* aTableEngine,
                                          TzdBaseTokenSourceCursorEngine* aSource);

  TzdTokenRef NextToken() override;
  // Drops the input token, then resets the input.
  void Reset() override;

 protected:
  virtual bool IsSeparator(char16_t aChar) const = 0;

 private:
  TzdTokenRef bstfceInputToken;
  int32_t bstfceInputPos = 0;
  int32_t bstfceNextDistance = 0;
  int32_t bstfceSeparatorDistance = 1;
};

class TzdWideCharSeparatorTokenFilterCursorEngine : public TzdBaseSeparatorTokenFilterCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdWideCharSeparatorTokenFilterCursorEngine, TzdBaseSeparatorTokenFilterCursorEngine)

  TzdWideCharSeparatorTokenFilterCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                              TzdTokenFilterHubCursorEngine* aParentHub,
                                              TzdBaseTokenFilterTableEngine* aTableEngine,
                                              TzdBaseTokenSourceCursorEngine* aSource);

 protected:
  bool IsSeparator(char16_t aChar) const override { return aChar == wcstfceSeparatorChar; }

 private:
  char16_t wcstfceSeparatorChar = u' ';
};

class TzdCategorySeparatorTokenFilterCursorEngine : public TzdBaseSeparatorTokenFilterCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdCategorySeparatorTokenFilterCursorEngine, TzdBaseSeparatorTokenFilterCursorEngine)

  TzdCategorySeparatorTokenFilterCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                              TzdTokenFilterHubCursorEngine* aParentHub,
                                              TzdBaseTokenFilterTableEngine* aTableEngine,
                                              TzdBaseTokenSourceCursorEngine* aSource);

 protected:
  bool IsSeparator(char16_t aChar) const override;

 private:
  TzdCharacterCategories cstfceSeparatorCategories;
};

// Each input token becomes a token of the transformed text with the same
// distance and field (unchanged without a transformer).
class TzdTransformerTokenFilterCursorEngine : public TzdBaseTokenFilterCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdTransformerTokenFilterCursorEngine, TzdBaseTokenFilterCursorEngine)
  using TzdBaseTokenFilterCursorEngine::TzdBaseTokenFilterCursorEngine;

  TzdTokenRef NextToken() override;

 protected:
  TzdWideStringTransformerRef ttfceTransformer;
};

// Case (and kana, width) by the filter's used locale (0 without one) and its
// descriptor's flags, per code point.
class TzdBaseLocaleMappingTokenFilterCursorEngine : public TzdTransformerTokenFilterCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseLocaleMappingTokenFilterCursorEngine, TzdTransformerTokenFilterCursorEngine)

  TzdBaseLocaleMappingTokenFilterCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                              TzdTokenFilterHubCursorEngine* aParentHub,
                                              TzdBaseTokenFilterTableEngine* aTableEngine,
                                              TzdBaseTokenSourceCursorEngine* aSource);
};

// Unicode folding (composition, decomposition, ...) by the descriptor's
// flags, on ICU.
class TzdBaseFoldStringTokenFilterCursorEngine : public TzdTransformerTokenFilterCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseFoldStringTokenFilterCursorEngine, TzdTransformerTokenFilterCursorEngine)

  TzdBaseFoldStringTokenFilterCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                           TzdTokenFilterHubCursorEngine* aParentHub,
                                           TzdBaseTokenFilterTableEngine* aTableEngine,
                                           TzdBaseTokenSourceCursorEngine* aSource);
};

// The kinds whose transformer the descriptor's flags choose.
#define ZD_FULLTEXT_TRANSFORMER_CURSOR_ENGINE(Name, Parent) \
  class Name : public Parent {                              \
   public:                                                  \
    ZD_DECLARE_CLASS(Name, Parent)                          \
    using Parent::Parent;                                   \
  };

ZD_FULLTEXT_TRANSFORMER_CURSOR_ENGINE(TzdLowercaseLocaleMappingTokenFilterCursorEngine,
                                      TzdBaseLocaleMappingTokenFilterCursorEngine)
ZD_FULLTEXT_TRANSFORMER_CURSOR_ENGINE(TzdUppercaseLocaleMappingTokenFilterCursorEngine,
                                      TzdBaseLocaleMappingTokenFilterCursorEngine)
ZD_FULLTEXT_TRANSFORMER_CURSOR_ENGINE(TzdCustomLocaleMappingTokenFilterCursorEngine,
                                      TzdBaseLocaleMappingTokenFilterCursorEngine)
ZD_FULLTEXT_TRANSFORMER_CURSOR_ENGINE(TzdPreComposeFoldStringTokenFilterCursorEngine,
                                      TzdBaseFoldStringTokenFilterCursorEngine)
ZD_FULLTEXT_TRANSFORMER_CURSOR_ENGINE(TzdDecomposeFoldStringTokenFilterCursorEngine,
                                      TzdBaseFoldStringTokenFilterCursorEngine)
ZD_FULLTEXT_TRANSFORMER_CURSOR_ENGINE(TzdCustomFoldStringTokenFilterCursorEngine,
                                      TzdBaseFoldStringTokenFilterCursorEngine)

#undef ZD_FULLTEXT_TRANSFORMER_CURSOR_ENGINE

// Applies the replace items in order, each to the result of the one before:
// srkWhole replaces the whole text when it equals the old pattern, srkOne
// the first occurrence, srkAll every occurrence (an empty old pattern
// occurs nowhere), each ignoring case (simple Unicode case folding) when the
// item says so. A text that ends different (ordinally) gives a new token,
// also an empty one; otherwise the input token itself.
class TzdStringReplaceTokenFilterCursorEngine : public TzdBaseTokenFilterCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdStringReplaceTokenFilterCursorEngine, TzdBaseTokenFilterCursorEngine)

  TzdStringReplaceTokenFilterCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                          TzdTokenFilterHubCursorEngine* aParentHub,
                                          TzdBaseTokenFilterTableEngine* aTableEngine,
                                          TzdBaseTokenSourceCursorEngine* aSource);

  TzdTokenRef NextToken() override;

  // aText with the items applied.
  static TzdWideString Replace(const std::vector<TzdStringReplaceTokenFilterItem>& aItems, TzdWideString aText);

 private:
  std::vector<TzdStringReplaceTokenFilterItem> srtfceItems;
};

// ---------------------------------------------------------------------------
// Token extractors ("TokenExtractor" family)

class TzdBaseTokenExtractorCursorEngine : public TzdBaseTokenSourceCursorEngine {
 public:
  using TInfo = TzdFulltextEngineClassInfo<TzdBaseTokenExtractorCursorEngine, TzdFulltextIndexCursorEngine*,
                                           TzdTokenExtractorHubCursorEngine*, TzdBaseTokenExtractorTableEngine*>;
  template <class T>
  using TClassInfoOf =
      TzdFulltextEngineClassInfoT<T, TInfo, TzdBaseTokenExtractorCursorEngine, TzdFulltextIndexCursorEngine*,
                                  TzdTokenExtractorHubCursorEngine*, TzdBaseTokenExtractorTableEngine*>;
  ZD_DECLARE_CLASS(TzdBaseTokenExtractorCursorEngine, TzdBaseTokenSourceCursorEngine)
  using TExceptionClass = EzdBaseTokenExtractorCursorEngineException;

  // With its table engine's filter hub: a redirector to its own tokens and
  // a filter hub over it.
  TzdBaseTokenExtractorCursorEngine(TzdFulltextIndexCursorEngine* aParent, TzdTokenExtractorHubCursorEngine* aParentHub,
                                    TzdBaseTokenExtractorTableEngine* aTableEngine);
  ~TzdBaseTokenExtractorCursorEngine() override;

  static TzdStringList** GetList();
  static TzdBaseTokenExtractorCursorEngine* CreateFor(TzdFulltextIndexCursorEngine* aParent,
                                                      TzdTokenExtractorHubCursorEngine* aParentHub,
                                                      TzdBaseTokenExtractorTableEngine* aTableEngine);

  // Through the filter hub when there is one, else the extractor's own.
  TzdTokenRef NextToken() override;
  void Reset() override;

  // The extractor's tokens before its filters; nil and nothing here.
  virtual TzdTokenRef NextTokenInternal();
  virtual void ResetInternal();
  // The record (nil: none) the next tokens come from; aReadOrg: its BLOBs
  // as stored, without the cursor's pending changes. Starts again.
  virtual void Initialize(const void* aRecord, int64_t aRefNr, bool aReadOrg);

  TzdTokenExtractorHubCursorEngine* GetParentHub() const { return bteceParentTokenExtractorHubCursorEngine; }
  TzdBaseTokenExtractorTableEngine* GetTokenExtractorTableEngine() const { return bteceTokenExtractorTableEngine; }
  // -1: its filter hub (nil without one).
  TzdBaseTokenFilterCursorEngine* GetTokenFilter(int32_t aIndex) const;
  int32_t GetTokenFilterCount() const;

 private:
  TzdTokenExtractorHubCursorEngine* bteceParentTokenExtractorHubCursorEngine = nullptr;
  TzdBaseTokenExtractorTableEngine* bteceTokenExtractorTableEngine = nullptr;
  TzdFulltextEnginePtr<TzdTokenExtractorSourceRedirectorCursorEngine> bteceTokenFilterHubSource;
  TzdFulltextEnginePtr<TzdTokenFilterHubCursorEngine> bteceTokenFilterHub;
};

// The tokens of its members one after the other, each with the member's
// position in the hub as its field.
class TzdTokenExtractorHubCursorEngine : public TzdBaseTokenExtractorCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdTokenExtractorHubCursorEngine, TzdBaseTokenExtractorCursorEngine)

  TzdTokenExtractorHubCursorEngine(TzdFulltextIndexCursorEngine* aParent, TzdTokenExtractorHubCursorEngine* aParentHub,
                                   TzdBaseTokenExtractorTableEngine* aTableEngine);
  ~TzdTokenExtractorHubCursorEngine() override;

  TzdTokenRef NextTokenInternal() override;
  void ResetInternal() override;
  // Every member, in order.
  void Initialize(const void* aRecord, int64_t aRefNr, bool aReadOrg) override;

  int32_t GetTokenExtractorCount() const { return static_cast<int32_t>(tehceTokenExtractors.size()); }
  // -1: the hub itself; 9999 outside the members.
  TzdBaseTokenExtractorCursorEngine* GetTokenExtractor(int32_t aIndex) const;

 private:
  TzdTokenExtractorHubTableEngine* tehceTokenExtractorHubTableEngine = nullptr;
  std::vector<TzdFulltextEnginePtr<TzdBaseTokenExtractorCursorEngine>> tehceTokenExtractors;
  int32_t tehceCurrentExtractor = 0;
};

// The whole text of one field as one token (distance 0, field 0), once per
// Initialize or reset: short, null-terminated and wide strings, memos and
// wide memos. A NULL field, an empty value, a BLOB number of 0 or a BLOB of
// length 0 give no token; so does a BLOB the cursor cannot read. 8-bit text
// is decoded from the field's storage code page, or widened byte by byte
// when the field has none. Other field types give no tokens.
class TzdFieldTokenExtractorCursorEngine : public TzdBaseTokenExtractorCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdFieldTokenExtractorCursorEngine, TzdBaseTokenExtractorCursorEngine)

  TzdFieldTokenExtractorCursorEngine(TzdFulltextIndexCursorEngine* aParent,
                                     TzdTokenExtractorHubCursorEngine* aParentHub,
                                     TzdBaseTokenExtractorTableEngine* aTableEngine);

  TzdTokenRef NextTokenInternal() override;
  void ResetInternal() override;
  void Initialize(const void* aRecord, int64_t aRefNr, bool aReadOrg) override;

 private:
  // The field's text from the record: false for no token.
  using TFieldToToken = bool (TzdFieldTokenExtractorCursorEngine::*)(TzdWideString& aText);
  bool fteceShortStringConvert(TzdWideString& aText);
  bool fteceNullStringConvert(TzdWideString& aText);
  bool fteceWideStringConvert(TzdWideString& aText);
  bool fteceBlobMemoConvert(TzdWideString& aText);
  bool fteceBlobWideMemoConvert(TzdWideString& aText);
  // 8-bit text in the field's code page (aAction names the failing step).
  TzdWideString Decode(std::string_view aBytes, std::u16string_view aAction) const;
  // The whole BLOB of the field: false when it has none or cannot be read.
  bool ReadBlob(std::string& aBytes);
  const uint8_t* FieldValue() const;

  TzdFieldTokenExtractorTableEngine* fteceFieldTokenExtractorTableEngine = nullptr;
  TzdFieldsDescriptor* fteceFieldsDescriptor = nullptr;
  TzdFieldDescriptor* fteceField = nullptr;
  int32_t fteceDistance = 0;
  int32_t fteceFieldNumber = 0;
  const uint8_t* fteceRecord = nullptr;
  bool fteceReadOrg = false;
  bool fteceUsed = false;
  TFieldToToken fteceFieldToToken = nullptr;
  uint16_t fteceCodepage = 0;
};

// ---------------------------------------------------------------------------
// Token indexes ("TokenIndex" family)

class TzdBaseTokenIndexCursorEngine : public TzdBaseRegisterableEngine {
 public:
  using TInfo = TzdFulltextEngineClassInfo<TzdBaseTokenIndexCursorEngine, TzdFulltextIndexCursorEngine*,
                                           TzdTokenIndexHubCursorEngine*, TzdBaseTokenIndexTableEngine*,
                                           TzdBaseTokenSourceCursorEngine*, TzdBaseTokenSourceCursorEngine*>;
  template <class T>
  using TClassInfoOf =
      TzdFulltextEngineClassInfoT<T, TInfo, TzdBaseTokenIndexCursorEngine, TzdFulltextIndexCursorEngine*,
                                  TzdTokenIndexHubCursorEngine*, TzdBaseTokenIndexTableEngine*,
                                  TzdBaseTokenSourceCursorEngine*, TzdBaseTokenSourceCursorEngine*>;
  ZD_DECLARE_CLASS(TzdBaseTokenIndexCursorEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseTokenIndexCursorEngineException;

  // Reads the old record's tokens from aOldSource and the new one's from
  // aNewSource, through filter hubs of its own over them when its table
  // engine has one.
  TzdBaseTokenIndexCursorEngine(TzdFulltextIndexCursorEngine* aParent, TzdTokenIndexHubCursorEngine* aParentHub,
                                TzdBaseTokenIndexTableEngine* aTableEngine, TzdBaseTokenSourceCursorEngine* aOldSource,
                                TzdBaseTokenSourceCursorEngine* aNewSource);
  ~TzdBaseTokenIndexCursorEngine() override;

  static TzdStringList** GetList();
  static TzdBaseTokenIndexCursorEngine* CreateFor(TzdFulltextIndexCursorEngine* aParent,
                                                  TzdTokenIndexHubCursorEngine* aParentHub,
                                                  TzdBaseTokenIndexTableEngine* aTableEngine,
                                                  TzdBaseTokenSourceCursorEngine* aOldSource,
                                                  TzdBaseTokenSourceCursorEngine* aNewSource);

  // Brings the index from the old record to the new one. Here: 12289 with
  // the pending text "bticeUpdateIndex is not supported by <class>".
  virtual uint32_t Update(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t aOldRefNr, const void* aNewRecord,
                          int64_t aNewRefNr);

  TzdFulltextIndexCursorEngine* GetFulltextIndexCursorEngine() const { return bticeParentFulltextIndexCursorEngine; }
  TzdTokenIndexHubCursorEngine* GetParentHub() const { return bticeParentTokenIndexHubCursorEngine; }
  TzdBaseTokenIndexTableEngine* GetTokenIndexTableEngine() const { return bticeTokenIndexTableEngine; }
  TzdBaseTokenSourceCursorEngine* GetTokenSource(bool aOld) const {
    return aOld ? bticeTokenSourceOld : bticeTokenSourceNew;
  }
  // -1: its own filter hub (nil without one).
  TzdBaseTokenFilterCursorEngine* GetTokenFilter(bool aOld, int32_t aIndex) const;

 private:
  TzdFulltextIndexCursorEngine* bticeParentFulltextIndexCursorEngine = nullptr;
  TzdTokenIndexHubCursorEngine* bticeParentTokenIndexHubCursorEngine = nullptr;
  TzdBaseTokenIndexTableEngine* bticeTokenIndexTableEngine = nullptr;
  TzdFulltextEnginePtr<TzdTokenFilterHubCursorEngine> bticeTokenFilterHubOld;
  TzdFulltextEnginePtr<TzdTokenFilterHubCursorEngine> bticeTokenFilterHubNew;
  TzdBaseTokenSourceCursorEngine* bticeTokenSourceOld = nullptr;
  TzdBaseTokenSourceCursorEngine* bticeTokenSourceNew = nullptr;
};

class TzdTokenIndexHubCursorEngine : public TzdBaseTokenIndexCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdTokenIndexHubCursorEngine, TzdBaseTokenIndexCursorEngine)

  // Its members in descriptor order, reading the hub's own sources.
  TzdTokenIndexHubCursorEngine(TzdFulltextIndexCursorEngine* aParent, TzdTokenIndexHubCursorEngine* aParentHub,
                               TzdBaseTokenIndexTableEngine* aTableEngine, TzdBaseTokenSourceCursorEngine* aOldSource,
                               TzdBaseTokenSourceCursorEngine* aNewSource);
  ~TzdTokenIndexHubCursorEngine() override;

  // Every member in order; the first result other than 0 is answered.
  uint32_t Update(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t aOldRefNr, const void* aNewRecord,
                  int64_t aNewRefNr) override;

  int32_t GetTokenIndexCount() const { return static_cast<int32_t>(tihceTokenIndexs.size()); }
  // -1: the hub itself; 9999 outside the members.
  TzdBaseTokenIndexCursorEngine* GetTokenIndex(int32_t aIndex) const;

 private:
  TzdTokenIndexHubTableEngine* tihceTokenIndexHubTableEngine = nullptr;
  std::vector<TzdFulltextEnginePtr<TzdBaseTokenIndexCursorEngine>> tihceTokenIndexs;
};

// The distinct tokens of one token stream, in sorted lists that compare and
// normalise as the index they are meant for: per field (indexed by the
// tokens' fields; a list exists once a token of its field came) and/or
// combined (every token; with both, the per-field tokens too).
class TzdUniqueTokenContainer : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdUniqueTokenContainer)

  // Resets aSource and reads all its tokens.
  TzdUniqueTokenContainer(TzdBaseTokenSourceCursorEngine* aSource, bool aPerField, bool aCombined,
                          TzdWideStringTransformerRef aTransformer, TzdWideStringComparerRef aComparer);
  ~TzdUniqueTokenContainer() override;

  // nil without one.
  TzdWideStringList* GetCombined() const { return utcCombined.get(); }
  int32_t GetPerFieldCount() const { return static_cast<int32_t>(utcPerField.size()); }
  // nil for a field that had no token.
  TzdWideStringList* GetPerField(int32_t aField) const;

 private:
  using TListPtr = TzdFulltextEnginePtr<TzdWideStringList>;
  TListPtr NewList() const;

  TListPtr utcCombined;
  std::vector<TListPtr> utcPerField;
  TzdWideStringComparerRef utcComparer;
  TzdWideStringTransformerRef utcTransformer;
};

using TzdUniqueTokenContainerPtr = TzdFulltextEnginePtr<TzdUniqueTokenContainer>;

// Where a record's tokens go: its location and (main-index token indexes)
// its reference.
struct TzdTokenState {
  uint32_t Location = 0;
  int64_t RefNr = 0;
};

// What the two token index kinds share: the comparer and transformer of
// their token lists, the collection of the lists and the merge that turns
// two of them into the changes of the index.
class TzdBaseProcessingTokenIndexCursorEngine : public TzdBaseTokenIndexCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseProcessingTokenIndexCursorEngine, TzdBaseTokenIndexCursorEngine)
  using TzdBaseTokenIndexCursorEngine::TzdBaseTokenIndexCursorEngine;

  // The comparer (the token key engine's own comparison) and the
  // transformer: cut to the longest token, after precomposition when the
  // token index has no locale.
  void AfterConstruction() override;

  // The longest token a key keeps (0 without a key engine).
  virtual int32_t GetMaxTokenSize() const = 0;
  // Two tokens in the order of the index's keys.
  virtual int CompareTokenTexts(std::u16string_view aToken1, std::u16string_view aToken2) const = 0;
  // Adds (aAdd) or removes the entry of aToken for a record at aState, in
  // the list of field aField (-1: the combined list).
  virtual void ApplyToken(TzdBaseTransaction* aTrans, const TzdWideString& aToken, bool aAdd,
                          const TzdTokenState& aState, int16_t aField) = 0;

  IzdWideStringComparer* GetComparer() const { return bpticeComparer.Get(); }
  IzdWideStringTransformer* GetTransformer() const { return bpticeTransformer.Get(); }

 protected:
  // Brings the index from the old record's tokens at aOld to the new
  // record's at aNew (nil: the record has no state there): the token lists
  // (per field, combined) of each side that has a state are collected; with
  // the same state on both sides only the tokens that differ change,
  // otherwise every old token is removed and every new one added.
  void UpdateTokens(TzdBaseTransaction* aTrans, const TzdTokenState* aOld, const TzdTokenState* aNew, bool aPerField,
                    bool aCombined);
  // The location field of a record: false when it is NULL.
  static bool ReadLocation(const TzdFieldsDescriptor* aFields, const TzdFieldDescriptor* aField, const void* aRecord,
                           uint32_t& aLocation);
  // The first key field of the full-text index's location index.
  TzdFieldDescriptor* LocationField() const;

 private:
  TzdUniqueTokenContainerPtr Collect(TzdBaseTokenSourceCursorEngine* aSource, bool aPerField, bool aCombined) const;
  // The record stays where it was: only the tokens that differ change.
  void ApplyDifferences(TzdBaseTransaction* aTrans, const TzdUniqueTokenContainer& aOld,
                        const TzdUniqueTokenContainer& aNew, const TzdTokenState& aState);
  // Every old token removed (at aOldState), then every new one added (at
  // aNewState); a nil container has none.
  void ReplaceTokens(TzdBaseTransaction* aTrans, const TzdUniqueTokenContainer* aOld, const TzdTokenState& aOldState,
                     const TzdUniqueTokenContainer* aNew, const TzdTokenState& aNewState);
  // One pass over two sorted lists (either may be nil).
  void MergeLists(TzdBaseTransaction* aTrans, const TzdWideStringList* aOld, const TzdWideStringList* aNew,
                  const TzdTokenState& aState, int16_t aField);
  void ApplyAll(TzdBaseTransaction* aTrans, const TzdUniqueTokenContainer& aContainer, bool aAdd,
                const TzdTokenState& aState);

  TzdWideStringComparerRef bpticeComparer;
  TzdWideStringTransformerRef bpticeTransformer;
};

class TzdBitArrayTokenIndexCursorEngine : public TzdBaseProcessingTokenIndexCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdBitArrayTokenIndexCursorEngine, TzdBaseProcessingTokenIndexCursorEngine)

  TzdBitArrayTokenIndexCursorEngine(TzdFulltextIndexCursorEngine* aParent, TzdTokenIndexHubCursorEngine* aParentHub,
                                    TzdBaseTokenIndexTableEngine* aTableEngine,
                                    TzdBaseTokenSourceCursorEngine* aOldSource,
                                    TzdBaseTokenSourceCursorEngine* aNewSource);
  ~TzdBitArrayTokenIndexCursorEngine() override;

  // Nothing without a storage handler. A record's state is its location
  // (none for a NULL location); the lists are per field and/or combined as
  // the descriptor says.
  uint32_t Update(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t aOldRefNr, const void* aNewRecord,
                  int64_t aNewRefNr) override;
  int32_t GetMaxTokenSize() const override;
  int CompareTokenTexts(std::u16string_view aToken1, std::u16string_view aToken2) const override;
  void ApplyToken(TzdBaseTransaction* aTrans, const TzdWideString& aToken, bool aAdd, const TzdTokenState& aState,
                  int16_t aField) override;

 private:
  // Bit aBit of the bitmap of (aSegment, aToken, aField), gathered for the
  // pending changes (which keep the segment directory when they are
  // written).
  void ApplyBit(TzdBaseTransaction* aTrans, const TzdWideString& aToken, bool aAdd, uint16_t aSegment, uint32_t aBit,
                int16_t aField);
  // The key engine of the index that decides (the forward one, else the
  // reverse one).
  const TzdBitArrayTokenKeyEngine* PrimaryKeyEngine() const;
  [[noreturn]] static void Refuse(uint32_t aCode);

  TzdBitArrayTokenIndexTableEngine* baticeBitArrayTokenIndexTableEngine = nullptr;
  TzdFieldsDescriptor* baticeFieldsDescriptor = nullptr;
  TzdFieldDescriptor* baticeLocationField = nullptr;
  TzdBaseBitArrayStorageHandlerTableEngine* baticeBitArrayStorageHandlerTableEngine = nullptr;
  TzdBaseIndexEngine* baticeIndexEngine = nullptr;
  TzdBaseIndexEngine* baticeReverseIndexEngine = nullptr;
  const TzdBitArrayTokenKeyEngine* baticeKeyEngine = nullptr;
  const TzdBitArrayTokenKeyEngine* baticeReverseKeyEngine = nullptr;
  bool baticePerFieldIndex = false;
  bool baticePerLocationIndex = true;
  bool baticeSegmentIndex = false;
  void* baticeKeyBuffer = nullptr;
  void* baticeReverseKeyBuffer = nullptr;
  TzdIndexPathPtr baticeIndexPath;
  TzdIndexPathPtr baticeReverseIndexPath;
  // The bit changes of the update under way.
  std::vector<TzdPendingBitmaps::TChange> baticeChanges;
};

class TzdMainIndexTokenIndexCursorEngine : public TzdBaseProcessingTokenIndexCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdMainIndexTokenIndexCursorEngine, TzdBaseProcessingTokenIndexCursorEngine)

  // The index's key must be a main-index token key (an invalid cast
  // otherwise).
  TzdMainIndexTokenIndexCursorEngine(TzdFulltextIndexCursorEngine* aParent, TzdTokenIndexHubCursorEngine* aParentHub,
                                     TzdBaseTokenIndexTableEngine* aTableEngine,
                                     TzdBaseTokenSourceCursorEngine* aOldSource,
                                     TzdBaseTokenSourceCursorEngine* aNewSource);
  ~TzdMainIndexTokenIndexCursorEngine() override;

  // Nothing without an index. A record's state is its reference and, with
  // locations in the key, its location (0 for NULL); a record the key's
  // filter refuses has no state.
  uint32_t Update(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t aOldRefNr, const void* aNewRecord,
                  int64_t aNewRefNr) override;
  int32_t GetMaxTokenSize() const override;
  int CompareTokenTexts(std::u16string_view aToken1, std::u16string_view aToken2) const override;
  void ApplyToken(TzdBaseTransaction* aTrans, const TzdWideString& aToken, bool aAdd, const TzdTokenState& aState,
                  int16_t aField) override;

 private:
  // The record's state: false when it has none.
  bool StateOf(const void* aRecord, int64_t aRefNr, TzdTokenState& aState) const;

  TzdMainIndexTokenIndexTableEngine* miticeMainIndexTokenIndexTableEngine = nullptr;
  TzdBaseIndexEngine* miticeIndexEngine = nullptr;
  const TzdMainIndexTokenKeyEngine* miticeKeyEngine = nullptr;
  void* miticeKeyBuffer = nullptr;
  TzdIndexPathPtr miticeIndexPath;
  TzdFieldsDescriptor* miticeFieldsDescriptor = nullptr;
  TzdFieldDescriptor* miticeLocationField = nullptr;
};

void zdseFulltextEngineCursorStartup();
void zdseFulltextEngineCursorShutdown();
extern const TzdUnit zdseFulltextEngineCursorUnit;
