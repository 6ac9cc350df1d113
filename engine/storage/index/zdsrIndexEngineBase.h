// The index engine bases: what every implementation of a table's indexes
// builds on.
//
// - TzdBaseIndicesEngine keeps all indexes of one indices descriptor (a
//   table's main indices, or its full-text token indices): one index engine
//   per index, in index order, each with the key engine of its key. It keeps
//   every index in step with the records: InsertKeys, DeleteKeys and
//   UpdateKeys change the keys of every index and take back what they did
//   when an index refuses (a duplicate in a unique index). The sub-engine
//   kind "indices", found by the descriptor's IndicesEngine name.
// - TzdBaseIndexEngine is one index: its identity (number, name, file),
//   duplicate rules, key engine and bookmark handler, the operations a tree
//   implements, and the key violation report (9729). The sub-engine kind
//   "index", found by the index descriptor's IndexEngine name; not in the
//   list of kinds that CheckValidAll walks (the indices engine checks its
//   indexes).
// - TzdBaseIndexHeaderAccess is the short-lived access to where an index
//   keeps its root, page count and key count; the concrete indices engine
//   decides where that is.
// - TzdBaseIndexPath is a cursor's position in one index (or in reference
//   order): before the first key, on a key, between two keys, after the last
//   key, or on a key just deleted; it turns into a bookmark and back.
// - Bulk builders fill empty indexes in one pass; a hub serves several.
//
// What the bases keep:
// - Engine i of an indices engine serves index number i; its IndexNumber and
//   its bookmark handler's index number stay equal to i through every
//   AddIndex and RemoveIndex.
// - A record change either changes every index or, when an index refuses,
//   none: the keys already changed are taken back. When taking back fails,
//   or an index failed half-way (an exception inside an index operation),
//   the indexes are out of step with the records and the transaction is
//   flagged corrupted, so that its commit is refused (15443) and it must be
//   rolled back.
// - The key buffers of the indices engine are shared by its calls: calls on
//   one indices engine must not overlap (the server's table content lock
//   serialises them).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/index/zdsdBookmarkHandling.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"
#include "engine/storage/tablefile/zdsrSubEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdBaseIndicesEngineException, EzdBaseSubEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseIndexEngineException, EzdBaseSubEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseBulkBuilder, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdBaseIndexBulkBuilder, EzdBaseBulkBuilder);

class TzdBaseBulkBuilder;
class TzdBaseIndexEngine;
class TzdBaseIndexHeaderAccess;
class TzdBaseIndexPath;
class TzdBaseIndicesEngine;

using TzdKeyEnginePtr = std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter>;
// The root of an empty index.
inline constexpr uint32_t kzdEmptyIndexRoot = 0xFFFFFFFFu;

// The index engines of an indices engine; entry i serves index i.
using TzdIndexEngines = std::vector<TzdBaseIndexEngine*>;

// How an index path is placed on a key (see the B*-tree's positioning).
enum TzdSearchKeyAction : uint8_t {
  skaEqualFirst,
  skaGreaterEqual,
  skaGreater,
  skaEqualLast,
  skaSmallerEqual,
  skaSmaller,
  skaAnyEqual,
  skaAnyGreaterEqual,
  skaAnyGreater,
  skaAnySmallerEqual,
  skaAnySmaller,
};

// What a key change was when an index refused it; named in the key
// violation's text.
enum TzdKeyErrorType : uint8_t { etInsert, etDelete, etModifyDelete, etModifyInsert, etBulkCreate };
// "Insert", "Delete", "Modify/Delete", "Modify/Insert", "BulkCreate".
const char16_t* zdKeyErrorTypeName(TzdKeyErrorType aErrorType);

// The answer of a key iterator.
enum TzdKeyIteratorResult : uint8_t { kirContinue, kirSkipKey, kirStop };
// Called with the caller's cookie, the record reference and the key of each
// key an iteration visits.
using TzdKeyIterator = std::function<TzdKeyIteratorResult(void* aCookie, int64_t aRefNr, const void* aKey)>;

// One bound of a key range: the key, how many key fields and how many bytes
// of the last one take part in comparisons with it (0 and 0: the whole key),
// whether the bound itself is excluded, and whether there is a bound at all.
struct TzdRangeInfo {
  const void* riKey = nullptr;
  int32_t riFieldCount = 0;
  int32_t riPartitial = 0;
  bool riExclusive = false;
  bool riValid = false;
};

