// CAST; see zdsqlCondExp_Cast.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include <chrono>
#include <cmath>
#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/dictionary/zdsdFmtBcd.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlValue.h"

namespace {

// LoadFromStream tells two layouts apart by the first integer. If it equals this marker, a version
// and then the field type follow; any other value is itself the field type and the version counts
// as 0. The marker must therefore stay outside the range of field types.
constexpr int32_t kStreamTag = 0x7FFFFFFF;
constexpr int32_t kStreamVersion = 1;

// The kinds of source values the conversion table distinguishes.
enum class TSourceKind : uint8_t { Integer, Single, Double, Currency, DateTime, String, Boolean, Other };

// The BCD test comes before the lookup by variant type, so a BCD value takes the Double path and
// is read through AsDouble. NULL does not get here from GetValue, which answers it before Convert
// runs.
TSourceKind KindOf(const TzdVariant& aValue) {
  if (aValue.IsFmtBcd()) return TSourceKind::Double;
  const TzdVarKind& kind = zdVarKind(aValue.GetType());
  switch (kind.Class) {
    case TzdVarClass::Integer: return TSourceKind::Integer;
    case TzdVarClass::Float: return kind.Size == 4 ? TSourceKind::Single : TSourceKind::Double;
    case TzdVarClass::Currency: return TSourceKind::Currency;
    case TzdVarClass::Date: return TSourceKind::DateTime;
    case TzdVarClass::Boolean: return TSourceKind::Boolean;
    case TzdVarClass::Text:
    case TzdVarClass::AnsiText: return TSourceKind::String;
    default: return TSourceKind::Other;
  }
}

// A number of any kind as a double (Currency scaled back).
double NumberOf(const TzdVariant& aValue, TSourceKind aKind) {
  // Currency is held as an integer scaled by 10000, so a stored 125000 gives 12.5. Unsigned
  // integers are read separately so that values above the signed 64-bit range do not turn
  // negative. Callers deal with String and Other themselves; the default branch serves floats, BCD
  // and date-times.
  switch (aKind) {
    case TSourceKind::Integer:
      return zdVarKind(aValue.GetType()).Signed ? static_cast<double>(aValue.GetInt())
                                                : static_cast<double>(aValue.GetUInt64());
    case TSourceKind::Currency: return static_cast<double>(aValue.GetInt()) / 10000.0;
    case TSourceKind::Boolean: return aValue.GetInt() != 0 ? 1.0 : 0.0;
    default: return aValue.AsDouble();
  }
}

// Removes a single enclosing pair of quotes. The length test keeps a lone quote from counting as
// both the opening and the closing one.
std::u16string Unquoted(std::u16string text) {
  if (text.size() >= 2 && text.front() == u'\'' && text.back() == u'\'') text = text.substr(1, text.size() - 2);
  return text;
}

bool IsDigitsAt(const std::u16string& aText, size_t aPos, size_t aCount) {
  // Text that is too short fails here instead of being read past its end. The shape tests below
  // rely on this: once the digits before a separator are confirmed, the separator's index is at
  // most size(), where a string still yields a null character.
  if (aPos + aCount > aText.size()) return false;
  for (size_t i = aPos; i < aPos + aCount; ++i)
    if (aText[i] < u'0' || aText[i] > u'9') return false;
  return true;
}

// "YYYY-MM-DD" at aPos.
bool IsDateShape(const std::u16string& aText, size_t aPos) {
  // The order of the tests matters, as each digit run proves that the separator index after it may
  // be read. Only the shape is tested, so "2024-99-99" passes here and is left to the text
  // conversion in ToDateTime.
  return IsDigitsAt(aText, aPos, 4) && aText[aPos + 4] == u'-' && IsDigitsAt(aText, aPos + 5, 2) &&
         aText[aPos + 7] == u'-' && IsDigitsAt(aText, aPos + 8, 2);
}

// "hh:mm:ss" or "hh:mm:ss.zzz" from aPos to the end.
bool IsTimeShape(const std::u16string& aText, size_t aPos) {
  // aPos must not lie beyond the end, or this unsigned subtraction wraps. ToDateTime passes 0, or
  // 11 after it has checked for at least 19 characters.
  const size_t length = aText.size() - aPos;
  if (length != 8 && length != 12) return false;
  if (!IsDigitsAt(aText, aPos, 2) || aText[aPos + 2] != u':' || !IsDigitsAt(aText, aPos + 3, 2) ||
      aText[aPos + 5] != u':' || !IsDigitsAt(aText, aPos + 6, 2))
    return false;
  return length == 8 || (aText[aPos + 8] == u'.' && IsDigitsAt(aText, aPos + 9, 3));
}

// The literal text of a date-time: TIME'...' without a date part,
// TIMESTAMP'...' with a time part, else DATE'...'.
std::u16string DateTimeLiteral(double aValue) {
  static const TzdFormatSettings kSettings;
  // The whole part is the day and the fraction the time: 0.5 gives TIME'12:00:00', 2.0 gives
  // DATE'1900-01-01' and 2.25 gives TIMESTAMP'1900-01-01 06:00:00'. Day 0 at midnight is written
  // as TIME'00:00:00', since a missing date part and day 0 are the same value. Milliseconds do not
  // appear in the text.
  const double day = std::trunc(aValue);
  if (day == 0) return u"TIME'" + zdFormatDateTime(u"hh:nn:ss", aValue, kSettings) + u"'";
  if (aValue != day) return u"TIMESTAMP'" + zdFormatDateTime(u"yyyy-mm-dd hh:nn:ss", aValue, kSettings) + u"'";
  return u"DATE'" + zdFormatDateTime(u"yyyy-mm-dd", aValue, kSettings) + u"'";
}

// The general format of 15 significant digits with "." as separator.
// The general number format, with "." whatever the locale.
std::u16string GeneralFormat(double aValue) { return zdSqlFloatText(aValue, 15); }

// Today as days since 1899-12-30, local time.
double WallClockToday() {
  const auto now = std::chrono::system_clock::now();
  const auto days = std::chrono::floor<std::chrono::days>(now).time_since_epoch().count();
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, which moves the clock's day count
  // to the epoch of the date-time values.
  return static_cast<double>(days + 25569);
}

}  // namespace

