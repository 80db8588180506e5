// Arbitrary bytes as a settings file: parse, look up, change, write and read
// back; then load the station's settings from them and save them again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ini_file.h"
#include "base/settings.h"
#include "station/station.h"

namespace {

// The input is tested first as plain INI text and then as station settings. The first half keeps a
// model, Expected, beside the IniFile: SetAndExpect changes both, and after writing and parsing
// again the two must agree. The second half loads the original text into a station, checks the
// corrected settings and filters, and requires that saving has settled after one round. A failed
// Check traps and so ends the run as a crash.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Folds only A to Z, independent of the locale; other bytes stay as they are.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// What every reachable key should read as, by names without letter case.
using Expected = std::map<std::pair<std::string, std::string>, tw::IniEntry>;

// A later entry whose names differ only in case replaces the earlier one, along with its spelling.
void Expect(Expected& expected, const tw::IniEntry& e) {
  expected[{Lower(e.section), Lower(e.key)}] = e;
}

void SetAndExpect(tw::IniFile& ini, Expected& expected, const std::string& section,
                  const std::string& key, const std::string& value) {
  // The model takes the value as StoredValue gives it, since that is what a later read is compared
  // with. A refusal leaves the model alone and is accepted only if one of the names is invalid.
  if (ini.Set(section, key, value)) {
    Expect(expected, {section, key, tw::IniFile::StoredValue(value)});
  } else {
    Check(!tw::IniFile::IsValidSectionName(section) || !tw::IniFile::IsValidKeyName(key));
  }
}

bool Finite(const tw::FilterCoefs& h, int taps) {
  for (int i = 0; i < taps; ++i) {
    if (!std::isfinite(h[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

// Every correction of a load holds, whatever the file said.
void CheckLoaded(const tw::Station& st) {
  const tw::Settings& s = st.settings;
  Check(s.TXBufNumber >= 2 && s.TXBufNumber <= 255 && s.RXBufNumber >= 2 && s.RXBufNumber <= 255);
  Check(s.NRMonitorLines >= 10 && s.NRMonitorLines <= 65535);
  Check(s.Priority < 4 && s.Diddles < 2);
  Check(s.RXSampleRate != 0 && s.TXSampleRate != 0);
  Check(s.EffectiveRxRate > 0 && s.EffectiveTxRate > 0);
  const double half = std::nearbyint(s.EffectiveRxRate / 2);
  for (int ch = 1; ch <= tw::kRadioChannels; ++ch) {
    Check(s.Persist[ch] >= 32 && s.Persist[ch] <= 255);
    Check(s.Maxframe[ch] >= 1 && s.Maxframe[ch] <= 7);
    Check(s.Retries[ch] >= 1 && s.FrackTime[ch] >= 1 && s.MEMRecovery[ch] >= 1);
    // An idle time of 180 passes even when FrackTime is larger.
    Check(s.IdleTime[ch] >= s.FrackTime[ch] || s.IdleTime[ch] == 180);
    Check(s.PreEmphasisDB[ch] < 3 && s.BitRecovery[ch] < 2 && s.TXFrmMode[ch] < 2);
    Check(s.FrameCollector[ch] < 7 && s.NRRcvrPairs[ch] < 9 && s.RcvrShift[ch] < 101);
    Check(tw::ModemTypeKnown(s.ModemType[ch]));
    // Widths may reach half the receive rate, 24000 at 48000. The exception for 1 matters at tiny
    // rates: a rate of 1 gives a half of 0, yet a width must be at least 1.
    for (const std::uint16_t width : {s.BPF[ch], s.TXBPF[ch], s.LPF[ch]}) {
      Check(width >= 1 && (width <= half || width == 1));
    }
    Check(s.BPFTap[ch] >= 8 && s.BPFTap[ch] <= 1024 && s.LPFTap[ch] >= 8 && s.LPFTap[ch] <= 512);
    Check(s.TxDelay[ch] >= 1 && s.TxTail[ch] >= 1);
    const tw::FreqLimits limits = tw::RxFreqLimits(s, ch);
    Check(std::isfinite(s.RXFreq[ch]) && s.RXFreq[ch] <= limits.high);
    // When the limits cross, no frequency can meet both, so only the upper one is required.
    Check(s.RXFreq[ch] >= limits.low || limits.low > limits.high);
    Check(s.TxFreq[ch] == s.RXFreq[ch]);
    Check(s.TxModemWidth[ch] == s.ModemWidth[ch] && s.TxModemRate[ch] == s.ModemRate[ch]);
    const tw::FilterBank& f = st.filters;
    // One filter for the centre and one for each side of every receiver pair: 8 pairs, the most
    // allowed above, give 17.
    Check(f.RxBandPassCount[ch] == 2 * s.NRRcvrPairs[ch] + 1);
    for (int k = 0; k < f.RxBandPassCount[ch]; ++k) {
      Check(Finite(f.RxBandPassCoef[ch][static_cast<std::size_t>(k)], f.RxBandPassTaps[ch]));
    }
    Check(Finite(f.TxBandPassCoef[ch], f.TxBandPassTaps[ch]));
    Check(Finite(f.RxLowPassCoef[ch], f.RxLowPassTaps[ch]));
  }
}

// Loading what a save wrote and saving again gives the same text.
void CheckSettingsRoundTrip(const std::string& text) {
  // A load replaces every setting and designs every filter again, so one
  // station serves every load (making a station costs more than a load).
  static const std::unique_ptr<tw::Station> st = tw::MakeStation(tw::Platform{});
  tw::LoadSettingsFromText(*st, text);
  CheckLoaded(*st);
  const std::string saved = tw::SettingsFileText(st->settings, text);
  tw::LoadSettingsFromText(*st, saved);
  CheckLoaded(*st);
  // The first save may differ from the input because loading corrects values, so the comparison is
  // between the first save and the second.
  Check(tw::SettingsFileText(st->settings, saved) == saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tw::IniFile ini = tw::IniFile::Parse(text);
  // Parsing and writing without a change must keep every byte, including lines that hold no valid
  // entry.
  Check(ini.Serialize() == text);

  const std::vector<tw::IniEntry> entries = ini.Entries();
  Expected expected;
  for (const tw::IniEntry& e : entries) {
    // Each listed entry must be the one a lookup finds, so a duplicate hidden by another entry may
    // not appear in the list with a different value.
    const auto got = ini.Get(e.section, e.key);
    Check(got.has_value() && *got == e.value);
    Check(ini.Get(Lower(e.section), Lower(e.key)) == got);
    Expect(expected, e);
  }

  // New values come from the input itself: its tail, and other entries' values.
  const std::string tail = text.substr(size > 24 ? size - 24 : 0);
  // The list is a copy taken before the changes, so with two entries, entry 1 receives the value
  // entry 0 had at the start. Entry 0 gets the tail and adds FuzzAdded0, while entry 2 keeps its
  // value unless another name matches it.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const tw::IniEntry& e = entries[i];
    if (i % 3 == 0) SetAndExpect(ini, expected, e.section, e.key, tail);
    if (i % 3 == 1)
      SetAndExpect(ini, expected, e.section, e.key, entries[(i + 1) % entries.size()].value);
    if (i % 4 == 0) SetAndExpect(ini, expected, e.section, "FuzzAdded" + std::to_string(i), e.key);
  }
  SetAndExpect(ini, expected, "FuzzSection", "Key", tail);
  // Raw input as section and key also exercises the refusal path of SetAndExpect.
  SetAndExpect(ini, expected, tail, tail, tail);

  const std::string written = ini.Serialize();
  const tw::IniFile again = tw::IniFile::Parse(written);
  Check(again.Serialize() == written);
  for (const auto& [names, e] : expected) {
    // Looks up with the spelling last stored, not the lowered names that serve as the map's key.
    const auto got = again.Get(e.section, e.key);
    Check(got.has_value() && *got == e.value);
  }

  CheckSettingsRoundTrip(text);
  return 0;
}
