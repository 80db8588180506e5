/*
 * Paints one waterfall: a frequency scale on top, the scrolling spectrum picture below, and the
 * pointer marks over both. Setters and AddLine only change state and schedule a repaint;
 * paintEvent does the drawing. Marks and tuneRequested use picture coordinates, which ViewX and
 * PictureX convert to and from widget pixels when the picture is squeezed to fit. DrawScaleImage
 * fills the scale image, which the view merely points to, so that image must outlive its use here.
 */
#include "ui/waterfall_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <cmath>
#include <cstring>
#include <limits>

namespace tw {

namespace {

// Room between two labels of the scale.
constexpr int kLabelGap = 4;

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
  // Qt no longer clears the background, so paintEvent has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
}

void WaterfallView::AddLine(const WaterfallLevels& levels, const WaterfallPalette* palette) {
  const qsizetype stride = image_.bytesPerLine();
  uchar* bits = image_.bits();
  // Row 0 is the newest line. The rows overlap as they move down by one, hence memmove; the oldest
  // row drops off the bottom.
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

void WaterfallView::SetFitToWidth(bool fit) {
  fit_ = fit;
  update();
}

// Never enlarges, and never returns 0, because PictureX divides by it. At half the area width it
// gives 0.5: picture x 300 shows at 150, and a click at 150 yields 300.
double WaterfallView::HorizontalScale() const {
  if (!fit_ || width() >= kWaterfallAreaWidth || width() <= 0) return 1.0;
  return static_cast<double>(width()) / kWaterfallAreaWidth;
}

int WaterfallView::PictureX(int viewX) const {
  return static_cast<int>(std::nearbyint(viewX / HorizontalScale()));
}

int WaterfallView::ViewX(int pictureX) const {
  return static_cast<int>(std::nearbyint(pictureX * HorizontalScale()));
}

void WaterfallView::SetScale(const QImage* scale) {
  scale_ = scale;
  update(0, 0, kWaterfallAreaWidth, kScaleHeight);
}

void WaterfallView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  // Drawn unstretched even when the picture is squeezed, since DrawScaleImage already places the
  // ticks by the horizontal scale and the text stays legible.
  if (scale_) p.drawImage(0, 0, *scale_);
  if (HorizontalScale() < 1.0)
    p.drawImage(QRect(0, kScaleHeight, width(), kWaterfallImageHeight), image_);
  else
    p.drawImage(0, kScaleHeight, image_);
  // The marks keep their shape; only where they sit follows the scale.
  PointerMarks shown = marks_;
  shown.x1 = ViewX(marks_.x1);
  shown.x2 = ViewX(marks_.x2);
  shown.xc = ViewX(marks_.xc);
  p.setPen(Qt::white);
  p.setBrush(Qt::red);
  p.drawPolygon(ToPolygon(UpperPointerPolygon(shown)));
  p.setBrush(Qt::blue);
  p.drawPolygon(ToPolygon(LowerPointerPolygon(shown)));
  p.drawLine(shown.xc, kCentreMarkTop, shown.xc, kCentreMarkBottom);
}

void WaterfallView::mousePressEvent(QMouseEvent* event) {
  if (hold_ || event->button() != Qt::LeftButton) return;
  dragging_ = true;
  emit tuneRequested(PictureX(event->position().toPoint().x()));
}

void WaterfallView::mouseMoveEvent(QMouseEvent* event) {
  if (hold_ || !dragging_) return;
  // Not clamped: a drag past the edge can emit an x outside the picture.
  emit tuneRequested(PictureX(event->position().toPoint().x()));
}

void WaterfallView::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void DrawScaleImage(QImage& scale, double sampleRate, double horizontalScale) {
  scale.fill(Qt::black);
  QPainter p(&scale);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPointSize(8);
  p.setFont(font);
  const int ascent = p.fontMetrics().ascent();
  int labelEnd = std::numeric_limits<int>::min();
  for (const ScaleTick& t : ScaleTicks(sampleRate)) {
    const int x = static_cast<int>(std::nearbyint(t.x * horizontalScale));
    p.drawLine(x, kScaleHeight, x, t.top);
    if (!t.labelled) continue;
    const QString label = QString::fromStdString(t.label);
    // Skips labels that would crowd the last one drawn; their ticks remain. A 24-pixel label at x
    // 100 spans 88 to 112, so the next needs x of at least 128.
    if (x - 12 < labelEnd + kLabelGap) continue;
    p.drawText(x - 12, 1 + ascent, label);
    labelEnd = x - 12 + p.fontMetrics().horizontalAdvance(label);
  }
}

}  // namespace tw
