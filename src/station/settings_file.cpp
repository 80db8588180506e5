/*
 * Ties the settings file to the station: LoadSettings reads the text, LoadSettingsFromText parses
 * it and then derives each channel's values and filters, and the other functions pass the
 * station's parts on to overloads that take settings and modem.
 */
#include "station/settings_file.h"

#include "base/settings.h"
#include "station/station.h"

namespace tw {

void LoadSettings(Station& st) {
  std::string refusal;
  const std::string text = ReadSettingsFile(st.settingsPath, refusal);
  // A refusal does not end the loading: the text is still parsed.
  if (!refusal.empty() && st.platform.ui)
    st.platform.ui->ShowNotice(UnreadSettingsNotice(st.settingsPath, refusal));
  LoadSettingsFromText(st, text);
}

void LoadSettingsFromText(Station& st, std::string_view text) {
  ReadSettingsText(st.settings, text);
  // Needs the parsed settings, so it follows ReadSettingsText.
  for (int ch = 1; ch <= kRadioChannels; ++ch) DeriveChannelAndDesignFilters(st, ch);
}

std::optional<std::string> SaveSettings(Station& st) {
  return WriteSettingsFile(st.settingsPath, st.settings);
}

void DeriveChannelAndDesignFilters(Station& st, int ch) {
  DeriveChannelAndDesignFilters(st.settings, st.modem, ch);
}

std::string UnreadSettingsNotice(const std::string& path, const std::string& refusal) {
  return "The settings could not be read from \"" + path + "\": " + refusal +
         "; the defaults are used.";
}

void UseModemType(Station& st, int ch, std::int32_t type) {
  UseModemType(st.settings, st.modem, ch, type);
}

}  // namespace tw
