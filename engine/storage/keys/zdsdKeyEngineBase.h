// Key engines: the objects that turn a record buffer into an index key and
// order keys. One is made per index of an open table (and by the sort, the
// record mappers and the SQL engine for keys of their own), from the index's
// key descriptor: the engine class is the one registered under the key
// descriptor's class name with "Descriptor" replaced by "Engine".
//
// A key is a plain buffer of KeyLength bytes owned by the caller (AllocKey /
// FreeKey hand them out from a pool shared by every key engine of that
// length). Key engines are immutable once built and keep no state per call:
// every operation is const, so one engine may be used by several threads at
// once (cursors of one table share their table's key engines). Comparing
// keys never raises and never reads past a key, whatever its bytes hold
// (keys come back from index blocks and from client bookmarks).
//
// The key filter (a filter a record must pass to have a key in the index) is
// evaluated by the server's filter engines, which sit above this layer: the
// server installs the factory that makes them (zdSetFilterEngineFactory).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/dictionary/zdsdFilterDescriptorBase.h"

ZD_DECLARE_EXCEPTION(EzdBaseKeyEngineException, EzdBaseRegisterableEngineException);

class TzdBaseKeyEngine;

// The longest key: index blocks and headers keep key lengths in 16 bits.
inline constexpr int32_t kzdMaxKeyLength = 65535;

// ---------------------------------------------------------------------------
// Filters

// What the storage engine calls of a filter engine (the server's filter
// engines implement it): whether a record or key buffer passes, whether the
// filter is switched on (an inactive filter counts as absent), switching it
// on, and freeing it. MatchesBuffer may be called by several threads at once
// on one filter.
class IzdFilterEngine {
 public:
  virtual bool MatchesBuffer(const void* aBuffer) = 0;
  virtual bool GetActive() const = 0;
  // 0, or 10050 when aFilterID is not 0 and names another filter.
  virtual uint32_t ActivateFilter(uint32_t aFilterID) = 0;
  // Destroys the filter (the object's Free).
  virtual void FreeFilter() = 0;

 protected:
  ~IzdFilterEngine() = default;
};

// Makes the filter engine of a filter descriptor over a field source (the
// fields descriptor the filter reads records through, or nil). Raises for a
// descriptor it has no engine for.
using TzdFilterEngineFactory = IzdFilterEngine* (*)(TzdBaseFilterDescriptor* aDescriptor,
                                                     IzdFieldsSource* aFieldsSource);
// The installed factory (nil until the server installs one; a key with a
// filter then fails with 15503 "Unknown Filter engine").
TzdFilterEngineFactory zdGetFilterEngineFactory();
// Installs aFactory (nil takes it out) and answers the one it replaces.
TzdFilterEngineFactory zdSetFilterEngineFactory(TzdFilterEngineFactory aFactory);

// ---------------------------------------------------------------------------
// Scratch memory of comparisons and key builds

// Elements a comparison or a key build keeps on the stack.
inline constexpr int32_t kzdKeyScratchUnits = 1024;

// Scratch memory for text: on the stack up to kzdKeyScratchUnits elements,
// from the engine allocator beyond, so that comparing ordinary keys
// allocates nothing.
template <class T>
class TzdKeyScratch {
 public:
  explicit TzdKeyScratch(int32_t aCount) {
    if (aCount > kzdKeyScratchUnits) {
      ksHeap = static_cast<T*>(zdGetMem(static_cast<size_t>(aCount) * sizeof(T)));
      ksData = ksHeap;
    }
  }
  TzdKeyScratch(const TzdKeyScratch&) = delete;
  TzdKeyScratch& operator=(const TzdKeyScratch&) = delete;
  ~TzdKeyScratch() { zdFreeMem(ksHeap); }
  T* Data() { return ksData; }

 private:
  T ksStack[kzdKeyScratchUnits];
  T* ksHeap = nullptr;
  T* ksData = ksStack;
};

// ---------------------------------------------------------------------------
// Values of keys

// A key (or one field of it) as a value: one variant, or, for all fields of
// a key of several fields, an array of them.
struct TzdKeyVariant {
  TzdVariant Value;                // when not an array
  std::vector<TzdVariant> Items;   // the elements of an array
  bool IsArray = false;

  static TzdKeyVariant Single(TzdVariant aValue) {
    TzdKeyVariant v;
    v.Value = std::move(aValue);
    return v;
  }
  static TzdKeyVariant Array(std::vector<TzdVariant> aItems) {
    TzdKeyVariant v;
    v.Items = std::move(aItems);
    v.IsArray = true;
    return v;
  }
};

