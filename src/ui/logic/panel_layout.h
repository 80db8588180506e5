// Where the main window's panels go: controls bar on top, the monitor in the
// space left, then the status table and the two waterfalls at the bottom;
// hidden panels take no space. Also keeps a saved window position on a screen.
#pragma once

namespace tw {

inline constexpr int kControlsBarHeight = 41;
inline constexpr int kStatusTableHeight = 132;
inline constexpr int kWaterfallPanelHeight = 88;

struct ViewFlags {
  bool waterfall1 = true;
  bool waterfall2 = false;
  bool statTable = true;
  bool monitor = true;
};

struct PanelRect {
  bool visible = false;
  int top = 0;
  int height = 0;
  friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

struct PanelLayout {
  PanelRect controls, monitor, statTable, waterfall1, waterfall2;
};

// Panels of a client area `height` pixels high (all span its whole width).
PanelLayout LayOutPanels(const ViewFlags& view, int height);

struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// A saved window rectangle whose top-left corner region lies on no screen is
// moved to the primary screen's top-left corner (and shrunk to fit it); one
// that shows on some screen is kept as it is.
ScreenRect PlaceOnScreens(const ScreenRect& saved, const ScreenRect* screens, int count,
                          const ScreenRect& primary);

}  // namespace tw
