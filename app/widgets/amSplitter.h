// The splitter of the application's forms: a QSplitter whose handles fill the
// bar with the splitter's colour and draw a grip of five small dots in its
// middle, laid out along the bar. Only the painting differs from QSplitter.
//
// Geometry of the grip (client rectangle [0, width) x [0, height)):
// centre x = width / 2, y = height / 2 (integer division); a vertical bar
// (the handle between side-by-side widgets) steps 3 pixels down, a horizontal
// bar 3 pixels across; the five dots start two steps before the centre. A dot
// is 2 x 2 pixels: its top-left pixel black, the other three the
// button-highlight colour.
#pragma once

#include <QColor>
#include <QSplitter>
#include <QSplitterHandle>

class TSplitterHandle : public QSplitterHandle {
  Q_OBJECT
 public:
  TSplitterHandle(Qt::Orientation orientation, QSplitter* parent);

  // Draws the whole bar into rect. vertical: the bar stands upright (the
  // splitter lays its widgets out side by side).
  static void PaintBar(QPainter& painter, const QRect& rect, bool vertical, const QColor& colour,
                       const QColor& highlight);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TSplitter : public QSplitter {
  Q_OBJECT
 public:
  explicit TSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);
  explicit TSplitter(QWidget* parent = nullptr);

  // The bar's colour; by default the palette's button face colour.
  QColor GetColor() const;
  void SetColor(const QColor& colour);

 protected:
  QSplitterHandle* createHandle() override;

 private:
  QColor spColor;  // invalid: the palette's button colour
};
