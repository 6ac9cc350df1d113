// The three colour tables are kept as plain arrays indexed by level so that a
// level outside 0..3 can never index past them: every lookup goes through
// LevelIndex, which turns NULL and out-of-range values into "no colour".
#include "app/widgets/zdcgPalette.h"

#include <QPainter>

#include <array>

namespace {

struct TRgb {
  int R, G, B;
};

// The grids' direct scale; the reversed scale reads it from the other end.
constexpr std::array<TRgb, kzdcgLevelCount> kGridDirect{{
    {202, 0, 0},     // red
    {255, 127, 42},  // orange
    {0, 214, 0},     // light green
    {0, 128, 0},     // dark green
}};

// The référentiel report's colour cells: the same values as the direct scale,
// kept as their own table because the report is its own document.
constexpr std::array<TRgb, kzdcgLevelCount> kReport{{
    {202, 0, 0},
    {255, 127, 42},
    {0, 214, 0},
    {0, 128, 0},
}};

// The Word report's "RV" palette; "VR" reads it from the other end.
constexpr std::array<TRgb, kzdcgLevelCount> kWordRV{{
    {255, 0, 0},      // red
    {255, 153, 0},    // orange
    {204, 255, 204},  // light green
    {0, 128, 0},      // green
}};

const std::array<const char16_t*, kzdcgLevelCount> kNames{{u"Rouge", u"Orange", u"Vert clair", u"Vert"}};

std::optional<int> LevelIndex(std::optional<int> level) {
  if (!level || *level < 0 || *level >= kzdcgLevelCount) return std::nullopt;
  return *level;
}

QColor ToColour(const TRgb& c) { return QColor(c.R, c.G, c.B); }

std::optional<QColor> FromTable(const std::array<TRgb, kzdcgLevelCount>& table, bool reversed,
                                std::optional<int> level) {
  const std::optional<int> index = LevelIndex(level);
  if (!index) return std::nullopt;
  return ToColour(table[reversed ? kzdcgLevelCount - 1 - *index : *index]);
}

}  // namespace

std::optional<QColor> zdcgLevelColour(TzdcgScale scale, std::optional<int> level) {
  return FromTable(kGridDirect, scale == TzdcgScale::Reversed, level);
}

std::optional<QColor> zdcgReportLevelColour(std::optional<int> level) { return FromTable(kReport, false, level); }

QString zdcgLevelName(std::optional<int> level) {
  const std::optional<int> index = LevelIndex(level);
  if (!index) return QString();
  return QString::fromUtf16(kNames[*index]);
}

std::optional<QColor> zdcgWordLevelColour(const QString& palette, std::optional<int> level) {
  return FromTable(kWordRV, palette != QStringLiteral("RV"), level);
}

QString zdcgWordLevelHex(const QString& palette, std::optional<int> level) {
  const std::optional<QColor> colour = zdcgWordLevelColour(palette, level);
  if (!colour) return QString();
  return QStringLiteral("%1%2%3")
      .arg(colour->red(), 2, 16, QLatin1Char('0'))
      .arg(colour->green(), 2, 16, QLatin1Char('0'))
      .arg(colour->blue(), 2, 16, QLatin1Char('0'))
      .toUpper();
}

QImage zdcgLevelImage(TzdcgScale scale, int index) {
  const std::optional<QColor> colour = zdcgLevelColour(scale, index);
  if (!colour) return QImage();
  QImage image(kzdcgLevelImageSize, kzdcgLevelImageSize, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour->darker(150), 1));
  painter.setBrush(*colour);
  painter.drawEllipse(QRectF(0.5, 0.5, kzdcgLevelImageSize - 1, kzdcgLevelImageSize - 1));
  return image;
}

QIcon zdcgLevelIcon(TzdcgScale scale, int index) {
  const QImage image = zdcgLevelImage(scale, index);
  if (image.isNull()) return QIcon();
  return QIcon(QPixmap::fromImage(image));
}
