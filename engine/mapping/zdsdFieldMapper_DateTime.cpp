// Converters from Date (day number, 1 = 1 January of the year 1), Time
// (milliseconds since midnight) and DateTime (day number * 86400000 +
// milliseconds, as a double) fields.
//
// Texts are those of the target field's locale: the long time format for a
// time, the short date format for a date, both with a blank between for a
// date-time (the time left out at midnight). A value whose day is before
// the year 1 has no text and raises the invalid time stamp error. Whether
// a text target gets the truncating routine under dlaFail is decided by
// the longest text the locale's formats can give (every month and weekday
// name, two-digit days, months and hours, AM and PM), not by a sample of
// the current time.
#include <cmath>
#include <algorithm>
#include <initializer_list>

#include "engine/base/zdllUtils.h"
#include "engine/mapping/zdsdFieldMapper.h"

namespace {

using TMapper = TzdTargetSettingsMapper;

const TMapper& Settings(const TzdBaseFieldMapper* aMapper) { return *static_cast<const TMapper*>(aMapper); }

constexpr int64_t kMsPerDay = 86400000;
// The day number of 1899-12-30, day 0 of a date-time value.
constexpr int64_t kDateDelta = 693594;
// The platform's tolerance for a date-time's fraction of a day.
constexpr double kFractionTolerance = 1E-12;

enum class TKind { Time, Date, DateTime };

[[noreturn]] void RaiseInvalidTimeStamp(int64_t aDay, int64_t aTime) {
  throw EzdConvertError(zdFormat(u"'%d.%d' is not a valid timestamp", {aDay, aTime}));
}

// A time stamp (day number, milliseconds) as a date-time value (days since
// 1899-12-30, the fraction the time of day counted forward from the day's
// midnight, also before 1899-12-30).
TzdDateTime StampToDateTime(int64_t aDay, int64_t aTime) {
  if (aDay <= 0 || aTime < 0 || aTime >= kMsPerDay) RaiseInvalidTimeStamp(aDay, aTime);
  const double days = static_cast<double>(aDay - kDateDelta);
  const double fraction = static_cast<double>(aTime) / kMsPerDay;
  return days < 0 ? days - fraction : days + fraction;
}

// The time stamp of a DateTime field: the day counted toward zero.
void SplitDateTime(double aValue, int64_t& aDay, int64_t& aTime) {
  if (!std::isfinite(aValue) || std::fabs(aValue) > 1E18) RaiseInvalidTimeStamp(0, 0);
  const auto ms = static_cast<int64_t>(aValue);
  aDay = ms / kMsPerDay;
  aTime = ms - aDay * kMsPerDay;
}

template <TKind Kind>
std::u16string TextOf(const void* aSource, const TzdFormatSettings& aSettings) {
  if constexpr (Kind == TKind::Time) {
    return zdTimeToStr(StampToDateTime(kDateDelta, zdfmLoad<int32_t>(aSource)), aSettings);
  } else if constexpr (Kind == TKind::Date) {
    return zdDateToStr(StampToDateTime(zdfmLoad<int32_t>(aSource), 0), aSettings);
  } else {
    int64_t day = 0, time = 0;
    SplitDateTime(zdfmLoad<double>(aSource), day, time);
    return zdDateTimeToStr(StampToDateTime(day, time), aSettings);
  }
}

template <TKind Kind, bool Truncate>
uint32_t ToText(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  return zdfmWriteText(m.Target(), TextOf<Kind>(aSource, m.FormatSettings()), Truncate, aTarget);
}

// The longest text of a kind in the target: the date part is as long as its
// longest over every month and weekday name and two-digit days and months,
// the time part over two-digit hours before and after noon.
size_t LongestText(TKind aKind, const TMapper& aMapper) {
  const TzdFormatSettings& settings = aMapper.FormatSettings();
  size_t date = 0, time = 0;
  for (int64_t hour : {10, 11, 22, 23}) {
    const TzdDateTime value = StampToDateTime(kDateDelta, (hour * 3600 + 59 * 60 + 59) * 1000 + 999);
    time = std::max(time, aMapper.Target().LengthOf(zdTimeToStr(value, settings)));
  }
  // Seven days in a row meet every weekday; 1999 has a two-digit short year.
  for (int month = 1; month <= 12; ++month) {
    for (int day = 22; day <= 28; ++day) {
      const int32_t number = zdfmDayNumber(1999, month, day);
      date = std::max(date, aMapper.Target().LengthOf(zdDateToStr(StampToDateTime(number, 0), settings)));
    }
  }
  switch (aKind) {
    case TKind::Time:
      return time;
    case TKind::Date:
      return date;
    default:
      return date + aMapper.Target().LengthOf(u" ") + time;
  }
}

uint32_t Copy4(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, 4);
  return kzdMappingConverted;
}

uint32_t Copy8(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, 8);
  return kzdMappingConverted;
}