// The walk through an index for a key range whose bounds may compare
// partially. A bound that cuts text and compares it under a locale does not
// follow the index order (TzdBaseKeyEngine::GetEqualKeysRun): the keys it
// finds inside the range are not one run, and a walk that stops at the
// first key outside would miss some. The walk therefore has bounds of its
// own, a run of the index that holds every key of the range, and tests each
// key of that run with the range's own comparisons:
//   - GetWalkStart / GetWalkEnd position a path (FindKey with the start,
//     skaGreaterEqual or skaGreater when exclusive; from the end with
//     skaSmallerEqual or skaSmaller), end its steps (a key past the walk's
//     end leaves the range), clamp it after a positioning, and go to
//     Iterate, IterateBackward, RecNoGet, RecNoSet and EstimateRecordCount
//     (the estimate then counts the whole run);
//   - KeyFilter(cursor's key filter) is the key filter of every FindKey,
//     NextKey, PrevKey, Iterate and RecNo call: it passes the keys of the
//     run that lie in the range and the cursor's filter passes, and every
//     key outside the run, so that a walk stops there instead of skipping
//     to the end of the index;
//   - Check(key) is the range test of a single key (a record inserted or
//     changed): -1 before, 0 inside, 1 after, by the range's own bounds.
// A range whose start and end are the same key over the same partial
// length, both taken in (a prefix), gets a tight run from the collation;
// other bounds are widened to the whole fields before their partial one.
// Where every bound follows the index order the walk bounds are the
// range's own and KeyFilter is the cursor's key filter.
//
// The walk keeps copies of the bounds' keys; the key engine must outlive
// it. One walk serves one cursor (its calls do not overlap).
class TzdKeyRangeWalk : public IzdFilterEngine {
 public:
  explicit TzdKeyRangeWalk(const TzdBaseKeyEngine* aKeyEngine);
  ~TzdKeyRangeWalk();
  TzdKeyRangeWalk(const TzdKeyRangeWalk&) = delete;
  TzdKeyRangeWalk& operator=(const TzdKeyRangeWalk&) = delete;

  // The range (an invalid bound: none on that side).
  void Set(const TzdRangeInfo& aStart, const TzdRangeInfo& aEnd);
  const TzdRangeInfo& GetWalkStart() const { return rwWalk[0]; }
  const TzdRangeInfo& GetWalkEnd() const { return rwWalk[1]; }
  // The walk bounds are the range's own: no key needs a test.
  bool IsExact() const { return rwExact; }
  // The key filter to walk with (nil when exact and aKeyFilter is nil);
  // valid until the next call.
  IzdFilterEngine* KeyFilter(IzdFilterEngine* aKeyFilter);
  // -1, 0 or 1: the key before, inside or after the range.
  int Check(const void* aKey) const;

  // IzdFilterEngine: see KeyFilter.
  bool MatchesBuffer(const void* aBuffer) override;
  bool GetActive() const override { return true; }
  uint32_t ActivateFilter(uint32_t aFilterID) override { return aFilterID == 0 ? 0 : 10050; }
  void FreeFilter() override {}

 private:
  // -1, 0 or 1 against two bounds (either may be invalid).
  int Against(const TzdRangeInfo& aStart, const TzdRangeInfo& aEnd, const void* aKey) const;

  const TzdBaseKeyEngine* rwKeyEngine;
  void* rwKeys[5] = {};  // the range's two keys, the walk's two, a scratch key
  TzdRangeInfo rwRange[2];
  TzdRangeInfo rwWalk[2];
  bool rwExact = true;
  IzdFilterEngine* rwKeyFilter = nullptr;
};

// ---------------------------------------------------------------------------
// Index header access

class TzdIndexHeaderAccessClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // The virtual constructor.
  virtual TzdBaseIndexHeaderAccess* Create(TzdBaseTransaction* aTrans, bool aFileMarkDirty, bool aIndexMarkDirty,
                                           int32_t aFieldCount, int32_t aPartialLen,
                                           TzdBaseIndexEngine* aIndex) const = 0;
};

template <class T>
class TzdIndexHeaderAccessClassInfoT : public TzdClassInfoT<T, TzdIndexHeaderAccessClassInfo> {
 public:
  TzdBaseIndexHeaderAccess* Create(TzdBaseTransaction* aTrans, bool aFileMarkDirty, bool aIndexMarkDirty,
                                   int32_t aFieldCount, int32_t aPartialLen,
                                   TzdBaseIndexEngine* aIndex) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract index header access", u"zdsrIndexEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aTrans, aFileMarkDirty, aIndexMarkDirty, aFieldCount, aPartialLen, aIndex);
    }
  }
};

