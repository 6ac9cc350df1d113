// A radar chart drawn with QPainter: one spoke per point, labelled with the
// point's label, the radius axis fixed from 0 to 100, the points joined in a
// polygon filled at half opacity, an optional colour per point, a title and
// no legend. It draws on screen and into an image (Render), so what it shows
// can be read back pixel by pixel.
//
// Geometry, for a size w x h: the title band (when there is a title) takes
// the top; the plot is the largest circle that fits the rest once room is
// kept for the labels. Spoke i of n points up for i = 0 and turns clockwise by
// 360 / n degrees per point; a value v lies at v / 100 of the radius. Values
// outside 0..100 are drawn at the nearest bound (the axis is fixed) and a
// NULL value at the centre.
//
// Bound to a data source (SetDataSource), the chart takes one point per row
// of the data set, its label and value from two fields, read by record number
// without moving the data set, and draws them again whenever the rows or a
// value change (a master moving re-ranges a detail: the chart follows).
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "platform/data/zddataDataSet.h"

struct TzdcgRadarPoint {
  QString Label;
  std::optional<double> Value;  // NULL: not rated
};

class TzdcgRadarChart : public QWidget, public IzdDataSourceObserver {
  Q_OBJECT
 public:
  explicit TzdcgRadarChart(QWidget* parent = nullptr);
  ~TzdcgRadarChart() override;

  // Points from a data source: labels from labelField, radii from
  // valueField. nullptr unbinds (the points stay as they are).
  void SetDataSource(TzdDataSource* source, const QString& labelField, const QString& valueField);
  TzdDataSource* GetDataSource() const { return rcSource; }
  // Reads the points again from the data source.
  void RefreshFromData();

  // IzdDataSourceObserver
  void DataSetChanged(TzdDataSource&) override { RefreshFromData(); }
  void RecordChanged(TzdDataSource&, TzdField*) override { RefreshFromData(); }
  void StateChanged(TzdDataSource&) override { RefreshFromData(); }

  QString GetTitle() const { return rcTitle; }
  void SetTitle(const QString& title);

  const std::vector<TzdcgRadarPoint>& GetPoints() const { return rcPoints; }
  void SetPoints(std::vector<TzdcgRadarPoint> points);

  // The series colour: its outline, and its fill at half opacity.
  QColor GetSeriesColor() const { return rcSeriesColor; }
  void SetSeriesColor(const QColor& colour);

  // One colour per point (marks at the vertices), taken in turn from a fixed
  // list of distinct colours.
  bool GetColorEachPoint() const { return rcColorEachPoint; }
  void SetColorEachPoint(bool on);
  static QColor PointColor(int index);

  // Where the plot lies in a picture of the given size.
  QPointF PlotCentre(const QSize& size) const;
  double PlotRadius(const QSize& size) const;
  // The vertex of point i (as drawn, after clamping its value).
  QPointF VertexAt(const QSize& size, int index) const;

  // Draws the chart into a new image of the given size (the widget's own size
  // when empty).
  QImage Render(const QSize& size = QSize()) const;
  void Draw(QPainter& painter, const QSize& size) const;

  QSize sizeHint() const override { return QSize(300, 300); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int TitleHeight() const;
  double AngleOf(int index) const;

  TzdDataSource* rcSource = nullptr;
  QString rcLabelField, rcValueField;
  QString rcTitle;
  std::vector<TzdcgRadarPoint> rcPoints;
  QColor rcSeriesColor{Qt::red};
  bool rcColorEachPoint = false;
};
