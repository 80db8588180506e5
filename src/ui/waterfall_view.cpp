/*
 * Paints one widget from three parts that change separately: image_ holds the history of spectrum
 * rows, scale_ points to a picture drawn above it, and marks_ places the pointers. AddLine and the
 * setters store their input and request a repaint; paintEvent then layers the parts on the screen.
 * Mouse input leaves only as tuneRequested and moves no marks here, so the pointers follow when
 * SetMarks is called.
 */
#include "ui/waterfall_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <cstring>

namespace tw {

namespace {

QPolygon ToPolygon(const PointerPolygon& points) {
  QPolygon polygon;
  for (const PixelPoint& p : points) polygon << QPoint(p.x, p.y);
  return polygon;
}

}  // namespace

WaterfallView::WaterfallView(QWidget* parent)
    : QWidget(parent), image_(kWaterfallAreaWidth, kWaterfallImageHeight, QImage::Format_RGB32) {
  image_.fill(Qt::black);
  setFixedHeight(kWaterfallAreaHeight);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
}

void WaterfallView::AddLine(const WaterfallLevels& levels, const WaterfallPalette* palette) {
  const qsizetype stride = image_.bytesPerLine();
  uchar* bits = image_.bits();
  // Source and destination overlap, which memmove allows and memcpy does not. The oldest row drops
  // off the bottom and row 0 is free to be overwritten.
  std::memmove(bits + stride, bits, static_cast<std::size_t>(stride * (image_.height() - 1)));
  auto* row = reinterpret_cast<QRgb*>(bits);
  const int width = std::min(image_.width(), kWaterfallBins);
  for (int x = 0; x < width; ++x) {
    const std::uint8_t v = levels[static_cast<std::size_t>(x)];
    if (palette) {
      const Rgb c = (*palette)[v];
      row[x] = qRgb(c.r, c.g, c.b);
    } else {
      row[x] = qRgb(v, v, v);
    }
  }
  update(0, kScaleHeight, kWaterfallAreaWidth, kWaterfallImageHeight);
}

void WaterfallView::SetMarks(const PointerMarks& marks) {
  marks_ = marks;
  update();
}

void WaterfallView::SetScale(const QImage* scale) {
  // Only the pointer is kept, so the image must outlive its use here.
  scale_ = scale;
  update(0, 0, kWaterfallAreaWidth, kScaleHeight);
}

void WaterfallView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // WA_OpaquePaintEvent stops Qt from erasing the background, so every pixel has to be covered
  // here.
  p.fillRect(rect(), Qt::black);
  if (scale_) p.drawImage(0, 0, *scale_);
  p.drawImage(0, kScaleHeight, image_);
  p.setPen(Qt::white);
  p.setBrush(Qt::red);
  p.drawPolygon(ToPolygon(UpperPointerPolygon(marks_)));
  p.setBrush(Qt::blue);
  p.drawPolygon(ToPolygon(LowerPointerPolygon(marks_)));
  p.drawLine(marks_.xc, kCentreMarkTop, marks_.xc, kCentreMarkBottom);
}

void WaterfallView::mousePressEvent(QMouseEvent* event) {
  if (hold_ || event->button() != Qt::LeftButton) return;
  dragging_ = true;
  emit tuneRequested(event->position().toPoint().x());
}

void WaterfallView::mouseMoveEvent(QMouseEvent* event) {
  if (hold_ || !dragging_) return;
  emit tuneRequested(event->position().toPoint().x());
}

void WaterfallView::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void DrawScaleImage(QImage& scale, double sampleRate) {
  scale.fill(Qt::black);
  QPainter p(&scale);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPointSize(8);
  p.setFont(font);
  const int ascent = p.fontMetrics().ascent();
  for (const ScaleTick& t : ScaleTicks(sampleRate)) {
    p.drawLine(t.x, kScaleHeight, t.x, t.top);
    // drawText takes the baseline, so adding the ascent puts the top of the text near y = 1.
    if (t.labelled) p.drawText(t.x - 12, 1 + ascent, QString::fromStdString(t.label));
  }
}

}  // namespace tw
