// One channel's waterfall drawing area, 1024 x 88: the frequency scale on top,
// the scrolling spectrum below it and the pointer marks of the channel's band.
// It draws what the waterfall logic computes and reports clicks and drags.
#pragma once

#include <QImage>
#include <QWidget>

#include "ui/logic/rgb_rad.h"
#include "ui/logic/waterfall.h"

namespace tw {

class WaterfallView : public QWidget {
  Q_OBJECT

 public:
  explicit WaterfallView(QWidget* parent = nullptr);

  // Scrolls the image down one pixel and writes the new top row, grey or in
  // the palette's colours.
  void AddLine(const WaterfallLevels& levels, const WaterfallPalette* palette);
  void SetMarks(const PointerMarks& marks);
  // The scale image, shared by both waterfalls; drawn at (0, 0).
  void SetScale(const QImage* scale);
  // Whether the 1024 pixels of the picture (its spectrum, marks and clicks)
  // are drawn into the width shown when the view is narrower: for a span
  // chosen to be seen whole. Off, the picture is cut at the view's edge.
  void SetFitToWidth(bool fit);
  // The share of the picture's width one pixel of the view shows (1 when
  // the picture is not fitted or fits as it is).
  double HorizontalScale() const;
  // While set, clicks and drags tune nothing.
  void SetHoldPointers(bool hold) { hold_ = hold; }
  bool Dragging() const { return dragging_; }
  const QImage& Image() const { return image_; }
  PointerMarks Marks() const { return marks_; }

  QSize sizeHint() const override { return {kWaterfallAreaWidth, kWaterfallAreaHeight}; }

 signals:
  // The pointer asks to tune to pixel x.
  void tuneRequested(int x);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage image_;
  const QImage* scale_ = nullptr;
  PointerMarks marks_;
  bool hold_ = false;
  bool dragging_ = false;
  bool fit_ = false;

  int PictureX(int viewX) const;
  int ViewX(int pictureX) const;
};

// Draws the scale image (black, white ticks and labels) for a sample rate,
// its ticks at `horizontalScale` of their picture positions; a label that
// would run into the one before it is left out.
void DrawScaleImage(QImage& scale, double sampleRate, double horizontalScale = 1.0);

}  // namespace tw
