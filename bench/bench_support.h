// What the sensitivity benches share: the clean recording of frames sent one
// a transmission, the sweep's points run on a few threads, the 90 % point of
// a sweep, the recording the peer's decoder reads and the frame count it
// reports.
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

// Frames sent each as its own transmission with 20 ms of silence after it,
// and the signal's mean power over the transmissions (not the gaps).
struct SeparateTransmissions {
  std::vector<Frame> frames;
  std::vector<float> clean;
  double power = 0.0;
};

// `count` UI frames of `infoBytes` information bytes ("<tag> <i> " and then
// letters), each turned by `modulate` into the samples of one transmission
// at `rate`.
template <typename Modulate>
SeparateTransmissions ModulateEachFrame(const std::string& tag, std::size_t infoBytes, int count, double rate,
                                        Modulate modulate) {
  SeparateTransmissions a;
  std::size_t n = 0;
  for (int i = 0; i < count; ++i) {
    std::string info = tag + " " + std::to_string(i) + " ";
    while (info.size() < infoBytes) info += static_cast<char>('a' + (info.size() * 5 + i) % 26);
    a.frames.push_back(test::UiFrame("APTW01,N0CALL", info));
    for (std::int16_t v : modulate(a.frames.back())) {
      a.clean.push_back(v);
      a.power += static_cast<double>(v) * v;
      ++n;
    }
    a.clean.insert(a.clean.end(), static_cast<std::size_t>(rate / 50), 0.0f);
  }
  if (n > 0) a.power /= static_cast<double>(n);
  return a;
}

// Runs job(i) for every i < n on `threads` threads.
template <typename Job>
void RunOnThreads(int n, int threads, Job job) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = t; i < n; i += threads) job(i);
    });
  for (auto& th : pool) th.join();
}

// Runs job(i) for every i < n on half the cores, six at the most.
template <typename Job>
void RunParallel(int n, Job job) {
  RunOnThreads(n, std::max(1, std::min<int>(6, static_cast<int>(std::thread::hardware_concurrency()) / 2)), job);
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