TzdSqlsfCast::TzdSqlsfCast(TzdSqlNode* aParent) : TzdSqlSimpleFunc(aParent) {}
TzdSqlsfCast::~TzdSqlsfCast() = default;

std::u16string TzdSqlsfCast::GetCharacterSetStr() const {
  // The token from the statement text wins while it is set; the stored string counts only without
  // one. Code that needs the name should ask this getter rather than read either field.
  return FCharacterSet != nullptr ? TokenStr(FCharacterSet) : FCharacterSetStr;
}

void TzdSqlsfCast::SetCharacterSetStr(const std::u16string& aValue) {
  // The comparison is with the name in effect, so setting the same name again keeps the token. A
  // different name must clear the token, because the getter would otherwise go on answering the
  // old one.
  if (aValue == GetCharacterSetStr()) return;
  FCharacterSetStr = aValue;
  FCharacterSet = nullptr;
}

std::u16string TzdSqlsfCast::GetCollationNameStr() const {
  return FCollationName != nullptr ? TokenStr(FCollationName) : FCollationNameStr;
}

void TzdSqlsfCast::SetCollationNameStr(const std::u16string& aValue) {
  if (aValue == GetCollationNameStr()) return;
  FCollationNameStr = aValue;
  FCollationName = nullptr;
}

void TzdSqlsfCast::RaiseInvalidCast() const {
  // The position is added only when a location is known. A node read from a stream has none, so
  // its message ends after the first two words.
  RaiseStatementError(u"Invalid cast" + (FLocation != nullptr ? TokenPosStr(FLocation) : std::u16string()));
}

std::u16string TzdSqlsfCast::SourceText() const { return FExp ? FExp->ToString() : u"NULL"; }

