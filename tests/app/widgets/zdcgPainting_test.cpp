// What the widgets paint that does not need data: the level palette, the
// pick list's entries, the splitter's grip and the radar chart's geometry,
// each read back from the pixels drawn.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <cmath>

#include "app/widgets/amSplitter.h"
#include "app/widgets/zdcgPalette.h"
#include "app/widgets/zdcgPickList.h"
#include "app/widgets/zdcgRadarChart.h"
#include "tests/app/widgets/zdcgWidgetsTest_support.h"

namespace {

QColor Rgb(int r, int g, int b) { return QColor(r, g, b); }

TEST(zdcgPalette, GridScalesCoverLevelsAndNothingElse) {
  struct Case {
    std::optional<int> Level;
    std::optional<QColor> Direct, Reversed;
  };
  const Case cases[] = {
      {0, Rgb(202, 0, 0), Rgb(0, 128, 0)},        {1, Rgb(255, 127, 42), Rgb(0, 214, 0)},
      {2, Rgb(0, 214, 0), Rgb(255, 127, 42)},     {3, Rgb(0, 128, 0), Rgb(202, 0, 0)},
      {std::nullopt, std::nullopt, std::nullopt}, {4, std::nullopt, std::nullopt},
      {-1, std::nullopt, std::nullopt},           {255, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Level ? *c.Level : -1000);
    EXPECT_EQ(zdcgLevelColour(TzdcgScale::Direct, c.Level), c.Direct);
    EXPECT_EQ(zdcgLevelColour(TzdcgScale::Reversed, c.Level), c.Reversed);
  }
}

TEST(zdcgPalette, ReportAndWordTables) {
  EXPECT_EQ(zdcgReportLevelColour(0), Rgb(202, 0, 0));
  EXPECT_EQ(zdcgReportLevelColour(1), Rgb(255, 127, 42));
  EXPECT_EQ(zdcgReportLevelColour(2), Rgb(0, 214, 0));
  EXPECT_EQ(zdcgReportLevelColour(3), Rgb(0, 128, 0));
  EXPECT_EQ(zdcgReportLevelColour(4), std::nullopt);
  EXPECT_EQ(zdcgReportLevelColour(std::nullopt), std::nullopt);
  const QString names[] = {u"Rouge"_qs, u"Orange"_qs, u"Vert clair"_qs, u"Vert"_qs};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(zdcgLevelName(i), names[i]);
  EXPECT_TRUE(zdcgLevelName(9).isEmpty());

  const char* rv[] = {"FF0000", "FF9900", "CCFFCC", "008000"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(zdcgWordLevelHex(u"RV"_qs, i), QString::fromLatin1(rv[i]));
    EXPECT_EQ(zdcgWordLevelHex(u"VR"_qs, i), QString::fromLatin1(rv[3 - i]));
    // Anything but "RV" reads as "VR".
    EXPECT_EQ(zdcgWordLevelHex(u"rv"_qs, i), QString::fromLatin1(rv[3 - i]));
  }
  EXPECT_TRUE(zdcgWordLevelHex(u"RV"_qs, std::nullopt).isEmpty());
  EXPECT_TRUE(zdcgWordLevelHex(u"RV"_qs, 4).isEmpty());
}

TEST(zdcgPalette, LevelImagesFollowTheirList) {
  zdcgTestApp();
  for (int i = 0; i < 4; ++i) {
    const QImage rv = zdcgLevelImage(TzdcgScale::Direct, i);
    const QImage vr = zdcgLevelImage(TzdcgScale::Reversed, i);
    ASSERT_EQ(rv.size(), QSize(13, 13));
    EXPECT_EQ(rv.pixelColor(6, 6), zdcgLevelColour(TzdcgScale::Direct, i));
    EXPECT_EQ(vr.pixelColor(6, 6), zdcgLevelColour(TzdcgScale::Direct, 3 - i));
  }
  EXPECT_TRUE(zdcgLevelImage(TzdcgScale::Direct, 4).isNull());
}

TEST(zdcgPickList, KeysTextsAndNull) {
  zdcgTestApp();
  TzdcgPickList list;
  list.SetItems(zdcgColourItems());
  ASSERT_EQ(list.count(), 4);
  EXPECT_EQ(list.maxVisibleItems(), 4);
  EXPECT_EQ(list.GetKey(), std::nullopt);  // nothing chosen yet
  list.SetKey(2);
  EXPECT_EQ(list.currentText(), u"Vert clair"_qs);
  EXPECT_EQ(list.GetKey(), 2);
  const QImage icon = list.itemIcon(2).pixmap(13, 13).toImage();
  EXPECT_EQ(icon.pixelColor(6, 6), Rgb(0, 214, 0));
  list.SetKey(7);
  EXPECT_EQ(list.GetKey(), std::nullopt);
  list.SetKey(0);
  list.SetKey(std::nullopt);
  EXPECT_EQ(list.currentIndex(), -1);

  // The SWOT scales: entry i shows image i of the list it is given.
  list.SetItems(zdcgLevelItems({u"Faible"_qs, u"Moyen"_qs, u"Fort"_qs, u"Très fort"_qs}, TzdcgScale::Reversed));
  list.SetKey(3);
  EXPECT_EQ(list.currentText(), u"Très fort"_qs);
  EXPECT_EQ(list.itemIcon(0).pixmap(13, 13).toImage().pixelColor(6, 6), Rgb(0, 128, 0));
}

// The black pixels of a grabbed splitter handle, in row order.
std::vector<QPoint> BlackPixels(const QImage& image) {
  std::vector<QPoint> found;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == QColor(Qt::black)) found.emplace_back(x, y);
  return found;
}

