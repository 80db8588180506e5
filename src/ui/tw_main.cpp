#include "ui/tw_main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/settings.h"
#include "station/startup.h"
#include "station/station.h"
#include "ui/ax25_about.h"
#include "ui/link_table_view.h"
#include "ui/monitor_view.h"
#include "ui/tw_images.h"
#include "ui/waterfall_view.h"

namespace tw {

namespace {

constexpr const char* kTrayTooltip = "AX.25 tonewright";
constexpr std::uint8_t kNoTimerUnit = 1;
constexpr int kTrayWatchMs = 2000;
constexpr int kIdleWatchMs = 250;
// Input gone this long (a recording played out, a card unplugged): the
// displays of received activity go back to idle.
constexpr std::int64_t kInputIdleMs = 1000;
// The monitor keeps at least this many lines in view at the window's minimum
// size; the status table gives up its room for them first.
constexpr int kMonitorMinimumLines = 6;
const QColor kLampBusy(255, 0, 0);
const QColor kLampFree(112, 0, 0);

// The client area: the five panels placed from the View flags.
class PanelArea : public QWidget {
 public:
  PanelArea(QWidget* parent, std::function<void()> layOut) : QWidget(parent), layOut_(std::move(layOut)) {}

 protected:
  // Follows the size of the client area itself, so the panels fit what the menu bar leaves free.
  void resizeEvent(QResizeEvent*) override { layOut_(); }

 private:
  std::function<void()> layOut_;
};

// A hidden panel keeps its old geometry, since its rectangle is not applied.
void Place(QWidget* w, const PanelRect& r, int width) {
  w->setVisible(r.visible);
  if (r.visible) w->setGeometry(0, r.top, width, r.height);
}

void PaintLamp(QLabel* lamp, const QColor& colour) {
  lamp->setStyleSheet(QString("background-color: %1; border: 1px solid #404040; border-radius: 5px;")
                          .arg(colour.name()));
}

QLabel* BarLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFocusPolicy(Qt::NoFocus);
  return label;
}

}  // namespace

TwMainWindow::TwMainWindow(Station& st, QWidget* parent)
    : QMainWindow(parent),
      st_(st),
      scales_{QImage(kWaterfallAreaWidth, kScaleHeight, QImage::Format_RGB32),
              QImage(kWaterfallAreaWidth, kScaleHeight, QImage::Format_RGB32)},
      palette_(BuildWaterfallPalette()) {
  QFont dialogFont = font();
  dialogFont.setPointSize(8);
  setFont(dialogFont);
  setWindowIcon(WindowIcon());
  for (QImage& scale : scales_) scale.fill(Qt::black);
  body_ = new PanelArea(this, [this] { LayOutPanels(); });
  setCentralWidget(body_);
  BuildControls();
  monitor_ = new MonitorView(body_);
  monitor_->SetLineLimit(st_.settings.NRMonitorLines);
  linkTable_ = new LinkTableView(body_);
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    auto* view = new WaterfallView(body_);
    view->SetScale(&scales_[static_cast<std::size_t>(ch - 1)]);
    connect(view, &WaterfallView::tuneRequested, this, [this, ch](int x) { OnTune(ch, x); });
    waterfalls_[static_cast<std::size_t>(ch - 1)] = view;
  }
  BuildMenus();
  BuildTray();
  UpdateMinimumSize();
  resize(st_.settings.Width, st_.settings.Height);

  st_.platform.ui = this;
  st_.rx.DrawWaterfallLine = [this](Station&, int channel) { DrawWaterfallLine(channel); };
  st_.rx.StatusRefresh = [this](Station&) { StatusRefresh(); };
  findProgram_ = [](const std::string& name) {
    return !QStandardPaths::findExecutable(QString::fromStdString(name)).isEmpty();
  };
  startProgram_ = [](const MixerCommand& c) {
    QStringList args;
    for (const std::string& a : c.arguments) args << QString::fromStdString(a);
    return QProcess::startDetached(QString::fromStdString(c.program), args);
  };
  trayAvailable_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  milliseconds_ = [] {
    using namespace std::chrono;
    return static_cast<std::int64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
  // A tray may start after the program, or go away and come back.
  auto* trayWatch = new QTimer(this);
  connect(trayWatch, &QTimer::timeout, this, &TwMainWindow::WatchTray);
  trayWatch->start(kTrayWatchMs);
  WatchTray();
  auto* idleWatch = new QTimer(this);
  connect(idleWatch, &QTimer::timeout, this, &TwMainWindow::CheckInputIdle);
  idleWatch->start(kIdleWatchMs);
}

