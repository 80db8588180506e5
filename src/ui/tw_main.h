// The main window: controls bar, monitor, link status table and the two
// waterfalls; the menus; the tray icon. It is the station's user interface:
// it shows what the station reports and turns user actions into station
// changes, all on the main thread. Start() runs the station's start-up,
// closing the window its shutdown.
#pragma once

#include <QImage>
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "ui/logic/link_table.h"
#include "ui/logic/panel_layout.h"
#include "ui/logic/rgb_rad.h"
#include "ui/logic/tray_state.h"
#include "ui/logic/volume_mixer.h"
#include "ui/logic/waterfall.h"

class QAction;
class QCheckBox;
class QLabel;
class QSlider;
class QSpinBox;
class QSystemTrayIcon;

namespace tw {

struct Station;
class LinkTableView;
class MonitorView;
class WaterfallView;

class TwMainWindow : public QMainWindow, public UserInterface {
  Q_OBJECT

 public:
  // Becomes the station's user interface and its waterfall and status hooks.
  explicit TwMainWindow(Station& st, QWidget* parent = nullptr);
  ~TwMainWindow() override;

  // Start-up of the station (settings, servers, PTT, sound input, timer).
  void Start();

  // ---- what the dialogs call ----
  // Redraws the waterfalls' frequency scale (the sample rate may have changed).
  void DrawScale();
  // Puts RXFreq of both channels into the frequency boxes.
  void ShowRxFreqs();
  // "Color waterfall" and "Stop waterfall on minimize" take effect at once.
  void ApplyWaterfallSettings();
  // Redraws a channel's waterfall area (image, scale, pointer marks).
  void DrawPointers(int channel);
  // Adds one spectrum line from the channel's history.
  void DrawWaterfallLine(int channel);
  // The periodic status refresh: link table and tray icon.
  void StatusRefresh();
  // Lays out the panels from the View flags.
  void LayOutPanels();

  // ---- UserInterface ----
  void ShowMessage(MessageKind kind, const std::string& text) override;
  void ShowNotice(const std::string& text) override;
  void ShowMonitorEntry(const std::string& text, MonitorColour colour) override;
  void SetDcdLamp(int channel, bool busy) override;
  void SetTrayState(bool receiving, bool transmitting) override;
  void ShowRxFreq(int channel, double hz) override;
  void SettingsLoaded() override;

  // Message boxes are modal by default; tests and scripted runs send them
  // here instead.
  void SetMessageSink(std::function<void(MessageKind, const std::string&)> sink) {
    messageSink_ = std::move(sink);
  }
  // While held, messages wait in a list instead of showing (a dialog holds
  // what its action raises and shows it over itself afterwards); holds nest.
  struct HeldMessage {
    MessageKind kind;
    std::string text;
  };
  void HoldMessages();
  std::vector<HeldMessage> ReleaseMessages();
  // Shows a message box centred on `owner`, in front of it, and returns once
  // it was dismissed.
  void ShowMessageOver(QWidget* owner, MessageKind kind, const std::string& text);
  // Finds programs for the volume items (default: the PATH); starts them.
  void SetProgramFinder(ProgramFinder finder) { findProgram_ = std::move(finder); }
  void SetProgramStarter(std::function<bool(const MixerCommand&)> start) {
    startProgram_ = std::move(start);
  }

  // ---- for tests and screenshots ----
  Station& station() { return st_; }
  WaterfallView* Waterfall(int channel) const { return waterfalls_[channel == 2 ? 1 : 0]; }
  MonitorView* Monitor() const { return monitor_; }
  LinkTableView* LinkTable() const { return linkTable_; }
  QSpinBox* FrequencyBox(int channel) const { return freqBoxes_[channel == 2 ? 1 : 0]; }
  QLabel* DcdLamp(int channel) const { return lamps_[channel == 2 ? 1 : 0]; }
  QSlider* DcdSlider() const { return dcdSlider_; }
  QCheckBox* HoldPointersBox() const { return holdPointers_; }
  QWidget* ControlsBar() const { return controls_; }
  QAction* ViewAction(int index) const { return viewActions_[static_cast<std::size_t>(index)]; }
  QAction* MenuAction(const QString& text) const;
  int TrayImageShown() const { return trayImage_; }
  bool WaterfallsStopped() const;
  QSystemTrayIcon* Tray() const { return tray_; }
  // What a click on the tray icon does.
  void RestoreFromTray();
  // Says whether the desktop has a tray now (default: Qt's answer).
  void SetTrayProbe(std::function<bool()> available) { trayAvailable_ = std::move(available); }
  // Docks the icon once a tray is there; without one, a window hidden to the
  // tray comes back. Runs every two seconds.
  void WatchTray();
  // A monotonic clock in milliseconds (default: a steady clock).
  void SetMilliseconds(std::function<std::int64_t()> now) { milliseconds_ = std::move(now); }
  // With no input for a second, tray image and DCD lamps go back to idle.
  // Runs four times a second.
  void CheckInputIdle();
  // Opens the About dialog modally.
  void ShowAbout();
  void OpenVolumeControl(bool output);

 signals:
  void devicesRequested();
  void modemsRequested();
  void aprsRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  void BuildTray();
  void ApplyGeometry();
  void StoreGeometry();
  void OnFrequencyBox(int channel, int value);
  void OnTune(int channel, int x);
  void OnViewToggled(int index, bool checked);
  void ShowTrayImage(int image);
  void InputArrived();
  void ShowDcdLamp(int channel, bool busy);
  void UpdateMinimumSize();
  void UpdateMinimised();
  bool TrayAvailable() const { return trayAvailable_ ? trayAvailable_() : false; }

  Station& st_;
  QWidget* controls_ = nullptr;
  QWidget* body_ = nullptr;
  MonitorView* monitor_ = nullptr;
  LinkTableView* linkTable_ = nullptr;
  std::array<WaterfallView*, 2> waterfalls_{};
  std::array<QSpinBox*, 2> freqBoxes_{};
  std::array<QLabel*, 2> lamps_{};
  // The state each lamp was last painted in; none before the first paint.
  std::array<std::optional<bool>, 2> lampBusy_{};
  QSlider* dcdSlider_ = nullptr;
  QCheckBox* holdPointers_ = nullptr;
  std::array<QAction*, 4> viewActions_{};
  QSystemTrayIcon* tray_ = nullptr;

  // Each waterfall's scale, and the span it was drawn for.
  std::array<QImage, 2> scales_;
  std::array<double, 2> scaleSpans_{};
  // The horizontal scale each waterfall's scale image was drawn at.
  std::array<double, 2> scaleFactors_{1.0, 1.0};
  WaterfallLevels spanLevels_{};
  WaterfallPalette palette_;
  WaterfallSpectrum spectrum_;
  WaterfallLevels levels_{};
  StatusTableState statusTable_;
  TrayState trayState_;
  int trayImage_ = 0;
  // 0 free, 1 refresh running, 2 closing.
  std::uint8_t statusGuard_ = 0;
  bool geometryLoaded_ = false;
  bool closing_ = false;
  bool minimised_ = false;
  bool hiddenToTray_ = false;
  bool screenWatched_ = false;
  std::function<bool()> trayAvailable_;
  std::function<std::int64_t()> milliseconds_;
  std::optional<std::int64_t> lastInput_;  // none once shown idle

  int messageHolds_ = 0;
  std::vector<HeldMessage> heldMessages_;
  std::function<void(MessageKind, const std::string&)> messageSink_;
  ProgramFinder findProgram_;
  std::function<bool(const MixerCommand&)> startProgram_;
};

}  // namespace tw
