// The full-text table engines: one tree per open table with a full-text
// descriptor, made by the root table and read-only afterwards. It mirrors the
// descriptor tree:
//
//   TzdFulltextTableEngine                 the token indices engine (a second
//   |                                      indices engine over the header
//   |                                      section "Fulltext$Indices"), the
//   |                                      BLOB engine of the bitmaps
//   +- TzdFulltextIndexTableEngine         per full-text index
//      +- token extractor hub              fields, nested hubs
//      +- token filter hub                 separators, case, folding, replace
//      +- token index hub                  bit-array and main-index token
//                                          indexes
// An extractor or token index with filters of its own has a filter hub of
// its own; a bit-array token index has a storage handler, which keeps its
// bitmaps as BLOBs of the table engine's BLOB engine.
//
// The engines of the token indices and the BLOBs reach the table's files
// through block accesses of their own (owner ID: their descriptor's item
// ID), made over the table's main accesses and owned by the table engine.
//
// Bitmap BLOB of a bit-array token index entry (one per key; the key's
// record reference is the BLOB number), little-endian:
//   0     4       count of the bits set
//   4     L - 4   bit b in byte 4 + b div 8, mask 1 shl (b mod 8)
// L is at least 4 + (highest bit ever set) div 8 + 1 and at most
// kzdBitmapMaxLength. Bits are the low 19 bits of a location (0 .. 524,287).
// The storage handler changes one bit at a time, or the bits of one
// transaction together (one read and one write per bitmap, see
// zdseFulltextPendingBitmaps.h), and refuses (9729) whatever
// does not fit: a bit to set that is set, a bit to clear that is clear, a
// BLOB too short for the bit or the count, a count that disagrees with the
// bit, a read that fails. It checks everything before it writes, so a
// refused change leaves the BLOB as it was. Clearing checks the bit before
// anything else, and a BLOB whose count is 1 is deleted only when that bit
// is its only one: were the count alone to decide whether the BLOB goes,
// clearing any bit of a one-bit BLOB would delete it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/fulltext/zdsrFulltextEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdFulltextIndexTableEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseTokenExtractorTableEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseTokenFilterTableEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseTokenIndexTableEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseBitArrayStorageHandlerTableEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdSimpleBitArrayStorageHandlerTableEngineException,
                     EzdBaseBitArrayStorageHandlerTableEngineException);

class TzdBaseBitArrayStorageHandlerTableEngine;
class TzdPendingBitmaps;
class TzdBaseTokenExtractorTableEngine;
class TzdBaseTokenFilterTableEngine;
class TzdBaseTokenIndexTableEngine;
class TzdBitArrayTokenIndexTableEngine;
class TzdFulltextIndexTableEngine;
class TzdFulltextTableEngine;
class TzdTokenExtractorHubTableEngine;
class TzdTokenFilterHubTableEngine;
class TzdTokenIndexHubTableEngine;

// The bitmap BLOB's layout.
inline constexpr uint32_t kzdBitmapCountSize = 4;
inline constexpr uint32_t kzdBitsPerSegment = 524288;
inline constexpr uint32_t kzdBitmapMaxLength = kzdBitmapCountSize + kzdBitsPerSegment / 8;
// The segment of a bit-array token index's directory entries: for each
// token, the bitmap of the segments that have a bitmap of their own.
inline constexpr uint16_t kzdSegmentDirectory = 0xFFFF;

// ---------------------------------------------------------------------------
// The table's engine

class TzdFulltextTableEngine : public TzdBaseFulltextTableEngine {
 public:
  ZD_DECLARE_CLASS(TzdFulltextTableEngine, TzdBaseFulltextTableEngine)

  // Keeps the descriptor, the table's main accesses and main indices
  // engine; makes the token indices engine (building its storage with
  // aTrans, opening it without), the BLOB engine, then one full-text index
  // engine per full-text index.
  TzdFulltextTableEngine(TzdFulltextDescriptor* aDescriptor, const TzdBlockAccessList& aFiles,
                         TzdBaseTransaction* aTrans, TzdBaseIndicesEngine* aMainIndicesEngine);
  // The full-text index engines last first, then the token indices and BLOB
  // engines, then their accesses.
  ~TzdFulltextTableEngine() override;