TwMainWindow::~TwMainWindow() {
  // Leaves the pointer alone if another user interface has taken over.
  if (st_.platform.ui == this) st_.platform.ui = nullptr;
  // The hooks capture this window, so they must not outlive it. The station itself has to live
  // longer than the window.
  st_.rx.DrawWaterfallLine = nullptr;
  st_.rx.StatusRefresh = nullptr;
}

void TwMainWindow::BuildControls() {
  controls_ = new QWidget(body_);
  auto* bar = new QHBoxLayout(controls_);
  bar->setContentsMargins(8, 4, 8, 4);
  bar->setSpacing(6);
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    const std::size_t i = static_cast<std::size_t>(ch - 1);
    bar->addWidget(BarLabel(ch == 1 ? "Ch A" : "Ch B", controls_));
    auto* box = new QSpinBox(controls_);
    box->setRange(1, 24000);
    box->setFocusPolicy(Qt::ClickFocus);
    // Typing needs focus by click; Tab passes the box by (its editor included).
    if (auto* editor = box->findChild<QLineEdit*>()) editor->setFocusPolicy(Qt::ClickFocus);
    box->setKeyboardTracking(false);
    // Wide enough for "24000" and the arrows in any font.
    box->setMinimumWidth(std::max(70, box->sizeHint().width()));
    connect(box, &QSpinBox::valueChanged, this, [this, ch](int v) { OnFrequencyBox(ch, v); });
    freqBoxes_[i] = box;
    bar->addWidget(box);
    auto* lamp = new QLabel(controls_);
    lamp->setFixedSize(10, 10);
    lamp->setToolTip(ch == 1 ? "DCD ch. A" : "DCD ch. B");
    PaintLamp(lamp, kLampFree);
    lamps_[i] = lamp;
    bar->addWidget(lamp);
    bar->addSpacing(12);
  }
  bar->addWidget(BarLabel("DCD threshold", controls_));
  dcdSlider_ = new QSlider(Qt::Horizontal, controls_);
  dcdSlider_->setRange(0, 100);
  dcdSlider_->setTickPosition(QSlider::TicksBothSides);
  dcdSlider_->setTickInterval(10);
  dcdSlider_->setFocusPolicy(Qt::NoFocus);
  dcdSlider_->setMinimumWidth(150);
  dcdSlider_->setMaximumWidth(220);
  connect(dcdSlider_, &QSlider::valueChanged, this,
          [this](int v) { st_.settings.DCDThreshold = static_cast<std::uint16_t>(v); });
  bar->addWidget(dcdSlider_);
  bar->addSpacing(12);
  holdPointers_ = new QCheckBox("Hold pointers", controls_);
  holdPointers_->setFocusPolicy(Qt::NoFocus);
  connect(holdPointers_, &QCheckBox::toggled, this, [this](bool on) {
    st_.settings.HoldPnt = on;
    for (WaterfallView* w : waterfalls_) w->SetHoldPointers(on);
  });
  bar->addWidget(holdPointers_);
  bar->addStretch(1);
}

void TwMainWindow::BuildMenus() {
  QMenu* settings = menuBar()->addMenu("Settings");
  settings->addAction("Output volume", this, [this] { OpenVolumeControl(true); });
  settings->addAction("Input Volume", this, [this] { OpenVolumeControl(false); });
  settings->addSeparator();
  settings->addAction("Devices", this, [this] { emit devicesRequested(); });
  settings->addAction("Modems", this, [this] { emit modemsRequested(); });
  settings->addAction("APRS", this, [this] { emit aprsRequested(); });
  QMenu* view = menuBar()->addMenu("View");
  const char* names[4] = {"First waterfall", "Second waterfall", "Status table", "Monitor"};
  for (int i = 0; i < 4; ++i) {
    QAction* a = view->addAction(names[i]);
    a->setCheckable(true);
    connect(a, &QAction::toggled, this, [this, i](bool on) { OnViewToggled(i, on); });
    viewActions_[static_cast<std::size_t>(i)] = a;
  }
  menuBar()->addAction("Clear monitor", this, [this] {
    ClearMonitor(st_.monitor.buffer);
    monitor_->Clear();
  });
  menuBar()->addAction("About", this, [this] { ShowAbout(); });
}

