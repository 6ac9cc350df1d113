// Conversions between the data-access layer's values and what the widgets
// show: UTF-16 strings both ways, a value as the text a grid cell shows (the
// same text the field's GetAsString gives for the current record), dates,
// and colour levels.
#pragma once

#include <QDate>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "engine/base/zdllVariant.h"

inline QString zdcgQ(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string zdcgU(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// NULL reads as empty; a date as "dd/mm/yyyy" (with its time of day when it
// has one); anything else as the variant's own text.
QString zdcgVariantText(const TzdVariant& value);

// Days since 1899-12-30 and back.
QDate zdcgDateFromDays(double days);
double zdcgDaysFromDate(const QDate& date);

// A colour level read from a value: NULL (or a value that is not a number)
// is no level.
std::optional<int> zdcgVariantLevel(const TzdVariant& value);
