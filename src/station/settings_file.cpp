#include "station/settings_file.h"

#include "base/settings.h"
#include "station/station.h"

namespace tw {

void LoadSettings(Station& st) {
  std::string refusal;
  const std::string text = ReadSettingsFile(st.settingsPath, refusal);
  if (!refusal.empty() && st.platform.ui) {
    st.platform.ui->ShowNotice("The settings could not be read from \"" + st.settingsPath +
                               "\": " + refusal + "; the defaults are used.");
  }
  LoadSettingsFromText(st, text);
}

void LoadSettingsFromText(Station& st, std::string_view text) {
  ReadSettingsText(st.settings, text);
  for (int ch = 1; ch <= kRadioChannels; ++ch) DeriveChannelAndDesignFilters(st, ch);
}

std::optional<std::string> SaveSettings(Station& st) {
  return WriteSettingsFile(st.settingsPath, st.settings);
}

void DeriveChannelAndDesignFilters(Station& st, int ch) {
  Settings& s = st.settings;
  s.TxModemWidth[ch] = s.ModemWidth[ch];
  s.TxModemRate[ch] = s.ModemRate[ch];
  ClampRxFreq(s, ch);
  s.TxFreq[ch] = s.RXFreq[ch];
  MakeRxBandPasses(st.modem, ch, s.BPF[ch], s.RXFreq[ch]);
  MakeTxBandPass(st.modem, ch, s.TXBPF[ch], s.TxFreq[ch]);
  MakeRxLowPass(st.modem, ch, s.LPF[ch]);
  MakeInterpolator(st.modem, ch);
}

void UseModemType(Station& st, int ch, std::int32_t type) {
  Settings& s = st.settings;
  const ModemTypeInfo* info = ModemTypeOf(type);
  if (!info || s.ModemType[ch] == type) return;
  s.RXFreq[ch] = info->defaultFreq;
  s.Default[ch] = true;
  ApplyModemPreset(s, ch, type);
  CorrectModemSettings(s, ch);
  DeriveChannelAndDesignFilters(st, ch);
}

}  // namespace tw