// ---------------------------------------------------------------------------
// Runs of equal keys

// One end of the run of index order that holds the keys equal to a bound
// (TzdBaseKeyEngine::GetEqualKeysRun): a key compared over FieldCount
// fields (and PartialLen, as CompareKey takes them), itself in the run or
// not; not Valid: the run is open on that side.
struct TzdKeyRunEnd {
  bool Valid = false;
  int32_t FieldCount = 0;
  int32_t PartialLen = 0;
  bool Exclusive = false;
};

// ---------------------------------------------------------------------------
// Comparison plans

// The order of a key made of fixed-size integer parts, as steps that
// compare without a call: an index descent compares a search key with a
// dozen or more slots per node, and the calls through the key engine and
// each part's routine cost more than the comparison of an integer. A step
// reads its part as the part's routine does (native byte order, the
// record's form), negates for a descending field and, with a NULL bitmap,
// orders NULL by the part's NULL rule alone. Keys and their stored form
// are untouched: a plan is only a quicker way to the same answer.
enum TzdKeyPlanKind : uint8_t {
  kpkNone,  // no plan: the part's routine decides
  kpkInt8,
  kpkUInt8,
  kpkInt16,
  kpkUInt16,
  kpkInt32,
  kpkUInt32,
  kpkInt64,
  kpkUInt64,
};

struct TzdKeyComparePlan {
  struct TStep {
    uint16_t Offset = 0;
    TzdKeyPlanKind Kind = kpkNone;
    int8_t Direction = 1;   // -1 for a descending field
    bool Nullable = false;  // the key has a NULL bitmap
    uint8_t NullMask = 0;
    uint16_t NullByte = 0;
    int8_t NullSide = 1;    // what a NULL part against a value answers: -1 first, 1 last
  };
  static constexpr int32_t kMaxSteps = 4;

  TStep Steps[kMaxSteps];
  // The key fields, one step each (0: no plan).
  int32_t Count = 0;

  // The steps a comparison over aFieldCount fields and aPartialLen reads,
  // counted as the composite key counts them (see zdsdKeyEngineComp.h): an
  // integer part compared partially compares whole.
  int32_t StepsFor(int32_t aFieldCount, int32_t aPartialLen) const {
    int32_t whole = 0;
    if (aFieldCount <= 0) {
      whole = aPartialLen == 0 ? Count : 0;
    } else if (aPartialLen == 0) {
      whole = aFieldCount < Count ? aFieldCount : Count;
    } else {
      whole = aFieldCount < Count - 1 ? aFieldCount : (Count > 0 ? Count - 1 : 0);
    }
    return aPartialLen > 0 && whole < Count ? whole + 1 : whole;
  }

  // Compares the first aSteps parts of two keys (-1, 0 or 1). Inlined into
  // its callers: a call of its own costs as much as the comparison.
  [[gnu::always_inline]] int Compare(const void* aKey1, const void* aKey2, int32_t aSteps) const {
    const auto* a = static_cast<const uint8_t*>(aKey1);
    const auto* b = static_cast<const uint8_t*>(aKey2);
    for (int32_t i = 0; i < aSteps; ++i) {
      const TStep& s = Steps[i];
      if (s.Nullable) {
        const uint8_t na = a[s.NullByte] & s.NullMask;
        const uint8_t nb = b[s.NullByte] & s.NullMask;
        if ((na | nb) != 0) {
          if (na != 0 && nb != 0) continue;
          return na != 0 ? s.NullSide : -s.NullSide;
        }
      }
      int r = 0;
      // The most common part first, without the jump through the table.
      if (s.Kind == kpkInt32) {
        r = Order<int32_t>(a + s.Offset, b + s.Offset);
      } else {
        r = OrderOther(s, a, b);
      }
      if (r != 0) return r * s.Direction;
    }
    return 0;
  }

 private:
  static int OrderOther(const TStep& s, const uint8_t* a, const uint8_t* b) {
    int r = 0;
    switch (s.Kind) {
      case kpkInt8: r = Order<int8_t>(a + s.Offset, b + s.Offset); break;
      case kpkUInt8: r = Order<uint8_t>(a + s.Offset, b + s.Offset); break;
      case kpkInt16: r = Order<int16_t>(a + s.Offset, b + s.Offset); break;
      case kpkUInt16: r = Order<uint16_t>(a + s.Offset, b + s.Offset); break;
      case kpkInt32: r = Order<int32_t>(a + s.Offset, b + s.Offset); break;
      case kpkUInt32: r = Order<uint32_t>(a + s.Offset, b + s.Offset); break;
      case kpkInt64: r = Order<int64_t>(a + s.Offset, b + s.Offset); break;
      case kpkUInt64: r = Order<uint64_t>(a + s.Offset, b + s.Offset); break;
      case kpkNone: break;
    }
    return r;
  }
  template <class T>
  static int Order(const uint8_t* a, const uint8_t* b) {
    T x;
    T y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return (x > y) - (x < y);
  }
};

