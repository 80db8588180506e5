// PTT on GPIO lines of the Linux GPIO character device.
#include "ptt/ptt_context.h"
#include "ptt/ax25_ptt.h"

namespace tw {

namespace {

std::unique_ptr<GpioLine> RequestLine(PttContext& st, const GpioTarget& t, const GpioLineTarget& line) {
  std::string error;
  bool denied = false;
  // Released is low, or high for an active-low line.
  auto requested = st.platform.gpio->Request(t.chip, line.line, line.activeLow, error, denied);
  if (!requested) {
    std::string reason = t.chip + " line " + std::to_string(line.line) + ": " + error;
    if (denied)
      reason += "; give your user access to the chip's device (on Raspberry Pi OS: be in group gpio)";
    ShowPttOpenFailure(st, reason);
  }
  return requested;
}

}  // namespace

void PttOpenGpio(PttContext& st) {
  const PttTarget target = ParsePttSetting(st.settings.PTT);
  if (target.kind != PttPortKind::Gpio) return;
  if (!target.error.empty()) return ShowPttOpenFailure(st, target.error);
  if (!st.platform.gpio) return ShowPttOpenFailure(st, "no access to GPIO lines");
  std::unique_ptr<GpioLine> a = RequestLine(st, target.gpio, target.gpio.a);
  if (!a) return;
  std::unique_ptr<GpioLine> b;
  // When B names the same line as A, for example "GPIO:CHIP:17,17", the line is requested once.
  // GpioB then stays null, and KeyGpio keys A's line for channel 2.
  if (target.gpio.b && target.gpio.b->line != target.gpio.a.line) {
    b = RequestLine(st, target.gpio, *target.gpio.b);
    // It is both lines or neither: A returns to its released level before its handle is dropped,
    // and nothing has been stored in st.ptt yet.
    if (!b) {
      (void)a->Set(target.gpio.a.activeLow);
      return;
    }
  }
  st.ptt.GpioA = std::move(a);
  st.ptt.GpioB = std::move(b);
  st.ptt.Open = target;
  st.ptt.PortOpen = true;
}

// Uses the target stored at opening, not the current setting, which may have changed since. The
// lines are set to their released level while the handles still exist.
void PttCloseGpio(PttContext& st) {
  if (!st.ptt.GpioA) return;
  const GpioTarget& t = st.ptt.Open.gpio;
  (void)st.ptt.GpioA->Set(t.a.activeLow);
  if (st.ptt.GpioB) (void)st.ptt.GpioB->Set(t.b->activeLow);
  st.ptt.GpioA.reset();
  st.ptt.GpioB.reset();
  st.ptt.PortOpen = false;
}

void KeyGpio(PttContext& st, int channel, bool on) {
  if (!st.ptt.GpioA || (channel != 1 && channel != 2)) return;
  const GpioTarget& t = st.ptt.Open.gpio;
  const bool own = channel == 2 && st.ptt.GpioB;
  GpioLine& line = own ? *st.ptt.GpioB : *st.ptt.GpioA;
  // The level to set is "on" flipped for an active-low line: keying with activeLow true gives true
  // != true, so low, and releasing gives high.
  const bool activeLow = own ? t.b->activeLow : t.a.activeLow;
  (void)line.Set(on != activeLow);
}

}  // namespace tw