// Where an index keeps its root block, page count and key count, for one
// index operation in one transaction. Taken for change (aIndexMarkDirty),
// the values written go into the transaction's copy; the file header of the
// index's file is taken on first use (for change with aFileMarkDirty) and
// freed with the access. The field count and partial length are the
// comparison settings of the operation.
class TzdBaseIndexHeaderAccess : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdIndexHeaderAccessClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdBaseIndexHeaderAccess)

  TzdBaseIndexHeaderAccess(TzdBaseTransaction* aTrans, bool aFileMarkDirty, bool aIndexMarkDirty,
                           int32_t aFieldCount, int32_t aPartialLen, TzdBaseIndexEngine* aIndex);
  // Frees the file header access.
  ~TzdBaseIndexHeaderAccess() override;

  // The root block (kzdEmptyIndexRoot: the index is empty).
  virtual uint32_t GetIndexRoot() = 0;
  virtual void SetIndexRoot(uint32_t aValue) = 0;
  virtual uint32_t GetIndexPageCount() = 0;
  virtual void SetIndexPageCount(uint32_t aValue) = 0;
  virtual uint32_t GetIndexKeyCount() = 0;
  virtual void SetIndexKeyCount(uint32_t aValue) = 0;
  // The LSN of the place the values are kept in.
  virtual TzdLSN GetIndexLSN() = 0;
  // Whether the stored keys are flagged incomplete (a rebuild failed after
  // committing part of them). Here: never, and setting the flag raises
  // 12289 (clearing it does nothing), since nothing would keep it.
  virtual bool GetIndexIncomplete() { return false; }
  virtual void SetIndexIncomplete(bool aValue);

  // The comparison settings of the next search.
  void SetCompareDate(int32_t aFieldCount, int32_t aPartialLen) {
    bhaFieldCount = aFieldCount;
    bhaPartialLen = aPartialLen;
  }
  int32_t GetFieldCount() const { return bhaFieldCount; }
  int32_t GetPartialLen() const { return bhaPartialLen; }
  TzdBaseTransaction* GetTransaction() const { return bhaTrans; }
  TzdBaseIndexEngine* GetIndex() const { return bhaIndex; }
  bool GetFileMarkDirty() const { return bhaFileMarkDirty; }
  bool GetIndexMarkDirty() const { return bhaIndexMarkDirty; }
  // The indices engine's ID (owner of the blocks it keeps).
  int32_t GetID() const { return bhaID; }
  // The header access of the index file, made on first use.
  TzdBaseFileHeaderAccess* GetFileHeader();

 protected:
  TzdBaseTransaction* bhaTrans = nullptr;
  bool bhaFileMarkDirty = false;
  bool bhaIndexMarkDirty = false;
  int32_t bhaID = 0;
  TzdBaseIndexEngine* bhaIndex = nullptr;
  TzdHeaderAccessPtr bhaFileHeader;
  int32_t bhaFieldCount = 0;
  int32_t bhaPartialLen = 0;
};

using TzdIndexHeaderAccessPtr = std::unique_ptr<TzdBaseIndexHeaderAccess, TzdFreeDeleter>;

// ---------------------------------------------------------------------------
// Bulk builders

// Fills empty indexes from the records of a table: InsertKey once per record
// (any order), Finalize once, then Free. Both answer 0 or an error code.
class TzdBaseBulkBuilder : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdBaseBulkBuilder)

  virtual uint32_t InsertKey(int64_t aRefNr, const void* aRecord, TzdBaseTransaction* aTrans) = 0;
  virtual uint32_t Finalize(TzdBaseTransaction* aTrans) = 0;
};

using TzdBulkBuilderPtr = std::unique_ptr<TzdBaseBulkBuilder, TzdFreeDeleter>;

class TzdBulkBuilderHubClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  virtual TzdBaseBulkBuilder* Create(TzdBaseTransaction* aTrans, const TzdIndexEngines& aIndexEngines) const = 0;
};

template <class T>
class TzdBulkBuilderHubClassInfoT : public TzdClassInfoT<T, TzdBulkBuilderHubClassInfo> {
 public:
  TzdBaseBulkBuilder* Create(TzdBaseTransaction* aTrans, const TzdIndexEngines& aIndexEngines) const override {
    return zdCreate<T>(aTrans, aIndexEngines);
  }
};

// The builders of several indexes: one per index engine, called in index
// order; the first non-zero answer ends a call and is its answer.
class TzdBulkBuilderHub : public TzdBaseBulkBuilder {
 public:
  template <class T>
  using TClassInfoOf = TzdBulkBuilderHubClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBulkBuilderHub, TzdBaseBulkBuilder)

  // Each engine's CreateBulkBuilder, in order (what was made is freed when
  // one fails).
  TzdBulkBuilderHub(TzdBaseTransaction* aTrans, const TzdIndexEngines& aIndexEngines);

  uint32_t InsertKey(int64_t aRefNr, const void* aRecord, TzdBaseTransaction* aTrans) override;
  uint32_t Finalize(TzdBaseTransaction* aTrans) override;

  int32_t GetBuilderCount() const { return static_cast<int32_t>(bbhBulkBuilders.size()); }
  TzdBaseBulkBuilder* GetBuilder(int32_t aIndex) const { return bbhBulkBuilders.at(aIndex).get(); }

 private:
  std::vector<TzdBulkBuilderPtr> bbhBulkBuilders;
};

class TzdIndexBulkBuilderClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  virtual TzdBaseBulkBuilder* Create(TzdBaseTransaction* aTrans, TzdBaseIndexEngine* aIndexEngine) const = 0;
};

template <class T>
class TzdIndexBulkBuilderClassInfoT : public TzdClassInfoT<T, TzdIndexBulkBuilderClassInfo> {
 public:
  TzdBaseBulkBuilder* Create(TzdBaseTransaction* aTrans, TzdBaseIndexEngine* aIndexEngine) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract bulk builder", u"zdsrIndexEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aTrans, aIndexEngine);
    }
  }
};

// The builder of one index, which must be empty when it starts (15511 "Index
// is not empty.").
class TzdBaseIndexBulkBuilder : public TzdBaseBulkBuilder {
 public:
  template <class T>
  using TClassInfoOf = TzdIndexBulkBuilderClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseIndexBulkBuilder, TzdBaseBulkBuilder)

  TzdBaseIndexBulkBuilder(TzdBaseTransaction* aTrans, TzdBaseIndexEngine* aIndexEngine);

  TzdBaseIndexEngine* GetIndexEngine() const { return bibbIndexEngine; }
  const TzdBaseKeyEngine* GetKeyEngine() const { return bibbKeyEngine; }

 protected:
  TzdBaseIndexEngine* bibbIndexEngine = nullptr;
  const TzdBaseKeyEngine* bibbKeyEngine = nullptr;
};