TzdFieldType TzdSqlsfCast::GetType(TzdSqlContext* aContext) {
  if (!TypeKnown) {
    // The cast's type is the declared target whatever the operand is, so the operand's answer is
    // dropped. The call is still made once per binding, so that the operand works out its own type
    // before GetValue asks for its value.
    if (FExp) FExp->GetType(aContext);
    TypeKnown = true;
  }
  return FDataType;
}

void TzdSqlsfCast::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  // A nil expression stands for CAST(NULL AS ...), which SourceText also writes as NULL.
  if (!FExp) {
    aResult = TzdVariant::Null();
    return;
  }
  GetType(aContext);
  TzdVariant value;
  FExp->GetValue(aContext, value);
  // NULL is answered before the target type is looked at. A NULL operand therefore gives NULL even
  // for targets that Convert rejects for every value, such as zdtInterval.
  if (value.IsNull()) {
    aResult = TzdVariant::Null();
    return;
  }
  Convert(aContext, value, aResult);
}

void TzdSqlsfCast::Convert(TzdSqlContext* aContext, const TzdVariant& aValue, TzdVariant& aResult) {
  // zdtRecRev shares the integer path and ends in the default case of ToInteger's range checks.
  if (zdIsWholeNumberType(FDataType) || FDataType == zdtRecRev) {
    aResult = ToInteger(aValue);
    return;
  }
  switch (FDataType) {
    case zdtBoolean: aResult = ToBoolean(aValue); return;
    case zdtSingle:
    case zdtDouble:
    case zdtExtended: aResult = ToFloat(aValue); return;
    case zdtCurrency:
    case zdtBCD:
    case zdtFmtBCD: aResult = ToDecimal(aValue); return;
    case zdtDate:
    case zdtTime:
    case zdtDateTime: aResult = ToDateTime(aContext, aValue); return;
    case zdtBlob:
    case zdtBlobGraphic: {
      // The operand's declared type decides here, not the kind of the value: text from a string
      // column is refused as a blob even though its value might look the same.
      const TzdFieldType source = FExp->GetType(aContext);
      if (source != zdtBlob && source != zdtBlobGraphic) RaiseInvalidCast();
      aResult = aValue;
      return;
    }
    case zdtGuid:
      // Only wide string values are accepted, and they pass through unchanged; the text is not
      // checked for the form of a GUID here.
      if (aValue.GetType() != TzdVarType::OleStr && aValue.GetType() != TzdVarType::UString) RaiseInvalidCast();
      aResult = aValue;
      return;
    case zdtInterval:
    case zdtByteArray: RaiseInvalidCast();
    // Every target not named above is treated as text, so a new field type that is not text needs
    // its own case before this one.
    default: aResult = ToText(aContext, aValue); return;
  }
}

TzdVariant TzdSqlsfCast::ToBoolean(const TzdVariant& aValue) {
  const TSourceKind kind = KindOf(aValue);
  switch (kind) {
    case TSourceKind::Boolean: return aValue;
    case TSourceKind::String: {
      // Letters are folded for ASCII only, so "True" and "tRUE" match. Any other text, including
      // "1", is an invalid cast, although the number 1 casts to true.
      std::u16string text = zdSqlValueToText(aValue);
      for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      if (text == u"TRUE") return TzdVariant::Boolean(true);
      if (text == u"FALSE") return TzdVariant::Boolean(false);
      RaiseInvalidCast();
    }
    case TSourceKind::DateTime:
    case TSourceKind::Other: RaiseInvalidCast();
    // Any number other than zero is true, so 0.5 gives true although it would be 0 as a truncated
    // integer.
    default: return TzdVariant::Boolean(NumberOf(aValue, kind) != 0);
  }
}

