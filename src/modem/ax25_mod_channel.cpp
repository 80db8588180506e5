// The air between two sound cards: noise and clock offset. Used by the gen
// tool and the tests; not by the station.
#include <cmath>
#include <cstdint>
#include <random>

#include "modem/ax25_mod.h"

namespace tw {

double MeanPower(const std::vector<float>& x) {
  if (x.empty()) return 0.0;
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return sum / static_cast<double>(x.size());
}

double NoiseSigma(double power, double sampleRate, double ebn0Db, double bitRate) {
  const double ebn0 = std::pow(10.0, ebn0Db / 10.0);
  return std::sqrt(power * sampleRate / (2.0 * bitRate * ebn0));
}

void AddWhiteNoise(std::vector<float>& x, double sigma, std::uint64_t seed) {
  // Box-Muller over a fixed 64-bit generator: the same noise on every machine.
  std::mt19937_64 gen(seed);
  auto uniform = [&gen] { return (static_cast<double>(gen() >> 11) + 0.5) * 0x1.0p-53; };
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  for (std::size_t i = 0; i < x.size(); i += 2) {
    const double r = std::sqrt(-2.0 * std::log(uniform())) * sigma;
    const double t = kTwoPi * uniform();
    x[i] = static_cast<float>(x[i] + r * std::cos(t));
    if (i + 1 < x.size()) x[i + 1] = static_cast<float>(x[i + 1] + r * std::sin(t));
  }
}

std::vector<float> ResampleByPpm(const std::vector<float>& x, double ppm) {
  const double ratio = 1.0 + ppm * 1e-6;
  if (x.empty() || !(ratio > 0.0)) return x;
  constexpr int kHalf = 32;  // taps each side of the point
  constexpr double kPi = 3.1415926535897932384626433832795;
  const auto n = static_cast<std::size_t>(std::floor(static_cast<double>(x.size() - 1) / ratio)) + 1;
  std::vector<float> y(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) * ratio;
    const auto centre = static_cast<long>(std::floor(t));
    double sum = 0.0;
    for (long i = centre - kHalf + 1; i <= centre + kHalf; ++i) {
      if (i < 0 || i >= static_cast<long>(x.size())) continue;
      const double d = t - static_cast<double>(i);
      const double sinc = d == 0.0 ? 1.0 : std::sin(kPi * d) / (kPi * d);
      const double w = 0.5 + 0.5 * std::cos(kPi * d / kHalf);  // Hann over ±kHalf
      sum += x[static_cast<std::size_t>(i)] * sinc * w;
    }
    y[k] = static_cast<float>(sum);
  }
  return y;
}

}  // namespace tw
