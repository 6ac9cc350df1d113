/*
 * Dates are held as a count of days from kDayZero, with the time of day in the fraction, and the
 * functions here turn such values into text or levels for the widgets. A null or empty variant
 * gives an empty text or no level.
 */
#include "app/widgets/zdcgDataText.h"

#include <QTime>

#include <cmath>
#include <cstdint>

namespace {
const QDate kDayZero(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
}  // namespace

// Rounding down drops the time of day: 2.75 gives 1 January 1900.
QDate zdcgDateFromDays(double days) { return kDayZero.addDays(static_cast<qint64>(std::floor(days))); }

double zdcgDaysFromDate(const QDate& date) { return static_cast<double>(kDayZero.daysTo(date)); }

QString zdcgVariantText(const TzdVariant& value) {
  if (value.IsNull() || value.IsEmpty()) return QString();
  if (value.GetType() == TzdVarType::Date) {
    const double days = value.GetFloat();
    const QDate date = zdcgDateFromDays(days);
    QString text = date.toString(QStringLiteral("dd/MM/yyyy"));
    const double fraction = days - std::floor(days);
    // For 2.75 the fraction 0.75 gives 64800000 ms, shown as 18:00:00. A whole day gives 0 and
    // shows no time; a fraction that rounds up to the full 86400000 is left out too, as QTime
    // cannot hold it.
    const int ms = static_cast<int>(std::lround(fraction * kMsPerDay));
    if (ms > 0 && ms < kMsPerDay)
      text += QLatin1Char(' ') + QTime::fromMSecsSinceStartOfDay(ms).toString(QStringLiteral("HH:mm:ss"));
    return text;
  }
  return zdcgQ(value.AsText());
}

std::optional<int> zdcgVariantLevel(const TzdVariant& value) {
  if (value.IsNull() || value.IsEmpty()) return std::nullopt;
  int64_t level = 0;
  if (value.IsInteger() || value.GetType() == TzdVarType::Boolean) {
    level = value.GetInt();
  } else {
    try {
      level = value.AsInt64();
    } catch (...) {
      return std::nullopt;  // a text that is no number has no colour
    }
  }
  // A wide value must not wrap onto a level.
  if (level < INT32_MIN || level > INT32_MAX) return std::nullopt;
  return static_cast<int>(level);
}
