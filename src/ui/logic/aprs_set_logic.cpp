/*
 * Moves the digipeater, beacon and IGate settings into the APRS form and back. Applying builds a
 * full candidate copy of the settings from the form, which is refused if an entry cannot be parsed
 * or if the setup functions report a problem. Only a candidate that passes both replaces the
 * station's settings, so a refused form leaves them whole. The running digipeater, beacons and
 * IGate are not set up again here.
 */
#include "ui/logic/aprs_set_logic.h"

#include <sstream>
#include <vector>

#include "aprs/beacons.h"
#include "aprs/digipeater.h"
#include "aprs/igate.h"
#include "station/station.h"
#include "ui/logic/AX25_set_logic.h"

namespace tw {
namespace {

void Show(Station& st, MessageKind kind, const std::string& text) {
  if (st.platform.ui) st.platform.ui->ShowMessage(kind, text);
}

template <std::size_t N>
std::string JoinLines(const std::array<std::string, N>& entries) {
  std::string text;
  for (const std::string& e : entries) {
    // Empty slots are skipped, so "a", "", "b" becomes two lines. SplitLines then puts "b" in the
    // second slot, and closing that gap counts as a change in AprsChanged.
    if (e.empty()) continue;
    if (!text.empty()) text += '\n';
    text += e;
  }
  return text;
}

// The box's non-blank lines, trimmed, into the eight slots; false when there
// are more than eight.
template <std::size_t N>
bool SplitLines(const std::string& text, std::array<std::string, N>& slots) {
  // Lines are gathered in a local array, so the caller's slots stay untouched on failure. On
  // success the unused slots come out empty, which clears entries deleted from the box.
  std::array<std::string, N> out{};
  std::size_t used = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Trimming also removes the carriage return that getline leaves at the end of a CRLF line.
    line = TrimBlanks(line);
    if (line.empty()) continue;
    // Tested after the blank check and before the write: with eight slots full, further blank
    // lines pass and a ninth entry fails.
    if (used == N) return false;
    out[used++] = line;
  }
  slots = out;
  return true;
}

std::optional<std::uint16_t> ParsePort(const std::string& text) {
  const auto value = ParseWholeNumber(text);
  // Refusing 0, negative numbers and anything above 65535 means the cast below cannot change the
  // value.
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// The settings the form asks for, or the warning that stops it.
std::optional<Settings> FormSettings(const Settings& current, AprsForm& f, std::string& warning) {
  // Starting from a copy carries over the settings this dialog does not show, since the result
  // replaces the whole set.
  Settings s = current;
  // The trimmed text goes back into the form even if a later check fails.
  for (std::string* text : {&f.digiCallsign, &f.dupeSeconds, &f.gpsdHost, &f.gpsdPort,
                            &f.igateServer, &f.igatePort, &f.igateCallsign, &f.igateFilter}) {
    *text = TrimBlanks(*text);
  }
  s.DigiEnabled = f.digiEnabled;
  s.DigiCallsign = f.digiCallsign;
  if (!SplitLines(f.digiRules, s.DigiRules)) {
    warning = kAprsTooManyRules;
    return std::nullopt;
  }
  const auto dupe = ParseWholeNumber(f.dupeSeconds);
  if (!dupe || *dupe < 0) {
    warning = "Digipeater: DupeSeconds value must be a whole number, 0 or more!";
    return std::nullopt;
  }
  s.DigiDupeSeconds = *dupe;
  s.DigiPreemptive = f.preemptive;

  s.BeaconEnabled = f.beaconEnabled;
  if (!SplitLines(f.beacons, s.Beacons)) {
    warning = kAprsTooManyBeacons;
    return std::nullopt;
  }
  s.GpsdHost = f.gpsdHost;
  // The port is checked even with beacons switched off, because it is stored either way. The IGate
  // port below is treated the same.
  const auto gpsdPort = ParsePort(f.gpsdPort);
  if (!gpsdPort) {
    warning = "Beacons: the gpsd port must be a number from 1 to 65535!";
    return std::nullopt;
  }
  s.GpsdPort = *gpsdPort;

  s.IgateEnabled = f.igateEnabled;
  s.IgateServer = f.igateServer;
  s.IgateCallsign = f.igateCallsign;
  // The passcode is trimmed only on its way into the settings; the form keeps it as typed.
  s.IgatePasscode = TrimBlanks(f.igatePasscode);
  s.IgateFilter = f.igateFilter;
  const auto igatePort = ParsePort(f.igatePort);
  if (!igatePort) {
    warning = "IGate: the server port must be a number from 1 to 65535!";
    return std::nullopt;
  }
  s.IgatePort = *igatePort;
  return s;
}

// What the start-up would say about these settings (its first problem).
std::optional<std::string> StartupProblem(const Settings& s) {
  // These states are thrown away on return. The setup functions run on them only for their problem
  // lists, so the station's own states are not disturbed.
  DigipeaterState digi;
  BeaconState beacons;
  IgateState igate;
  std::vector<std::string> problems = ConfigureDigipeater(digi, s);
  // Problems are collected in the order digipeater, beacons, IGate, and the first of them becomes
  // the warning.
  for (auto more : {ConfigureBeacons(beacons, s), ConfigureIgate(igate, s)})
    problems.insert(problems.end(), more.begin(), more.end());
  if (problems.empty()) return std::nullopt;
  return problems.front();
}

// Covers the fields FormSettings writes. One missing here would still be saved, but its change
// would bring no restart notice.
bool AprsChanged(const Settings& a, const Settings& b) {
  return a.DigiEnabled != b.DigiEnabled || a.DigiCallsign != b.DigiCallsign ||
         a.DigiRules != b.DigiRules || a.DigiDupeSeconds != b.DigiDupeSeconds ||
         a.DigiPreemptive != b.DigiPreemptive || a.BeaconEnabled != b.BeaconEnabled ||
         a.Beacons != b.Beacons || a.GpsdHost != b.GpsdHost || a.GpsdPort != b.GpsdPort ||
         a.IgateEnabled != b.IgateEnabled || a.IgateServer != b.IgateServer ||
         a.IgatePort != b.IgatePort || a.IgateCallsign != b.IgateCallsign ||
         a.IgatePasscode != b.IgatePasscode || a.IgateFilter != b.IgateFilter;
}

}  // namespace

AprsForm FillAprsForm(const Settings& s) {
  AprsForm f;
  f.digiEnabled = s.DigiEnabled;
  f.digiCallsign = s.DigiCallsign;
  f.digiRules = JoinLines(s.DigiRules);
  f.dupeSeconds = std::to_string(s.DigiDupeSeconds);
  f.preemptive = s.DigiPreemptive;
  f.beaconEnabled = s.BeaconEnabled;
  f.beacons = JoinLines(s.Beacons);
  f.gpsdHost = s.GpsdHost;
  f.gpsdPort = std::to_string(s.GpsdPort);
  f.igateEnabled = s.IgateEnabled;
  f.igateServer = s.IgateServer;
  f.igatePort = std::to_string(s.IgatePort);
  f.igateCallsign = s.IgateCallsign;
  f.igatePasscode = s.IgatePasscode;
  f.igateFilter = s.IgateFilter;
  return f;
}

bool ApplyAprsForm(Station& st, AprsForm& form) {
  std::string warning;
  std::optional<Settings> wanted = FormSettings(st.settings, form, warning);
  if (!wanted) {
    Show(st, MessageKind::Warning, warning);
    return false;
  }
  if (auto problem = StartupProblem(*wanted)) {
    Show(st, MessageKind::Warning, *problem);
    return false;
  }
  // Has to come before the move below, which overwrites the old values it compares with.
  const bool changed = AprsChanged(st.settings, *wanted);
  st.settings = std::move(*wanted);
  // The digipeater, beacons and IGate are set up once at start-up.
  if (changed) Show(st, MessageKind::Warning, kRestartNotice);
  // Saves even when nothing changed. On failure the error is shown, but the new settings stay in
  // memory and the result is still true.
  if (auto error = SaveSettings(st)) Show(st, MessageKind::Error, *error);
  return true;
}

}  // namespace tw