  TzdFulltextDescriptor* GetFulltextDescriptor() const { return ftteFulltextDescriptor; }
  const TzdBlockAccessList& GetFiles() const { return ftteFiles; }
  TzdBaseIndicesEngine* GetMainIndicesEngine() const { return ftteMainIndicesEngine; }
  void SetMainIndicesEngine(TzdBaseIndicesEngine* aEngine) override { ftteMainIndicesEngine = aEngine; }
  // nil without a token indices (BLOB) descriptor.
  TzdBaseIndicesEngine* GetIndicesEngine() const { return ftteIndicesEngine.get(); }
  TzdBaseBlobEngine* GetBlobEngine() const { return ftteBlobEngine.get(); }
  int32_t GetFulltextIndexCount() const { return static_cast<int32_t>(ftteFulltextIndices.size()); }
  // 9999 outside the list.
  TzdFulltextIndexTableEngine* GetFulltextIndex(int32_t aIndex) const;

  // Bitmap writes deferred to the end of the transaction: with it, the bit
  // changes of every record change stay pending in memory (per bitmap, per
  // transaction, following its levels) until WritePendingBitmaps writes
  // each changed bitmap once, which the owner of the transaction must call
  // before its level-0 commit. Changes of a transaction grown past a
  // quarter of the cache budget are written at once (then a rollback of a
  // nested level that they do not belong to fails the transaction). Off,
  // each record change writes its bitmaps before UpdateIndex answers. Set
  // while no transaction has changes pending.
  void SetDeferBitmapWrites(bool aDefer) override { ftteDeferBitmapWrites = aDefer; }
  bool GetDeferBitmapWrites() const override { return ftteDeferBitmapWrites; }
  // Writes the pending bitmap changes of aTrans of every bit-array token
  // index (9729 where they disagree with the bitmaps); nothing without any.
  void WritePendingBitmaps(TzdBaseTransaction* aTrans) override;

 private:
  // One access per file for the sub-engine of aID, over the main accesses.
  void MakeAccesses(int32_t aID, std::vector<TzdFulltextEnginePtr<TzdBlockAccess>>& aOwned,
                    TzdBlockAccessList& aList) const;

  TzdFulltextDescriptor* ftteFulltextDescriptor = nullptr;
  TzdBlockAccessList ftteFiles;
  TzdBaseIndicesEngine* ftteMainIndicesEngine = nullptr;
  std::vector<TzdFulltextEnginePtr<TzdBlockAccess>> ftteOwnAccesses;
  TzdBlockAccessList ftteIndicesFiles;
  TzdBlockAccessList ftteBlobFiles;
  TzdFulltextEnginePtr<TzdBaseIndicesEngine> ftteIndicesEngine;
  TzdFulltextEnginePtr<TzdBaseBlobEngine> ftteBlobEngine;
  std::vector<TzdFulltextEnginePtr<TzdFulltextIndexTableEngine>> ftteFulltextIndices;
  bool ftteDeferBitmapWrites = false;
};

// ---------------------------------------------------------------------------
// Full-text indexes ("FulltextIndex" family)

