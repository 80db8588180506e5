// The station's settings file: loaded into the station with its filters
// designed, and saved from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct Station;

// Reads st.settingsPath (a missing or unreadable file gives every default),
// applies corrections, derived values and the modem preset, and designs every
// channel's filters. A path that names no regular file (a directory, device,
// FIFO or a loop of symbolic links) is not opened: it reads as nothing, and a
// notice says so.
void LoadSettings(Station& st);
// What LoadSettings shows when the file at `path` could not be read.
std::string UnreadSettingsNotice(const std::string& path, const std::string& refusal);
// LoadSettings from the text of a settings file.
void LoadSettingsFromText(Station& st, std::string_view text);
// Writes st.settingsPath as WriteSettingsFile does.
std::optional<std::string> SaveSettings(Station& st);
// From a channel's stored modem values: the transmit width and rate, RXFreq
// held to its limits, TxFreq, and the channel's filters designed anew.
void DeriveChannelAndDesignFilters(Station& st, int channel);
// Makes `channel` run modem type `type` with the type's preset filters and
// starting frequency, as choosing it in the Modem dialog with "Default
// settings" ticked does. A channel already of that type keeps its values.
void UseModemType(Station& st, int channel, std::int32_t type);

}  // namespace tw