// Inserts the key of each record at once through the index engine's
// InsertKey; a refused key is a key violation (9729) and flags the
// transaction corrupted.
class TzdDefaultIndexBulkBuilder : public TzdBaseIndexBulkBuilder {
 public:
  ZD_DECLARE_CLASS(TzdDefaultIndexBulkBuilder, TzdBaseIndexBulkBuilder)

  TzdDefaultIndexBulkBuilder(TzdBaseTransaction* aTrans, TzdBaseIndexEngine* aIndexEngine);
  ~TzdDefaultIndexBulkBuilder() override;

  uint32_t InsertKey(int64_t aRefNr, const void* aRecord, TzdBaseTransaction* aTrans) override;
  // 0.
  uint32_t Finalize(TzdBaseTransaction* aTrans) override;

 private:
  void* dibbKey = nullptr;
};

// ---------------------------------------------------------------------------
// Index path

class TzdIndexPathClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // The virtual constructor (aIndexEngine nil: a path in reference order).
  virtual TzdBaseIndexPath* Create(TzdBaseIndexEngine* aIndexEngine) const = 0;
};

template <class T>
class TzdIndexPathClassInfoT : public TzdClassInfoT<T, TzdIndexPathClassInfo> {
 public:
  TzdBaseIndexPath* Create(TzdBaseIndexEngine* aIndexEngine) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract index path", u"zdsrIndexEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aIndexEngine);
    }
  }
};

// A position in one index, or in reference order without an index engine.
// RefNr, KeyValid and Key describe the key at the position (also on a crack,
// where an index engine keeps the neighbouring key); Deleted tells that the
// key the path stood on has gone. The path must not outlive its index
// engine (its key comes from the engine's key engine).
class TzdBaseIndexPath : public TzdPersistent {
 public:
  template <class T>
  using TClassInfoOf = TzdIndexPathClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseIndexPath, TzdPersistent)

  // With an engine: a key from its key engine and its bookmark handler;
  // without one: no key and the default handler (index number -1).
  explicit TzdBaseIndexPath(TzdBaseIndexEngine* aIndexEngine);
  // Returns the key to its key engine.
  ~TzdBaseIndexPath() override;

  // A path in reference order.
  static TzdBaseIndexPath* CreateStandalone();
  // A new path of this one's class for the same engine, in the same state.
  TzdBaseIndexPath* Duplicate() const;

  // Another path of the same index engine: its state (the key copied when
  // valid); this path itself: nothing; anything else is refused.
  void Assign(const TzdPersistent* aSource) override;
  // "IndexEngine", "RefNr", "KeyValid", "Key" (the key's values, when valid),
  // "Position", "Deleted" after the inherited entries.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  // --- position ---------------------------------------------------------------
  // ippUnknown, reference 0, no valid key, not deleted (the key bytes stay).
  virtual void Clear();
  virtual void SetToEof();
  virtual void SetToBof();
  // From a crack or a key only: onto the crack before (after) it, no longer
  // deleted; other positions are kept.
  virtual void SetToCrackBefore();
  virtual void SetToCrackAfter();
  // From a key only: the crack before it, deleted; other positions are kept.
  virtual void SetToDeleted();
  // On the record's key (built with the filter ignored; no record: no valid
  // key) and reference: 0, or the key engine's error with the path cleared.
  virtual uint32_t SetToRecord(const void* aRecord, int64_t aRefNr);
  virtual bool IsOnKey() const { return Position == ippOnKey; }
  virtual bool IsOnCrack() const { return Position == ippOnCrackBefore || Position == ippOnCrackAfter; }
  virtual bool IsEof() const { return Position == ippEof; }
  virtual bool IsBof() const { return Position == ippBof; }
  virtual bool IsDeleted() const { return Deleted; }
  // 8708 when deleted, else 8705 at BOF, 0 on a key, 8706 at EOF, 8709
  // elsewhere.
  virtual uint32_t CheckCurrentState() const;

  // --- bookmarks --------------------------------------------------------------
  // The path as a bookmark of BookmarkSize bytes: 9986 when aSize is smaller.
  virtual uint32_t GetBookmark(void* aBookmark, uint32_t aSize) const;
  // The bookmark handler's.
  virtual uint32_t CheckBookmark(const void* aBookmark, uint32_t aSize) const;
  virtual uint32_t CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                                    int& aCompResult) const;
  // The bookmark's state: its check's error leaves the path as it was.
  virtual uint32_t SetToBookmark(const void* aBookmark, uint32_t aSize);
  virtual uint32_t BookmarkAsVariant(const void* aBookmark, uint32_t aSize, TzdKeyVariant& aVariant) const;
  uint32_t GetBookmarkSize() const { return bipBookmarkHandler->GetBookmarkSize(); }

  TzdBaseIndexEngine* GetIndexEngine() const { return bipIndexEngine; }
  const TzdBookmarkHandler* GetBookmarkHandler() const { return bipBookmarkHandler; }
  // The key engine of the index (nil in reference order).
  const TzdBaseKeyEngine* GetKeyEngine() const;

  int64_t RefNr = 0;
  bool KeyValid = false;
  void* Key = nullptr;  // owned; nil in reference order
  TzdIndexPathPosition Position = ippUnknown;
  bool Deleted = false;

 protected:
  TzdBaseIndexEngine* bipIndexEngine = nullptr;
  const TzdBookmarkHandler* bipBookmarkHandler = nullptr;
};