TzdVariant TzdSqlsfCast::ToInteger(const TzdVariant& aValue) {
  const TSourceKind kind = KindOf(aValue);
  int64_t v = 0;
  switch (kind) {
    case TSourceKind::Integer: v = aValue.GetInt(); break;
    case TSourceKind::Boolean: v = aValue.GetInt() != 0 ? 1 : 0; break;
    // Integer division drops the decimals toward zero: 1.9999 is stored as 19999 and gives 1, and
    // -1.9999 gives -1.
    case TSourceKind::Currency: v = aValue.GetInt() / 10000; break;
    case TSourceKind::String: {
      const std::u16string text = zdSqlValueToText(aValue);
      // An SQL error, so that the statement's caller sees this text and
      // not that of a failure the engine did not expect.
      if (!zdTryStrToInt(text, 64, v)) throw EzdInternalSQLException(u"'%s' is not a valid integer value", {text});
      break;
    }
    case TSourceKind::Other: RaiseInvalidCast();
    default:
      // Floats, BCD values and date-times arrive here, the latter as their day number. A value
      // with no 64-bit integer form raises the arithmetic overflow with the operand's SQL text,
      // before the narrower range check below.
      if (!zdSqlTryFloatToInt64(NumberOf(aValue, kind), v)) RaiseArithmetic(kzdSqlArithOverflow, SourceText());
      break;
  }
  // The range is tested before each narrowing cast, which would otherwise wrap silently: 300 cast
  // to a byte would become 44, but raises "byte value out of range:300". zdtInt64 needs no test
  // because v already has that type.
  auto check = [&](int64_t aLow, int64_t aHigh, const char16_t* aName) {
    if (v < aLow || v > aHigh)
      throw EzdInternalSQLException(u"Range error while casting: %s value out of range:%d", {aName, v});
  };
  switch (FDataType) {
    case zdtByte: check(0, 255, u"byte"); return TzdVariant::Byte(static_cast<uint8_t>(v));
    case zdtWord16: check(0, 65535, u"word"); return TzdVariant::Word(static_cast<uint16_t>(v));
    case zdtInt8: check(-128, 127, u"shortint"); return TzdVariant::ShortInt(static_cast<int8_t>(v));
    case zdtInt16: check(-32768, 32767, u"smallint"); return TzdVariant::SmallInt(static_cast<int16_t>(v));
    case zdtInt32:
      check(INT32_MIN, INT32_MAX, u"integer");
      return TzdVariant::Integer(static_cast<int32_t>(v));
    case zdtInt64: return TzdVariant::Int64(v);
    // The remaining whole-number types, zdtRecRev among them, take the unsigned 32-bit range. The
    // result is a Double, which holds every value up to 4294967295 exactly, while a signed 32-bit
    // integer would not.
    default: check(0, UINT32_MAX, u"dword"); return TzdVariant::Double(static_cast<double>(v));
  }
}

TzdVariant TzdSqlsfCast::ToFloat(const TzdVariant& aValue) {
  const TSourceKind kind = KindOf(aValue);
  double v = 0;
  // Booleans and date-times are accepted, giving 1 or 0 and the day number with its fraction.
  if (kind == TSourceKind::Other) RaiseInvalidCast();
  if (kind == TSourceKind::String) {
    const std::u16string text = zdSqlValueToText(aValue);
    TzdDecimalDigits number;
    if (!zdScanDecimal(text, number))
      throw EzdInternalSQLException(u"'%s' is not a valid floating point value", {text});
    v = zdDecimalToDouble(number);
  } else {
    v = NumberOf(aValue, kind);
  }
  // The round trip through float drops the digits a Single cannot hold, so 0.1 becomes about
  // 0.100000001490. The result is still carried as a Double, as it is for zdtExtended.
  if (FDataType == zdtSingle) v = static_cast<double>(static_cast<float>(v));
  return TzdVariant::Double(v);
}

