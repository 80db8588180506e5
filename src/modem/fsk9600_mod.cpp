#include "modem/fsk9600_mod.h"

#include <cmath>

namespace tw {

namespace {

constexpr double kPi = 3.1415926535897932384626433832795;

// Raised cosine with roll-off 1 at t symbols from the centre.
double RaisedCosine(double t) {
  const double x = 2.0 * t;
  if (std::fabs(std::fabs(x) - 1.0) < 1e-9) return 0.5;  // the limit at ±1/2
  const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
  return sinc * std::cos(kPi * t) / (1.0 - x * x);
}

// A one-symbol rectangle through a Gaussian low-pass of bandwidth-time 0.5.
double GaussianNrz(double t) {
  constexpr double kBt = 0.5;
  const double sigma = std::sqrt(std::log(2.0)) / (2.0 * kPi * kBt);
  const double k = 1.0 / (std::sqrt(2.0) * sigma);
  return 0.5 * (std::erf((t + 0.5) * k) - std::erf((t - 0.5) * k));
}

}  // namespace

FskPulseTable MakeFskPulseTable(FskPulse shape, float level) {
  FskPulseTable table;
  constexpr int K = FskPulseTable::kPerSymbol;
  constexpr double half = FskPulseTable::kSpan / 2.0;
  const auto pulse = [shape](double t) {
    return shape == FskPulse::kGaussian ? GaussianNrz(t) : RaisedCosine(t);
  };
  // A long run must settle at exactly `level`: divide by the sum of the
  // truncated pulse over the whole-symbol shifts.
  double run = 0.0;
  for (int m = 0; m < FskPulseTable::kSpan; ++m) run += pulse(m - half);
  for (std::size_t i = 0; i < table.p.size(); ++i) {
    const double t = static_cast<double>(i) / K - half;
    const double v = t > half ? 0.0 : pulse(t);
    table.p[i] = static_cast<float>(v * level / run);
  }
  return table;
}

void StartFskShaper(FskShaper& sh, double sampleRate) {
  sh.step = sampleRate > 0.0 ? kFskBaud / sampleRate : 0.0;
  sh.phase = 0.0;
  sh.levels.fill(0.0f);
  sh.started = false;
}

}  // namespace tw