using TzdIndexPathPtr = std::unique_ptr<TzdBaseIndexPath, TzdFreeDeleter>;

// ---------------------------------------------------------------------------
// Index engine

class TzdIndexEngineClassInfo : public TzdSubEngineClassInfo {
 public:
  using TzdSubEngineClassInfo::TzdSubEngineClassInfo;
  // The virtual constructor. The engine takes the key engine over (also
  // when its construction fails); aKeyEngine is left empty.
  virtual TzdBaseIndexEngine* Create(TzdBaseIndicesEngine* aIndicesEngine, TzdIndexDescriptor* aIndexDescriptor,
                                     TzdKeyEnginePtr& aKeyEngine) const = 0;
  virtual void CheckValidDescriptor(TzdIndexDescriptor* aDescriptor) const = 0;
};

template <class T>
class TzdIndexEngineClassInfoT : public TzdSubEngineClassInfoT<T, TzdIndexEngineClassInfo> {
 public:
  TzdBaseIndexEngine* Create(TzdBaseIndicesEngine* aIndicesEngine, TzdIndexDescriptor* aIndexDescriptor,
                             TzdKeyEnginePtr& aKeyEngine) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract index engine", u"zdsrIndexEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aIndicesEngine, aIndexDescriptor, aKeyEngine);
    }
  }
  void CheckValidDescriptor(TzdIndexDescriptor* aDescriptor) const override { T::CheckValidDescriptor(aDescriptor); }
};

