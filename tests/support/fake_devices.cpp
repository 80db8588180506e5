/*
 * Stands in for serial and parallel hardware by recording what the station does and answering from
 * fields the test sets. An opened serial line writes through references into its ports object, so
 * that object must outlive the line, and the recorded state stays readable after the line is
 * closed. Requests are recorded before they are checked, except register accesses, which are
 * refused first when out of range.
 */
#include "fake_devices.h"

namespace tw::test {

namespace {

class FakeSerialLine : public SerialLine {
 public:
  FakeSerialLine(SerialLineState& state, std::function<void(const std::string&)>& onEvent)
      : state_(state), onEvent_(onEvent) {
    state_.open = true;
  }
  ~FakeSerialLine() override {
    state_.open = false;
    if (onEvent_) onEvent_("close serial");
  }
  void SetRts(bool on) override { Set(state_.rts, "RTS", on); }
  void SetDtr(bool on) override { Set(state_.dtr, "DTR", on); }

 private:
  void Set(bool& line, const char* name, bool on) {
    line = on;
    const std::string change = std::string(name) + (on ? " on" : " off");
    state_.changes.push_back(change);
    if (onEvent_) onEvent_(change);
  }
  SerialLineState& state_;
  std::function<void(const std::string&)>& onEvent_;
};

bool ValidPort(int port) { return port >= 1 && port <= 3; }

}  // namespace

std::unique_ptr<SerialLine> FakeSerialPorts::Open(const std::string& name) {
  opened.push_back(name);
  if (!present.count(name)) return nullptr;
  return std::make_unique<FakeSerialLine>(line, onEvent);
}

bool FakeParallelPorts::Claim(int port) {
  claimed.push_back(port);
  return ready && ValidPort(port);
}

void FakeParallelPorts::Release(int port) {
  released.push_back(port);
  if (onEvent) onEvent("release parallel");
}

bool FakeParallelPorts::TestPort(int port) { return ValidPort(port) && present[port]; }

bool FakeParallelPorts::ReadRegister(int port, int reg, std::uint8_t& value) {
  if (!ValidPort(port) || reg < 0 || reg > 2) return false;
  value = present[port] ? registers[port][reg] : 0xFF;
  return true;
}

bool FakeParallelPorts::WriteRegister(int port, int reg, std::uint8_t value) {
  if (!ValidPort(port) || reg < 0 || reg > 2) return false;
  // A write to an absent port succeeds and is logged, but the register keeps its value and reads
  // still give 0xFF.
  if (present[port]) registers[port][reg] = value;
  if (reg == 0) dataWrites[port].push_back(value);
  return true;
}

std::uint32_t ScriptedRandom::Below(std::uint32_t bound) {
  bounds.push_back(bound);
  // A zero bound returns before the modulo and leaves the script untouched. Otherwise a scripted 7
  // with bound 5 gives 2.
  if (values.empty() || bound == 0) return 0;
  const std::uint32_t v = values.front();
  values.pop_front();
  return v % bound;
}

}  // namespace tw::test
