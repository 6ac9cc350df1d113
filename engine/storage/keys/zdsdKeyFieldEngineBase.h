// Composite key field engines: one per key field of a composite key. A key
// field engine knows where its field lies in the record buffer, how many
// bytes its key part takes, how to copy the field into the key part (strings
// may be shortened or re-encoded from the storage code page into the compare
// code page), how to compare two key parts in the index's direction, how to
// compare two records' fields directly, and how to show a key part as a
// variant.
//
// Key parts keep the field's own record format (or a shortened or re-encoded
// string); order comes from comparison routines chosen once, at
// construction, from the field type, the direction, the collation (a locale
// or the order of code units), letter case and the code pages, and called
// through plain function pointers. NULL never reaches a key field engine:
// the composite key keeps a NULL bitmap in front of the parts.
//
// Rules every comparison keeps:
// - -1, 0 or 1; a descending field negates the ascending result;
// - floating-point values are totally ordered: NaN first (all NaNs equal),
//   -0 equal to +0, so that an index of them stays sorted;
// - locale comparisons go through one ICU collator per engine, opened at
//   construction from the locale and the compare flags and only read
//   afterwards, so one engine may compare on several threads at once;
// - 8-bit text of a single-byte page is collated in full only when the
//   characters from the first difference on cannot decide alone: each
//   byte of the page has the rank of its primary weight when it weighs
//   exactly one primary and no contraction or prefix mapping of the
//   collation can take it from its neighbours; the first pair of different
//   ranks after an equal beginning orders the texts by their letters,
//   before accents and case are looked at;
// - nothing is allocated for keys up to kzdKeyScratchUnits characters
//   (stack buffers, tables for single-byte code pages); longer text takes a
//   temporary buffer from the engine allocator;
// - no comparison reads past a key part, whatever its bytes (length bytes,
//   terminators and token counts are bounded by the part's length).
//
// Partial lengths count characters (bytes for byte arrays; a surrogate pair
// is one character, so a cut never compares half of one); two values stand
// for the length of one of the values: kzdPartialLenOfSecond and
// kzdPartialLenOfFirst.
//
// Engines are chosen by name (TzdKeyFieldDescriptor::GetKeyFieldEngine) from
// a registry of their own: the default engine under the empty name,
// "NumbersOnly" for keys that keep only the digits of a text.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdCompositeKeyFieldEngineException, EzdBaseException);

class TzdCompositeKeyFieldEngine;
struct UCollator;
struct TzdPrefixCollation;
struct TzdByteRanks;

// One side of the key parts a partial comparison can find equal to a value
// (TzdCompositeKeyFieldEngine::GetPartialBounds): open, or a part taken in
// or left out.
enum TzdPartBound : uint8_t { zdpbNone, zdpbInclusive, zdpbExclusive };

// What a field engine learns of its collation for prefix bounds, made on
// first use (zdsdKeyFieldEngineBase_Prefix.cpp).
struct TzdPrefixCollationDeleter {
  void operator()(TzdPrefixCollation* aCollation) const;
};

// The partial lengths that stand for the length of the second, or of the
// first, value compared.
inline constexpr int32_t kzdPartialLenOfSecond = 2147483645;
inline constexpr int32_t kzdPartialLenOfFirst = 2147483646;

// The routines an engine calls through pointers.
using TzdKeyPartCompare = int (*)(const TzdCompositeKeyFieldEngine& aEngine, const void* a, const void* b);
using TzdKeyPartPartialCompare = int (*)(const TzdCompositeKeyFieldEngine& aEngine, const void* a, const void* b,
                                         int32_t aPartialLen);
using TzdKeyPartBuild = void (*)(const TzdCompositeKeyFieldEngine& aEngine, const void* aField, void* aKeyPart);
using TzdKeyPartAsVariant = void (*)(const TzdCompositeKeyFieldEngine& aEngine, const void* aKeyPart,
                                     TzdVariant& aValue);