class TzdBaseIndexEngine : public TzdBaseSubEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdIndexEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseIndexEngine, TzdBaseSubEngine)
  using TExceptionClass = EzdBaseIndexEngineException;

  // ID: the index descriptor's item ID; table version: the indices engine's.
  // Takes the key engine over (aKeyEngine is left empty); the index file is
  // the indices engine's file at the index's file number. Duplicates:
  // idNone none, idAll all, idNull only among keys that hold a NULL (none
  // when the key cannot hold one).
  TzdBaseIndexEngine(TzdBaseIndicesEngine* aIndicesEngine, TzdIndexDescriptor* aIndexDescriptor,
                     TzdKeyEnginePtr& aKeyEngine);
  ~TzdBaseIndexEngine() override;

  // --- the kind ---------------------------------------------------------------
  static TzdStringList** GetList();
  // The class registered under the descriptor's IndexEngine name (15503
  // "Unknown index engine: ..."), made with the indices engine and the key
  // engine (which it takes over, also on failure).
  static TzdBaseIndexEngine* CreateEngine(TzdBaseIndicesEngine* aIndicesEngine, TzdKeyEnginePtr aKeyEngine,
                                          TzdIndexDescriptor* aIndexDescriptor);
  // The same lookup and error, then the class's CheckValidDescriptor.
  static void CheckValidBaseFromDescriptor(TzdIndexDescriptor* aDescriptor);
  // The key's engine check; a key longer than the 16 bits that index
  // headers and blocks keep is refused (15494).
  static void CheckValidDescriptor(TzdIndexDescriptor* aDescriptor);

  // --- properties -------------------------------------------------------------
  TzdBaseIndicesEngine* GetIndicesEngine() const { return bieIndicesEngine; }
  TzdBaseKeyEngine* GetKeyEngine() const { return bieKeyEngine.get(); }
  const TzdBookmarkHandler* GetBookmarkHandler() const { return bieBookmarkHandler.get(); }
  TzdBlockAccess* GetIndexFile() const { return bieIndexFile; }
  int32_t GetIndexNumber() const { return bieIndexNumber; }
  const std::u16string& GetIndexName() const { return bieIndexName; }
  bool GetDups() const { return bieDups; }
  bool GetDupsNullOnly() const { return bieDupsNullOnly; }
  bool GetKeysAreRefs() const { return bieKeysAreRefs; }
  int32_t GetMaxFieldCount() const { return bieMaxFieldCount; }
  // True when the stored keys were built under another collation version:
  // the table is then read-only and cursors refuse the index.
  bool GetNLSVersionChanged() const { return bieKeyEngine->GetNLSVersionChanged(); }
  // A rebuild that failed midway marks the index invalid; the next rebuild
  // that succeeds clears the mark. The indices engine sets it when it opens
  // the table, from the index's stored flag (SetIndexIncomplete). Read by
  // any cursor's thread.
  bool GetInvalid() const { return bieInvalid.load(std::memory_order_acquire); }
  void SetInvalid(bool aValue) { bieInvalid.store(aValue, std::memory_order_release); }
  bool GetContainsExtended() const { return bieKeyEngine->GetContainsExtended(); }

  // "IndexNumber", "IndexName", "Dups", "DupsNullOnly", "KeysAreRefs",
  // "KeyEngine" after the inherited entries.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  // --- paths, header, bulk builders --------------------------------------------
  virtual const TzdIndexPathClassInfo& GetIndexPathClass() const = 0;
  // A new path of GetIndexPathClass on this engine.
  TzdBaseIndexPath* CreateIndexPath();
  // Re-establishes aPath on the index as aTrans sees it.
  virtual void ValidateIndexPath(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath) = 0;
  // The indices engine's header access class, for this index.
  virtual TzdBaseIndexHeaderAccess* CreateHeaderAccess(TzdBaseTransaction* aTrans, bool aFileMarkDirty,
                                                       bool aIndexMarkDirty, int32_t aFieldCount,
                                                       int32_t aPartialLen);
  // TzdDefaultIndexBulkBuilder here.
  virtual const TzdIndexBulkBuilderClassInfo& GetBulkBuilderClass() const;
  virtual TzdBaseBulkBuilder* CreateBulkBuilder(TzdBaseTransaction* aTrans);

  // --- keys -------------------------------------------------------------------
  virtual void DeleteAllKeys(TzdBaseTransaction* aTrans) = 0;
  // After RemoveIndex gave this index a new number: what the index's blocks
  // carry of the number is written again in aTrans. Nothing here.
  virtual void StoreIndexNumber(TzdBaseTransaction* aTrans);
  // false: the entry (key and reference) is not in the index. A path of
  // this engine is left on the crack where the key was, deleted.
  virtual bool DeleteKey(TzdBaseTransaction* aTrans, const void* aKey, int64_t aRefNr, TzdBaseIndexPath* aPath) = 0;
  // Deletes aCount entries, key i at aKeys + i * aStride with reference
  // aRefNrs[i], in that order, moving no path: the number of the first
  // entry that is not in the index (the ones before it are gone), or
  // aCount. Here: DeleteKey for each.
  virtual size_t DeleteKeyRun(TzdBaseTransaction* aTrans, const uint8_t* aKeys, size_t aStride,
                              const int64_t* aRefNrs, size_t aCount);
  // false: refused (an equal key where the duplicate rules forbid one),
  // nothing changed. A path of this engine is set on the new key.
  virtual bool InsertKey(TzdBaseTransaction* aTrans, const void* aKey, int64_t aRefNr, TzdBaseIndexPath* aPath) = 0;
  virtual bool FindKey(TzdBaseTransaction* aTrans, const void* aKey, int32_t aFieldCount, int32_t aPartialLen,
                       int64_t aRefNr, TzdBaseIndexPath* aPath, TzdSearchKeyAction aAction,
                       IzdFilterEngine* aKeyFilter) = 0;
  virtual bool NextKey(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, IzdFilterEngine* aKeyFilter) = 0;
  virtual bool PrevKey(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, IzdFilterEngine* aKeyFilter) = 0;
  virtual void GetKeyCount(TzdBaseTransaction* aTrans, uint32_t& aCount) = 0;
  // Walks the keys of the range (forward or backward) with aPath: each key
  // the key filter passes goes to aKeyIterator, and, unless it skips or
  // stops, its record (read into *aData when that points to a buffer) to
  // aRecIterator when aFilter passes it.
  virtual void Iterate(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, void** aData,
                       const TzdKeyIterator& aKeyIterator, const TzdRecordIterator& aRecIterator, void* aCookie,
                       const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter,
                       IzdFilterEngine* aKeyFilter) = 0;
  virtual void IterateBackward(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, void** aData,
                               const TzdKeyIterator& aKeyIterator, const TzdRecordIterator& aRecIterator,
                               void* aCookie, const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd,
                               IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter) = 0;
  virtual uint32_t RecNoGet(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, const TzdRangeInfo& aRangeStart,
                            const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter,
                            uint32_t& aRecNo, bool aFlipOrder) = 0;
  virtual uint32_t RecNoSet(TzdBaseTransaction* aTrans, uint32_t aRecNo, TzdBaseIndexPath* aPath,
                            const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter,
                            IzdFilterEngine* aKeyFilter, bool aFlipOrder) = 0;
  virtual uint32_t EstimateRecordCount(TzdBaseTransaction* aTrans, const TzdRangeInfo& aRangeStart,
                                       const TzdRangeInfo& aRangeEnd, uint32_t& aRecordCount, bool aFlipOrder) = 0;

  // 9729 "Key violation." with the operation, file, index, key and
  // reference as the thread's pending text (each line after CR LF).
  virtual uint32_t GetKeyError(TzdKeyErrorType aErrorType, const void* aKey, int64_t aRefNr);

 private:
  friend class TzdBaseIndicesEngine;
  // After an index before this one went.
  void SetIndexNumber(int32_t aIndexNumber);

  TzdBaseIndicesEngine* bieIndicesEngine = nullptr;
  TzdKeyEnginePtr bieKeyEngine;
  std::unique_ptr<TzdBookmarkHandler, TzdFreeDeleter> bieBookmarkHandler;
  TzdBlockAccess* bieIndexFile = nullptr;
  int32_t bieIndexNumber = 0;
  std::u16string bieIndexName;
  bool bieDups = false;
  bool bieDupsNullOnly = false;
  bool bieKeysAreRefs = false;
  int32_t bieMaxFieldCount = 0;
  std::atomic<bool> bieInvalid{false};
};

// ---------------------------------------------------------------------------
// Indices engine

