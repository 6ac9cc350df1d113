// The engine's formatting routine: the conversions and rules of the classic
// runtime's Format, which stored texts and messages follow (upper-case hex,
// precision as minimum digits for integers, argument indexes, '*' widths).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/base/zdllRuntime.h"

// Locale-dependent settings used when formatting numbers, dates and currency.
struct TzdFormatSettings {
  std::u16string CurrencyString = u"\x20AC";
  uint8_t CurrencyFormat = 3;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 8;   // 0..15, see zdFormat
  uint8_t CurrencyDecimals = 2;
  char16_t ThousandSeparator = u',';
  char16_t DecimalSeparator = u'.';
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  char16_t ListSeparator = u',';
  std::u16string ShortDateFormat = u"dd/MM/yyyy";
  std::u16string LongDateFormat = u"dddd d MMMM yyyy";
  std::u16string TimeAMString = u"AM";
  std::u16string TimePMString = u"PM";
  std::u16string ShortTimeFormat = u"hh:mm";
  std::u16string LongTimeFormat = u"hh:mm:ss";
  std::u16string ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                        u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  std::u16string LongMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
  std::u16string ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  std::u16string LongDayNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  uint16_t TwoDigitYearCenturyWindow = 50;
};

// The settings used when none are given: '.' decimal and ',' thousands.
const TzdFormatSettings& zdDefaultFormatSettings();

// One argument of zdFormat. Integers, floating-point values, currency,
// UTF-16 text, a single character and pointers are accepted.
class TzdFormatArg {
 public:
  enum class Kind { Int32, Int64, UInt64, Extended, Currency, String, Char, Pointer };

  TzdFormatArg(int aValue) : faKind(Kind::Int32), faInt(aValue) {}
  TzdFormatArg(long aValue) : faKind(Kind::Int64), faInt(aValue) {}
  TzdFormatArg(long long aValue) : faKind(Kind::Int64), faInt(aValue) {}
  // A 32-bit unsigned value travels as a 64-bit signed one, so %d shows it
  // unsigned and %x shows it with 8 digits at most.
  TzdFormatArg(unsigned aValue) : faKind(Kind::Int64), faInt(aValue) {}
  TzdFormatArg(unsigned long aValue) : faKind(Kind::UInt64), faInt(static_cast<int64_t>(aValue)) {}
  TzdFormatArg(unsigned long long aValue) : faKind(Kind::UInt64), faInt(static_cast<int64_t>(aValue)) {}
  TzdFormatArg(short aValue) : TzdFormatArg(static_cast<int>(aValue)) {}
  TzdFormatArg(unsigned short aValue) : TzdFormatArg(static_cast<int>(aValue)) {}
  TzdFormatArg(signed char aValue) : TzdFormatArg(static_cast<int>(aValue)) {}
  TzdFormatArg(unsigned char aValue) : TzdFormatArg(static_cast<int>(aValue)) {}
  TzdFormatArg(double aValue) : faKind(Kind::Extended), faFloat(aValue) {}
  TzdFormatArg(long double aValue) : faKind(Kind::Extended), faFloat(aValue) {}
  TzdFormatArg(float aValue) : faKind(Kind::Extended), faFloat(aValue) {}
  TzdFormatArg(char16_t aValue) : faKind(Kind::Char), faInt(aValue) {}
  TzdFormatArg(const char16_t* aValue) : faKind(Kind::String), faStr(aValue ? aValue : u"") {}
  TzdFormatArg(std::u16string_view aValue) : faKind(Kind::String), faStr(aValue) {}
  TzdFormatArg(const std::u16string& aValue) : faKind(Kind::String), faStr(aValue) {}
  TzdFormatArg(const void* aValue) : faKind(Kind::Pointer), faInt(static_cast<int64_t>(reinterpret_cast<uintptr_t>(aValue))) {}
  TzdFormatArg(bool) = delete;
  TzdFormatArg(const char*) = delete;

  // A currency value: a 64-bit integer scaled by 10000.
  static TzdFormatArg Currency(int64_t aScaled) {
    TzdFormatArg a(0);
    a.faKind = Kind::Currency;
    a.faInt = aScaled;
    return a;
  }

  Kind GetKind() const { return faKind; }
  int64_t GetInt() const { return faInt; }
  long double GetFloat() const { return faFloat; }
  std::u16string_view GetStr() const { return faStr; }

 private:
  Kind faKind;
  int64_t faInt = 0;
  long double faFloat = 0;
  std::u16string_view faStr;
};

using TzdFormatArgs = std::initializer_list<TzdFormatArg>;

// Formats aFormat with aArgs:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with the types d, u, x (upper-case), e, f, g, n, m, p and s; index, width and
// precision may be "*" (taken from the next argument); "%%" is a percent sign.
// A malformed format or a missing or wrong argument raises EzdConvertError.
std::u16string zdFormat(std::u16string_view aFormat, TzdFormatArgs aArgs);
std::u16string zdFormat(std::u16string_view aFormat, TzdFormatArgs aArgs, const TzdFormatSettings& aSettings);
std::u16string zdFormat(std::u16string_view aFormat, const TzdFormatArg* aArgs, size_t aCount,
                        const TzdFormatSettings& aSettings);

// The floating-point text conversion behind %e, %f, %g, %n and %m.
enum class TzdFloatFormat { General, Exponent, Fixed, Number, Currency };
std::u16string zdFloatToText(long double aValue, TzdFloatFormat aFormat, int aPrecision, int aDigits,
                             const TzdFormatSettings& aSettings);

// Integer to upper-case hexadecimal text with at least aDigits digits.
std::u16string zdIntToHex(uint64_t aValue, int aDigits);
