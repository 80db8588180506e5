/*
 * Turns a set of filter coefficients into a picture of its response and shows it in a modal
 * window. Plot has the offsets computed and laid out by the logic functions, RenderResponsePlot
 * paints that layout, and the result is kept both as an image and as the label's pixmap.
 */
#include "ui/ax25_filter.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QPixmap>

#include "ui/fixed_dialog.h"

namespace tw {
namespace {

constexpr int kPanelWidth = 644;
constexpr int kPanelHeight = 316;

QPoint ToQt(const PlotPoint& p) { return {p.x, p.y}; }

}  // namespace

QImage RenderResponsePlot(const ResponsePlot& plot, qreal ratio) {
  // The image has `ratio` times as many pixels each way, and setting the same ratio on it lets the
  // painter go on using plot coordinates.
  QImage image(QSize(plot.width, plot.height) * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::white);
  QPainter painter(&image);
  // A pen of width 0 is one device pixel wide at whatever ratio.
  painter.setPen(QPen(Qt::black, 0, Qt::SolidLine));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(ToQt(plot.frameTopLeft), ToQt(plot.frameBottomRight)));

  painter.setPen(QPen(QColor(0x33, 0x33, 0x33), 0, Qt::DotLine));
  for (const PlotLine& l : plot.dotted) painter.drawLine(ToQt(l.from), ToQt(l.to));
  painter.setPen(QPen(Qt::black, 0, Qt::SolidLine));
  for (const PlotLine& l : plot.solid) painter.drawLine(ToQt(l.from), ToQt(l.to));

  const QFontMetrics metrics(painter.font());
  for (const PlotLabel& label : plot.labels) {
    const QString text = QString::fromStdString(label.text);
    // The rectangle is measured from the text, so the label's point is its top left corner and not
    // its baseline.
    painter.drawText(QRect(QPoint(label.at.x, label.at.y), metrics.size(0, text)),
                     Qt::AlignLeft | Qt::AlignTop, text);
  }

  painter.setPen(QPen(Qt::blue, 0, Qt::SolidLine));
  // Written as c + 1 < size because size - 1 would wrap around for an empty curve; with fewer than
  // two points nothing is drawn.
  for (std::size_t c = 0; c + 1 < plot.curve.size(); ++c)
    painter.drawLine(ToQt(plot.curve[c]), ToQt(plot.curve[c + 1]));
  return image;
}

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
  setObjectName("Form4");
  setWindowFlags(kFixedDialogFlags);
  setWindowTitle(kFilterResponseCaption);
  setFixedSize(kPanelWidth, kPanelHeight);
  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setGeometry(0, 0, kPanelWidth, kPanelHeight);
  image1_ = new QLabel(panel);
  image1_->setObjectName("Image1");
  image1_->setGeometry(1, 2, kResponseImageWidth, kResponseImageHeight);
}

void TForm4::Plot(const float* coefs, int taps, double sampleRate) {
  const auto offsets = ResponseOffsets(coefs, taps);
  image_ = RenderResponsePlot(
      LayoutResponsePlot(offsets, kResponseImageWidth, kResponseImageHeight, sampleRate),
      devicePixelRatioF());
  image1_->setPixmap(QPixmap::fromImage(image_));
}

// Blocks until the window is closed. The plot is a snapshot and does not follow a later filter
// design.
void TForm4::ShowFilterResponse(const float* coefs, int taps, double sampleRate) {
  Plot(coefs, taps, sampleRate);
  exec();
}

}  // namespace tw
