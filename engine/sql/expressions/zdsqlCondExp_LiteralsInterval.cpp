// The interval literal: its fields read from the text, and its arithmetic
// on date-times. What it keeps true is stated at the head of
// zdsqlCondExp_Literals.h: fields and sums in 64 bits (128 for the
// products), results outside the years 1 to 9999 refused.
#include <algorithm>
#include <cstdint>
#include <string>
#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 1899-12-30 of 0001-01-01 and of the day after 9999-12-31.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kEndDay = 2958466;
// Days from 1970-01-01 of 1899-12-30.
constexpr int64_t kDayZero = -25569;

[[noreturn]] void RaiseDateOutOfRange() { throw EzdInternalSQLException(u"Date out of range"); }

// Division rounded toward minus infinity, where C++ rounds toward zero. For aMs before 1899-12-30
// this keeps the day and time split right: -1 ms gives day -1 with 86399999 ms left, not day 0
// with a negative time of day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Civil dates from and to days since 1970-01-01 (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so a leap day is the last day of its year and moves no other
  // month. January and February therefore belong to the year before.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // The day within the March-based year; (153 * n + 2) / 5 gives the days before month n, such as
  // 0, 31 and 61 for March, April and May. For 2024-01-31 the year is 2023, n is 10 and doy is 306
  // + 30 = 336, which leads to day 19753.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the final day of a
  // 400-year era: for doe 146096 the sum is 145999 and yoe 399, while without that term 146000 /
  // 365 would give a year 400 that the era does not have.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February, and the next line moves
  // these two to the following calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

int64_t DaysInMonth(int64_t y, int64_t m) {
  static constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // m must be 1 to 12, as it indexes the table directly.
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// The date-time aMs (milliseconds from 1899-12-30) checked against the
// years 1 to 9999.
double CheckedDateTime(__int128 aMs) {
  // The upper bound is exclusive, so the last millisecond of 9999-12-31 still passes. The test has
  // to come before the cast below, because a 128-bit sum may not fit in 64 bits.
  if (aMs < __int128(kFirstDay) * kMsPerDay || aMs >= __int128(kEndDay) * kMsPerDay) RaiseDateOutOfRange();
  return zdSqlMsToDateTime(static_cast<int64_t>(aMs));
}

// aTarget moved by aMonths: the day of the month stays, limited to the last
// day of the resulting month; the time of day stays.
double AddMonths(double aTarget, __int128 aMonths) {
  const int64_t ms = zdSqlDateTimeToMs(aTarget);
  const int64_t day = FloorDiv(ms, kMsPerDay);
  const int64_t timeOfDay = ms - day * kMsPerDay;
  int64_t y = 0, m = 0, d = 0;
  CivilFromDays(day + kDayZero, y, m, d);
  // Months counted from year 0 with January as 0, so that one division gives year and month back.
  // 2024-01-31 plus one month is 24289, which is year 2024, remainder 1, February.
  const __int128 total = __int128(y) * 12 + (m - 1) + aMonths;
  // 12 is January of year 1 and 119999 is December of 9999. Refusing the rest here also ensures
  // that the casts below fit.
  if (total < 12 || total >= __int128(10000) * 12) RaiseDateOutOfRange();
  y = static_cast<int64_t>(total / 12);
  m = static_cast<int64_t>(total % 12) + 1;
  // January 31 plus one month becomes February 29 in 2024. The lost days do not come back:
  // subtracting the month again gives January 29.
  d = std::min(d, DaysInMonth(y, m));
  return CheckedDateTime(__int128(DaysFromCivil(y, m, d) - kDayZero) * kMsPerDay + timeOfDay);
}

bool IsIntervalCharacter(char16_t c) { return c == u' ' || c == u'-' || c == u'.' || c == u':' || (c >= u'0' && c <= u'9'); }

}  // namespace