// A time has no date: no value, so that the target gets its default or NULL.
uint32_t NoValue(const TzdBaseFieldMapper*, const void*, void*) { return kzdMappingNoValue; }

// A date has no time: midnight.
uint32_t Midnight(const TzdBaseFieldMapper*, const void*, void* aTarget) {
  zdfmStore<int32_t>(aTarget, 0);
  return kzdMappingConverted;
}

uint32_t DateToDateTime(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  zdfmStore<double>(aTarget, static_cast<double>(zdfmLoad<int32_t>(aSource)) * kMsPerDay);
  return kzdMappingConverted;
}

template <bool BestFit>
uint32_t DateTimeToDate(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const double d = zdfmLoad<double>(aSource) / kMsPerDay;
  const double whole = std::trunc(d);
  if (!BestFit && !(std::fabs(d - whole) <= kFractionTolerance)) return kzdMappingInvalid;
  if (!(std::fabs(whole) < 2147483648.0)) return kzdMappingInvalid;
  zdfmStore<int32_t>(aTarget, static_cast<int32_t>(whole));
  return kzdMappingConverted;
}

template <bool BestFit>
uint32_t DateTimeToTime(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const double m = zdfmLoad<double>(aSource);
  if (!std::isfinite(m)) return kzdMappingInvalid;
  // The milliseconds of the day, taken from the milliseconds themselves so
  // that no millisecond is lost to the division by a day.
  const double time = std::trunc(std::fmod(m, static_cast<double>(kMsPerDay)));
  if (!BestFit && std::fabs(std::trunc(m / kMsPerDay)) > kFractionTolerance) return kzdMappingInvalid;
  zdfmStore<int32_t>(aTarget, static_cast<int32_t>(time));
  return kzdMappingConverted;
}

uint32_t DateTimeToDouble(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  int64_t day = 0, time = 0;
  SplitDateTime(zdfmLoad<double>(aSource), day, time);
  zdfmStore<double>(aTarget, StampToDateTime(day, time));
  return kzdMappingConverted;
}

template <TKind Kind, class TClass>
TzdFieldMapperPtr DateMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  const bool bestFit = aRequest.BestFit();
  const TzdFieldType target = aRequest.TargetType();
  switch (target) {
    case zdtShortString:
    case zdtNullString:
    case zdtWideString: {
      TzdFieldMapperPtr mapper(zdCreate<TClass>(aRequest.TargetField, zdfmFormatSettings(aRequest.TargetField)));
      const bool truncate = zdfmTruncates(Settings(mapper.get()).Target(),
                                          LongestText(Kind, Settings(mapper.get())), bestFit);
      return zdfmAssign(aMapper, truncate ? &ToText<Kind, true> : &ToText<Kind, false>, std::move(mapper));
    }
    case zdtByteArray:
      if (aRequest.TargetField.GetUnits() < 8) return nullptr;
      return zdfmAssign(aMapper, Kind == TKind::DateTime ? &Copy8 : &Copy4);
    default:
      break;
  }
  switch (Kind) {
    case TKind::Time:
      if (target == zdtTime) return zdfmAssign(aMapper, &Copy4);
      if ((target == zdtDate || target == zdtDateTime) && bestFit) return zdfmAssign(aMapper, &NoValue);
      return nullptr;
    case TKind::Date:
      if (target == zdtDate) return zdfmAssign(aMapper, &Copy4);
      if (target == zdtTime) return bestFit ? zdfmAssign(aMapper, &Midnight) : nullptr;
      if (target == zdtDateTime) return zdfmAssign(aMapper, &DateToDateTime);
      return nullptr;
    default:
      switch (target) {
        case zdtDateTime:
          return zdfmAssign(aMapper, &Copy8);
        case zdtDate:
          return zdfmAssign(aMapper, bestFit ? &DateTimeToDate<true> : &DateTimeToDate<false>);
        case zdtTime:
          return zdfmAssign(aMapper, bestFit ? &DateTimeToTime<true> : &DateTimeToTime<false>);
        case zdtDouble:
          return zdfmAssign(aMapper, &DateTimeToDouble);
        default:
          return nullptr;
      }
  }
}

}  // namespace

TzdFieldMapperPtr TzdTimeMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  aMapper.Clear();
  if (aRequest.SourceType() != zdtTime) return nullptr;
  return DateMapping<TKind::Time, TzdTimeMapper>(aRequest, aMapper);
}

TzdFieldMapperPtr TzdDateMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  aMapper.Clear();
  if (aRequest.SourceType() != zdtDate) return nullptr;
  return DateMapping<TKind::Date, TzdDateMapper>(aRequest, aMapper);
}

TzdFieldMapperPtr TzdDateTimeMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                      TzdMappingMethod& aMapper) {
  aMapper.Clear();
  if (aRequest.SourceType() != zdtDateTime) return nullptr;
  return DateMapping<TKind::DateTime, TzdDateTimeMapper>(aRequest, aMapper);
}
