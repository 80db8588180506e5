#include "modem/standalone_modem.h"

#include "modem/filter_design.h"

namespace tw {

StandaloneModem::StandaloneModem(std::string_view settingsText) {
  ReadSettingsText(settings, settingsText);
  for (int ch = 1; ch <= kRadioChannels; ++ch) Redesign(ch);
}

void StandaloneModem::Redesign(int channel) { DeriveChannelAndDesignFilters(settings, modem, channel); }

}  // namespace tw