const char16_t* zdSqlIntervalDefName(TzdSqlIntervalDef aDef) {
  static constexpr const char16_t* kNames[] = {u"Unspec", u"YEAR", u"MONTH", u"DAY", u"HOUR", u"MINUTE", u"SECOND"};
  // The names are indexed by the enum value, so their order must follow TzdSqlIntervalDef.
  return aDef <= iSecond ? kNames[aDef] : u"";
}

TzdSqlIntervalLiteral::TzdSqlIntervalLiteral(TzdSqlNode* aParent) : TzdSqlLiteral(aParent) {}
TzdSqlIntervalLiteral::~TzdSqlIntervalLiteral() = default;
void TzdSqlIntervalLiteral::SetFactor(TzdSqlFacParm* aValue) { FFactor.reset(aValue); }

void TzdSqlIntervalLiteral::RaiseSyntaxError(std::u16string_view aDetail) {
  RaiseStatementError(u"Syntax error in interval literal" + std::u16string(aDetail));
}

void TzdSqlIntervalLiteral::Convert(TzdSqlContext* aContext) {
  std::u16string text;
  if (FFactor) {
    TzdVariant value;
    FFactor->GetValue(aContext, value);
    text = zdSqlValueToText(value);
  } else {
    text = GetValueStr();
  }
  // A parameter's text usually comes without quotes; adding them gives both sources one form,
  // since the code below drops the first and last character. An empty text stays empty.
  if (!text.empty() && text[0] != u'\'') text = zdSqlQuoteStr(text);
  // Written as i + 1 < size because size() - 1 would wrap around for an empty text.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (!IsIntervalCharacter(text[i])) {
      throw EzdInternalSQLException(u"Invalid character in interval literal%s:%s",
                                    {LocationStr(), std::u16string(1, text[i])});
    }
  }
  ReadFields(text.size() >= 2 ? text.substr(1, text.size() - 2) : std::u16string());
  // Set last, so that a text that raised an error is read again on the next use.
  Converted = true;
}