// The number as Currency (rounded half to even), then cut to the target's
// precision and scale: digits below the scale are dropped, an integer part
// that does not fit raises "BCD overflow".
TzdVariant TzdSqlsfCast::ToDecimal(const TzdVariant& aValue) {
  // Going through ToFloat gives decimals the same accepted sources and the same text errors as
  // float targets. For DECIMAL(5,2), 12.34567 scales to 123456.7, rounds to 123457, which is
  // 12.3457, and is then cut to 12.34. At most four decimals survive: 1.23456 as DECIMAL(10,6)
  // gives 1.2346.
  const double scaled = ToFloat(aValue).GetFloat() * 10000.0;
  // 2^63 is exact as a double: the scaled value must lie in [-2^63, 2^63).
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
    throw EzdBcdOverflow(9985, u"BCD overflow");
  const int64_t currency = static_cast<int64_t>(std::nearbyint(scaled));
  // For decimal targets FSize is the precision and FDecimalPlaces the scale. They may not be
  // equal, so DECIMAL(2,2) is refused.
  if (FSize <= FDecimalPlaces) throw EzdInternalSQLException(u"DECIMAL precision must be greater than scale");
  TzdBcd stored;
  zdCurrencyToStoredBcdChecked(currency, stored, FSize, FDecimalPlaces, kzdBcdLossRight);
  int64_t result = 0;
  if (!zdBcdToCurr(stored, result)) throw EzdBcdOverflow(9985, u"BCD overflow");
  return TzdVariant::Currency(result);
}

TzdVariant TzdSqlsfCast::ToDateTime(TzdSqlContext* aContext, const TzdVariant& aValue) {
  const TSourceKind kind = KindOf(aValue);
  if (kind == TSourceKind::String) {
    const std::u16string text = Unquoted(zdSqlValueToText(aValue));
    // Each target demands its own full shape: a date alone is no timestamp, and a timestamp is no
    // date. The 19 characters are ten for the date, one blank and eight for the time; testing them
    // first keeps the reads at 10 and 11 within the text.
    const bool shaped = FDataType == zdtDate   ? text.size() == 10 && IsDateShape(text, 0)
                        : FDataType == zdtTime ? IsTimeShape(text, 0)
                                               : text.size() >= 19 && IsDateShape(text, 0) && text[10] == u' ' &&
                                                     IsTimeShape(text, 11);
    double v = 0;
    // The conversion runs only on text of the right shape, so other formats it might accept do not
    // get through. The message quotes the text as it came, with its quotes.
    if (!shaped || !zdSqlTryTextToDate(text, v)) {
      const char16_t* what = FDataType == zdtDate ? u"date" : FDataType == zdtTime ? u"time" : u"timestamp";
      RaiseStatementError(u"Cast error: The string \"" + zdSqlValueToText(aValue) +
                          u"\" does not represent a valid SQL " + what);
    }
    return TzdVariant::Date(v);
  }
  // An integer has no fraction and so cannot become a time. Single, Currency and Boolean values
  // are refused for all three targets, while BCD values pass because KindOf reports them as
  // Double.
  const bool allowed = FDataType == zdtDate   ? kind == TSourceKind::Integer || kind == TSourceKind::Double ||
                                                    kind == TSourceKind::DateTime
                       : FDataType == zdtTime ? kind == TSourceKind::Double || kind == TSourceKind::DateTime
                                              : kind == TSourceKind::Integer || kind == TSourceKind::Double ||
                                                    kind == TSourceKind::DateTime;
  if (!allowed) RaiseInvalidCast();
  const double v = NumberOf(aValue, kind);
  // The value is split at the day: 45000.75 gives 45000 as a date and 0.75 as a time.
  if (FDataType == zdtDate) return TzdVariant::Date(std::trunc(v));
  if (FDataType == zdtTime) return TzdVariant::Date(v - std::trunc(v));
  // A value without a date part takes the day the statement started.
  if (kind == TSourceKind::DateTime && std::trunc(v) == 0) {
    // The statement's start is preferred so that all rows get the same day, even when the
    // statement runs past midnight. With a start of 45000.4, the time 0.75 becomes 45000.75. A
    // start of 0 counts as unknown. A plain number 0.75 is not completed this way, since only
    // date-time values enter this branch.
    const double start = aContext != nullptr ? aContext->GetStartDateTime() : 0;
    const double today = start != 0 ? std::trunc(start) : WallClockToday();
    return TzdVariant::Date(today + v);
  }
  return TzdVariant::Date(v);
}

