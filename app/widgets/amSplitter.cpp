/*
 * A splitter builds its handles through createHandle, and a handle asks its splitter for the bar
 * colour each time it paints. Handles therefore hold no colour of their own, and SetColor has just
 * to store the value and schedule their repaint.
 */
#include "app/widgets/amSplitter.h"

#include <QPaintEvent>
#include <QPainter>

namespace {
constexpr int kDotCount = 5;
constexpr int kDotStep = 3;
constexpr int kDotSize = 2;
}  // namespace

TSplitterHandle::TSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent) {}

void TSplitterHandle::PaintBar(QPainter& painter, const QRect& rect, bool vertical, const QColor& colour,
                               const QColor& highlight) {
  painter.fillRect(rect, colour);
  // Right and bottom are exclusive, as in the client rectangle the centre
  // is taken from; the divisions round toward zero.
  const int right = rect.x() + rect.width();
  const int bottom = rect.y() + rect.height();
  const int x = (rect.x() + right) / 2;
  const int y = (rect.y() + bottom) / 2;
  const int dx = vertical ? 0 : kDotStep;
  const int dy = vertical ? kDotStep : 0;
  // The dot is drawn from an image of its own, as a 2 x 2 bitmap would be.
  QImage dot(kDotSize, kDotSize, QImage::Format_RGB32);
  dot.fill(highlight);
  dot.setPixelColor(0, 0, Qt::black);
  // The factor 2 goes with kDotCount being 5: it puts the third dot on the centre, so the two must
  // change together. An upright bar 7 wide and 101 high at the origin has its centre at 3, 50, and
  // its dots start at y 44, 47, 50, 53 and 56.
  int px = x - 2 * dx;
  int py = y - 2 * dy;
  for (int i = 0; i < kDotCount; ++i) {
    painter.drawImage(px, py, dot);
    px += dx;
    py += dy;
  }
}

void TSplitterHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor colour = palette().color(QPalette::Button);
  if (auto* owner = qobject_cast<TSplitter*>(splitter())) colour = owner->GetColor();
  // A horizontal splitter sets its widgets side by side, so its handle is an upright bar.
  PaintBar(painter, rect(), orientation() == Qt::Horizontal, colour, palette().color(QPalette::Light));
}

TSplitter::TSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {}

TSplitter::TSplitter(QWidget* parent) : QSplitter(parent) {}

QColor TSplitter::GetColor() const { return spColor.isValid() ? spColor : palette().color(QPalette::Button); }

void TSplitter::SetColor(const QColor& colour) {
  spColor = colour;
  for (int i = 0; i < count(); ++i)
    if (QSplitterHandle* h = handle(i)) h->update();
}

QSplitterHandle* TSplitter::createHandle() { return new TSplitterHandle(orientation(), this); }