void TwMainWindow::BuildTray() {
  tray_ = new QSystemTrayIcon(TrayImage(kTrayIdle), this);
  tray_->setToolTip(kTrayTooltip);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) RestoreFromTray();
  });
}

void TwMainWindow::WatchTray() {
  if (closing_) return;
  const bool available = TrayAvailable();
  if (available && !tray_->isVisible()) tray_->show();
  if (!available && tray_->isVisible()) {
    tray_->hide();
    // Nothing could bring a window hidden to the tray back now.
    if (hiddenToTray_) RestoreFromTray();
  }
}

// Looks at the menu bar's own entries first, then one level down in each menu. The text must match
// exactly; the first match wins, and null means there is none.
QAction* TwMainWindow::MenuAction(const QString& text) const {
  for (QAction* top : menuBar()->actions()) {
    if (top->text() == text) return top;
    if (top->menu())
      for (QAction* a : top->menu()->actions())
        if (a->text() == text) return a;
  }
  return nullptr;
}

void TwMainWindow::Start() {
  StartUp(st_);
  // Caption is read after StartUp returns and replaces the title set before.
  setWindowTitle(QString::fromStdString(st_.startup.Caption));
}

void TwMainWindow::SettingsLoaded() {
  Settings& s = st_.settings;
  setWindowTitle(kMainCaption);
  monitor_->SetLineLimit(s.NRMonitorLines);
  linkTable_->WriteHeader();
  const bool flags[4] = {s.Waterfall1, s.Waterfall2, s.StatTable, s.Monitor};
  for (int i = 0; i < 4; ++i) {
    QSignalBlocker block(viewActions_[static_cast<std::size_t>(i)]);
    viewActions_[static_cast<std::size_t>(i)]->setChecked(flags[i]);
  }
  {
    QSignalBlocker block(dcdSlider_);
    dcdSlider_->setValue(s.DCDThreshold);
  }
  {
    QSignalBlocker block(holdPointers_);
    holdPointers_->setChecked(s.HoldPnt);
    for (WaterfallView* w : waterfalls_) w->SetHoldPointers(s.HoldPnt);
  }
  UpdateMinimumSize();
  ApplyGeometry();
  LayOutPanels();
  DrawPointers(1);
  DrawPointers(2);
  DrawScale();
}

void TwMainWindow::ApplyGeometry() {
  const Settings& s = st_.settings;
  ScreenRect saved{s.Left, s.Top, s.Width, s.Height};
  std::vector<ScreenRect> screens;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->availableGeometry();
    screens.push_back({g.x(), g.y(), g.width(), g.height()});
  }
  // With no screen to check against, the saved rectangle is used as it is.
  if (QScreen* primary = QGuiApplication::primaryScreen(); primary && !screens.empty()) {
    const QRect g = primary->availableGeometry();
    saved = PlaceOnScreens(saved, screens.data(), static_cast<int>(screens.size()),
                           {g.x(), g.y(), g.width(), g.height()});
  }
  move(saved.left, saved.top);
  resize(saved.width, saved.height);
  // From here on StoreGeometry may write. Set earlier, the events of move and resize could
  // overwrite the saved values before both had been applied.
  geometryLoaded_ = true;
  StoreGeometry();
}

void TwMainWindow::StoreGeometry() {
  // Skipping these states keeps the last normal rectangle in the settings, which is what a later
  // start should restore.
  if (!geometryLoaded_ || isMinimized() || isMaximized() || isFullScreen()) return;
  Settings& s = st_.settings;
  // pos() includes the window frame and width() does not, which matches move() and resize() in
  // ApplyGeometry.
  s.Left = pos().x();
  s.Top = pos().y();
  s.Width = width();
  s.Height = height();
}

void TwMainWindow::LayOutPanels() {
  if (!body_ || !controls_ || !monitor_ || !linkTable_ || !waterfalls_[1]) return;
  const Settings& s = st_.settings;
  const ViewFlags view{s.ViewWaterfall1, s.ViewWaterfall2, s.ViewStatTable, s.ViewMonitor};
  const PanelLayout l =
      tw::LayOutPanels(view, body_->height(), monitor_->HeightForLines(kMonitorMinimumLines));
  const int width = body_->width();
  Place(controls_, l.controls, width);
  Place(monitor_, l.monitor, width);
  Place(linkTable_, l.statTable, width);
  Place(waterfalls_[0], l.waterfall1, width);
  Place(waterfalls_[1], l.waterfall2, width);
  // A fitted waterfall's scale follows its new width.
  for (std::size_t i = 0; i < waterfalls_.size(); ++i)
    if (waterfalls_[i]->HorizontalScale() != scaleFactors_[i]) {
      DrawScale();
      break;
    }
}

