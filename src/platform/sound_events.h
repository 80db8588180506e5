// Where a sound-card adapter delivers its completions, on the main thread.
#pragma once

#include <functional>

namespace tw {

struct SoundEvents {
  // An input buffer came back filled with `frames` frames (512 unless the
  // input was stopped).
  std::function<void(int number, int frames)> inputFilled;
  // An output buffer of the output named by `handle` has been played.
  std::function<void(int handle)> outputPlayed;
  // The output named by `handle` was lost (its device or sound server went
  // away); its buffers will not come back.
  std::function<void(int handle)> outputLost;
  // The input stream has no more samples (streams only).
  std::function<void()> inputEnded;
};

}  // namespace tw