class TzdFulltextIndexTableEngine : public TzdBaseRegisterableEngine {
 public:
  using TInfo =
      TzdFulltextEngineClassInfo<TzdFulltextIndexTableEngine, TzdFulltextTableEngine*, TzdFulltextIndexDescriptor*>;
  template <class T>
  using TClassInfoOf = TzdFulltextEngineClassInfoT<T, TInfo, TzdFulltextIndexTableEngine, TzdFulltextTableEngine*,
                                                   TzdFulltextIndexDescriptor*>;
  ZD_DECLARE_CLASS(TzdFulltextIndexTableEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdFulltextIndexTableEngineException;

  // The extractor hub, the filter hub and the token index hub, in that
  // order.
  TzdFulltextIndexTableEngine(TzdFulltextTableEngine* aParent, TzdFulltextIndexDescriptor* aDescriptor);
  ~TzdFulltextIndexTableEngine() override;

  static TzdStringList** GetList();
  static TzdFulltextIndexTableEngine* CreateFor(TzdFulltextTableEngine* aParent,
                                                TzdFulltextIndexDescriptor* aDescriptor);

  TzdFulltextTableEngine* GetFulltextTableEngine() const { return fiteParentFulltextTableEngine; }
  TzdFulltextIndexDescriptor* GetFulltextIndexDescriptor() const { return fiteFulltextIndexDescriptor; }
  // Members of the hubs; -1 stands for the hub itself.
  TzdTokenExtractorHubTableEngine* GetTokenExtractorHub() const { return fiteTokenExtractorHub.get(); }
  TzdTokenFilterHubTableEngine* GetTokenFilterHub() const { return fiteTokenFilterHub.get(); }
  TzdTokenIndexHubTableEngine* GetTokenIndexHub() const { return fiteTokenIndexHub.get(); }
  TzdBaseTokenExtractorTableEngine* GetTokenExtractor(int32_t aIndex) const;
  TzdBaseTokenFilterTableEngine* GetTokenFilter(int32_t aIndex) const;
  TzdBaseTokenIndexTableEngine* GetTokenIndex(int32_t aIndex) const;
  int32_t GetTokenExtractorCount() const;
  int32_t GetTokenFilterCount() const;
  int32_t GetTokenIndexCount() const;

 private:
  TzdFulltextTableEngine* fiteParentFulltextTableEngine = nullptr;
  TzdFulltextIndexDescriptor* fiteFulltextIndexDescriptor = nullptr;
  TzdFulltextEnginePtr<TzdTokenExtractorHubTableEngine> fiteTokenExtractorHub;
  TzdFulltextEnginePtr<TzdTokenFilterHubTableEngine> fiteTokenFilterHub;
  TzdFulltextEnginePtr<TzdTokenIndexHubTableEngine> fiteTokenIndexHub;
};

// ---------------------------------------------------------------------------
// Token sources

class TzdBaseTokenSourceTableEngine : public TzdBaseRegisterableEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseTokenSourceTableEngine, TzdBaseRegisterableEngine)

  explicit TzdBaseTokenSourceTableEngine(TzdFulltextIndexTableEngine* aParent)
      : btsteParentFulltextIndexTableEngine(aParent) {}

  TzdFulltextIndexTableEngine* GetFulltextIndexTableEngine() const { return btsteParentFulltextIndexTableEngine; }

 private:
  TzdFulltextIndexTableEngine* btsteParentFulltextIndexTableEngine = nullptr;
};

// ---------------------------------------------------------------------------
// Token filters ("TokenFilter" family)

class TzdBaseTokenFilterTableEngine : public TzdBaseTokenSourceTableEngine {
 public:
  using TInfo = TzdFulltextEngineClassInfo<TzdBaseTokenFilterTableEngine, TzdFulltextIndexTableEngine*,
                                           TzdTokenFilterHubTableEngine*, TzdBaseTokenFilterDescriptor*>;
  template <class T>
  using TClassInfoOf =
      TzdFulltextEngineClassInfoT<T, TInfo, TzdBaseTokenFilterTableEngine, TzdFulltextIndexTableEngine*,
                                  TzdTokenFilterHubTableEngine*, TzdBaseTokenFilterDescriptor*>;
  ZD_DECLARE_CLASS(TzdBaseTokenFilterTableEngine, TzdBaseTokenSourceTableEngine)
  using TExceptionClass = EzdBaseTokenFilterTableEngineException;

  // aParentHub: the hub the filter is a member of (nil for a hub that is
  // nobody's member).
  TzdBaseTokenFilterTableEngine(TzdFulltextIndexTableEngine* aParent, TzdTokenFilterHubTableEngine* aParentHub,
                                TzdBaseTokenFilterDescriptor* aDescriptor);

  static TzdStringList** GetList();
  static TzdBaseTokenFilterTableEngine* CreateFor(TzdFulltextIndexTableEngine* aParent,
                                                  TzdTokenFilterHubTableEngine* aParentHub,
                                                  TzdBaseTokenFilterDescriptor* aDescriptor);
  // The hub of an extractor or token index: nil unless aHub has filters.
  static TzdFulltextEnginePtr<TzdTokenFilterHubTableEngine> CreateOwnHub(TzdFulltextIndexTableEngine* aParent,
                                                                         TzdTokenFilterHubDescriptor* aHub);

  TzdTokenFilterHubTableEngine* GetParentHub() const { return btfteParentTokenFilterHubTableEngine; }
  TzdBaseTokenFilterDescriptor* GetTokenFilterDescriptor() const { return btfteTokenFilterDescriptor; }

 private:
  TzdTokenFilterHubTableEngine* btfteParentTokenFilterHubTableEngine = nullptr;
  TzdBaseTokenFilterDescriptor* btfteTokenFilterDescriptor = nullptr;
};

class TzdTokenFilterHubTableEngine : public TzdBaseTokenFilterTableEngine {
 public:
  ZD_DECLARE_CLASS(TzdTokenFilterHubTableEngine, TzdBaseTokenFilterTableEngine)