// The fields by StartDef and EndDef. digits() reads the decimal digits of
// a part, every other character skipped, so a minus sign inside the quotes
// changes nothing and "1.5" seconds is 1 s 5 ms.
void TzdSqlIntervalLiteral::ReadFields(const std::u16string& aText) {
  const size_t npos = std::u16string::npos;
  auto digits = [&](size_t aFrom, size_t aTo) {
    int64_t value = 0;
    // An end of npos means the end of the text. A part without digits gives 0.
    for (size_t i = aFrom; i < std::min(aTo, aText.size()); ++i) {
      if (aText[i] < u'0' || aText[i] > u'9') continue;
      // Tested before the multiplication, so value * 10 + 9 still fits in 64 bits. The bound is
      // slightly strict: the last few numbers up to INT64_MAX are refused too.
      if (value > (INT64_MAX - 9) / 10) RaiseSyntaxError(u"");
      value = value * 10 + (aText[i] - u'0');
    }
    return value;
  };
  // Checks a separator and hands its position back. It must run before the position is used as
  // blank + 1 or colon + 1, because npos + 1 wraps to 0 and would read from the start of the text.
  auto need = [&](size_t aPos, std::u16string_view aDetail) {
    if (aPos == npos) RaiseSyntaxError(aDetail);
    return aPos;
  };
  const size_t blank = aText.find(u' '), colon = aText.find(u':'), point = aText.find(u'.');
  // Seconds up to the first point (or the end) from aFrom, milliseconds after it.
  auto seconds = [&](size_t aFrom) {
    S1 = digits(aFrom, point);
    MS1 = point == npos ? 0 : digits(point + 1, npos);
  };
  // Fields the interval does not name must be 0, as Move adds the hours of a DAY interval without
  // looking at FEndDef.
  Y1 = M1 = D1 = H1 = S1 = MS1 = 0;
  const std::u16string_view colonExpected = u": \":\" expected.";
  const std::u16string_view blankExpected = u": \" \" expected.";
  // Both fields in one number: the enum values stay below 8, so no two pairs collide. MINUTE TO
  // SECOND is 5 * 8 + 6 = 46. Reversed or mixed pairs such as HOUR TO DAY or YEAR TO DAY reach the
  // default and are refused.
  switch (FStartDef * 8 + FEndDef) {
    case iYear * 8 + iUnspec: Y1 = digits(0, npos); break;
    case iYear * 8 + iMonth: {
      const size_t dash = need(aText.find(u'-'), u": \"-\" expected");
      Y1 = digits(0, dash);
      M1 = digits(dash + 1, npos);
      break;
    }
    case iMonth * 8 + iUnspec: M1 = digits(0, npos); break;
    case iDay * 8 + iUnspec: D1 = digits(0, npos); break;
    case iDay * 8 + iHour:
      D1 = digits(0, need(blank, blankExpected));
      H1 = digits(blank + 1, npos);
      break;
    case iDay * 8 + iMinute:
      D1 = digits(0, need(blank, blankExpected));
      H1 = digits(blank + 1, need(colon, colonExpected));
      M1 = digits(colon + 1, npos);
      break;
    // '3 04:05:06.007' has its blank at 1 and its colons at 4 and 7, giving D1 = 3, H1 = 4, M1 =
    // 5, S1 = 6 and MS1 = 7.
    case iDay * 8 + iSecond: {
      D1 = digits(0, need(blank, blankExpected));
      H1 = digits(blank + 1, need(colon, colonExpected));
      const size_t second = need(aText.find(u':', colon + 1), colonExpected);
      M1 = digits(colon + 1, second);
      seconds(second + 1);
      break;
    }
    case iHour * 8 + iUnspec: H1 = digits(0, npos); break;
    case iHour * 8 + iMinute:
      H1 = digits(0, need(colon, colonExpected));
      M1 = digits(colon + 1, npos);
      break;
    case iHour * 8 + iSecond: {
      H1 = digits(0, need(colon, colonExpected));
      const size_t second = need(aText.find(u':', colon + 1), colonExpected);
      M1 = digits(colon + 1, second);
      seconds(second + 1);
      break;
    }
    case iMinute * 8 + iUnspec: M1 = digits(0, npos); break;
    case iMinute * 8 + iSecond:
      M1 = digits(0, need(colon, colonExpected));
      seconds(colon + 1);
      break;
    case iSecond * 8 + iUnspec:
      // digits() skips a colon, so without this test '1:30' would be read as 130 seconds.
      if (colon != npos) RaiseSyntaxError(u"Use \".\" to specify milliseconds.");
      seconds(0);
      break;
    default: RaiseSyntaxError(u"");
  }
}

double TzdSqlIntervalLiteral::Move(TzdSqlContext* aContext, double aTarget, int aSign) {
  if (!Converted) Convert(aContext);
  if (FNegated) aSign = -aSign;
  // Years and months move by the calendar because their lengths vary; the other fields are fixed
  // numbers of milliseconds. '2-6' YEAR TO MONTH is 30 months.
  if (FStartDef == iYear) return AddMonths(aTarget, aSign * (__int128(Y1) * 12 + (FEndDef == iMonth ? M1 : 0)));
  if (FStartDef == iMonth) return AddMonths(aTarget, aSign * __int128(M1));
  const bool toMinute = FEndDef == iMinute || FEndDef == iSecond, toSecond = FEndDef == iSecond;
  __int128 ms = 0;
  switch (FStartDef) {
    case iDay: ms = __int128(D1) * kMsPerDay + __int128(H1) * 3600000; break;
    case iHour: ms = __int128(H1) * 3600000; break;
    default: break;
  }
  // M1 holds minutes from here on, as the intervals starting with YEAR or MONTH have already
  // returned. 3 days 04:05:06.007 adds up to 273906007 ms.
  if (toMinute || FStartDef == iMinute) ms += __int128(M1) * 60000;
  if (toSecond || FStartDef == iSecond) ms += __int128(S1) * 1000 + MS1;
  return CheckedDateTime(__int128(zdSqlDateTimeToMs(aTarget)) + aSign * ms);
}

