// Frame error rate of the modem: against Eb/N0 beside the bound for
// differential BPSK, and against carrier offset with 0 and 8 pairs of
// additional receivers. A measurement program: prints two tables.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "signal_helpers.h"

namespace tw {
namespace {

constexpr int kFrames = 100;
constexpr int kInfoBytes = 100;

std::vector<Frame> Frames() {
  std::vector<Frame> f;
  for (int i = 0; i < kFrames; ++i) {
    std::string info = "fer " + std::to_string(i) + " ";
    while (info.size() < kInfoBytes) info += static_cast<char>('a' + (info.size() * 5 + i) % 26);
    f.push_back(test::UiFrame("APTW01,N0CALL", info));
  }
  return f;
}

// Fraction of frames lost at this Eb/N0 (dB, or none when above 99) and offset.
double MeasureFer(double ebn0, double offsetHz, int pairs, std::uint64_t seed) {
  test::FakePlatform tx, rx;
  auto sender = test::MakeModemStation(tx, [&](Settings& s) { s.RXFreq[1] += offsetHz; });
  auto receiver = test::MakeModemStation(rx, [&](Settings& s) {
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(pairs);
  });
  test::FrameRecorder rec;
  rec.Attach(*receiver);
  const auto frames = Frames();
  std::vector<float> air;
  double power = 0.0;
  std::size_t n = 0;
  for (const Frame& f : frames) {
    for (std::int16_t v : ModulateTransmission(*sender, 1, {f})) {
      air.push_back(v);
      power += static_cast<double>(v) * v;
      ++n;
    }
    air.insert(air.end(), 1000, 0.0f);
  }
  if (ebn0 < 99.0) AddWhiteNoise(air, NoiseSigma(power / n, 48000.0, ebn0), seed);
  test::ReceiveSamples(*receiver, 1, air);
  const int found = rec.CountDelivered(frames);
  return 1.0 - static_cast<double>(found) / kFrames;
}

// 1 - (1 - e^(-Eb/N0) / 2)^bits for the bits of one frame on the air.
double DbpskBound(double ebn0Db, std::size_t bits) {
  const double ebn0 = std::pow(10.0, ebn0Db / 10.0);
  return 1.0 - std::pow(1.0 - 0.5 * std::exp(-ebn0), static_cast<double>(bits));
}

}  // namespace
}  // namespace tw

int main() {
  using namespace tw;
  const std::size_t bits = Frames()[0].size() * 8;
  std::printf("Eb/N0 dB   FER     DBPSK bound (%zu bits)\n", bits);
  for (int e = 4; e <= 16; ++e)
    std::printf("%8d   %.2f    %.4f\n", e, MeasureFer(e, 0.0, 0, 100 + e), DbpskBound(e, bits));
  std::printf("\noffset Hz  FER 0 pairs  FER 8 pairs   (Eb/N0 14 dB)\n");
  for (int off = 0; off <= 300; off += 50)
    std::printf("%9d  %.2f         %.2f\n", off, MeasureFer(14.0, off, 0, 7),
                MeasureFer(14.0, off, 8, 7));
  return 0;
}