  // Its members in descriptor order; a descriptor that is no filter hub is
  // an invalid cast.
  TzdTokenFilterHubTableEngine(TzdFulltextIndexTableEngine* aParent, TzdTokenFilterHubTableEngine* aParentHub,
                               TzdBaseTokenFilterDescriptor* aDescriptor);
  ~TzdTokenFilterHubTableEngine() override;

  TzdTokenFilterHubDescriptor* GetTokenFilterHubDescriptor() const { return tfhteTokenFilterHubDescriptor; }
  int32_t GetTokenFilterCount() const { return static_cast<int32_t>(tfhteTokenFilters.size()); }
  // -1: the hub itself; 9999 outside the members.
  TzdBaseTokenFilterTableEngine* GetTokenFilter(int32_t aIndex) const;

 private:
  TzdTokenFilterHubDescriptor* tfhteTokenFilterHubDescriptor = nullptr;
  std::vector<TzdFulltextEnginePtr<TzdBaseTokenFilterTableEngine>> tfhteTokenFilters;
};

// The filter kinds keep their settings in their descriptors: their engines
// exist so that the cursor side finds its class by name. Each takes only a
// descriptor of its own kind (an invalid cast otherwise).
#define ZD_FULLTEXT_FILTER_TABLE_ENGINE(Name, Parent, Descriptor)                        \
  class Name : public Parent {                                                           \
   public:                                                                               \
    ZD_DECLARE_CLASS(Name, Parent)                                                       \
    Name(TzdFulltextIndexTableEngine* aParent, TzdTokenFilterHubTableEngine* aParentHub, \
         TzdBaseTokenFilterDescriptor* aDescriptor)                                      \
        : Parent(aParent, aParentHub, zdFulltextCast<Descriptor>(aDescriptor)) {}        \
  };

ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdBaseSeparatorTokenFilterTableEngine, TzdBaseTokenFilterTableEngine,
                                TzdBaseSeparatorTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdWideCharSeparatorTokenFilterTableEngine, TzdBaseSeparatorTokenFilterTableEngine,
                                TzdWideCharSeparatorTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdCategorySeparatorTokenFilterTableEngine, TzdBaseSeparatorTokenFilterTableEngine,
                                TzdCategorySeparatorTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdBaseLocaleMappingTokenFilterTableEngine, TzdBaseTokenFilterTableEngine,
                                TzdBaseLocaleMappingTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdLowercaseLocaleMappingTokenFilterTableEngine,
                                TzdBaseLocaleMappingTokenFilterTableEngine,
                                TzdLowercaseLocaleMappingTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdUppercaseLocaleMappingTokenFilterTableEngine,
                                TzdBaseLocaleMappingTokenFilterTableEngine,
                                TzdUppercaseLocaleMappingTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdCustomLocaleMappingTokenFilterTableEngine,
                                TzdBaseLocaleMappingTokenFilterTableEngine, TzdCustomLocaleMappingTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdBaseFoldStringTokenFilterTableEngine, TzdBaseTokenFilterTableEngine,
                                TzdBaseFoldStringTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdPreComposeFoldStringTokenFilterTableEngine, TzdBaseFoldStringTokenFilterTableEngine,
                                TzdPreComposeFoldStringTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdDecomposeFoldStringTokenFilterTableEngine, TzdBaseFoldStringTokenFilterTableEngine,
                                TzdDecomposeFoldStringTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdCustomFoldStringTokenFilterTableEngine, TzdBaseFoldStringTokenFilterTableEngine,
                                TzdCustomFoldStringTokenFilterDescriptor)
ZD_FULLTEXT_FILTER_TABLE_ENGINE(TzdStringReplaceTokenFilterTableEngine, TzdBaseTokenFilterTableEngine,
                                TzdStringReplaceTokenFilterDescriptor)

#undef ZD_FULLTEXT_FILTER_TABLE_ENGINE

// ---------------------------------------------------------------------------
// Token extractors ("TokenExtractor" family)

class TzdBaseTokenExtractorTableEngine : public TzdBaseTokenSourceTableEngine {
 public:
  using TInfo = TzdFulltextEngineClassInfo<TzdBaseTokenExtractorTableEngine, TzdFulltextIndexTableEngine*,
                                           TzdTokenExtractorHubTableEngine*, TzdBaseTokenExtractorDescriptor*>;
  template <class T>
  using TClassInfoOf =
      TzdFulltextEngineClassInfoT<T, TInfo, TzdBaseTokenExtractorTableEngine, TzdFulltextIndexTableEngine*,
                                  TzdTokenExtractorHubTableEngine*, TzdBaseTokenExtractorDescriptor*>;
  ZD_DECLARE_CLASS(TzdBaseTokenExtractorTableEngine, TzdBaseTokenSourceTableEngine)
  using TExceptionClass = EzdBaseTokenExtractorTableEngineException;

