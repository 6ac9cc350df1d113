/*
 * Draws labelled values as a half-transparent polygon over a radar grid. The points come from a
 * data source or straight from SetPoints; either way they end up in rcPoints, and painting reads
 * only that copy, never the data set. paintEvent and Render share Draw, which takes the size as a
 * parameter, so the screen and an exported image follow the same geometry. The source is a plain
 * pointer with this chart registered as its observer, so it must outlive the chart or be unbound
 * first.
 */
#include "app/widgets/zdcgRadarChart.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "app/widgets/zdcgDataText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr double kAxisMax = 100.0;
constexpr int kRings = 4;          // grid rings at 25, 50, 75, 100
constexpr int kMargin = 4;         // around everything
constexpr int kLabelGap = 4;       // between the outer ring and a label
constexpr double kMarkRadius = 3.0;

const std::array<QColor, 12> kPointColours{{
    QColor(255, 0, 0), QColor(0, 128, 0), QColor(255, 204, 0), QColor(0, 0, 255), QColor(128, 128, 128),
    QColor(255, 0, 255), QColor(0, 128, 128), QColor(0, 0, 128), QColor(128, 0, 0), QColor(0, 255, 0),
    QColor(128, 128, 0), QColor(128, 0, 128),
}};

// Missing values and NaN plot at the centre, and the rest are held to the axis, so 130 lands on
// the outer ring. NaN needs its own test because std::clamp would return it unchanged.
double Clamped(const std::optional<double>& value) {
  if (!value || std::isnan(*value)) return 0.0;
  return std::clamp(*value, 0.0, kAxisMax);
}

}  // namespace

TzdcgRadarChart::TzdcgRadarChart(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(false);
}

TzdcgRadarChart::~TzdcgRadarChart() {
  if (rcSource != nullptr) rcSource->RemoveObserver(this);
}

void TzdcgRadarChart::SetDataSource(TzdDataSource* source, const QString& labelField, const QString& valueField) {
  if (rcSource != nullptr) rcSource->RemoveObserver(this);
  rcSource = source;
  rcLabelField = labelField;
  rcValueField = valueField;
  if (rcSource != nullptr) rcSource->AddObserver(this);
  RefreshFromData();
}

void TzdcgRadarChart::RefreshFromData() {
  // Without a source the points are left alone: those given through SetPoints stay, and unbinding
  // keeps the last ones read on show.
  if (rcSource == nullptr) return;
  std::vector<TzdcgRadarPoint> points;
  TzdDataSet* set = rcSource->GetDataSet();
  try {
    // A closed data set or a field that is not found leaves the list empty, so the chart is
    // cleared rather than left with old points.
    const TzdField* label = set != nullptr && set->GetActive() ? set->FindField(zdcgU(rcLabelField)) : nullptr;
    const TzdField* value = set != nullptr && set->GetActive() ? set->FindField(zdcgU(rcValueField)) : nullptr;
    if (label != nullptr && value != nullptr) {
      const int32_t count = set->GetRecordCount();
      for (int32_t recNo = 1; recNo <= count; ++recNo) {
        const std::vector<TzdVariant> row = set->GetRowValues(recNo);
        const TzdVariant& v = row.at(static_cast<size_t>(value->GetIndex()));
        // Stays empty for a NULL value, so the record still gets its spoke and label while its
        // vertex falls on the centre.
        std::optional<double> radius;
        if (!v.IsNull() && !v.IsEmpty()) radius = v.AsDouble();
        points.push_back({zdcgVariantText(row.at(static_cast<size_t>(label->GetIndex()))), radius});
      }
    }
  } catch (...) {
    // A data set that cannot be read (closed under us) shows no points.
    points.clear();
  }
  SetPoints(std::move(points));
}

void TzdcgRadarChart::SetTitle(const QString& title) {
  rcTitle = title;
  update();
}

void TzdcgRadarChart::SetPoints(std::vector<TzdcgRadarPoint> points) {
  rcPoints = std::move(points);
  // Only schedules a repaint, so several setters called in a row normally cost a single paint.
  update();
}

void TzdcgRadarChart::SetSeriesColor(const QColor& colour) {
  rcSeriesColor = colour;
  update();
}

void TzdcgRadarChart::SetColorEachPoint(bool on) {
  rcColorEachPoint = on;
  update();
}

QColor TzdcgRadarChart::PointColor(int index) {
  // The colours repeat after twelve points: index 12 is red again, like index 0.
  return kPointColours[static_cast<size_t>(index) % kPointColours.size()];
}

int TzdcgRadarChart::TitleHeight() const {
  if (rcTitle.isEmpty()) return 0;
  return QFontMetrics(font()).height() + kMargin;
}

// Angles run clockwise from the top: with four points, index 1 is at pi/2, pointing right. The
// minimum of 1 avoids a division by zero when there are no points.
double TzdcgRadarChart::AngleOf(int index) const {
  const int n = std::max<int>(1, static_cast<int>(rcPoints.size()));
  return 2.0 * std::numbers::pi * index / n;
}

QPointF TzdcgRadarChart::PlotCentre(const QSize& size) const {
  const int top = TitleHeight();
  return QPointF(size.width() / 2.0, top + (size.height() - top) / 2.0);
}

