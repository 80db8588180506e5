/*
 * Paints the pictures at run time, so no image files are loaded. Mast is the shared drawing, laid
 * out on a 32-unit grid and scaled to the size asked for; the tray and window icons use it with
 * different colours, and the product picture sets it on a sky above a coloured strip. Later
 * strokes cover earlier ones, so the drawing order matters.
 */
#include "ui/tw_images.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tw {

namespace {

// A mast with radio waves on both sides; `waves` colours the waves, `lamp` the
// top of the mast.
QPixmap Mast(int size, QColor background, QColor waves, QColor lamp) {
  QPixmap pm(size, size);
  // A new pixmap has undefined contents; without this the corners outside the rounded square would
  // show them.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size / 32.0;
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(QRectF(0.5 * s, 0.5 * s, 31 * s, 31 * s), 6 * s, 6 * s);
  // The mast: a narrow triangle standing on the bottom edge.
  QPen mastPen(QColor(230, 230, 230), 2.2 * s);
  mastPen.setCapStyle(Qt::RoundCap);
  p.setPen(mastPen);
  p.drawLine(QPointF(16 * s, 9 * s), QPointF(11 * s, 28 * s));
  p.drawLine(QPointF(16 * s, 9 * s), QPointF(21 * s, 28 * s));
  p.drawLine(QPointF(13.2 * s, 20 * s), QPointF(18.8 * s, 20 * s));
  // Waves to the left and right of the mast top.
  QPen wavePen(waves, 2.0 * s);
  wavePen.setCapStyle(Qt::RoundCap);
  p.setPen(wavePen);
  p.setBrush(Qt::NoBrush);
  for (int r = 1; r <= 2; ++r) {
    const double radius = (3.5 + 4.0 * r) * s;
    const QRectF box(16 * s - radius, 8 * s - radius, 2 * radius, 2 * radius);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: 150 to 210
    // degrees is the left wave, -30 to 30 the right.
    p.drawArc(box, 150 * 16, 60 * 16);
    p.drawArc(box, -30 * 16, 60 * 16);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(lamp);
  // Drawn last to cover the joint where the two legs meet.
  p.drawEllipse(QPointF(16 * s, 8 * s), 2.8 * s, 2.8 * s);
  return pm;
}

}  // namespace

QPixmap ProductPicture(int size, qreal ratio) {
  QPixmap pm(QSize(size, size) * ratio);
  // Set before the painter opens, so that all coordinates below are in logical pixels: size 160 at
  // ratio 2 has 320 device pixels but is still drawn as 160.
  pm.setDevicePixelRatio(ratio);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QLinearGradient sky(0, 0, 0, size);
  sky.setColorAt(0, QColor(12, 24, 64));
  sky.setColorAt(1, QColor(0, 90, 140));
  p.fillRect(QRect(0, 0, size, size), sky);
  // A waterfall strip along the bottom, in the palette's colours.
  const int strip = size / 4;
  for (int x = 0; x < size; ++x) {
    const double d = std::abs(x - size * 0.5) / (size * 0.18);
    // A parabolic hump around the centre on a floor of 20. Level 255 gives hue 0 (red) at full
    // brightness, level 20 gives hue 222 (blue) at brightness 93.
    const int level = d < 1 ? static_cast<int>(255 * (1 - d * d)) : 20;
    const QColor c = QColor::fromHsv(240 - level * 240 / 255, 255, 80 + level * 175 / 255);
    p.fillRect(QRect(x, size - strip, 1, strip), c);
  }
  // The mast is rendered at the full device size and shrunk to three quarters, so it is never
  // enlarged and blurred.
  p.drawPixmap(QRect(size / 8, size / 16, size * 3 / 4, size * 3 / 4),
               Mast(qRound(size * ratio), Qt::transparent, QColor(255, 210, 60),
                    QColor(255, 60, 40)));
  p.setPen(QColor(255, 255, 255));
  QFont f = p.font();
  f.setPixelSize(size / 9);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, size - strip, size, strip), Qt::AlignCenter, "9600");
  return pm;
}

QIcon TrayImage(int image) {
  switch (image) {
    case 1:
      return QIcon(Mast(32, QColor(0, 110, 40), QColor(120, 255, 120), QColor(180, 255, 180)));
    case 2:
      return QIcon(Mast(32, QColor(150, 20, 20), QColor(255, 150, 60), QColor(255, 230, 80)));
    default:
      return QIcon(Mast(32, QColor(40, 48, 64), QColor(130, 140, 160), QColor(150, 150, 150)));
  }
}

QIcon WindowIcon() {
  QIcon icon;
  // Each size is drawn afresh, not scaled from one bitmap, so line widths suit the small icons
  // too.
  for (int size : {16, 32, 48, 64, 128})
    icon.addPixmap(Mast(size, QColor(12, 40, 90), QColor(255, 210, 60), QColor(255, 60, 40)));
  return icon;
}

}  // namespace tw