TzdVariant TzdSqlsfCast::ToText(TzdSqlContext* aContext, const TzdVariant& aValue) {
  const TSourceKind kind = KindOf(aValue);
  std::u16string text;
  // The declared type is asked first because a BCD operand may deliver its value in another
  // numeric form, such as the Currency that ToDecimal returns.
  const TzdFieldType source = FExp->GetType(aContext);
  if (source == zdtBCD || source == zdtFmtBCD) {
    text = GeneralFormat(aValue.AsDouble());
  } else {
    switch (kind) {
      case TSourceKind::String:
        text = zdSqlValueToText(aValue);
        // Text that is too long is cut silently, as opposed to converted numbers, dates and
        // Booleans, which raise the truncation error below. That is why this case returns by
        // itself: 'abcdef' at size 3 gives 'abc', but 123456 at size 3 raises.
        if (FSize > 0 && text.size() > static_cast<size_t>(FSize)) text.resize(static_cast<size_t>(FSize));
        // For zdtNullString a positive FDecimalPlaces asks for padding to the full length rather
        // than counting decimals: 'ab' at size 4 becomes 'ab' followed by two blanks.
        if (FDataType == zdtNullString && FDecimalPlaces > 0 && text.size() < static_cast<size_t>(FSize))
          text.append(static_cast<size_t>(FSize) - text.size(), u' ');
        return zdSqlWideValue(std::move(text));
      case TSourceKind::Integer:
        text = zdVarKind(aValue.GetType()).Signed ? zdInt64ToStr(aValue.GetInt())
                                                  : zdAsciiToUtf16(std::to_string(aValue.GetUInt64()));
        break;
      case TSourceKind::Boolean: text = aValue.GetInt() != 0 ? u"TRUE" : u"FALSE"; break;
      case TSourceKind::DateTime: text = DateTimeLiteral(aValue.GetFloat()); break;
      case TSourceKind::Other: RaiseInvalidCast();
      default: text = GeneralFormat(NumberOf(aValue, kind)); break;
    }
  }
  // A memo target (size 0) takes any length.
  if (FSize > 0 && text.size() > static_cast<size_t>(FSize))
    RaiseStatementError(u"Invalid cast" + (FLocation != nullptr ? TokenPosStr(FLocation) : std::u16string()) +
                        u" string data truncation");
  // Converted values follow the same padding rule as text operands; the two places must be changed
  // together.
  if (FDataType == zdtNullString && FDecimalPlaces > 0 && text.size() < static_cast<size_t>(FSize))
    text.append(static_cast<size_t>(FSize) - text.size(), u' ');
  return zdSqlWideValue(std::move(text));
}

TzdLocaleDescriptor* TzdSqlsfCast::GetLocaleDesc(TzdSqlContext* aContext) {
  const std::u16string charset = GetCharacterSetStr();
  const std::u16string collation = GetCollationNameStr();
  // Without a code page, locale, character set or collation of its own, the cast passes on the
  // operand's descriptor. Compare flags alone do not create one. A nil operand gives nullptr, so
  // callers must allow for that.
  if (FCodepage == 0 && FLocale == 0 && charset.empty() && collation.empty())
    return FExp ? FExp->GetLocaleDesc(aContext) : nullptr;
  if (!FLocaleDesc) {
    FLocaleDesc.reset(zdCreate<TzdLocaleDescriptor>(nullptr));
    // A numeric locale wins over the collation name, and below a numeric code page wins over the
    // character set name. A name that resolves to nothing positive leaves the descriptor's setting
    // as it was created.
    const int32_t locale = FLocale != 0 ? FLocale : collation.empty() ? 0 : zdLocaleByName(collation);
    if (locale > 0) FLocaleDesc->SetLocale(static_cast<uint32_t>(locale));
    const int32_t codePage = FCodepage != 0 ? FCodepage : charset.empty() ? 0 : zdCodePageByName(charset);
    if (codePage > 0) FLocaleDesc->SetOverrideStorageCodepage(static_cast<uint16_t>(codePage));
    if (FCompareFlags) {
      FLocaleDesc->SetIgnoreKanaType(FCompareFlags->GetIgnoreKanaType());
      FLocaleDesc->SetIgnoreNonSpace(FCompareFlags->GetIgnoreNonSpace());
      FLocaleDesc->SetIgnoreSymbols(FCompareFlags->GetIgnoreSymbols());
      FLocaleDesc->SetIgnoreWidth(FCompareFlags->GetIgnoreWidth());
      FLocaleDesc->SetUseStringSort(FCompareFlags->GetUseStringSort());
    }
  }
  return FLocaleDesc.get();
}

