// The fixed ISO forms of date, time and timestamp literals, recognised and
// converted independently of any locale (SQL literals, CAST, the byte-array
// value writer). Every routine first removes one pair of enclosing single
// quotes when the text starts and ends with "'".
//
//   date       YYYY-MM-DD                (10 characters)
//   time       hh:mm:ss or hh:mm:ss.zzz  (8 or 12 characters)
//   timestamp  YYYY-MM-DD hh:mm:ss[.zzz] (19 or 23 characters)
//
// The milliseconds count only when the character before them is "."; the
// fields must hold decimal digits and form a real date (years 1 to 9999)
// and a time of day (hours below 24).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/base/zdllVariant.h"

// The decimal value of the digits among the aCount characters from position
// aStart (1-based); other characters, and positions past the end, are
// skipped. A value beyond 2147483647 answers 2147483647.
int32_t zdParseDigits(std::u16string_view aText, int32_t aStart, int32_t aCount);

bool zdIsDateLiteral(std::u16string_view aText);
bool zdIsTimeLiteral(std::u16string_view aText);
bool zdIsTimestampLiteral(std::u16string_view aText);

// The date-time value: days since 1899-12-30 with the time as the fraction
// of a day (for days before that date the fraction still counts forward in
// the day, as date-time values do). They do not check: callers check first.
double zdDateLiteralToDateTime(std::u16string_view aText);
double zdTimeLiteralToDateTime(std::u16string_view aText);
double zdTimestampLiteralToDateTime(std::u16string_view aText);

// The value as text, checked and converted; a text that is no such literal
// raises EzdRuntimeError "Invalid date format %s", "Invalid time format %s"
// or "Invalid date/time format %s".
double zdDateVariantToDateTime(const TzdVariant& aValue);
double zdTimeVariantToDateTime(const TzdVariant& aValue);
double zdTimestampVariantToDateTime(const TzdVariant& aValue);