TEST(amSplitter, GripDotsAtTheirPixels) {
  zdcgTestApp();
  struct Case {
    Qt::Orientation Orientation;
    QSize Size;
    std::vector<QPoint> Dots;
  };
  const Case cases[] = {
      // Widgets side by side: an upright bar, 5 wide and 251 high.
      {Qt::Horizontal, QSize(5, 251), {{2, 119}, {2, 122}, {2, 125}, {2, 128}, {2, 131}}},
      // Widgets one above the other: a lying bar, 824 wide and 5 high.
      {Qt::Vertical, QSize(824, 5), {{406, 2}, {409, 2}, {412, 2}, {415, 2}, {418, 2}}},
  };
  const QColor bar(10, 20, 30);
  for (const Case& c : cases) {
    TSplitter splitter(c.Orientation);
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.SetColor(bar);
    splitter.setHandleWidth(5);
    splitter.resize(c.Orientation == Qt::Horizontal ? QSize(300, c.Size.height()) : QSize(c.Size.width(), 300));
    splitter.show();
    QSplitterHandle* handle = splitter.handle(1);
    ASSERT_NE(dynamic_cast<TSplitterHandle*>(handle), nullptr);
    const QImage image = handle->grab().toImage();
    ASSERT_EQ(image.size(), c.Size);
    EXPECT_EQ(BlackPixels(image), c.Dots);
    // The rest of each dot is the highlight; the bar around it its colour.
    const QPoint first = c.Dots.front();
    const QColor light = handle->palette().color(QPalette::Light);
    EXPECT_EQ(image.pixelColor(first + QPoint(1, 1)), light);
    EXPECT_EQ(image.pixelColor(first + QPoint(1, 0)), light);
    EXPECT_EQ(image.pixelColor(0, 0), bar);
    EXPECT_EQ(image.pixelColor(c.Size.width() - 1, c.Size.height() - 1), bar);
  }
}

bool Reddish(const QColor& c) { return c.red() > 200 && c.green() < 190 && c.blue() < 190; }