  // With a filter hub of its own when the descriptor's has filters.
  TzdBaseTokenExtractorTableEngine(TzdFulltextIndexTableEngine* aParent, TzdTokenExtractorHubTableEngine* aParentHub,
                                   TzdBaseTokenExtractorDescriptor* aDescriptor);
  ~TzdBaseTokenExtractorTableEngine() override;

  static TzdStringList** GetList();
  static TzdBaseTokenExtractorTableEngine* CreateFor(TzdFulltextIndexTableEngine* aParent,
                                                     TzdTokenExtractorHubTableEngine* aParentHub,
                                                     TzdBaseTokenExtractorDescriptor* aDescriptor);

  TzdTokenExtractorHubTableEngine* GetParentHub() const { return bteteParentTokenExtractorHubTableEngine; }
  TzdBaseTokenExtractorDescriptor* GetTokenExtractorDescriptor() const { return bteteTokenExtractorDescriptor; }
  // -1: the hub itself (nil without one).
  TzdBaseTokenFilterTableEngine* GetTokenFilter(int32_t aIndex) const;
  int32_t GetTokenFilterCount() const;
  TzdTokenFilterHubTableEngine* GetTokenFilterHub() const { return bteteTokenFilterHub.get(); }

 private:
  TzdTokenExtractorHubTableEngine* bteteParentTokenExtractorHubTableEngine = nullptr;
  TzdBaseTokenExtractorDescriptor* bteteTokenExtractorDescriptor = nullptr;
  TzdFulltextEnginePtr<TzdTokenFilterHubTableEngine> bteteTokenFilterHub;
};

class TzdTokenExtractorHubTableEngine : public TzdBaseTokenExtractorTableEngine {
 public:
  ZD_DECLARE_CLASS(TzdTokenExtractorHubTableEngine, TzdBaseTokenExtractorTableEngine)

  TzdTokenExtractorHubTableEngine(TzdFulltextIndexTableEngine* aParent, TzdTokenExtractorHubTableEngine* aParentHub,
                                  TzdBaseTokenExtractorDescriptor* aDescriptor);
  ~TzdTokenExtractorHubTableEngine() override;

  TzdTokenExtractorHubDescriptor* GetTokenExtractorHubDescriptor() const { return tehteTokenExtractorHubDescriptor; }
  int32_t GetTokenExtractorCount() const { return static_cast<int32_t>(tehteTokenExtractors.size()); }
  // -1: the hub itself; 9999 outside the members.
  TzdBaseTokenExtractorTableEngine* GetTokenExtractor(int32_t aIndex) const;

 private:
  TzdTokenExtractorHubDescriptor* tehteTokenExtractorHubDescriptor = nullptr;
  std::vector<TzdFulltextEnginePtr<TzdBaseTokenExtractorTableEngine>> tehteTokenExtractors;
};

class TzdFieldTokenExtractorTableEngine : public TzdBaseTokenExtractorTableEngine {
 public:
  ZD_DECLARE_CLASS(TzdFieldTokenExtractorTableEngine, TzdBaseTokenExtractorTableEngine)

  TzdFieldTokenExtractorTableEngine(TzdFulltextIndexTableEngine* aParent, TzdTokenExtractorHubTableEngine* aParentHub,
                                    TzdBaseTokenExtractorDescriptor* aDescriptor);

  TzdFieldTokenExtractorDescriptor* GetFieldTokenExtractorDescriptor() const {
    return fteteFieldTokenExtractorDescriptor;
  }

 private:
  TzdFieldTokenExtractorDescriptor* fteteFieldTokenExtractorDescriptor = nullptr;
};

// ---------------------------------------------------------------------------
// Token indexes ("TokenIndex" family)