// The class-level operations of the family: the virtual constructor and the
// validity check.
class TzdKeyFieldEngineClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  virtual TzdCompositeKeyFieldEngine* Create(TzdKeyFieldDescriptor* aKeyField) const = 0;
  // Builds an engine for the key field and frees it again, so that every
  // construction error surfaces.
  virtual void CheckValid(TzdKeyFieldDescriptor* aKeyField) const = 0;
};

template <class T>
class TzdKeyFieldEngineClassInfoT : public TzdClassInfoT<T, TzdKeyFieldEngineClassInfo> {
 public:
  TzdCompositeKeyFieldEngine* Create(TzdKeyFieldDescriptor* aKeyField) const override {
    return zdCreate<T>(aKeyField);
  }
  void CheckValid(TzdKeyFieldDescriptor* aKeyField) const override { zdFree(Create(aKeyField)); }
};

class TzdCompositeKeyFieldEngine : public TzdPersistent, public IzdFieldDescriptor {
 public:
  template <class T>
  using TClassInfoOf = TzdKeyFieldEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdCompositeKeyFieldEngine, TzdPersistent)
  using TExceptionClass = EzdCompositeKeyFieldEngineException;

  // Chooses every routine for the key field (see the unit's head). A key
  // field without a field fails with 9999, a BLOB field with 12289, a code
  // page the engine cannot convert with the system error.
  explicit TzdCompositeKeyFieldEngine(TzdKeyFieldDescriptor* aKeyField);
  ~TzdCompositeKeyFieldEngine() override;

  // --- registry ---------------------------------------------------------------
  // Enters the class under aName (empty: the default); a name taken raises
  // the list's duplicate error.
  static void Register(const TzdKeyFieldEngineClassInfo& aClass, const std::u16string& aName);
  // Removes every entry of the class or of a class derived from it.
  static void Unregister(const TzdKeyFieldEngineClassInfo& aClass);
  // The engine of the class registered under the key field's engine name;
  // an unknown name raises 15503 "CompositeKeyFieldEngine "%s" is not
  // registered".
  static TzdCompositeKeyFieldEngine* CreateEngine(TzdKeyFieldDescriptor* aKeyField);
  // The same lookup, then the class's check.
  static void CheckValidBase(TzdKeyFieldDescriptor* aKeyField);

  // --- the routines -----------------------------------------------------------
  int CompareKey(const void* a, const void* b) const { return ckfeCompareKey(*this, a, b); }
  int CompareFieldDirect(const void* a, const void* b) const { return ckfeCompareFieldDirect(*this, a, b); }
  bool HasPartialCompare() const { return ckfePartialCompareKey != nullptr; }
  // How a comparison plan compares the part (kpkNone: only through
  // CompareKey); a part with a plan kind has no partial comparison.
  TzdKeyPlanKind GetPlanKind() const { return ckfePlanKind; }
  // Without a partial comparison: the whole comparison.
  int PartialCompareKey(const void* a, const void* b, int32_t aPartialLen) const {
    return ckfePartialCompareKey != nullptr ? ckfePartialCompareKey(*this, a, b, aPartialLen) : CompareKey(a, b);
  }
  int PartialCompareFieldDirect(const void* a, const void* b, int32_t aPartialLen) const {
    return ckfePartialCompareFieldDirect != nullptr ? ckfePartialCompareFieldDirect(*this, a, b, aPartialLen)
                                                    : CompareFieldDirect(a, b);
  }
  // Fills the key part (KeyLength bytes, all of them written) from the
  // field's bytes in a record.
  void BuildKey(const void* aField, void* aKeyPart) const { ckfeBuildKey(*this, aField, aKeyPart); }
  // False when the type has no variant form (the value is then Empty).
  bool HasKeyAsVariant() const { return ckfeKeyAsVariant != nullptr; }

  // --- partial comparisons and index order ------------------------------------
  // Whether partial comparisons keep the order of whole key parts, so that
  // the parts equal to a value over a partial length lie next to each other
  // in an index. False only for text compared under a locale: a cut text
  // collates apart from texts it begins, since contractions join letters
  // across the cut (Czech "ch" sorts after "h", so "cha" begins with "c"
  // but lies after "ha") and letter case and accents are weighed only after
  // all the letters ("Banana" lies between "b" and "berry").
  bool GetPartialKeepsOrder() const;
  // For a partial comparison that does not keep the order: key parts aLow
  // and aHigh (KeyLength bytes each) such that every key part equal to
  // aPart over aPartialLen lies between them in ascending order (whole
  // comparison before the field's direction), each side taken in, left out
  // or open (zdpbNone: nothing written). The bounds hold the primary
  // weights every match must begin with: the text less its last characters
  // that could join a contraction, then, above, U+FFFF (which the collation
  // keeps above every other character) or, for single-byte text, the
  // character next above at the first weight that differs. Open on a side
  // when nothing sound and tight can be made: a partial length that is the
  // second value's, a multi-byte compare code page, a cut made only of
  // letters that may join a contraction. A stored text that continues the
  // cut with U+FFFF itself may lie past the high bound.
  void GetPartialBounds(const void* aPart, int32_t aPartialLen, void* aLow, TzdPartBound& aLowBound, void* aHigh,
                        TzdPartBound& aHighBound) const;
  TzdVariant KeyAsVariant(const void* aKeyPart) const;

  // --- settings ---------------------------------------------------------------
  const std::u16string& GetFieldName() const { return ckfeFieldName; }
  TzdFieldType GetFieldType() const override { return ckfeFieldType; }
  int32_t GetFieldDecPl() const { return ckfeFieldDecPl; }
  int32_t GetFieldLength() const { return ckfeFieldLength; }
  int32_t GetFieldOffset() const { return ckfeFieldOffset; }
  int32_t GetFieldNumber() const { return ckfeFieldNumber; }
  int32_t GetKeyChars() const { return ckfeKeyChars; }
  int32_t GetKeyLength() const { return ckfeKeyLength; }
  int32_t GetBuildKeyLength() const { return ckfeBuildKeyLength; }
  int32_t GetKeyUnits() const { return ckfeKeyUnits; }
  uint32_t GetLocale() const { return ckfeLocale; }
  bool GetUseByteOrder() const { return ckfeUseByteOrder; }
  uint32_t GetCompareFlags() const { return ckfeCompareFlags; }
  TzdLocaleDescriptor* GetLocaleDescriptor() const { return ckfeLocaleDescriptor; }
  uint16_t GetStorageCodepage() const { return ckfeStorageCodepage; }
  uint16_t GetCompareCodepage() const { return ckfeCompareCodepage; }
  bool GetNLSVersionChanged() const { return ckfeNLSVersionChanged; }
  bool GetAscend() const { return ckfeAscend; }
  bool GetInvertNull() const { return InvertNull; }
  bool GetFilterNull() const { return FilterNull; }
  bool GetFilterNonNull() const { return FilterNonNull; }
  bool GetKeySameAsRecordFormat() const { return KeySameAsRecordFormat; }

  // --- the key part as a field (IzdFieldDescriptor) ---------------------------
  int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  const std::u16string& GetName() const override { return ckfeFieldName; }
  int32_t GetUnits() const override { return ckfeKeyUnits; }
  int32_t GetDecPl() const override { return ckfeFieldDecPl; }
  TzdLocaleDescriptor* GetUsedLocaleDescriptor() const override { return ckfeLocaleDescriptor; }
  uint32_t GetUsedStorageCodePage() const override { return ckfeCompareCodepage; }

 protected:
  // The build-both comparisons of records (for engines whose key parts do
  // not hold the record's bytes).
  void UseBuildBothForRecords();

  TzdKeyPartBuild ckfeBuildKey = nullptr;
  bool KeySameAsRecordFormat = true;

 private:
  friend struct TzdKeyPartRoutines;

  void ChooseCompare();
  void ChooseBuild();
  // The text of a string key part as the locale comparisons see it (8-bit
  // parts decoded from the compare code page, their bytes in aBytes).
  void ReadPartText(const void* aPart, std::u16string& aText, std::string& aBytes) const;
  // The characters a string key part holds: UTF-16 units, or bytes.
  int32_t PartCapacity() const;
  // A string key part of aText (UTF-16 parts) or aBytes (8-bit parts),
  // which must fit.
  void WritePart(std::u16string_view aText, std::string_view aBytes, void* aPart) const;
  // The collation data of the prefix bounds (nil when ICU cannot give it).
  const TzdPrefixCollation* PrefixCollation() const;

  std::u16string ckfeFieldName;
  TzdFieldType ckfeFieldType = zdtBoolean;
  int32_t ckfeFieldDecPl = 0;
  int32_t ckfeFieldLength = 0;
  int32_t ckfeFieldOffset = 0;
  int32_t ckfeFieldNumber = 0;
  int32_t ckfeKeyChars = 0;
  int32_t ckfeKeyLength = 0;
  int32_t ckfeBuildKeyLength = 0;
  int32_t ckfeKeyUnits = 0;
  uint32_t ckfeLocale = 0;
  bool ckfeUseByteOrder = true;
  uint32_t ckfeCompareFlags = 0;
  TzdLocaleDescriptor* ckfeLocaleDescriptor = nullptr;
  uint16_t ckfeStorageCodepage = 0;
  uint16_t ckfeCompareCodepage = 0;
  bool ckfeNLSVersionChanged = false;
  bool InvertNull = false;
  bool FilterNull = false;
  bool FilterNonNull = false;

  // What the routines read besides the settings above.
  int32_t ckfeFieldUnits = 0;
  bool ckfeAscend = true;
  bool ckfeIgnoreCase = false;
  bool ckfeTextGuid = false;
  bool ckfeMultiByteStorage = false;
  bool ckfeMultiByteCompare = false;
  // The compare code page's table when it is a single-byte page, else nil.
  const char16_t* ckfeCompareTable = nullptr;
  // Owned; nil when the field compares by code units or bytes.
  UCollator* ckfeCollator = nullptr;
  // The ranks of the compare code page's bytes at a first difference (256
  // entries, see the unit's head), shared by the engines of one collation
  // and page; nil when the text is not collated from a single-byte page.
  std::shared_ptr<const TzdByteRanks> ckfeByteRankTable;
  const TzdByteRanks* ckfeByteRanks = nullptr;

  TzdKeyPartCompare ckfeCompareKey = nullptr;
  TzdKeyPlanKind ckfePlanKind = kpkNone;
  TzdKeyPartCompare ckfeCompareFieldDirect = nullptr;
  TzdKeyPartPartialCompare ckfePartialCompareKey = nullptr;
  TzdKeyPartPartialCompare ckfePartialCompareFieldDirect = nullptr;
  TzdKeyPartAsVariant ckfeKeyAsVariant = nullptr;

  mutable std::once_flag ckfePrefixOnce;
  mutable std::unique_ptr<TzdPrefixCollation, TzdPrefixCollationDeleter> ckfePrefixCollation;
};

// Keeps only the digits 0 to 9 of a text field (ShortString, NullString,
// WideString) in its key part, in their order; other types as the default
// engine. Records always compare by building both keys.
class TzdNumbersOnlyCKFE : public TzdCompositeKeyFieldEngine {
 public:
  ZD_DECLARE_CLASS(TzdNumbersOnlyCKFE, TzdCompositeKeyFieldEngine)

  explicit TzdNumbersOnlyCKFE(TzdKeyFieldDescriptor* aKeyField);
};

// Whether WideChar and WideString key parts without a locale compare by code
// units: the data dictionary above the key field decides; without one, the
// engine compares by code units unless the locale fixes are switched off.
bool zdKeyFieldUsesByteOrderForWideStrings(const TzdKeyFieldDescriptor* aKeyField);

void zdsdKeyFieldEngineBaseStartup();
void zdsdKeyFieldEngineBaseShutdown();
extern const TzdUnit zdsdKeyFieldEngineBaseUnit;