void TzdSqlsfCast::CheckIfStatic(TzdSqlContext* aContext) {
  // Both flags are set before the value is computed, because GetValue starts by asking
  // HasStaticValue. It must find the check done and no value present, or it would answer the
  // constant that is only now being worked out.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  // A nil operand counts as static, so CAST(NULL AS ...) keeps NULL as its constant. A conversion
  // error of a static operand is raised from this check, not when the first row is read.
  if (FExp && !FExp->HasStaticValue(aContext)) return;
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValue = std::move(value);
  FHasStaticValue = true;
}

void TzdSqlsfCast::Unbind() {
  if (FExp) FExp->Unbind();
  // Only the type is forgotten; a static value found earlier stays, since it depends on no bound
  // column.
  TypeKnown = false;
}

void TzdSqlsfCast::MatchType(TzdSqlContext*, TzdFieldType aExpectedType) {
  // Types fit by family, so a SMALLINT cast fits where a double is expected, and a text cast where
  // a blob is. Outside the families, Boolean for instance, the type must be the same. The operand
  // plays no part.
  bool fits;
  if (zdSqlIsStringOrBlobType(aExpectedType))
    fits = zdSqlIsStringOrBlobType(FDataType);
  else if (zdSqlIsDateTimeType(aExpectedType))
    fits = zdSqlIsDateTimeType(FDataType);
  else if (zdSqlIsNumericType(aExpectedType))
    fits = zdSqlIsNumericType(FDataType);
  else
    fits = FDataType == aExpectedType;
  if (!fits) RaiseTypeMismatch(u"");
}