class TzdBaseTokenIndexTableEngine : public TzdBaseRegisterableEngine {
 public:
  using TInfo = TzdFulltextEngineClassInfo<TzdBaseTokenIndexTableEngine, TzdFulltextIndexTableEngine*,
                                           TzdTokenIndexHubTableEngine*, TzdBaseTokenIndexDescriptor*>;
  template <class T>
  using TClassInfoOf = TzdFulltextEngineClassInfoT<T, TInfo, TzdBaseTokenIndexTableEngine, TzdFulltextIndexTableEngine*,
                                                   TzdTokenIndexHubTableEngine*, TzdBaseTokenIndexDescriptor*>;
  ZD_DECLARE_CLASS(TzdBaseTokenIndexTableEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseTokenIndexTableEngineException;

  TzdBaseTokenIndexTableEngine(TzdFulltextIndexTableEngine* aParent, TzdTokenIndexHubTableEngine* aParentHub,
                               TzdBaseTokenIndexDescriptor* aDescriptor);
  ~TzdBaseTokenIndexTableEngine() override;

  static TzdStringList** GetList();
  static TzdBaseTokenIndexTableEngine* CreateFor(TzdFulltextIndexTableEngine* aParent,
                                                 TzdTokenIndexHubTableEngine* aParentHub,
                                                 TzdBaseTokenIndexDescriptor* aDescriptor);

  TzdFulltextIndexTableEngine* GetFulltextIndexTableEngine() const { return btiteParentFulltextIndexTableEngine; }
  TzdTokenIndexHubTableEngine* GetParentHub() const { return btiteParentTokenIndexHubTableEngine; }
  TzdBaseTokenIndexDescriptor* GetTokenIndexDescriptor() const { return btiteTokenIndexDescriptor; }
  // -1: the hub itself (nil without one).
  TzdBaseTokenFilterTableEngine* GetTokenFilter(int32_t aIndex) const;
  int32_t GetTokenFilterCount() const;
  TzdTokenFilterHubTableEngine* GetTokenFilterHub() const { return btiteTokenFilterHub.get(); }

 private:
  TzdFulltextIndexTableEngine* btiteParentFulltextIndexTableEngine = nullptr;
  TzdTokenIndexHubTableEngine* btiteParentTokenIndexHubTableEngine = nullptr;
  TzdBaseTokenIndexDescriptor* btiteTokenIndexDescriptor = nullptr;
  TzdFulltextEnginePtr<TzdTokenFilterHubTableEngine> btiteTokenFilterHub;
};

class TzdTokenIndexHubTableEngine : public TzdBaseTokenIndexTableEngine {
 public:
  ZD_DECLARE_CLASS(TzdTokenIndexHubTableEngine, TzdBaseTokenIndexTableEngine)

  TzdTokenIndexHubTableEngine(TzdFulltextIndexTableEngine* aParent, TzdTokenIndexHubTableEngine* aParentHub,
                              TzdBaseTokenIndexDescriptor* aDescriptor);
  ~TzdTokenIndexHubTableEngine() override;

  TzdTokenIndexHubDescriptor* GetTokenIndexHubDescriptor() const { return tihteTokenIndexHubDescriptor; }
  int32_t GetTokenIndexCount() const { return static_cast<int32_t>(tihteTokenIndexs.size()); }
  // -1: the hub itself; 9999 outside the members.
  TzdBaseTokenIndexTableEngine* GetTokenIndex(int32_t aIndex) const;

 private:
  TzdTokenIndexHubDescriptor* tihteTokenIndexHubDescriptor = nullptr;
  std::vector<TzdFulltextEnginePtr<TzdBaseTokenIndexTableEngine>> tihteTokenIndexs;
};

// Tokens in index entries of the token indices engine: (segment, token[,
// field]) with a bitmap BLOB as reference, and optionally the same with the
// token reversed (sharing the bitmaps).
class TzdBitArrayTokenIndexTableEngine : public TzdBaseTokenIndexTableEngine {
 public:
  ZD_DECLARE_CLASS(TzdBitArrayTokenIndexTableEngine, TzdBaseTokenIndexTableEngine)

  // The storage handler of the descriptor's handler descriptor (none
  // without one); the index engines of the token indices engine numbered as
  // the descriptor's index and reverse index (nil when absent).
  TzdBitArrayTokenIndexTableEngine(TzdFulltextIndexTableEngine* aParent, TzdTokenIndexHubTableEngine* aParentHub,
                                   TzdBaseTokenIndexDescriptor* aDescriptor);
  ~TzdBitArrayTokenIndexTableEngine() override;

