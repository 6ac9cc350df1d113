// The engine's 31 field types: their names, the bytes each takes in a
// record, how units and decimals are normalised, which types count as the
// same for storage, and the lookup of a type by its SQL name.
//
// Every integer in a field image is little-endian. The record layout built
// from these lengths is the fields descriptor's (zdsdDataDictionary_Fields.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/base/zdllUnits.h"

// Stored by its enumerator name in the dictionary stream and by its number in
// the field images of other engines: never reorder.
enum TzdFieldType : uint8_t {
  zdtBoolean,       // 1 byte: 0 False, any other byte True
  zdtChar,          // 1 character in the field's storage code page
  zdtWideChar,      // 1 UTF-16 code unit
  zdtByte,          // unsigned 8 bits
  zdtWord16,        // unsigned 16 bits
  zdtWord32,        // unsigned 32 bits
  zdtInt8,          // signed 8 bits
  zdtInt16,         // signed 16 bits
  zdtInt32,         // signed 32 bits
  zdtInt64,         // signed 64 bits
  zdtAutoInc,       // unsigned 32 bits numbered by the table's auto-increment engine
  zdtSingle,        // IEEE 754 single
  zdtDouble,        // IEEE 754 double
  zdtExtended,      // x87 80-bit extended, 10 bytes
  zdtCurrency,      // signed 64 bits, the value times 10000
  zdtDate,          // signed 32 bits: day number, 1 = 1 January of year 1
  zdtTime,          // signed 32 bits: milliseconds since midnight
  zdtDateTime,      // double: day number * 86400000 + milliseconds since midnight
  zdtInterval,      // not allowed in a table
  zdtBlob,          // BLOB reference (8 bytes)
  zdtBlobMemo,      // BLOB reference; content is text in the storage code page
  zdtBlobGraphic,   // BLOB reference
  zdtByteArray,     // units raw bytes
  zdtShortString,   // length byte, then that many characters (units <= 255)
  zdtNullString,    // characters ended by a zero byte (units + 1 bytes)
  zdtWideString,    // UTF-16 code units ended by a zero unit ((units + 1) * 2 bytes)
  zdtRecRev,        // unsigned 32 bits, record revision kept by the engine
  zdtGuid,          // 32-bit, 16-bit, 16-bit, then 8 bytes
  zdtBCD,           // as zdtCurrency, limited to the field's units and decimals
  zdtBlobWideMemo,  // BLOB reference; content is UTF-16 text
  zdtFmtBCD,        // packed BCD (zdsdFmtBcd.h), (units + 1) div 2 + 2 bytes
};

inline constexpr int32_t kzdFieldTypeCount = 31;
inline constexpr TzdFieldType kzdLastFieldType = zdtFmtBCD;

// The names of a type: the enumerator name (stored in the dictionary stream,
// e.g. "zdtInt32"), the name shown to users, the type name, the SQL name and
// the SQL name of the varying-length form (the same as the SQL name for
// types without one; both empty for zdtInterval).
struct TzdFieldTypeNames {
  const char16_t* EnumName;
  const char16_t* DisplayName;
  const char16_t* TypeName;
  const char16_t* SqlName;
  const char16_t* SqlVaryingName;
};

// The names of a type; aType must be a field type (at most kzdLastFieldType).
const TzdFieldTypeNames& zdFieldTypeNames(TzdFieldType aType);
// The type whose enumerator name equals aName, letter case ignored; false
// when none does.
bool zdFieldTypeFromEnumName(std::u16string_view aName, TzdFieldType& aType);

// Whether two types count as the same for the equality of field
// descriptors: equal, or both in one of {Word32, AutoInc, RecRev},
// {Currency, BCD, FmtBCD}, {DateTime, Interval}, {the four BLOB types}.
bool zdFieldTypesCompatible(TzdFieldType a, TzdFieldType b);

// Normalises a field definition (units, decimals, required) and answers its
// length in bytes; a type above kzdLastFieldType leaves everything as it is.
void zdSetupFieldType(TzdFieldType aType, int32_t& aUnits, int32_t& aDecPl, bool& aRequired, int32_t& aLength);
// The bytes of a field of aType in a record when they do not depend on the
// field's size (a BLOB field holds its 8-byte number); 0 for the byte
// array, the strings, FmtBCD and what is not a field type.
int32_t zdFixedFieldTypeLength(TzdFieldType aType);

// The type whose SQL name or varying SQL name equals aName, letter case
// ignored ("DECIMAL" gives zdtBCD: the first type with a name wins); an
// unknown name fails with 8712 "Could not find object." (EzdBaseException).
TzdFieldType zdFieldTypeFromName(std::u16string_view aName);

// Directions of a stored-routine parameter.
enum TzdParamType : uint8_t { zdptUnknown, zdptInput, zdptOutput, zdptInputOutput, zdptResult };
// "IN", "OUT", "INOUT", "RESULT" (letter case ignored); zdptUnknown otherwise.
TzdParamType zdParamDirectionFromName(std::u16string_view aName);

extern const TzdUnit zdsdTypesUnit;

// The families of types (zdIsTextType, zdIsBlobType, ...), after the
// enumeration they are written over.
#include "engine/dictionary/zdsdFieldTypeFamilies.h"
