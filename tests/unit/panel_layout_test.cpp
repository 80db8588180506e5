// Panel layout from the View flags, and a saved position kept on a screen.
#include "ui/logic/panel_layout.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(PanelLayout, EveryPanelShown) {
  const PanelLayout l = LayOutPanels({true, true, true, true}, 600);
  EXPECT_EQ(l.controls, (PanelRect{true, 0, 41}));
  EXPECT_EQ(l.monitor, (PanelRect{true, 41, 251}));
  EXPECT_EQ(l.statTable, (PanelRect{true, 292, 132}));
  EXPECT_EQ(l.waterfall1, (PanelRect{true, 424, 88}));
  EXPECT_EQ(l.waterfall2, (PanelRect{true, 512, 88}));
}

TEST(PanelLayout, EveryItemHiddenLeavesOnlyTheControlsBar) {
  const PanelLayout l = LayOutPanels({false, false, false, false}, 600);
  EXPECT_EQ(l.controls, (PanelRect{true, 0, 41}));
  EXPECT_FALSE(l.monitor.visible);
  EXPECT_FALSE(l.statTable.visible);
  EXPECT_FALSE(l.waterfall1.visible);
  EXPECT_FALSE(l.waterfall2.visible);
}

TEST(PanelLayout, HiddenPanelsTakeNoSpace) {
  // Defaults: first waterfall, status table and monitor.
  PanelLayout l = LayOutPanels({true, false, true, true}, 600);
  EXPECT_EQ(l.waterfall1, (PanelRect{true, 512, 88}));
  EXPECT_EQ(l.statTable, (PanelRect{true, 380, 132}));
  EXPECT_EQ(l.monitor, (PanelRect{true, 41, 339}));
  // Only the second waterfall: it sits at the bottom, the monitor above it.
  l = LayOutPanels({false, true, false, true}, 600);
  EXPECT_EQ(l.waterfall2, (PanelRect{true, 512, 88}));
  EXPECT_EQ(l.monitor, (PanelRect{true, 41, 471}));
}

TEST(PanelLayout, TooSmallAWindowGivesTheMonitorNoHeight) {
  const PanelLayout l = LayOutPanels({true, true, true, true}, 300);
  EXPECT_EQ(l.monitor.height, 0);
  EXPECT_EQ(l.waterfall2.top, 212);
}

TEST(PanelLayout, AShortWindowTakesTheMonitorsRoomFromTheStatusTable) {
  const ViewFlags all{true, true, true, true};
  struct Case {
    int height;
    int table;
    int monitor;
  };
  // Controls 41, two waterfalls 176; the monitor wants 100.
  const Case cases[] = {
      {600, 132, 251},  // room for all: the table keeps its 132
      {400, 83, 100},   // the table gives up what the monitor lacks
      {389, 72, 100},   // down to its header and two rows
      {350, 72, 61},    // below that the monitor is short
  };
  for (const Case& c : cases) {
    const PanelLayout l = LayOutPanels(all, c.height, 100);
    EXPECT_EQ(l.statTable.height, c.table) << c.height;
    EXPECT_EQ(l.monitor.height, c.monitor) << c.height;
    EXPECT_EQ(l.monitor.top + l.monitor.height, l.statTable.top) << c.height;
  }
  // Without the monitor the table keeps its height.
  EXPECT_EQ(LayOutPanels({true, true, true, false}, 300, 100).statTable.height, 132);
}

TEST(PlaceOnScreens, KeepsAPositionThatShows) {
  const ScreenRect screens[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const ScreenRect cases[] = {
      {100, 100, 764, 656},
      {2000, 300, 764, 656},  // on the second screen
      {-300, 50, 764, 656},   // partly off the left edge, the title bar still shows
  };
  for (const ScreenRect& saved : cases) {
    EXPECT_EQ(PlaceOnScreens(saved, screens, 2, screens[0]), saved) << saved.left;
  }
}

TEST(PlaceOnScreens, MovesAnOffScreenPositionToThePrimaryScreen) {
  const ScreenRect screens[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const ScreenRect cases[] = {
      {5000, 5000, 764, 656},  // where a removed monitor was
      {-2000, 100, 764, 656},
      {100, -500, 764, 656},  // title bar above the screen
  };
  for (const ScreenRect& saved : cases) {
    EXPECT_EQ(PlaceOnScreens(saved, screens, 2, screens[1]), (ScreenRect{1920, 0, 764, 656}))
        << saved.left << "," << saved.top;
  }
  // Shrunk to fit a smaller primary screen, with room for the title bar.
  const ScreenRect small{0, 0, 640, 480};
  EXPECT_EQ(PlaceOnScreens({3000, 3000, 764, 656}, &small, 1, small), (ScreenRect{0, 0, 640, 448}));
}

TEST(PlaceOnScreens, AWindowTallerThanItsScreenIsFittedToIt) {
  // A 1600 x 1000 screen at a scale factor of 2 is 800 x 500 to the window,
  // whose saved 764 x 656 would put its lower panels below the screen.
  const ScreenRect scaled{0, 0, 800, 500};
  EXPECT_EQ(PlaceOnScreens({0, 0, 764, 656}, &scaled, 1, scaled), (ScreenRect{0, 0, 764, 468}));
  // Low on the screen: moved up until its bottom edge is on it.
  const ScreenRect screen{0, 0, 1920, 1080};
  EXPECT_EQ(PlaceOnScreens({300, 900, 764, 656}, &screen, 1, screen), (ScreenRect{300, 392, 764, 656}));
  // A second screen beside the first, with a panel at its top.
  const ScreenRect two[] = {{0, 0, 1920, 1080}, {1920, 40, 1280, 984}};
  EXPECT_EQ(PlaceOnScreens({2000, 100, 1400, 1100}, two, 2, two[0]),
            (ScreenRect{2000, 40, 1280, 952}));
}

}  // namespace
}  // namespace tw