void TwMainWindow::OnViewToggled(int index, bool checked) {
  Settings& s = st_.settings;
  switch (index) {
    case 0: s.Waterfall1 = s.ViewWaterfall1 = checked; break;
    case 1: s.Waterfall2 = s.ViewWaterfall2 = checked; break;
    case 2: s.StatTable = s.ViewStatTable = checked; break;
    default: s.Monitor = s.ViewMonitor = checked; break;
  }
  UpdateMinimumSize();
  LayOutPanels();
}

void TwMainWindow::UpdateMinimumSize() {
  // Every control of the bar whole, some monitor lines, the link table's
  // columns with their headers; hidden panels need no room.
  const Settings& s = st_.settings;
  int width = controls_->layout()->minimumSize().width();
  int height = kControlsBarHeight;
  if (s.ViewMonitor) height += monitor_->HeightForLines(kMonitorMinimumLines);
  if (s.ViewStatTable) {
    // Beside the monitor the table may shrink for it; alone it keeps its height.
    height += s.ViewMonitor ? kStatusTableMinHeight : kStatusTableHeight;
    width = std::max(width, linkTable_->MinimumWidth());
  }
  if (s.ViewWaterfall1) height += kWaterfallPanelHeight;
  if (s.ViewWaterfall2) height += kWaterfallPanelHeight;
  body_->setMinimumSize(width, height);
}

void TwMainWindow::DrawScale() {
  // Drawn at the screen's pixel density, so its labels stay sharp when scaled.
  const qreal ratio = devicePixelRatioF();
  for (int channel = 1; channel <= kRadioChannels; ++channel) {
    const auto i = static_cast<std::size_t>(channel - 1);
    QImage& scale = scales_[i];
    if (scale.devicePixelRatio() != ratio) {
      scale = QImage(QSize(kWaterfallAreaWidth, kScaleHeight) * ratio, QImage::Format_RGB32);
      scale.setDevicePixelRatio(ratio);
    }
    scaleSpans_[i] = WaterfallSpanRate(st_.settings, channel);
    // A span chosen to be seen whole fits the width the window gives it.
    Waterfall(channel)->SetFitToWidth(scaleSpans_[i] != st_.settings.EffectiveRxRate);
    scaleFactors_[i] = Waterfall(channel)->HorizontalScale();
    DrawScaleImage(scale, scaleSpans_[i], scaleFactors_[i]);
    Waterfall(channel)->SetScale(&scale);
    Waterfall(channel)->SetMarks(ChannelPointerMarks(st_.settings, channel));
  }
}

void TwMainWindow::DrawPointers(int channel) {
  // A channel whose mode changed gets the scale of its new span.
  if (WaterfallSpanRate(st_.settings, channel) != scaleSpans_[static_cast<std::size_t>(channel - 1)]) {
    DrawScale();
    return;
  }
  Waterfall(channel)->SetMarks(ChannelPointerMarks(st_.settings, channel));
}

void TwMainWindow::DrawWaterfallLine(int channel) {
  InputArrived();
  const Settings& s = st_.settings;
  spectrum_.Levels(st_.rx.RxHistory[static_cast<std::size_t>(channel)].data(), levels_);
  const double span = WaterfallSpanRate(s, channel);
  const WaterfallLevels* line = &levels_;
  if (span != s.EffectiveRxRate) {
    SpanLevels(levels_, s.EffectiveRxRate, span, spanLevels_);
    line = &spanLevels_;
  }
  Waterfall(channel)->AddLine(*line, s.DispMode ? &palette_ : nullptr);
  DrawPointers(channel);
}

void TwMainWindow::ShowRxFreqs() {
  ShowRxFreq(1, st_.settings.RXFreq[1]);
  ShowRxFreq(2, st_.settings.RXFreq[2]);
}

