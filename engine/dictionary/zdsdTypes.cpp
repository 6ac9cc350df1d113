/*
 * Answers questions about field types from one constant name table, indexed by the type's number,
 * and from two tables derived from code and names on first use: a matrix of compatible types and a
 * sorted list of SQL names. The derived tables are function-local statics, built once and only
 * read afterwards. Lengths come from a single switch in zdSetupFieldType, which also normalises
 * units and decimals; zdFixedFieldTypeLength runs that switch on throwaway values. Numbers above
 * the last type have no table row, so the functions that index by type check for them first.
 */
#include "engine/dictionary/zdsdTypes.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStrings.h"

namespace {

// Rows stand in the order of the TzdFieldType enumerators, because the row index is the type's
// number. A row out of place would give a type another type's names.
constexpr TzdFieldTypeNames kNames[kzdFieldTypeCount] = {
    {u"zdtBoolean", u"Boolean", u"zdtBoolean", u"BOOLEAN", u"BOOLEAN"},
    {u"zdtChar", u"Char", u"zdtChar", u"SINGLECHAR", u"SINGLECHAR"},
    {u"zdtWideChar", u"Wide Char", u"zdtWideChar", u"NSINGLECHAR", u"NSINGLECHAR"},
    {u"zdtByte", u"Byte", u"zdtByte", u"BYTE", u"BYTE"},
    {u"zdtWord16", u"Word16", u"zdtWord16", u"WORD", u"WORD"},
    {u"zdtWord32", u"Word32", u"zdtWord32", u"DWORD", u"DWORD"},
    {u"zdtInt8", u"Int8", u"zdtInt8", u"SHORTINT", u"SHORTINT"},
    {u"zdtInt16", u"Int16", u"zdtInt16", u"SMALLINT", u"SMALLINT"},
    {u"zdtInt32", u"Int32", u"zdtInt32", u"INTEGER", u"INTEGER"},
    {u"zdtInt64", u"Int64", u"zdtInt64", u"BIGINT", u"BIGINT"},
    {u"zdtAutoInc", u"AutoInc", u"zdtAutoInc", u"AUTOINC", u"AUTOINC"},
    {u"zdtSingle", u"Single", u"zdtSingle", u"FLOAT", u"FLOAT"},
    {u"zdtDouble", u"Double", u"zdtDouble", u"DOUBLE PRECISION", u"DOUBLE PRECISION"},
    {u"zdtExtended", u"Extended", u"zdtExtended", u"EXTENDED", u"EXTENDED"},
    {u"zdtCurrency", u"Currency", u"zdtCurrency", u"MONEY", u"MONEY"},
    {u"zdtDate", u"Date", u"zdtDate", u"DATE", u"DATE"},
    {u"zdtTime", u"Time", u"zdtTime", u"TIME", u"TIME"},
    {u"zdtDateTime", u"DateTime", u"zdtDateTime", u"TIMESTAMP", u"TIMESTAMP"},
    {u"zdtInterval", u"Interval", u"zdtInterval", u"", u""},
    {u"zdtBlob", u"BLOB", u"zdtBLOB", u"BINARY LARGE OBJECT", u"BINARY LARGE OBJECT"},
    {u"zdtBlobMemo", u"BLOB Memo", u"zdtBLOBMemo", u"CHARACTER LARGE OBJECT", u"CHARACTER LARGE OBJECT"},
    {u"zdtBlobGraphic", u"BLOB Graphic", u"zdtBLOBGraphic", u"IMAGE", u"IMAGE"},
    {u"zdtByteArray", u"Byte Array", u"zdtByteArray", u"BYTEARRAY", u"BYTEARRAY"},
    {u"zdtShortString", u"ShortString", u"zdtShortString", u"SHORTSTRING", u"SHORTSTRING"},
    {u"zdtNullString", u"NullString", u"zdtNullString", u"CHARACTER", u"CHARACTER VARYING"},
    {u"zdtWideString", u"WideString", u"zdtWideString", u"NATIONAL CHARACTER", u"NATIONAL CHARACTER VARYING"},
    {u"zdtRecRev", u"RecRev", u"zdtRecRev", u"RECREV", u"RECREV"},
    {u"zdtGuid", u"GUID", u"zdtGUID", u"GUID", u"GUID"},
    {u"zdtBCD", u"BCD", u"zdtBCD", u"DECIMAL", u"DECIMAL"},
    {u"zdtBlobWideMemo", u"BLOB Wide Memo", u"zdtBLOBWideMemo", u"NATIONAL CHARACTER LARGE OBJECT",
     u"NATIONAL CHARACTER LARGE OBJECT"},
    {u"zdtFmtBCD", u"Formatted BCD", u"zdtFmtBCD", u"DECIMAL", u"DECIMAL"},
};

// The storage-compatibility group of a type; types outside every group
// answer their own number plus 100 so that they match only themselves.
int CompatibilityGroup(TzdFieldType aType) {
  // Group numbers stay below 100, so they cannot meet the fallback numbers. For example zdtInt32
  // (8) answers 108 and zdtWord32 answers 1: equal size alone does not make two types compatible.
  switch (aType) {
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev:
      return 1;
    case zdtCurrency:
    case zdtBCD:
    case zdtFmtBCD:
      return 2;
    case zdtDateTime:
    case zdtInterval:
      return 3;
    case zdtBlob:
    case zdtBlobMemo:
    case zdtBlobGraphic:
    case zdtBlobWideMemo:
      return 4;
    default:
      return 100 + aType;
  }
}

// The 31 x 31 table, made once.
struct TCompatibilityTable {
  std::array<std::array<bool, kzdFieldTypeCount>, kzdFieldTypeCount> Same{};
  TCompatibilityTable() {
    for (int a = 0; a < kzdFieldTypeCount; ++a) {
      for (int b = 0; b < kzdFieldTypeCount; ++b) {
        // Comparing group numbers makes the relation symmetric and transitive, so the order of the
        // two arguments never matters.
        Same[a][b] = CompatibilityGroup(static_cast<TzdFieldType>(a)) == CompatibilityGroup(static_cast<TzdFieldType>(b));
      }
    }
  }
};

const TCompatibilityTable& CompatibilityTable() {
  static const TCompatibilityTable table;
  return table;
}

// Both SQL names of every type, each entered once, the first type with a
// name keeping it; sorted, letter case ignored.
struct TSqlNameList {
  TzdStringList Names;
  TSqlNameList() {
    // The comparison rule has to be in place before the first name goes in, since sorted insertion
    // and Find must agree on the order.
    Names.SetCaseSensitive(false);
    Names.SetDuplicates(TzdDuplicates::dupIgnore);
    Names.SetSorted(true);
    for (int t = 0; t < kzdFieldTypeCount; ++t) {
      for (const char16_t* name : {kNames[t].SqlName, kNames[t].SqlVaryingName}) {
        // Both names of zdtInterval are empty; skipping them keeps an empty SQL name from finding
        // that type.
        if (name[0] == 0) continue;
        int index = 0;
        // DECIMAL occurs in the rows of zdtBCD (28) and zdtFmtBCD (30); the loop reaches 28 first
        // and this test then skips 30.
        if (!Names.Find(name, index)) {
          // The object slot carries the type's number itself, not an address, so there is nothing
          // to free. zdtBoolean is 0 and therefore appears as a null pointer, which is a valid
          // answer here.
          Names.AddObject(name, reinterpret_cast<void*>(static_cast<uintptr_t>(t)));
        }
      }
    }
  }
};

const TSqlNameList& SqlNames() {
  static const TSqlNameList list;
  return list;
}

// Caps a length at the largest 32-bit number. Callers widen the units to 64 bits before adding the
// terminator, so units of 2147483647 give 2147483647 instead of overflowing.
int32_t Clamp64(int64_t aValue) {
  return aValue > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(aValue);
}

}  // namespace

