// The engine's variant: one value of a small set of kinds (empty, null,
// integers of each width, floating point, currency, date, Boolean, UTF-16 and
// 8-bit text, byte arrays, exact decimals, and custom values that stream
// themselves), with the conversions to text, integer, Boolean and floating
// point that the tagged-value streams and exception data need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllRuntime.h"

// A variant that cannot be converted to the kind asked for.
ZD_DECLARE_RUNTIME_ERROR(EzdVariantError, EzdRuntimeError);

// An exact decimal of up to 64 digits in its packed form (34 bytes), the
// value that zdtFmtBCD fields store and the BCD kind of the variant carries
// (the conversions live in engine/dictionary/zdsdFmtBcd.h):
//   byte 0      precision: number of digits, 1..64
//   byte 1      bits 0..5 scale (digits after the point), bit 6 a special
//               flag that is carried along, bit 7 the sign (1 = negative)
//   bytes 2..33 the digits, two per byte, the most significant digit in the
//               high nibble of byte 2: digit i is in byte 2 + i div 2, high
//               nibble for even i, low nibble for odd i.
inline constexpr int32_t kzdBcdMaxDigits = 64;
inline constexpr int32_t kzdBcdMaxScale = 63;
inline constexpr int32_t kzdBcdSize = 34;

struct TzdBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};

  int32_t Scale() const { return SignSpecialPlaces & 0x3F; }
  bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
  // Digit i (0 = most significant); i must be below 64.
  uint8_t Digit(int32_t i) const { return (i & 1) == 0 ? Fraction[i >> 1] >> 4 : Fraction[i >> 1] & 0x0F; }
  void SetDigit(int32_t i, uint8_t aDigit) {
    uint8_t& b = Fraction[i >> 1];
    b = (i & 1) == 0 ? static_cast<uint8_t>((b & 0x0F) | (aDigit << 4)) : static_cast<uint8_t>((b & 0xF0) | (aDigit & 0x0F));
  }
};
static_assert(sizeof(TzdBcd) == kzdBcdSize);

// The class name under which a BCD value streams as a custom value: the
// stored form of a BCD variant is that custom value with the 34 bytes.
inline constexpr char16_t kzdFmtBcdVariantClass[] = u"TzdFmtBcdVariant";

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
  // An exact decimal. It is held, compared and streamed as the custom value
  // of class kzdFmtBcdVariantClass whose bytes are the packed decimal, so
  // GetType() answers Custom; IsFmtBcd tells it apart.
  static TzdVariant FmtBcd(const TzdBcd& aValue);

  TzdVarType GetType() const { return vType; }
  bool IsEmpty() const { return vType == TzdVarType::Empty; }
  bool IsNull() const { return vType == TzdVarType::Null; }
  bool IsInteger() const;  // any integer width
  bool IsString() const { return vType == TzdVarType::OleStr || vType == TzdVarType::UString || vType == TzdVarType::AnsiString; }
  // A decimal made by FmtBcd (or read back from a stream).
  bool IsFmtBcd() const;

  // The stored value of each kind, unconverted.
  int64_t GetInt() const { return vInt; }  // integers, Currency (scaled), Boolean (0/1)
  uint64_t GetUInt64() const { return static_cast<uint64_t>(vInt); }
  double GetFloat() const { return vFloat; }  // Single, Double, Date
  const std::u16string& GetText() const { return vText; }  // OleStr, UString; Custom: its class name
  const std::string& GetAnsi() const { return vBytes; }  // AnsiString
  uint32_t GetCodePage() const { return vCodePage; }
  std::vector<uint8_t> GetBytes() const;  // ByteArray, Custom
  // The decimal of a BCD value; EzdVariantError for any other value.
  TzdBcd GetBcd() const;

  // Conversions; each raises EzdVariantError when the value has no such form.
  // Null gives an empty text; it converts to nothing else. A BCD value gives
  // its exact decimal text (the default settings' separator), its number
  // rounded half to even, non-zero as True, and the nearest double; a
  // malformed decimal (a digit above 9, a scale above the precision) has no
  // form.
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
