// Where the main window's panels go: controls bar on top, the monitor in the
// space left, then the status table and the two waterfalls at the bottom;
// hidden panels take no space. Also keeps a saved window position on a screen.
#pragma once

namespace tw {

inline constexpr int kControlsBarHeight = 41;
inline constexpr int kStatusTableHeight = 132;
// What the status table keeps when a short window needs its room for the
// monitor: its header and two rows.
inline constexpr int kStatusTableMinHeight = 72;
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
// Where the monitor would get less than `monitorMinimum` pixels, the status
// table gives up room for it, down to kStatusTableMinHeight.
PanelLayout LayOutPanels(const ViewFlags& view, int height, int monitorMinimum = 0);

struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// Room a window's title bar and frame take above its client area.
inline constexpr int kTitleBarAllowance = 32;

// Where a saved window rectangle (its client area) opens: one whose
// top-left corner region lies on no screen is moved to the primary screen's
// top-left corner; either way it is shrunk to fit the screen it opens on
// (with room for its title bar) and moved up where its bottom edge would
// lie below that screen. A window partly off a side edge stays there.
ScreenRect PlaceOnScreens(const ScreenRect& saved, const ScreenRect* screens, int count,
                          const ScreenRect& primary);

}  // namespace tw