void TwMainWindow::ShowRxFreq(int channel, double hz) {
  // A baseband modem has nothing to tune: the box shows the middle of its
  // band and stays disabled.
  FrequencyBox(channel)->setEnabled(
      ModemHasCarrier(st_.settings.ModemType[static_cast<std::size_t>(channel)]));
  {
    // A mode with bounds of its own (the tones of an AFSK signal sit in the
    // audio band) offers only those; the others take any value and ignore
    // one outside their limits.
    const ModemTypeInfo* type =
        ModemTypeOf(st_.settings.ModemType[static_cast<std::size_t>(channel)]);
    const FreqLimits limits = RxFreqLimits(st_.settings, channel);
    QSignalBlocker block(FrequencyBox(channel));
    if (type && type->freqHigh > 0)
      FrequencyBox(channel)->setRange(static_cast<int>(std::min(limits.low, limits.high)),
                                      static_cast<int>(limits.high));
    else
      FrequencyBox(channel)->setRange(1, 24000);
  }
  FrequencyBox(channel)->setValue(static_cast<int>(std::nearbyint(hz)));
  DrawPointers(channel);
}

void TwMainWindow::OnFrequencyBox(int channel, int value) {
  // A refused value leaves the settings and the marks as they were.
  if (!ApplyFrequencyBox(st_.settings, channel, value)) return;
  DrawPointers(channel);
}

void TwMainWindow::OnTune(int channel, int x) {
  if (holdPointers_->isChecked()) return;
  const double f = TuneChannelFromPixel(st_.settings, channel, x);
  // Completes the tuning: the changed box value leads through OnFrequencyBox to the filter
  // redesign flag and the new pointer marks.
  ShowRxFreq(channel, f);
}

void TwMainWindow::ApplyWaterfallSettings() {
  // DispMode is read by every new line; the stop flag follows StopWF now.
  st_.rx.WaterfallsStopped = minimised_ && st_.settings.StopWF;
}

bool TwMainWindow::WaterfallsStopped() const { return st_.rx.WaterfallsStopped; }

void TwMainWindow::StatusRefresh() {
  // Runs only from the receive cycle: input is arriving.
  InputArrived();
  if (statusGuard_ != 0 || (st_.settings.DisableUnit & kNoTimerUnit)) return;
  statusGuard_ = 1;
  if (RefreshStatusTable(statusTable_, st_.l2)) linkTable_->ShowRows(statusTable_.rows);
  if (auto image = TrayRefresh(trayState_)) ShowTrayImage(*image);
  statusGuard_ = 0;
}

void TwMainWindow::ShowTrayImage(int image) {
  trayImage_ = image;
  tray_->setIcon(TrayImage(image));
}

// Only records the state; the icon itself changes at the next StatusRefresh. When receiving is
// true, the transmitting value is ignored.
void TwMainWindow::SetTrayState(bool receiving, bool transmitting) {
  if (receiving)
    TrayFrameReceived(trayState_);
  else
    TrayPtt(trayState_, transmitting);
}

void TwMainWindow::InputArrived() { lastInput_ = milliseconds_(); }

void TwMainWindow::CheckInputIdle() {
  if (!lastInput_ || milliseconds_() - *lastInput_ < kInputIdleMs) return;
  lastInput_.reset();
  for (int ch = 1; ch <= kRadioChannels; ++ch) ShowDcdLamp(ch, false);
  // A keyed transmitter is still shown: PTT is real whatever the input does.
  if (trayState_.state == kTrayTransmitting) return;
  trayState_ = TrayState{};
  if (trayImage_ != kTrayIdle) ShowTrayImage(kTrayIdle);
}

void TwMainWindow::SetDcdLamp(int channel, bool busy) {
  if (channel != 1 && channel != 2) return;
  InputArrived();
  ShowDcdLamp(channel, busy);
}

void TwMainWindow::ShowDcdLamp(int channel, bool busy) {
  // Called on every input block: repaint only on a change.
  std::optional<bool>& painted = lampBusy_[channel == 2 ? 1 : 0];
  if (painted == busy) return;
  painted = busy;
  PaintLamp(DcdLamp(channel), busy ? kLampBusy : kLampFree);
}

void TwMainWindow::ShowMonitorEntry(const std::string& text, MonitorColour colour) {
  monitor_->AppendEntry(text, colour);
}

namespace {

QMessageBox::Icon MessageIcon(MessageKind kind) {
  if (kind == MessageKind::Error) return QMessageBox::Critical;
  if (kind == MessageKind::Warning) return QMessageBox::Warning;
  return QMessageBox::Information;
}

}  // namespace