// ---------------------------------------------------------------------------
// The class-level operations of the key engine family

class TzdKeyEngineClassInfo : public TzdRegisterableEngineClassInfo {
 public:
  using TzdRegisterableEngineClassInfo::TzdRegisterableEngineClassInfo;
  // The virtual constructor.
  virtual TzdBaseKeyEngine* Create(TzdBaseKeyDescriptor* aDescriptor) const = 0;
  // The class's check of a descriptor it would be built for.
  virtual void CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor) const = 0;
  // Whether an index of this class can be rebuilt from the records.
  virtual bool SupportsReindex() const = 0;
};

template <class T>
class TzdKeyEngineClassInfoT : public TzdRegisterableEngineClassInfoT<T, TzdKeyEngineClassInfo> {
 public:
  TzdBaseKeyEngine* Create(TzdBaseKeyDescriptor* aDescriptor) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aDescriptor);
    }
  }
  void CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor) const override { T::CheckValidDescriptor(aDescriptor); }
  bool SupportsReindex() const override { return T::SupportsReindex(); }
};

// ---------------------------------------------------------------------------
// TzdBaseKeyEngine

class TzdBaseKeyEngine : public TzdBaseRegisterableEngine, public IzdFieldsSource {
 public:
  template <class T>
  using TClassInfoOf = TzdKeyEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseKeyEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseKeyEngineException;

  // The key engine registry.
  static TzdStringList** GetList();

  // Keeps the descriptor (not owned: it outlives the engine), takes the key
  // length from it (9986 below 1, 15494 above kzdMaxKeyLength) and the pool
  // for keys of that length; a descriptor with a filter gets its filter
  // engine, over the fields descriptor related to the key, switched on at
  // once.
  explicit TzdBaseKeyEngine(TzdBaseKeyDescriptor* aDescriptor);
  ~TzdBaseKeyEngine() override;