const TzdFieldTypeNames& zdFieldTypeNames(TzdFieldType aType) {
  // The enumeration is stored in a byte and can carry numbers up to 255, while the table has 31
  // rows.
  zdAssert(aType <= kzdLastFieldType, u"zdsdTypes");
  return kNames[aType];
}

bool zdFieldTypeFromEnumName(std::u16string_view aName, TzdFieldType& aType) {
  // aType is written only on a match, so a caller's default survives a false answer.
  for (int t = 0; t < kzdFieldTypeCount; ++t) {
    if (TzdStringList::CompareOrdinalIgnoreCase(aName, kNames[t].EnumName) == 0) {
      aType = static_cast<TzdFieldType>(t);
      return true;
    }
  }
  return false;
}

bool zdFieldTypesCompatible(TzdFieldType a, TzdFieldType b) {
  // Numbers without a row in the matrix are compatible only with themselves.
  if (a > kzdLastFieldType || b > kzdLastFieldType) return a == b;
  return CompatibilityTable().Same[a][b];
}

int32_t zdFixedFieldTypeLength(TzdFieldType aType) {
  // The length of these types depends on their units, so the zeros passed below would give a
  // meaningless result.
  if (aType > kzdLastFieldType || aType == zdtByteArray || aType == zdtFmtBCD || zdIsStringType(aType)) return 0;
  int32_t units = 0;
  int32_t decPl = 0;
  int32_t length = 0;
  bool required = false;
  zdSetupFieldType(aType, units, decPl, required, length);
  return length;
}

