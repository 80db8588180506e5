// Whether a sound device PortAudio listed is on the system now, asked of ALSA
// itself: PortAudio's lists hold what was there when it started, and starting
// it again means closing every stream it has open.
#pragma once

#include <optional>
#include <string>

namespace tw {

// A card's PCM device as PortAudio names it, "CARD: PCM (hw:C,D)": the text
// before " (hw:", and C and D.
struct AlsaCardDevice {
  std::string label;
  int card = 0;
  int device = 0;
};
std::optional<AlsaCardDevice> AlsaCardDeviceOf(const std::string& name);

// Whether `name` (PortAudio's name of an ALSA device, without the host API)
// can be opened now for capture (`input`) or playback. A card's device is
// found by the card's name under any card number, the one it had first; any
// other name is a PCM of ALSA's configuration (~/.asoundrc and the rest,
// read afresh). Opening does not block, and the device is closed at once; a
// device busy with another stream counts as there, and so does any device
// when ALSA's configuration cannot be read.
bool AlsaDeviceOpens(const std::string& name, bool input);

}  // namespace tw