  // --- class level ------------------------------------------------------------
  // The engine of the class registered under the descriptor's class name
  // with "Descriptor" replaced by "Engine" (letter case ignored); an unknown
  // name raises 15503 "Unknown Key engine: "<name>"", a nil descriptor 9986.
  static TzdBaseKeyEngine* CreateFor(TzdBaseKeyDescriptor* aDescriptor);
  // The same without raising: aKeyEngine nil first; 0, or the code of the
  // failure with its text as the thread's pending message.
  static uint32_t TryCreateFor(TzdBaseKeyDescriptor* aDescriptor, TzdBaseKeyEngine*& aKeyEngine);
  // The same lookup and error, then the class's CheckValidDescriptor.
  static void CheckValidBaseFromDescriptor(TzdBaseKeyDescriptor* aDescriptor);
  // The class's own check (redeclare in a descendant): nothing here.
  static void CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor);
  static bool SupportsReindex() { return true; }
  // The engine class name for a key descriptor class name.
  static std::u16string EngineClassNameFor(std::u16string_view aDescriptorClassName);

  // --- properties -------------------------------------------------------------
  TzdBaseKeyDescriptor* GetKeyDescriptor() const { return bkeKeyDescriptor; }
  uint16_t GetKeyLength() const { return bkeKeyLength; }
  // nil when the key has no filter.
  IzdFilterEngine* GetFilter() const { return bkeFilter; }
  // A key field compares under another sort version than the index was
  // built with: the index needs a rebuild.
  bool GetNLSVersionChanged() const { return bkeNLSVersionChanged; }
  bool GetContainsExtended() const { return bkeContainsExtended; }
  // The number of key fields.
  virtual int32_t GetMaxFieldCount() const = 0;

  // --- keys -------------------------------------------------------------------
  // A cleared key from the pool.
  void* AllocKey() const;
  // Returns the key to the pool and clears the variable (nil is ignored).
  void FreeKey(void*& aKey) const;
  void CopyKey(const void* aFrom, void* aTo) const;
  virtual void ClearKey(void* aKey) const = 0;
  // 0: built; 1: the record has no key in this index (the filter or a key
  // field's NULL rule leaves it out; both are skipped with aIgnoreFilter);
  // 9986: no record; other codes are errors (text left pending).
  virtual uint32_t BuildKey(const void* aRecord, void* aKey, int64_t aRefNr, bool aIgnoreFilter) const = 0;
  // -1, 0 or 1. aFieldCount and aPartialLen 0 compare whole keys.
  virtual int CompareKey(const void* aKey1, const void* aKey2, int32_t aFieldCount, int32_t aPartialLen) const = 0;
  virtual int CompareKey(const void* aKey1, const void* aKey2) const;
  // Two records in key order: both keys built (filters ignored) and
  // compared; a key that cannot be built raises with the build's code.
  virtual int CompareRecord(const void* aRecord1, int64_t aRefNr1, const void* aRecord2, int64_t aRefNr2,
                            int32_t aFieldCount, int32_t aPartialLen) const;
  int CompareRecord(const void* aRecord1, int64_t aRefNr1, const void* aRecord2, int64_t aRefNr2) const {
    return CompareRecord(aRecord1, aRefNr1, aRecord2, aRefNr2, 0, 0);
  }
  int CompareRecord(const void* aRecord1, const void* aRecord2) const {
    return CompareRecord(aRecord1, 0, aRecord2, 0, 0, 0);
  }
  // Whether the keys equal to aKey over (aFieldCount, aPartialLen) are next
  // to each other in index order, so that a range bounded by it is a run of
  // the index. True here.
  virtual bool PartialBoundKeepsOrder(const void* aKey, int32_t aFieldCount, int32_t aPartialLen) const;
  // The run of index order that holds every key equal to aKey over
  // (aFieldCount, aPartialLen): its first and last ends, with keys written
  // to aFirstKey and aLastKey (KeyLength bytes each). Where the comparison
  // keeps the order, both ends are aKey itself, taken in. Else the run is
  // bounded by the whole fields before the partial one and, with aTight,
  // by the bounds the partial field's engine gives. Without aTight it also
  // holds every key a range bounded by aKey holds on that side (the first
  // end for a start, the last for an end). Keys inside a run may not match:
  // a walk through it tests each with the bound's own comparison.
  virtual void GetEqualKeysRun(const void* aKey, int32_t aFieldCount, int32_t aPartialLen, bool aTight,
                               void* aFirstKey, TzdKeyRunEnd& aFirst, void* aLastKey, TzdKeyRunEnd& aLast) const;
  // A field of the key (0 .. MaxFieldCount - 1), or with -1 the whole key
  // (an array for a key of several fields).
  virtual TzdKeyVariant KeyAsVariant(const void* aKey, int32_t aField) const = 0;
  // The key as text: values joined by ", ", NULL, EMPTY, text in single
  // quotes with inner quotes doubled; "" when the key cannot be shown.
  std::u16string KeyAsString(const void* aKey) const;
  // Adds the key's values to aContainer under the key fields' names; never
  // raises.
  void KeyAsExceptionData(const void* aKey, IzdExceptionDataContainer& aContainer) const;
  virtual bool KeyContainsNulls(const void* aKey) const;
  // The plan of the key's order (nil when its parts need their routines):
  // a class that sets one compares keys, in both forms of CompareKey,
  // exactly as the plan does, so that a caller may use either.
  const TzdKeyComparePlan* GetComparePlan() const { return bkePlan.Count > 0 ? &bkePlan : nullptr; }

  // "KeyLength", "Fields" (each key field's name with its type's name) and
  // "Filter" after the inherited entries.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  // --- the key as a field source for filters ---------------------------------
  // Not reference counted: the engine lives as long as its owner keeps it.
  int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  int32_t GetFieldCount() const override { return GetMaxFieldCount(); }

 protected:
  void SetNLSVersionChanged() { bkeNLSVersionChanged = true; }
  void SetContainsExtended() { bkeContainsExtended = true; }
  void SetComparePlan(const TzdKeyComparePlan& aPlan) { bkePlan = aPlan; }
  // Whether the record passes the key filter (true without one, or when it
  // is switched off).
  bool PassesFilter(const void* aRecord) const;
  // Raises the engine's exception for a descriptor of the wrong class.
  [[noreturn]] static void RaiseWrongDescriptor(const char16_t* aEngine, const char16_t* aDescriptor);

 private:
  TzdBaseKeyDescriptor* bkeKeyDescriptor = nullptr;
  uint16_t bkeKeyLength = 0;
  TzdMemoryPool bkeMemoryPool;
  IzdFilterEngine* bkeFilter = nullptr;
  bool bkeNLSVersionChanged = false;
  bool bkeContainsExtended = false;
  TzdKeyComparePlan bkePlan;
};

// The text of one value as KeyAsString writes it.
std::u16string zdKeyValueText(const TzdVariant& aValue);

extern const TzdUnit zdsdKeyEngineBaseUnit;