class TzdIndicesEngineClassInfo : public TzdSubEngineClassInfo {
 public:
  using TzdSubEngineClassInfo::TzdSubEngineClassInfo;
  // The virtual constructor.
  virtual TzdBaseIndicesEngine* Create(TzdBaseIndicesDescriptor* aDescriptor, bool aAddToExisting,
                                       TzdBaseTransaction* aTrans, TzdBaseRecordEngine* aRecordEngine,
                                       const TzdBlockAccessList& aFiles) const = 0;
  virtual void CheckValidDescriptor(TzdBaseIndicesDescriptor* aDescriptor) const = 0;
};

template <class T>
class TzdIndicesEngineClassInfoT : public TzdSubEngineClassInfoT<T, TzdIndicesEngineClassInfo> {
 public:
  TzdBaseIndicesEngine* Create(TzdBaseIndicesDescriptor* aDescriptor, bool aAddToExisting, TzdBaseTransaction* aTrans,
                               TzdBaseRecordEngine* aRecordEngine, const TzdBlockAccessList& aFiles) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract indices engine", u"zdsrIndexEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aDescriptor, aAddToExisting, aTrans, aRecordEngine, aFiles);
    }
  }
  void CheckValidDescriptor(TzdBaseIndicesDescriptor* aDescriptor) const override {
    T::CheckValidDescriptor(aDescriptor);
  }
};