double TzdSqlIntervalLiteral::AddIntervalTo(TzdSqlContext* aContext, double aTarget) { return Move(aContext, aTarget, 1); }

double TzdSqlIntervalLiteral::SubtractIntervalFrom(TzdSqlContext* aContext, double aTarget) {
  return Move(aContext, aTarget, -1);
}

void TzdSqlIntervalLiteral::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlIntervalLiteral*>(aSource);
  // Passes on the text, not the token, so a copy whose text changes here has no source position.
  // The fields are not copied either; clearing Converted makes them be read again.
  SetValueStr(source->GetValueStr());
  FStartDef = source->FStartDef;
  FEndDef = source->FEndDef;
  FNegated = source->FNegated;
  Converted = false;
}

TzdSqlNodePtr TzdSqlIntervalLiteral::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(ClassInfo().Create(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlIntervalLiteral::Equals(TzdSqlNode* aNode) {
  // The exact class is required, which also makes the cast below valid.
  if (aNode == nullptr || typeid(*aNode) != typeid(*this)) return false;
  auto* other = static_cast<TzdSqlIntervalLiteral*>(aNode);
  const std::u16string a = GetValueStr(), b = other->GetValueStr();
  bool same = a.size() == b.size();
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  // Compares the source text, ignoring the case of ASCII letters, and not the fields: '1' and '01'
  // differ although they move a date equally.
  for (size_t i = 0; same && i < a.size(); ++i) same = upper(a[i]) == upper(b[i]);
  return same && other->FStartDef == FStartDef && other->FEndDef == FEndDef && other->FNegated == FNegated;
}

TzdFieldType TzdSqlIntervalLiteral::GetType(TzdSqlContext*) { return zdtInterval; }
// An interval takes effect through AddIntervalTo and SubtractIntervalFrom, not through a value of
// its own.
TzdVariant TzdSqlIntervalLiteral::GetValue(TzdSqlContext*) { return TzdVariant::OleStr(u""); }

void TzdSqlIntervalLiteral::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  if (aExpectedType != zdtDate && aExpectedType != zdtDateTime) RaiseTypeMismatch(u"");
  // Converting here reports a syntax error when types are matched rather than at the first date
  // calculation.
  if (!Converted) Convert(aContext);
}

std::u16string TzdSqlIntervalLiteral::ToString() {
  std::u16string text = u" INTERVAL ";
  // The sign is printed outside the quoted text, since a minus inside it is skipped when the
  // fields are read.
  if (FNegated) text += u"- ";
  text += GetValueStr() + u" " + zdSqlIntervalDefName(FStartDef);
  if (FEndDef != iUnspec) text += std::u16string(u" TO ") + zdSqlIntervalDefName(FEndDef);
  return text;
}

void TzdSqlIntervalLiteral::LoadFromStream(TzdSqlPSMReader& aStream) {
  // The end field comes first, as SaveToStream writes it.
  const int32_t endDef = aStream.ReadInt(), startDef = aStream.ReadInt();
  // Checked as 32-bit numbers because the enum has 8 bits: 257 would turn into 1, YEAR. A pair
  // that does not go together passes here and is refused by ReadFields.
  if (endDef < iUnspec || endDef > iSecond || startDef < iUnspec || startDef > iSecond)
    throw EzdReadError(kzdReadErrorText);
  FEndDef = static_cast<TzdSqlIntervalDef>(endDef);
  FStartDef = static_cast<TzdSqlIntervalDef>(startDef);
  SetValueStr(aStream.ReadLString());
  FNegated = aStream.ReadBool();
  Converted = false;
}

void TzdSqlIntervalLiteral::SaveToStream(TzdSqlPSMWriter& aStream) {
  // The enum's numbers go into the stream, so renumbering TzdSqlIntervalDef would change the
  // meaning of literals already saved.
  aStream.WriteInt(FEndDef);
  aStream.WriteInt(FStartDef);
  aStream.WriteLString(GetValueStr());
  aStream.WriteBool(FNegated);
}
