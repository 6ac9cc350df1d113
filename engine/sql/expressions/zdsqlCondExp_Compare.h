// Value comparison (part of the expression unit zdsqlCondExp): the one place
// that decides whether two SQL values are equal or how they are ordered,
// with the tolerances of floating-point and date-time equality, the native
// comparers that test two fields of the same simple type from their record
// bytes, the set of distinct values of DISTINCT aggregates, and the node of
// the comparison options of a collation clause.
//
// Only = and <> use the tolerances; ordering compares exactly. NULL on
// either side makes every relation false. String comparison under a locale
// goes through the engine's shared collator cache (zdLocaleCompareString),
// case always counting; without a locale strings compare by UTF-16 code
// unit. A BLOB meets text in the engine's default code page and locale,
// never the process locale.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"

class TzdLocaleDescriptor;
class TzdSqlFieldProxy;

// Locale compatibility: true when either is nil, they are equal, or either
// stands for the string-literal locale.
bool zdSqlLocalesCompatible(const TzdLocaleDescriptor* aL1, const TzdLocaleDescriptor* aL2);
// False when not compatible; else aResult is aL1 when assigned and not the
// string-literal locale, otherwise aL2.
bool zdSqlCombineLocales(const TzdLocaleDescriptor* aL1, const TzdLocaleDescriptor* aL2,
                         const TzdLocaleDescriptor*& aResult);
// The locale a comparison of the two uses: the first of aL1, aL2 that is not
// the string-literal locale, else the first assigned; 0 and 0 without one.
void zdSqlPickCompareLocale(const TzdLocaleDescriptor* aL1, const TzdLocaleDescriptor* aL2, uint32_t& aLocale,
                            uint32_t& aFlags);

// Three-way comparison: 0 less, 1 equal, 2 greater, 3 either side NULL.
int zdSqlCompareVariants(const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale, uint32_t aFlags);
// 1 when both are NULL, else zdSqlCompareVariants.
int zdSqlCompareVariantsNullsEqual(const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale,
                                   uint32_t aFlags);
// Left aRelOp Right. aPadLeft / aPadRight: trailing U+0020 of that side do
// not count. Unless aIgnoreLocales, incompatible locales raise
// EzdInternalSQLException "Incompatible locales".
bool zdSqlEvalRelOp(TzdSqlRelOp aRelOp, const TzdVariant& aLeft, const TzdVariant& aRight,
                    const TzdLocaleDescriptor* aLeftLocale, const TzdLocaleDescriptor* aRightLocale, bool aPadLeft,
                    bool aPadRight, bool aIgnoreLocales);
// The relation on the values under a locale already chosen (no NULL test,
// no padding).
bool zdSqlCompareTyped(TzdSqlRelOp aRelOp, const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale,
                       uint32_t aFlags);
// The text without its trailing U+0020 characters.
std::u16string_view zdSqlTrimTrailingBlanks(std::u16string_view aText);
// The hash of a value under a locale descriptor (nil: code units).
uint32_t zdSqlValueHash(const TzdVariant& aValue, const TzdLocaleDescriptor* aLocale);

// Equality of two fields of the same simple type straight from their record
// bytes: tsbUnknown when either is NULL.
class TzdSqlNativeComparer {
 public:
  using TCompareBytes = bool (*)(const uint8_t* a, const uint8_t* b, int32_t aLength);
  TzdSqlNativeComparer(TzdSqlFieldProxy* aF1, TzdSqlFieldProxy* aF2, TCompareBytes aCompare, int32_t aLength);
  TzdSqlTriStateBool Compare();

 private:
  TzdSqlFieldProxy* F1;
  TzdSqlFieldProxy* F2;
  TCompareBytes FCompare;
  int32_t FLength;
};
// A comparer for F1's type, or nil when the values must be compared instead:
// floats, dates, BLOBs, decimals, GUIDs and the like; text kinds unless both
// fields have the same locale without compare flags and neither side is
// padded (a native comparer sees neither padding nor flags).
std::unique_ptr<TzdSqlNativeComparer> zdSqlCreateNativeComparer(TzdSqlFieldProxy* aF1, TzdSqlFieldProxy* aF2,
                                                               bool aPadded = false);

// A set of distinct values (967 chains, no resizing).
class TzdSqlUniqueVariantList {
 public:
  explicit TzdSqlUniqueVariantList(const TzdLocaleDescriptor* aLocaleDesc);
  ~TzdSqlUniqueVariantList();
  TzdSqlUniqueVariantList(const TzdSqlUniqueVariantList&) = delete;
  TzdSqlUniqueVariantList& operator=(const TzdSqlUniqueVariantList&) = delete;

  // True when the value was not yet present and has been added.
  bool AddValue(const TzdVariant& aValue);
  void Clear();

 private:
  struct TEntry {
    TEntry* Next;
    TzdVariant Value;
  };
  static constexpr uint32_t kChains = 967;
  std::array<TEntry*, kChains> FHeads{};
  uint32_t FLocale = 0;
  uint32_t FFlags = 0;
};

class TzdSqlCompareFlags : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCompareFlags, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  bool GetIgnoreSymbols() const { return FIgnoreSymbols; }
  void SetIgnoreSymbols(bool aValue) { FIgnoreSymbols = aValue; }
  bool GetIgnoreNonSpace() const { return FIgnoreNonSpace; }
  void SetIgnoreNonSpace(bool aValue) { FIgnoreNonSpace = aValue; }
  bool GetIgnoreWidth() const { return FIgnoreWidth; }
  void SetIgnoreWidth(bool aValue) { FIgnoreWidth = aValue; }
  bool GetIgnoreKanaType() const { return FIgnoreKanaType; }
  void SetIgnoreKanaType(bool aValue) { FIgnoreKanaType = aValue; }
  bool GetUseStringSort() const { return FUseStringSort; }
  void SetUseStringSort(bool aValue) { FUseStringSort = aValue; }

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  // Visits nothing, not even the node itself.
  void Traverse(const TzdSqlCallback&, void*, bool) override {}

 private:
  bool FIgnoreSymbols = false;
  bool FIgnoreNonSpace = false;
  bool FIgnoreWidth = false;
  bool FIgnoreKanaType = false;
  bool FUseStringSort = false;
};
