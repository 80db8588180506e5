// The filter frequency response view: a modal window plotting the magnitude
// response of one of the modem's coefficient sets as last designed.
#pragma once

#include <QDialog>
#include <QImage>

#include "ui/logic/ax25_filter_logic.h"

class QLabel;

namespace tw {

// The plot drawn on an image of the plot's size, for a screen of `ratio`
// device pixels per pixel.
QImage RenderResponsePlot(const ResponsePlot& plot, qreal ratio = 1);

class TForm4 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm4(QWidget* parent = nullptr);

  // Computes and draws the response of `taps` coefficients running at `sampleRate`.
  void Plot(const float* coefs, int taps, double sampleRate);
  // Plot, then show the window modally.
  void ShowFilterResponse(const float* coefs, int taps, double sampleRate);

  const QImage& Image() const { return image_; }

 private:
  QLabel* image1_ = nullptr;
  QImage image_;
};

}  // namespace tw