  TzdBitArrayTokenIndexDescriptor* GetBitArrayTokenIndexDescriptor() const {
    return batiteBitArrayTokenIndexDescriptor;
  }
  TzdBaseBitArrayStorageHandlerTableEngine* GetStorageHandler() const {
    return batiteBitArrayStorageHandlerTableEngine.get();
  }
  TzdBaseIndexEngine* GetIndexEngine() const { return batiteIndexEngine; }
  TzdBaseIndexEngine* GetReverseIndexEngine() const { return batiteReverseIndexEngine; }
  // The bit changes not yet written (nil when the index keeps nothing: no
  // storage handler or no index).
  TzdPendingBitmaps* GetPendingBitmaps() const { return batitePending.get(); }
  // The bits of the bitmap of (aSegment, aToken, aField), aToken as the
  // index keeps it (after the filters), in rising order; none without the
  // bitmap. Every reader of the bitmaps goes through here: the changes
  // aTrans keeps pending are written first, so that a transaction sees its
  // own changes (nil: outside any transaction, what is committed). The
  // forward index finds the bitmap when there is one, else the reverse one.
  std::vector<uint32_t> ReadBitmap(TzdBaseTransaction* aTrans, uint16_t aSegment, std::u16string_view aToken,
                                   int16_t aField);

 private:
  TzdBitArrayTokenIndexDescriptor* batiteBitArrayTokenIndexDescriptor = nullptr;
  TzdFulltextEnginePtr<TzdBaseBitArrayStorageHandlerTableEngine> batiteBitArrayStorageHandlerTableEngine;
  TzdBaseIndexEngine* batiteIndexEngine = nullptr;
  TzdBaseIndexEngine* batiteReverseIndexEngine = nullptr;
  std::unique_ptr<TzdPendingBitmaps> batitePending;
};

// Tokens as entries (token[, location]) of an index of the table's main
// indices, with the record's reference.
class TzdMainIndexTokenIndexTableEngine : public TzdBaseTokenIndexTableEngine {
 public:
  ZD_DECLARE_CLASS(TzdMainIndexTokenIndexTableEngine, TzdBaseTokenIndexTableEngine)

  // The main indices engine's index of the descriptor's number (nil for a
  // number it does not have).
  TzdMainIndexTokenIndexTableEngine(TzdFulltextIndexTableEngine* aParent, TzdTokenIndexHubTableEngine* aParentHub,
                                    TzdBaseTokenIndexDescriptor* aDescriptor);

  TzdMainIndexTokenIndexDescriptor* GetMainIndexTokenIndexDescriptor() const {
    return mititeMainIndexTokenIndexDescriptor;
  }
  TzdBaseIndexEngine* GetMainIndexEngine() const { return mititeMainIndexEngine; }