class TzdBaseIndicesEngine : public TzdBaseSubEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdIndicesEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseIndicesEngine, TzdBaseSubEngine)
  using TExceptionClass = EzdBaseIndicesEngineException;

  // ID: the descriptor's item ID; table version: the version of aFiles[0]'s
  // file. One index engine per index descriptor, in order, then the key
  // buffers. aAddToExisting and aTrans are the concrete engine's (a
  // transaction: the files are being built; none: they are opened).
  TzdBaseIndicesEngine(TzdBaseIndicesDescriptor* aDescriptor, bool aAddToExisting, TzdBaseTransaction* aTrans,
                       TzdBaseRecordEngine* aRecordEngine, const TzdBlockAccessList& aFiles);
  // Key buffers, then the index engines from the last to the first.
  ~TzdBaseIndicesEngine() override;

  // --- the kind ---------------------------------------------------------------
  static TzdStringList** GetList();
  // A table with indexes: CheckValidBaseFromDescriptor of its indices.
  static void CheckValidTable(TzdBaseTableDescriptor* aTable);
  // Every index's TzdBaseIndexEngine::CheckValidBaseFromDescriptor, in order.
  static void CheckValidDescriptor(TzdBaseIndicesDescriptor* aDescriptor);
  // The class named by the descriptor's IndicesEngine (15503 "Unknown indices
  // engine: ..."), then its CheckValidDescriptor.
  static void CheckValidBaseFromDescriptor(TzdBaseIndicesDescriptor* aDescriptor);
  // The engine of the descriptor's IndicesEngine class (nil for no
  // descriptor); the table form takes the table's indices descriptor.
  static TzdBaseIndicesEngine* CreateEngine(TzdBaseIndicesDescriptor* aDescriptor, const TzdBlockAccessList& aFiles,
                                            TzdBaseRecordEngine* aRecordEngine, TzdBaseTransaction* aTrans,
                                            bool aAddToExisting);
  static TzdBaseIndicesEngine* CreateEngine(TzdBaseTableDescriptor* aTable, const TzdBlockAccessList& aFiles,
                                            TzdBaseRecordEngine* aRecordEngine, TzdBaseTransaction* aTrans,
                                            bool aAddToExisting);

  // --- properties -------------------------------------------------------------
  TzdBaseIndicesDescriptor* GetDescriptor() const { return biseDescriptor; }
  TzdBaseRecordEngine* GetRecordEngine() const { return biseRecordEngine; }
  int32_t GetFileCount() const { return static_cast<int32_t>(biseFiles.size()); }
  TzdBlockAccess* biseGetFile(int32_t aFileNumber) const;
  int32_t GetIndexCount() const { return static_cast<int32_t>(biseIndices.size()); }
  TzdBaseIndexEngine* biseGetIndex(int32_t aIndex) const;
  const TzdIndexEngines& GetIndices() const { return biseIndices; }
  bool GetNLSVersionChanged() const { return biseNLSVersionChanged; }
  bool GetContainsExtended() const { return biseContainsExtended; }

  // --- the concrete engine's part ------------------------------------------------
  // After AddIndex made the engine of the new last index; nothing here.
  virtual void IndexAdded(TzdBaseTransaction* aTrans, int32_t aIndex);
  // After RemoveIndex cleared the index, before its engine goes; nothing
  // here.
  virtual void IndexRemoved(TzdBaseTransaction* aTrans, int32_t aIndex);
  // After RestoreIndex made index aIndex's engine again (aInserted: it had
  // been removed, the later ones moved up); nothing here.
  virtual void IndexRestored(int32_t aIndex, bool aInserted);
  virtual const TzdIndexHeaderAccessClassInfo& GetHeaderAccessClass() const = 0;
  // TzdBulkBuilderHub here.
  virtual const TzdBulkBuilderHubClassInfo& GetBulkBuilderHubClass() const;

  // --- indexes ----------------------------------------------------------------
  // The descriptor holds the new index as its last entry, aIndex: its engine
  // is made and IndexAdded called (15425 "Index number passed to routine is
  // out of range [aIndex]" otherwise). A failure takes the new engine out.
  void AddIndex(TzdBaseTransaction* aTrans, int32_t aIndex);
  // The descriptor has dropped index aIndex: its keys are deleted,
  // IndexRemoved called, its engine freed and the later engines renumbered,
  // in memory and in their blocks (StoreIndexNumber) (15425 otherwise).
  void RemoveIndex(TzdBaseTransaction* aTrans, int32_t aIndex);
  // Takes back a removal of index aIndex (done, or failed part way) once its
  // file changes were rolled back and the descriptor holds the index again
  // at aIndex: the index's engine is made again at its place over the
  // stored index and IndexRestored called. An engine still standing there
  // is replaced, since it was made for the descriptor that went (15425
  // when the counts fit neither case).
  void RestoreIndex(int32_t aIndex);

  // --- keys of a record -----------------------------------------------------------
  // 0 when every index took (or left out) the record's key; otherwise the
  // first failure's code (9729 for a refused key, its text pending), after
  // the keys already inserted were taken back.
  uint32_t InsertKeys(TzdBaseTransaction* aTrans, int64_t aRefNr, const void* aRecord, TzdBaseIndexPath* aPath);
  // 0, or the first failure's code (9729 for a key not found); a failure
  // flags the transaction corrupted.
  uint32_t DeleteKeys(TzdBaseTransaction* aTrans, int64_t aRefNr, const void* aRecord, TzdBaseIndexPath* aPath);
  // The references whose keys a list delete left in the indexes whose keys
  // are the references themselves, per index number.
  using TzdRefKeysLater = std::vector<std::vector<int64_t>>;
  // DeleteKeys for aCount records at once (aRecords[i] the stored record
  // aRefNrs[i]), index by index, moving no path: what DeleteKeys answers
  // for the first record that fails. With aLater, the records that have a
  // key in an index whose keys are the references are only noted there:
  // the caller removes those with DeleteRefKeysLater before anything else
  // reads that index. The records come in the order of another index's
  // range, scattered over the reference index, so that each removal there
  // descended to a leaf of its own; in reference order they go leaf by leaf.
  uint32_t DeleteKeysOfRecords(TzdBaseTransaction* aTrans, const int64_t* aRefNrs, const void* const* aRecords,
                               size_t aCount, TzdRefKeysLater* aLater = nullptr);
  // Removes the keys aLater notes, in reference order, and empties it: 0,
  // or what DeleteKeysOfRecords answers for the first that fails (the
  // transaction flagged corrupted).
  uint32_t DeleteRefKeysLater(TzdBaseTransaction* aTrans, TzdRefKeysLater& aLater);
  // Moves the keys of every index whose key or reference changed: 0, or the
  // first failure's code after the indexes already changed were restored.
  uint32_t UpdateKeys(TzdBaseTransaction* aTrans, int64_t aOldRefNr, const void* aOldRecord, int64_t aNewRefNr,
                      const void* aNewRecord, TzdBaseIndexPath* aPath);

  // nil without indexes; the index engine's own builder for one index; a
  // hub of every index's builder otherwise.
  virtual TzdBaseBulkBuilder* CreateBulkBuilder(TzdBaseTransaction* aTrans);

 protected:
  // Flags aTrans corrupted (nothing without one).
  static void MarkCorrupted(TzdBaseTransaction* aTrans);

 private:
  // Appends the engine of aIndexDescriptor, whose number must be its place.
  void AddIndexEngine(TzdIndexDescriptor* aIndexDescriptor);
  void AllocateKeys();
  void FreeKeys();
  // Takes back, from aLast down to 0, the keys InsertKeys inserted.
  void UndoInsert(TzdBaseTransaction* aTrans, int32_t aLast, int64_t aRefNr, TzdBaseIndexPath* aPath);
  // Restores, from aFrom down to 0, the indexes UpdateKeys changed
  // (aInsertFailed: at aFrom the old key went and the new one was refused).
  void UndoUpdate(TzdBaseTransaction* aTrans, int32_t aFrom, bool aInsertFailed, int64_t aOldRefNr,
                  int64_t aNewRefNr, TzdBaseIndexPath* aPath);

  TzdBaseIndicesDescriptor* biseDescriptor = nullptr;
  TzdBlockAccessList biseFiles;
  TzdIndexEngines biseIndices;  // owned
  TzdBaseRecordEngine* biseRecordEngine = nullptr;
  bool biseKeysAllocated = false;
  std::vector<void*> biseNewKeys;
  std::vector<uint8_t> biseNewKeysValid;
  std::vector<void*> biseOldKeys;
  std::vector<uint8_t> biseOldKeysValid;
  std::vector<int32_t> biseComp;
  bool biseNLSVersionChanged = false;
  bool biseContainsExtended = false;
};

using TzdIndicesEnginePtr = std::unique_ptr<TzdBaseIndicesEngine, TzdFreeDeleter>;

void zdsrIndexEngineBaseStartup();
void zdsrIndexEngineBaseShutdown();
extern const TzdUnit zdsrIndexEngineBaseUnit;
