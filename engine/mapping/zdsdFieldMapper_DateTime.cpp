// Converters from Date (day number, 1 = 1 January of the year 1), Time
// (milliseconds since midnight) and DateTime (day number * 86400000 +
// milliseconds, as a double) fields.
//
// Texts are those of the target field's locale: the long time format for a
// time, the short date format for a date, both with a blank between for a
// date-time (the time left out at midnight). Only the values of the years 1
// to 9999 (and times within their day) have a text: checking refuses any
// other, best fit writes the text of the nearest one (NaN: the first). The
// checking routine also refuses a text longer than the target or with a
// character its code page lacks.
#include <cmath>
#include <algorithm>
#include <initializer_list>

#include "engine/base/zdllUtils.h"
#include "engine/mapping/zdsdFieldMapper.h"

namespace {

using TMapper = TzdTargetSettingsMapper;

const TMapper& Settings(const TzdBaseFieldMapper* aMapper) { return *static_cast<const TMapper*>(aMapper); }

constexpr int64_t kMsPerDay = kzdMsPerDay;
// The day number of 1899-12-30, day 0 of a date-time value.
constexpr int64_t kDateDelta = 693594;
// The platform's tolerance for a date-time's fraction of a day.
constexpr double kFractionTolerance = 1E-12;
// The first and last millisecond of the years 1 to 9999 as DateTime values.
constexpr double kFirstStamp = static_cast<double>(kzdFirstDay * kMsPerDay);
constexpr double kLastStamp = static_cast<double>(kzdLastDay * kMsPerDay + kMsPerDay - 1);

enum class TKind { Time, Date, DateTime };

// A time stamp (day number, milliseconds) of the years 1 to 9999 as a
// date-time value (days since 1899-12-30, the fraction the time of day
// counted forward from the day's midnight, also before 1899-12-30).
TzdDateTime StampToDateTime(int64_t aDay, int64_t aTime) {
  zdAssert(aDay >= kzdFirstDay && aDay <= kzdLastDay && aTime >= 0 && aTime < kMsPerDay, kzdFieldMapperUnit);
  const double days = static_cast<double>(aDay - kDateDelta);
  const double fraction = static_cast<double>(aTime) / kMsPerDay;
  return days < 0 ? days - fraction : days + fraction;
}

// A DateTime field's value brought within the years 1 to 9999: false when
// it lies outside them (NaN included); best fit then takes the nearest
// (NaN: the first).
bool DateTimeWithin(double& aValue, bool aBestFit) {
  if (aValue >= kFirstStamp && aValue <= kLastStamp) return true;
  if (aBestFit) aValue = aValue > kLastStamp ? kLastStamp : kFirstStamp;
  return false;
}

// The time stamp of a DateTime value of the years 1 to 9999: the
// milliseconds counted toward zero.
void SplitDateTime(double aValue, int64_t& aDay, int64_t& aTime) {
  const auto ms = static_cast<int64_t>(aValue);
  aDay = ms / kMsPerDay;
  aTime = ms - aDay * kMsPerDay;
}

// The text of a value; false when it has none (checking).
template <TKind Kind>
bool TextOf(const void* aSource, const TzdFormatSettings& aSettings, bool aBestFit, std::u16string& aText) {
  if constexpr (Kind == TKind::Time) {
    const int64_t time = zdfmLoad<int32_t>(aSource);
    if ((time < 0 || time >= kMsPerDay) && !aBestFit) return false;
    aText = zdTimeToStr(StampToDateTime(kDateDelta, std::clamp<int64_t>(time, 0, kMsPerDay - 1)), aSettings);
  } else if constexpr (Kind == TKind::Date) {
    const int64_t day = zdfmLoad<int32_t>(aSource);
    if ((day < kzdFirstDay || day > kzdLastDay) && !aBestFit) return false;
    aText = zdDateToStr(StampToDateTime(std::clamp(day, kzdFirstDay, kzdLastDay), 0), aSettings);
  } else {
    double value = zdfmLoad<double>(aSource);
    if (!DateTimeWithin(value, aBestFit) && !aBestFit) return false;
    int64_t day = 0, time = 0;
    SplitDateTime(value, day, time);
    aText = zdDateTimeToStr(StampToDateTime(day, time), aSettings);
  }
  return true;
}

template <TKind Kind, bool BestFit>
uint32_t ToText(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  std::u16string text;
  if (!TextOf<Kind>(aSource, m.FormatSettings(), BestFit, text)) return kzdMappingInvalid;
  return zdfmWriteText(m.Target(), text, BestFit, aTarget);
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

// Best fit takes the day numbers a Date holds to their bounds (NaN: the
// least).
template <bool BestFit>
uint32_t DateTimeToDate(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const double d = zdfmLoad<double>(aSource) / kMsPerDay;
  const double whole = std::trunc(d);
  if (!BestFit && !(std::fabs(d - whole) <= kFractionTolerance)) return kzdMappingInvalid;
  if (!(std::fabs(whole) < 2147483648.0)) {
    if (!BestFit) return kzdMappingInvalid;
    zdfmStore<int32_t>(aTarget, whole > 0 ? INT32_MAX : INT32_MIN);
    return kzdMappingConverted;
  }
  zdfmStore<int32_t>(aTarget, static_cast<int32_t>(whole));
  return kzdMappingConverted;
}

// A value that is no number, or infinite, has no time of day: refused when
// checking, midnight under best fit.
template <bool BestFit>
uint32_t DateTimeToTime(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const double m = zdfmLoad<double>(aSource);
  if (!std::isfinite(m)) {
    if (!BestFit) return kzdMappingInvalid;
    zdfmStore<int32_t>(aTarget, 0);
    return kzdMappingConverted;
  }
  // The milliseconds of the day, taken from the milliseconds themselves so
  // that no millisecond is lost to the division by a day.
  const double time = std::trunc(std::fmod(m, static_cast<double>(kMsPerDay)));
  if (!BestFit && std::fabs(std::trunc(m / kMsPerDay)) > kFractionTolerance) return kzdMappingInvalid;
  zdfmStore<int32_t>(aTarget, static_cast<int32_t>(time));
  return kzdMappingConverted;
}

// Only the values of the years 1 to 9999 are platform date-times: checking
// refuses any other (a DateTime holding 0 among them), best fit takes the
// nearest.
template <bool BestFit>
uint32_t DateTimeToDouble(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  double value = zdfmLoad<double>(aSource);
  if (!DateTimeWithin(value, BestFit) && !BestFit) return kzdMappingInvalid;
  int64_t day = 0, time = 0;
  SplitDateTime(value, day, time);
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
      return zdfmAssign(aMapper, bestFit ? &ToText<Kind, true> : &ToText<Kind, false>, std::move(mapper));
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
          return zdfmAssign(aMapper, bestFit ? &DateTimeToDouble<true> : &DateTimeToDouble<false>);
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
