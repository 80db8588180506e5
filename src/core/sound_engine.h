// Sound-card engine: the input stream and one output stream per channel, with their buffers.
#pragma once

#include <array>
#include <cstdint>

namespace tw {

struct Station;

struct SoundState {
  // 0 idle, 2 sending; channels 1 to 4.
  std::array<std::uint8_t, 5> TxState{};
};

void OpenInput(Station& st);
void CloseInput(Station& st);
void OpenOutput(Station& st, int channel);
void CloseOutput(Station& st, int channel);

}  // namespace tw