 private:
  TzdMainIndexTokenIndexDescriptor* mititeMainIndexTokenIndexDescriptor = nullptr;
  TzdBaseIndexEngine* mititeMainIndexEngine = nullptr;
};

// ---------------------------------------------------------------------------
// Bit-array storage handlers ("BitArrayStorageHandler" family)

class TzdBaseBitArrayStorageHandlerTableEngine : public TzdBaseRegisterableEngine {
 public:
  using TInfo = TzdFulltextEngineClassInfo<TzdBaseBitArrayStorageHandlerTableEngine, TzdBitArrayTokenIndexTableEngine*,
                                           TzdBaseBitArrayStorageHandlerDescriptor*>;
  template <class T>
  using TClassInfoOf =
      TzdFulltextEngineClassInfoT<T, TInfo, TzdBaseBitArrayStorageHandlerTableEngine, TzdBitArrayTokenIndexTableEngine*,
                                  TzdBaseBitArrayStorageHandlerDescriptor*>;
  ZD_DECLARE_CLASS(TzdBaseBitArrayStorageHandlerTableEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseBitArrayStorageHandlerTableEngineException;

  TzdBaseBitArrayStorageHandlerTableEngine(TzdBitArrayTokenIndexTableEngine* aParent,
                                           TzdBaseBitArrayStorageHandlerDescriptor* aDescriptor);

  static TzdStringList** GetList();
  // nil for a nil descriptor.
  static TzdBaseBitArrayStorageHandlerTableEngine* CreateFor(TzdBitArrayTokenIndexTableEngine* aParent,
                                                             TzdBaseBitArrayStorageHandlerDescriptor* aDescriptor);

  TzdBitArrayTokenIndexTableEngine* GetBitArrayTokenIndexTableEngine() const {
    return bbashParentBitArrayTokenIndexTableEngine;
  }
  TzdBaseBitArrayStorageHandlerDescriptor* GetDescriptor() const { return bbashBitArrayStorageHandlerDescriptor; }

  // Sets bit aBit (0 .. 524,287) of the bitmap aBlob.
  virtual void SetBit(TzdBaseTransaction* aTrans, uint32_t aBit, TzdBlobNumber aBlob);
  // Clears bit aBit: true when it was the last one and the bitmap is gone.
  virtual bool ClearBit(TzdBaseTransaction* aTrans, uint32_t aBit, TzdBlobNumber aBlob);
  // A new bitmap with bit aBit alone.
  virtual TzdBlobNumber CreateNew(TzdBaseTransaction* aTrans, uint32_t aBit);
  // The bits of aSet set and those of aClear cleared (each sorted, no bit
  // in both): true when the bitmap is gone with its last bit. A handler that
  // does not know better does it one bit at a time (sets first).
  virtual bool ChangeBits(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob, const std::vector<uint32_t>& aSet,
                          const std::vector<uint32_t>& aClear);
  // A new bitmap with the bits of aSet (sorted, not empty).
  virtual TzdBlobNumber CreateBits(TzdBaseTransaction* aTrans, const std::vector<uint32_t>& aSet);
  // The bits set in the bitmap aBlob, in rising order (abstract here).
  virtual std::vector<uint32_t> ReadBits(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob);

 private:
  TzdBaseBitArrayStorageHandlerDescriptor* bbashBitArrayStorageHandlerDescriptor = nullptr;
  TzdBitArrayTokenIndexTableEngine* bbashParentBitArrayTokenIndexTableEngine = nullptr;
};

// Bitmaps as BLOBs of the full-text table engine's BLOB engine.
class TzdSimpleBitArrayStorageHandlerTableEngine : public TzdBaseBitArrayStorageHandlerTableEngine {
 public:
  ZD_DECLARE_CLASS(TzdSimpleBitArrayStorageHandlerTableEngine, TzdBaseBitArrayStorageHandlerTableEngine)
  using TExceptionClass = EzdSimpleBitArrayStorageHandlerTableEngineException;

  // The table engine above must have a BLOB engine (10004 otherwise).
  TzdSimpleBitArrayStorageHandlerTableEngine(TzdBitArrayTokenIndexTableEngine* aParent,
                                             TzdBaseBitArrayStorageHandlerDescriptor* aDescriptor);

  TzdBaseBlobEngine* GetBlobEngine() const { return sbashBlobEngine; }

  // 9729 for a bit outside 0 .. 524,287, a set bit, a BLOB whose count is
  // missing or already counts every bit.
  void SetBit(TzdBaseTransaction* aTrans, uint32_t aBit, TzdBlobNumber aBlob) override;
  // 9729 for a bit outside the range or the BLOB, a clear bit, a count of 0,
  // or a count of 1 beside another set bit.
  bool ClearBit(TzdBaseTransaction* aTrans, uint32_t aBit, TzdBlobNumber aBlob) override;
  // 9729 for a bit outside the range; the BLOB is deleted again when a write
  // fails.
  TzdBlobNumber CreateNew(TzdBaseTransaction* aTrans, uint32_t aBit) override;
  // One read of the bitmap and one write of the bytes that changed (and of
  // the count); the checks of SetBit and ClearBit for every bit, all made
  // before anything is written.
  bool ChangeBits(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob, const std::vector<uint32_t>& aSet,
                  const std::vector<uint32_t>& aClear) override;
  TzdBlobNumber CreateBits(TzdBaseTransaction* aTrans, const std::vector<uint32_t>& aSet) override;
  // 9729 for a bitmap that is not sound (its length, or a count that
  // disagrees with its bits).
  std::vector<uint32_t> ReadBits(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob) override;

 private:
  // Up to aLength bytes of aBlob from aOffset: fewer past its end (9729 for
  // a failed read).
  std::string ReadBytes(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob, uint32_t aOffset, uint32_t aLength);
  // The count (9729 when the bitmap is too short to hold one).
  uint32_t ReadCount(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob);
  uint32_t LengthOf(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob);
  // Whether bit aBit is the only one set in the bitmap of aLength bytes.
  bool OnlyBit(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob, uint32_t aLength, uint32_t aBit);

  TzdBaseBlobEngine* sbashBlobEngine = nullptr;
};

void zdseFulltextEngineTableStartup();
void zdseFulltextEngineTableShutdown();
extern const TzdUnit zdseFulltextEngineTableUnit;