void TzdSqlsfCast::Assign(TzdSqlNode* aSource) {
  // The class must be checked before the static_cast below, which checks nothing itself.
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlsfCast*>(aSource);
  // The operand and the compare flags are cloned with this node as parent, so the two casts share
  // no child nodes. The tokens and the location are copied as plain pointers.
  TzdSqlNodePtr exp = source->FExp ? source->FExp->Clone(this) : nullptr;
  FExp.reset(static_cast<TzdSqlSimpleExpression*>(exp.release()));
  TzdSqlNodePtr flags = source->FCompareFlags ? source->FCompareFlags->Clone(this) : nullptr;
  FCompareFlags.reset(static_cast<TzdSqlCompareFlags*>(flags.release()));
  FDataType = source->FDataType;
  FDecimalPlaces = source->FDecimalPlaces;
  FSize = source->FSize;
  FCharacterSet = source->FCharacterSet;
  FCharacterSetStr = source->FCharacterSetStr;
  FCollationName = source->FCollationName;
  FCollationNameStr = source->FCollationNameStr;
  FCodepage = source->FCodepage;
  FLocale = source->FLocale;
  FLocation = source->FLocation;
  // Everything derived from the old settings is dropped: the locale descriptor, the type and the
  // static check. Keeping any of them would let the copy answer for the operand it had before.
  FLocaleDesc.reset();
  TypeKnown = false;
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlsfCast::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlsfCast> copy(zdCreate<TzdSqlsfCast>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlsfCast::Equals(TzdSqlNode* aNode) {
  // The exact class is compared, so a node of a derived class is not equal to a plain cast.
  if (aNode == nullptr || typeid(*aNode) != typeid(*this)) return false;
  auto* other = static_cast<TzdSqlsfCast*>(aNode);
  // Names are compared through the getters, so a parsed node holding tokens equals a loaded one
  // holding strings. The location is left out, so the same cast written at two places is equal.
  auto sameText = [](const std::u16string& a, const std::u16string& b) { return zdCompareTextSystemLocale(a, b) == 0; };
  return NodesIdentical(FExp.get(), other->FExp.get()) && FDataType == other->FDataType &&
         FDecimalPlaces == other->FDecimalPlaces && FSize == other->FSize &&
         sameText(GetCharacterSetStr(), other->GetCharacterSetStr()) &&
         sameText(GetCollationNameStr(), other->GetCollationNameStr()) && FCodepage == other->FCodepage &&
         FLocale == other->FLocale && NodesIdentical(FCompareFlags.get(), other->FCompareFlags.get());
}

void TzdSqlsfCast::LoadFromStream(TzdSqlPSMReader& aStream) {
  int32_t first = aStream.ReadInt();
  int32_t version = 0;
  if (first == kStreamTag) {
    version = aStream.ReadInt();
    first = aStream.ReadInt();
  }
  // The range is checked before the integer becomes a field type, so a damaged stream raises a
  // read error instead of giving a type no switch knows.
  if (first < 0 || first > kzdLastFieldType) throw EzdReadError(kzdReadErrorText);
  FDataType = static_cast<TzdFieldType>(first);
  FDecimalPlaces = aStream.ReadInt();
  TzdSqlNodePtr exp = aStream.ReadNodeOpt(this);
  // The stream may hold a node of any class, so the class is tested before the static_cast relies
  // on it.
  if (exp && dynamic_cast<TzdSqlSimpleExpression*>(exp.get()) == nullptr) zdRaiseInvalidCast();
  FExp.reset(static_cast<TzdSqlSimpleExpression*>(exp.release()));
  FSize = aStream.ReadInt();
  // The stream carries names as text only. An old token left in place would win over the names
  // read below.
  FCharacterSet = nullptr;
  FCollationName = nullptr;
  FLocation = nullptr;
  if (version > 0) {
    FCharacterSetStr = aStream.ReadWString();
    FCodepage = aStream.ReadInt();
    FCollationNameStr = aStream.ReadWString();
    FLocale = aStream.ReadInt();
    FCompareFlags.reset();
    // This flag tells whether compare flags follow; skipping them when they are present would
    // misplace every later read.
    if (aStream.ReadBool()) {
      FCompareFlags.reset(zdCreate<TzdSqlCompareFlags>(this));
      FCompareFlags->LoadFromStream(aStream);
    }
  }
}

void TzdSqlsfCast::SaveToStream(TzdSqlPSMWriter& aStream) {
  // The order must match LoadFromStream field by field. The tagged layout is written every time;
  // the untagged one is only read. A new field belongs after the existing ones, under a higher
  // version that the reader tests.
  aStream.WriteInt(kStreamTag);
  aStream.WriteInt(kStreamVersion);
  aStream.WriteInt(FDataType);
  aStream.WriteInt(FDecimalPlaces);
  aStream.WriteNodeOpt(FExp.get());
  aStream.WriteInt(FSize);
  // The getter resolves a token to its text, so a name that was only parsed is not lost. The
  // location is not written.
  aStream.WriteWString(GetCharacterSetStr());
  aStream.WriteInt(FCodepage);
  aStream.WriteWString(GetCollationNameStr());
  aStream.WriteInt(FLocale);
  aStream.WriteBool(FCompareFlags != nullptr);
  if (FCompareFlags) FCompareFlags->SaveToStream(aStream);
}

std::u16string TzdSqlsfCast::ToString() {
  return u" CAST(" + SourceText() + u" AS " + SqlTypeName(FDataType, FDecimalPlaces, FSize) + u" )";
}

void TzdSqlsfCast::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  // The callback sees the cast before its operand.
  aCallback(this, aUserData);
  if (FExp) FExp->Traverse(aCallback, aUserData, aIncludeNested);
}
