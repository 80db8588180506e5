// The Modem settings dialog without its widgets: what each channel's controls
// show, the checks of the entries, and how "Ok" stores, corrects and applies them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/settings.h"

namespace tw {

struct Station;
struct Settings;

inline constexpr const char* kModemSettingsCaption = "Modem settings";
// The "Mode" list's entries and the modem type (ModemType) of each, in type
// order; a type this build lacks has no entry.
inline constexpr std::array<const char*, kModemTypeCount> kModemTypeNames = [] {
  std::array<const char*, kModemTypeCount> names{};
  for (int i = 0; i < kModemTypeCount; ++i) names[static_cast<std::size_t>(i)] = kModemTypes[i].name;
  return names;
}();
inline constexpr std::array<std::int32_t, kModemTypeCount> kModemTypeOfEntry = [] {
  std::array<std::int32_t, kModemTypeCount> types{};
  for (int i = 0; i < kModemTypeCount; ++i) types[static_cast<std::size_t>(i)] = i;
  return types;
}();
// The entry of a modem type (0 for a type the list lacks), and the type of an entry.
int ModemTypeEntry(std::int32_t type);
std::int32_t ModemTypeOfEntry(int entry);
inline constexpr std::array<const char*, 3> kPreEmphasisNames{"None", "6 dB", "12 dB"};
// "FX.25 check bytes": plain AX.25, or FX.25 with 16, 32 or 64 check bytes.
inline constexpr std::array<const char*, 4> kFx25CheckNames{"NONE", "16", "32", "64"};
inline constexpr std::array<std::uint8_t, 4> kFx25CheckValues{0, 16, 32, 64};
// "IL2P": the index is the IL2P setting.
inline constexpr std::array<const char*, 3> kIl2pNames{"NONE", "IL2P", "IL2P+CRC"};
// "AX.25 version": the highest version the channel offers and accepts (MaxVersion).
inline constexpr std::array<const char*, 2> kAx25VersionNames{"2.0", "2.2"};

// The five filter edits of a channel, in their order on the dialog.
enum ModemFilterEdit : int { kBpfWidth, kTxBpfWidth, kLpfWidth, kBpfTaps, kLpfTaps };
inline constexpr int kModemFilterEdits = 5;

// One channel's controls as plain values.
struct ModemChannelForm {
  std::array<std::string, kModemFilterEdits> filter;  // Edit1..5 (A), Edit6..10 (B)
  bool filterEnabled = true;
  bool defaultSettings = true;   // "Default settings"
  int preEmphasis = 0;           // "PreEmphasis filter"
  bool preEmphasisEnabled = true;
  bool preEmphasisAll = false;   // "All"
  bool preEmphasisAllEnabled = true;
  bool addRxShiftEnabled = true;  // "Add. RX shift"
  bool kissOptimization = false; // "KISS Optimization"
  bool nonAx25Filter = false;    // "non-AX25 filter": ticked means NonAX25Frm off
  int modemType = 0;             // "Mode"
  int bitRecovery = 0;           // "Bits Recovery"
  int fx25Check = 0;             // "FX.25 check bytes" (index of kFx25CheckNames)
  int il2p = 0;                  // "IL2P" (index of kIl2pNames); set, it wins over FX.25
  std::string txDelay;           // Edit11 / Edit13
  std::string txTail;            // Edit12 / Edit14
  std::string addRx;             // Edit15 / Edit17
  std::string addRxShift;        // Edit16 / Edit18
  int ax25Version = 1;           // "AX.25 version" (index of kAx25VersionNames)
  std::string window128;         // "Window 2.2": Maxframe128
  bool srej = true;              // "SREJ"
  std::string paclen;            // "PACLEN"
};

// Channels 1 (A) and 2 (B).
struct ModemForm {
  PerChannel<ModemChannelForm> ch;
};

ModemForm FillModemForm(const Settings& s);
// Each channel's filter edits show the preset of its selected modem type and
// are disabled while "Default settings" is ticked; otherwise they show the
// stored values and are enabled. Text typed and not confirmed is replaced.
void RefreshFilterFields(ModemForm& form, const Settings& s);
// A channel's pre-emphasis list is enabled only while "All" is cleared, and
// with "All" only for a modem type that runs pre-emphasis; "Add. RX shift"
// only for a type whose additional receivers listen apart.
void RefreshEmphasisFields(ModemForm& form);

// "Ok": trims the 22 edits (writing them back), checks them and, when all
// pass, stores, corrects, applies the preset, keeps the receive frequencies in
// their limits, redesigns the filters, shows the frequencies and saves.
// Returns false when a warning was shown; nothing has been stored then.
bool ApplyModemForm(Station& st, ModemForm& form);

// A coefficient set the "Show" buttons plot: the filter as last designed.
enum class ModemFilter { RxBandPass, TxBandPass, RxLowPass };
struct FilterToShow {
  const float* coefs = nullptr;
  int taps = 0;
  double sampleRate = 0;  // the rate the filter runs at, for the frequency axis
};
FilterToShow DesignedFilter(const Station& st, int channel, ModemFilter filter);

}  // namespace tw