// Units and decimals are read and rewritten in place, and aRequired is only ever cleared, never
// set. Applying the function to its own results changes nothing more.
void zdSetupFieldType(TzdFieldType aType, int32_t& aUnits, int32_t& aDecPl, bool& aRequired, int32_t& aLength) {
  if (aType == zdtAutoInc || aType == zdtRecRev) aRequired = false;
  if (aType > kzdLastFieldType) return;
  // Zero and negative units count as out of range too and become the maximum: a zdtByte field
  // given 0 units gets 3.
  auto unitsWithin = [&aUnits](int32_t aMax) {
    if (aUnits < 1 || aUnits > aMax) aUnits = aMax;
  };
  switch (aType) {
    case zdtBoolean:
      aUnits = 0, aDecPl = 0, aLength = 1;
      break;
    case zdtChar:
      aUnits = 1, aDecPl = 0, aLength = 1;
      break;
    case zdtWideChar:
      aUnits = 1, aDecPl = 0, aLength = 2;
      break;
    case zdtByte:
    case zdtInt8:
      unitsWithin(3), aDecPl = 0, aLength = 1;
      break;
    case zdtWord16:
    case zdtInt16:
      unitsWithin(5), aDecPl = 0, aLength = 2;
      break;
    case zdtWord32:
    case zdtInt32:
      unitsWithin(10), aDecPl = 0, aLength = 4;
      break;
    case zdtInt64:
      unitsWithin(20), aDecPl = 0, aLength = 8;
      break;
    case zdtAutoInc:
    case zdtRecRev:
      aUnits = 10, aDecPl = 0, aLength = 4;
      break;
    case zdtSingle:
      aLength = 4;
      break;
    case zdtDouble:
      aLength = 8;
      break;
    case zdtExtended:
      aLength = 10;
      break;
    case zdtCurrency:
    case zdtBCD:
      // Decimals are settled first because both limits on the units depend on them. With 2
      // decimals, 30 units become 18; with 4 decimals, 3 units become 5, leaving one digit before
      // the point.
      if (aDecPl < 0 || aDecPl > 4) aDecPl = 4;
      unitsWithin(16 + aDecPl);
      if (aUnits <= aDecPl) aUnits = aDecPl + 1;
      aLength = 8;
      break;
    case zdtDate:
    case zdtTime:
      aUnits = 0, aDecPl = 0, aLength = 4;
      break;
    case zdtDateTime:
    case zdtInterval:
    case zdtBlob:
    case zdtBlobMemo:
    case zdtBlobGraphic:
    case zdtBlobWideMemo:
      aUnits = 0, aDecPl = 0, aLength = 8;
      break;
    case zdtGuid:
      aUnits = 0, aDecPl = 0, aLength = 16;
      break;
    case zdtByteArray:
      aDecPl = 0, aLength = aUnits;
      break;
    case zdtShortString:
      if (aUnits > 255) aUnits = 255;
      // Positive decimals mark a fixed-width string, and their value is replaced by the width:
      // units 20 and decimals 3 give decimals 20 and length 21.
      if (aDecPl > 0) aDecPl = aUnits;
      aLength = Clamp64(static_cast<int64_t>(aUnits) + 1);
      break;
    case zdtNullString:
      if (aDecPl > 0) aDecPl = aUnits;
      aLength = Clamp64(static_cast<int64_t>(aUnits) + 1);
      break;
    case zdtWideString:
      if (aDecPl > 0) aDecPl = aUnits;
      aLength = Clamp64((static_cast<int64_t>(aUnits) + 1) * 2);
      break;
    case zdtFmtBCD:
      // Decimals are held to 63 so that decimals + 1 never passes the limit of 64 units.
      if (aDecPl < 0) aDecPl = 0;
      if (aDecPl > 63) aDecPl = 63;
      if (aUnits <= aDecPl) {
        aUnits = aDecPl + 1;
      } else if (aUnits > 64) {
        aUnits = 64;
      }
      // Two digits share a byte, rounded up, plus 2 more bytes: 5 units take 5 bytes, 64 units
      // take 34.
      aLength = (aUnits + 1) / 2 + 2;
      break;
  }
}

TzdFieldType zdFieldTypeFromName(std::u16string_view aName) {
  const TSqlNameList& list = SqlNames();
  int index = 0;
  if (!list.Names.Find(aName, index)) throw EzdBaseException(8712);
  // Undoes the cast made in TSqlNameList: the stored pointer value is the type's number.
  return static_cast<TzdFieldType>(reinterpret_cast<uintptr_t>(list.Names.GetObject(index)));
}

TzdParamType zdParamDirectionFromName(std::u16string_view aName) {
  static constexpr std::pair<const char16_t*, TzdParamType> kDirections[] = {
      {u"IN", zdptInput}, {u"OUT", zdptOutput}, {u"INOUT", zdptInputOutput}, {u"RESULT", zdptResult}};
  for (const auto& [name, direction] : kDirections) {
    if (TzdStringList::CompareOrdinalIgnoreCase(aName, name) == 0) return direction;
  }
  // An unknown direction is an answer, not a failure, unlike an unknown name in
  // zdFieldTypeFromName.
  return zdptUnknown;
}

namespace {
constexpr const TzdUnit* kTypesUses[] = {&zdllStringsUnit, &zdllExceptionUnit};
}  // namespace

// constinit forces initialisation at compile time, so other units can refer to this object
// whatever the order of dynamic initialisation.
constinit const TzdUnit zdsdTypesUnit{u"zdsdTypes", nullptr, nullptr, kTypesUses};
