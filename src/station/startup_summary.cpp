// The start-up summary: what the station runs with, in lines a person can
// check against the radio, the sound card and the host programs.
#include <cmath>
#include <string>
#include <vector>

#include "base/modem_type.h"
#include "ptt/ax25_ptt.h"
#include "station/startup.h"
#include "station/station.h"

namespace tw {

namespace {

std::string Hz(double value) { return std::to_string(std::lround(value)) + " Hz"; }

std::string ModemText(const Settings& s, int ch) {
  const std::size_t c = static_cast<std::size_t>(ch);
  const ModemTypeInfo* type = ModemTypeOf(s.ModemType[c]);
  if (!type) return "modem type " + std::to_string(s.ModemType[c]) + " (none in this build)";
  std::string text = type->name;
  if (type->carrier) text += " at " + Hz(s.RXFreq[c]);
  if (s.FX25Check[c] != 0) text += " with FX.25 (" + std::to_string(s.FX25Check[c]) + " check bytes)";
  return text;
}

std::string DeviceText(const std::vector<std::string>& names, int index, unsigned rate) {
  std::string text = std::to_string(index);
  if (index >= 0 && static_cast<std::size_t>(index) < names.size())
    text += " \"" + names[static_cast<std::size_t>(index)] + "\"";
  return text + " at " + std::to_string(rate) + " Hz";
}

std::string ChannelLine(Station& st, int ch, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs) {
  const Settings& s = st.settings;
  const std::string name = ch == 1 ? "channel A (left)" : "channel B (right)";
  if (ch == 2 && !s.DualChan) return name + ": off (DualChan=0)";
  return name + ": " + ModemText(s, ch) + "; input " +
         DeviceText(inputs, s.SndRXDevice, s.RXSampleRate) +
         (st.sound.InputOpen ? "" : " (not open)") + "; output " +
         DeviceText(outputs, s.SndTXDevice, s.TXSampleRate) + "; PTT " + PttLineText(st.keying, ch);
}

std::string AddressText(const std::string& address) {
  if (address.empty()) return "127.0.0.1 and ::1";
  if (address == "0.0.0.0") return "every interface (0.0.0.0)";
  return address;
}

std::string ServerLine(const char* name, const ServerSocket* server, bool enabled,
                       std::uint16_t port, const std::string& address) {
  const std::string head = std::string(name) + " server: ";
  if (!enabled) return head + "off";
  if (!server || !server->IsListening())
    return head + "off (port " + std::to_string(port) + " on " + AddressText(address) +
           " is busy or cannot be listened on)";
  return head + "port " + std::to_string(port) + " on " + AddressText(address) +
         (address.empty() ? " (this machine only)" : "");
}

}  // namespace

std::vector<std::string> StartupSummary(Station& st) {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  if (st.platform.sound) {
    inputs = st.platform.sound->InputDeviceNames();
    outputs = st.platform.sound->OutputDeviceNames();
  }
  const Settings& s = st.settings;
  return {ChannelLine(st, 1, inputs, outputs), ChannelLine(st, 2, inputs, outputs),
          ServerLine("AGWPE", st.platform.agwServer, s.AgwServer, s.AgwPort, s.AgwAddress),
          ServerLine("KISS", st.platform.kissServer, s.KissServer, s.KissPort, s.KissAddress)};
}

}  // namespace tw
