// The engine's variant: one value of a small set of kinds (empty, null,
// integers of each width, floating point, currency, date, Boolean, UTF-16 and
// 8-bit text, byte arrays, and custom values that stream themselves), with
// the conversions to text, integer, Boolean and floating point that the
// tagged-value streams and exception data need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllRuntime.h"

// A variant that cannot be converted to the kind asked for.
ZD_DECLARE_RUNTIME_ERROR(EzdVariantError, EzdRuntimeError);

enum class TzdVarType : uint8_t {
  Empty,
  Null,
  ShortInt,   // signed 8-bit
  SmallInt,   // signed 16-bit
  Integer,    // signed 32-bit
  Byte,       // unsigned 8-bit
  Word,       // unsigned 16-bit
  LongWord,   // unsigned 32-bit
  Int64,
  UInt64,
  Single,
  Double,
  Currency,   // 64-bit integer of ten-thousandths
  Date,       // days since 1899-12-30 as a double
  Boolean,
  OleStr,     // the COM wide string
  UString,    // the native Unicode string
  AnsiString, // 8-bit text with its code page
  ByteArray,  // an array of bytes
  Custom,     // a value that streams itself: a class name and its bytes
};

// What each kind holds: the one table the conversions and the streams read
// (their switches go by the class of a kind, never by the list of kinds).
enum class TzdVarClass : uint8_t {
  Empty,
  Null,
  Integer,   // GetInt; Size and Signed give the width
  Float,     // GetFloat; Size 4 or 8
  Currency,  // GetInt, scaled by 10000
  Date,      // GetFloat
  Boolean,   // GetInt, 0 or 1
  Text,      // GetText
  AnsiText,  // GetAnsi with GetCodePage
  Bytes,     // GetBytes
  Custom,    // GetText (class name) and GetBytes
};

struct TzdVarKind {
  TzdVarType Type;
  const char16_t* Name;  // as the runtime shows it ("Null", "Int64", "UnicodeString")
  TzdVarClass Class;
  uint8_t Size;          // bytes of a fixed-size value, 0 for the others
  bool Signed;           // for integers
};

const TzdVarKind& zdVarKind(TzdVarType aType);

class TzdVariant {
 public:
  TzdVariant() = default;  // Empty

  static TzdVariant Null();
  static TzdVariant ShortInt(int8_t aValue);
  static TzdVariant SmallInt(int16_t aValue);
  static TzdVariant Integer(int32_t aValue);
  static TzdVariant Byte(uint8_t aValue);
  static TzdVariant Word(uint16_t aValue);
  static TzdVariant LongWord(uint32_t aValue);
  static TzdVariant Int64(int64_t aValue);
  static TzdVariant UInt64(uint64_t aValue);
  static TzdVariant Single(float aValue);
  static TzdVariant Double(double aValue);
  static TzdVariant Currency(int64_t aScaled);
  static TzdVariant Date(double aDateTime);
  static TzdVariant Boolean(bool aValue);
  static TzdVariant OleStr(std::u16string aText);
  static TzdVariant UString(std::u16string aText);
  // 8-bit text; code page 0 is the engine's default code page.
  static TzdVariant AnsiString(std::string aBytes, uint32_t aCodePage = 0);
  static TzdVariant ByteArray(std::vector<uint8_t> aBytes);
  static TzdVariant Custom(std::u16string aClassName, std::vector<uint8_t> aBytes);

  TzdVarType GetType() const { return vType; }
  bool IsEmpty() const { return vType == TzdVarType::Empty; }
  bool IsNull() const { return vType == TzdVarType::Null; }
  bool IsInteger() const;  // any integer width
  bool IsString() const { return vType == TzdVarType::OleStr || vType == TzdVarType::UString || vType == TzdVarType::AnsiString; }

  // The stored value of each kind, unconverted.
  int64_t GetInt() const { return vInt; }  // integers, Currency (scaled), Boolean (0/1)
  uint64_t GetUInt64() const { return static_cast<uint64_t>(vInt); }
  double GetFloat() const { return vFloat; }  // Single, Double, Date
  const std::u16string& GetText() const { return vText; }  // OleStr, UString; Custom: its class name
  const std::string& GetAnsi() const { return vBytes; }  // AnsiString
  uint32_t GetCodePage() const { return vCodePage; }
  std::vector<uint8_t> GetBytes() const;  // ByteArray, Custom

  // Conversions; each raises EzdVariantError when the value has no such form.
  // Null gives an empty text; it converts to nothing else.
  std::u16string AsText() const;
  int64_t AsInt64() const;
  bool AsBoolean() const;
  double AsDouble() const;

  // The kind's name as the runtime shows it ("Null", "Int64", "UnicodeString").
  static const char16_t* TypeName(TzdVarType aType);

  friend bool operator==(const TzdVariant& a, const TzdVariant& b);

 private:
  [[noreturn]] void ConvertError(const char16_t* aTarget) const;

  TzdVarType vType = TzdVarType::Empty;
  int64_t vInt = 0;
  double vFloat = 0;
  uint32_t vCodePage = 0;
  std::u16string vText;
  std::string vBytes;
};

// A date-time as the runtime's default text: "dd/mm/yyyy", followed by
// "hh:nn:ss" when there is a time of day (the time alone on day 0).
std::u16string zdDateTimeToText(double aDateTime);
