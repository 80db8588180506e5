// What the sensitivity benches share: the sweep's points run on a few
// threads, the 90 % point of a sweep, the recording the peer's decoder reads
// and the frame count it reports.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound_file.h"
#include "signal_helpers.h"

namespace tw::bench {

// Runs job(i) for every i < n on half the cores, six at the most.
template <typename Job>
void RunParallel(int n, Job job) {
  const int threads = std::max(1, std::min<int>(6, static_cast<int>(std::thread::hardware_concurrency()) / 2));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = t; i < n; i += threads) job(i);
    });
  for (auto& th : pool) th.join();
}

// The Eb/N0 at which the share of frames delivered first reaches 90 %,
// interpolated between the points of the sweep; NaN when it never does.
inline double NinetyPercentPoint(const std::vector<double>& ebn0, const std::vector<double>& share) {
  for (std::size_t i = 0; i < share.size(); ++i) {
    if (share[i] < 0.9) continue;
    if (i == 0) return ebn0[0];
    const double t = (0.9 - share[i - 1]) / (share[i] - share[i - 1]);
    return ebn0[i - 1] + t * (ebn0[i] - ebn0[i - 1]);
  }
  return NAN;
}

// `x` (in sound card units) as a 16-bit stereo WAV file whose right channel
// is silent; false when it cannot be written.
inline bool WriteLeftChannelWav(const std::string& path, int rate, const std::vector<float>& x) {
  std::string error;
  return WriteStereoWav(path, rate, test::ToPcm(x), std::vector<std::int16_t>(x.size(), 0), error);
}

// The frames of atest's closing line ("12 packets decoded"), or -1.
inline int AtestPacketsDecoded(const std::string& out) {
  const auto at = out.rfind(" packets decoded");
  if (at == std::string::npos) return -1;
  auto start = at;
  while (start > 0 && out[start - 1] >= '0' && out[start - 1] <= '9') --start;
  return std::atoi(out.substr(start, at - start).c_str());
}

}  // namespace tw::bench