// Keeps room for the widest label on both sides and one text line above and below, so that labels
// fit outside the outer ring. For 300 x 200 without a title, with 60-pixel labels and 16-pixel
// text, roomX is 82 and roomY 76, so the radius is 76. A size too small for the labels gives 0,
// not a negative radius.
double TzdcgRadarChart::PlotRadius(const QSize& size) const {
  const QFontMetrics metrics(font());
  int labelWidth = 0;
  for (const TzdcgRadarPoint& point : rcPoints)
    labelWidth = std::max(labelWidth, metrics.horizontalAdvance(point.Label));
  const double roomX = size.width() / 2.0 - kMargin - kLabelGap - labelWidth;
  const double roomY = (size.height() - TitleHeight()) / 2.0 - kMargin - kLabelGap - metrics.height();
  return std::max(0.0, std::min(roomX, roomY));
}

// Screen y grows downwards, hence the minus before the cosine. With a plot radius of 80, a value
// of 50 lies 40 from the centre. The index must be that of an existing point, since at() throws
// otherwise.
QPointF TzdcgRadarChart::VertexAt(const QSize& size, int index) const {
  const QPointF centre = PlotCentre(size);
  const double r = PlotRadius(size) * Clamped(rcPoints.at(static_cast<size_t>(index)).Value) / kAxisMax;
  const double a = AngleOf(index);
  return centre + QPointF(r * std::sin(a), -r * std::cos(a));
}

// Paints back to front: white ground, title, grid and labels, then the series and its marks on
// top. The save and restore pair gives the caller's painter back with its pen, brush and font
// unchanged.
void TzdcgRadarChart::Draw(QPainter& painter, const QSize& size) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(font());
  painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
  const QFontMetrics metrics(font());
  if (!rcTitle.isEmpty()) {
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, kMargin / 2, size.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                     metrics.elidedText(rcTitle, Qt::ElideRight, size.width() - 2 * kMargin));
  }
  const QPointF centre = PlotCentre(size);
  const double radius = PlotRadius(size);
  const int n = static_cast<int>(rcPoints.size());
  auto spokePoint = [&](int i, double r) {
    const double a = AngleOf(i);
    return centre + QPointF(r * std::sin(a), -r * std::cos(a));
  };
  // Grid: rings as polygons through the spokes (a circle below 3 spokes),
  // then the spokes and their labels.
  painter.setPen(QPen(QColor(192, 192, 192), 1));
  painter.setBrush(Qt::NoBrush);
  for (int ring = 1; ring <= kRings; ++ring) {
    // With a radius of 80 the rings lie at 20, 40, 60 and 80.
    const double r = radius * ring / kRings;
    if (n >= 3) {
      QPolygonF polygon;
      for (int i = 0; i < n; ++i) polygon << spokePoint(i, r);
      painter.drawPolygon(polygon);
    } else {
      painter.drawEllipse(centre, r, r);
    }
  }
  for (int i = 0; i < n; ++i) {
    painter.setPen(QPen(QColor(160, 160, 160), 1));
    painter.drawLine(centre, spokePoint(i, radius));
    const QPointF at = spokePoint(i, radius + kLabelGap);
    const QString& label = rcPoints[static_cast<size_t>(i)].Label;
    const double w = metrics.horizontalAdvance(label);
    const double h = metrics.height();
    // Labels hang outward from the ring: left of the spoke on the left half,
    // right of it on the right half, above at the top, below at the bottom.
    const double sx = std::sin(AngleOf(i));
    const double cy = -std::cos(AngleOf(i));
    // The box starts centred on the point and shifts by up to half its size. At the top spoke sx
    // is 0 and cy is -1, so y becomes at.y() - h and the text ends just above the ring.
    const double x = at.x() - w / 2.0 + sx * w / 2.0;
    const double y = at.y() - h / 2.0 + cy * h / 2.0;
    painter.setPen(Qt::black);
    painter.drawText(QRectF(x, y, w, h), Qt::AlignCenter, label);
  }
  if (n > 0) {
    QPolygonF polygon;
    for (int i = 0; i < n; ++i) polygon << VertexAt(size, i);
    QColor fill = rcSeriesColor;
    // Half opacity lets the grid rings and spokes show through the filled area.
    fill.setAlphaF(0.5);
    painter.setPen(QPen(rcSeriesColor, 1));
    painter.setBrush(fill);
    painter.drawPolygon(polygon);
    if (rcColorEachPoint) {
      painter.setPen(Qt::NoPen);
      for (int i = 0; i < n; ++i) {
        painter.setBrush(PointColor(i));
        // Reuses the polygon's own corners, so each mark sits exactly on its vertex.
        painter.drawEllipse(polygon[i], kMarkRadius, kMarkRadius);
      }
    }
  }
  painter.restore();
}

QImage TzdcgRadarChart::Render(const QSize& size) const {
  // An empty size stands for the widget's current size.
  const QSize target = size.isEmpty() ? this->size() : size;
  QImage image(target, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  Draw(painter, target);
  return image;
}

void TzdcgRadarChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Draw(painter, size());
}
