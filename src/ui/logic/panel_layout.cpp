#include "ui/logic/panel_layout.h"

#include <algorithm>

namespace tw {

namespace {

// Puts a panel of `height` against the bottom edge, above the ones already there.
PanelRect FromBottom(bool visible, int height, int& bottom) {
  if (!visible) return {};
  bottom -= height;
  return {true, bottom, height};
}

// Enough of the window's top edge to grab it: this much of its width, and its
// top rows, must lie on the screen.
constexpr int kGrabWidth = 100;
constexpr int kGrabHeight = 30;

bool Shows(const ScreenRect& w, const ScreenRect& s) {
  const int left = std::max(w.left, s.left);
  const int right = std::min(w.left + w.width, s.left + s.width);
  const int top = std::max(w.top, s.top);
  const int bottom = std::min(w.top + kGrabHeight, s.top + s.height);
  return right - left >= std::min(w.width, kGrabWidth) && bottom - top >= kGrabHeight / 2;
}

}  // namespace

PanelLayout LayOutPanels(const ViewFlags& view, int height, int monitorMinimum) {
  PanelLayout l;
  int bottom = height;
  l.waterfall2 = FromBottom(view.waterfall2, kWaterfallPanelHeight, bottom);
  l.waterfall1 = FromBottom(view.waterfall1, kWaterfallPanelHeight, bottom);
  int table = kStatusTableHeight;
  if (view.monitor) {
    const int spare = bottom - kControlsBarHeight - monitorMinimum;
    table = std::clamp(spare, kStatusTableMinHeight, kStatusTableHeight);
  }
  l.statTable = FromBottom(view.statTable, table, bottom);
  l.controls = {true, 0, kControlsBarHeight};
  if (view.monitor) l.monitor = {true, kControlsBarHeight, std::max(0, bottom - kControlsBarHeight)};
  return l;
}

namespace {

// The window no larger than the screen (less its title bar), and moved up as
// far as its bottom edge needs to come onto the screen.
ScreenRect FitToScreen(ScreenRect w, const ScreenRect& s) {
  w.width = std::min(w.width, s.width);
  w.height = std::min(w.height, std::max(0, s.height - kTitleBarAllowance));
  const int lowestTop = s.top + s.height - kTitleBarAllowance - w.height;
  if (w.top > lowestTop) w.top = std::max(s.top, lowestTop);
  return w;
}

}  // namespace

ScreenRect PlaceOnScreens(const ScreenRect& saved, const ScreenRect* screens, int count,
                          const ScreenRect& primary) {
  for (int i = 0; i < count; ++i)
    if (Shows(saved, screens[i])) return FitToScreen(saved, screens[i]);
  ScreenRect moved = saved;
  moved.left = primary.left;
  moved.top = primary.top;
  return FitToScreen(moved, primary);
}

}  // namespace tw