// Distance from the centre to the outer grid ring, found by walking up the
// first spoke (which points up) from the top of the picture.
int OuterRingRadius(const QImage& image, QPoint centre) {
  for (int y = 0; y < centre.y(); ++y) {
    const QColor c = image.pixelColor(centre.x(), y);
    if (c.red() < 200 && c == QColor(c.red(), c.red(), c.red())) return centre.y() - y;
  }
  return -1;
}

TEST(zdcgRadarChart, VerticesOfThreePointsAtTheirPixels) {
  zdcgTestApp();
  TzdcgRadarChart chart;
  chart.SetPoints({{u""_qs, 0.0}, {u""_qs, 50.0}, {u""_qs, 100.0}});
  const QSize size(300, 300);
  const QImage image = chart.Render(size);
  const QPoint centre(150, 150);
  const int radius = OuterRingRadius(image, centre);
  ASSERT_GT(radius, 100);
  const double a = 2.0 * M_PI / 3.0;
  const QPointF v1 = QPointF(centre) + QPointF(0.5 * radius * std::sin(a), -0.5 * radius * std::cos(a));
  const QPointF v2 = QPointF(centre) + QPointF(radius * std::sin(2 * a), -radius * std::cos(2 * a));
  // The vertices are where the polygon's outline turns; past each vertex
  // along its spoke there is no polygon.
  // The pixel that holds a point.
  auto at = [](QPointF p) { return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))); };
  EXPECT_TRUE(Reddish(image.pixelColor(centre)));
  EXPECT_TRUE(Reddish(image.pixelColor(at(v1))));
  EXPECT_TRUE(Reddish(image.pixelColor(at(v2))));
  auto outward = [&](QPointF v, double by) {
    const QPointF d = v - QPointF(centre);
    return at(v + d / std::hypot(d.x(), d.y()) * by);
  };
  EXPECT_FALSE(Reddish(image.pixelColor(outward(v1, 4))));
  EXPECT_FALSE(Reddish(image.pixelColor(outward(v2, 4))));
  // Inside: the fill at half opacity over white.
  const QPointF centroid = (QPointF(centre) + v1 + v2) / 3.0;
  // (The grid rings show through it, a little darker.)
  const QColor fill = image.pixelColor(at(centroid));
  EXPECT_GE(fill.red(), 230);
  EXPECT_NEAR(fill.green(), 120, 20);
  EXPECT_NEAR(fill.blue(), 120, 20);
  // Nothing drawn on the other side of the centre, where no point lies.
  EXPECT_FALSE(Reddish(image.pixelColor(centre + QPoint(0, -radius / 2))));

  // One colour per point: each vertex carries its own mark.
  chart.SetColorEachPoint(true);
  const QImage marked = chart.Render(size);
  EXPECT_EQ(marked.pixelColor(at(v2)), TzdcgRadarChart::PointColor(2));
  EXPECT_EQ(marked.pixelColor(at(v1)), TzdcgRadarChart::PointColor(1));
}

TEST(zdcgRadarChart, ValuesOutsideTheAxisAndNullStayOnIt) {
  zdcgTestApp();
  TzdcgRadarChart chart;
  chart.SetTitle(u"Titre"_qs);
  chart.SetPoints({{u"1"_qs, 250.0}, {u"2"_qs, -5.0}, {u"3"_qs, std::nullopt}, {u"4"_qs, 100.0}});
  const QSize size(320, 240);
  const QPointF centre = chart.PlotCentre(size);
  EXPECT_GT(centre.y(), 120.0);  // the title band pushes the plot down
  EXPECT_NEAR(QLineF(centre, chart.VertexAt(size, 0)).length(), chart.PlotRadius(size), 1e-9);
  EXPECT_EQ(chart.VertexAt(size, 1), centre);
  EXPECT_EQ(chart.VertexAt(size, 2), centre);
  EXPECT_EQ(chart.VertexAt(size, 0).x(), centre.x());
  // A picture with no points draws without fault.
  chart.SetPoints({});
  EXPECT_EQ(chart.Render(size).size(), size);
}

}  // namespace