void TwMainWindow::ShowMessage(MessageKind kind, const std::string& text) {
  if (messageHolds_ > 0) {
    heldMessages_.push_back({kind, text});
    return;
  }
  if (messageSink_) {
    messageSink_(kind, text);
    return;
  }
  const QString t = QString::fromStdString(text);
  // The same message still on the screen is not stacked again.
  for (QMessageBox* open : findChildren<QMessageBox*>())
    if (open->isVisible() && open->text() == t) return;
  // Modal for the user, but shown without a nested event loop: the station
  // code that reports is often inside a receive or transmit cycle, which must
  // not be entered again while it waits.
  auto* box = new QMessageBox(MessageIcon(kind), kMainCaption, t, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

void TwMainWindow::HoldMessages() { ++messageHolds_; }

std::vector<TwMainWindow::HeldMessage> TwMainWindow::ReleaseMessages() {
  if (messageHolds_ > 0) --messageHolds_;
  if (messageHolds_ > 0) return {};
  return std::exchange(heldMessages_, {});
}

void TwMainWindow::ShowMessageOver(QWidget* owner, MessageKind kind, const std::string& text) {
  if (messageSink_) {
    messageSink_(kind, text);
    return;
  }
  QMessageBox box(MessageIcon(kind), kMainCaption, QString::fromStdString(text), QMessageBox::Ok,
                  owner ? owner : this);
  box.exec();
}

void TwMainWindow::ShowNotice(const std::string& text) {
  std::fprintf(stderr, "tonewright: %s\n", text.c_str());
  if (messageSink_) return;
  // The tray balloon is for a hidden window only; otherwise the notice goes just to standard
  // error. An installed message sink suppresses the balloon too.
  if (tray_->isVisible() && !isVisible())
    tray_->showMessage(kTrayTooltip, QString::fromStdString(text));
}

void TwMainWindow::ShowAbout() {
  AboutDialog about(this);
  // Unlike ShowMessage this waits in a nested event loop, so the dialog can live on the stack.
  about.exec();
}

void TwMainWindow::OpenVolumeControl(bool output) {
  const int device = output ? st_.settings.SndTXDevice : st_.settings.SndRXDevice;
  const auto command = MixerCommandFor(output, device, findProgram_);
  // The missing command is tested first, so the starter is never given an empty optional.
  if (!command || !startProgram_(*command)) ShowMessage(MessageKind::Information, NoMixerMessage());
}

void TwMainWindow::RestoreFromTray() {
  hiddenToTray_ = false;
  showNormal();
  raise();
  activateWindow();
  UpdateMinimised();
}

void TwMainWindow::closeEvent(QCloseEvent* event) {
  // A close event can arrive more than once, but the station must be shut down a single time.
  if (!closing_) {
    closing_ = true;
    // The final geometry goes into the settings before ShutDown runs, and the guard value 2 makes
    // any StatusRefresh during it return at once.
    StoreGeometry();
    statusGuard_ = 2;
    ShutDown(st_);
    if (tray_) tray_->hide();
  }
  event->accept();
}

void TwMainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const bool wasMinimised = minimised_;
  UpdateMinimised();
  // Without a tray nothing could bring a hidden window back: it stays in the task bar.
  if (!wasMinimised && minimised_ && TrayAvailable() && tray_->isVisible()) {
    // Hidden once the change is done: showMinimized() shows the window again
    // right after it has changed the state.
    QTimer::singleShot(0, this, [this] {
      if (!isMinimized() || !tray_->isVisible()) return;
      hiddenToTray_ = true;
      hide();
      UpdateMinimised();
    });
  }
}

void TwMainWindow::UpdateMinimised() {
  // Hidden to the tray counts as minimised, whatever state the window system
  // reports for a window it no longer shows.
  const bool minimised = isMinimized() || hiddenToTray_;
  if (minimised == minimised_) return;
  minimised_ = minimised;
  ApplyWaterfallSettings();
}

void TwMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (screenWatched_ || !windowHandle()) return;
  screenWatched_ = true;
  // A screen of another pixel density needs the scale drawn anew.
  connect(windowHandle(), &QWindow::screenChanged, this, [this] { DrawScale(); });
  if (scales_[0].devicePixelRatio() != devicePixelRatioF()) DrawScale();
}

void TwMainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // Moves before the settings are loaded are ignored by StoreGeometry, as are those of a minimised
  // or maximised window.
  StoreGeometry();
}

void TwMainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  StoreGeometry();
}

}  // namespace tw
