// Frame error rate of the modem: against Eb/N0 with and without bit
// recovery for the default receiver and for 8 pairs with all variants
// (with the Eb/N0 where 90 % of frames decode), against Eb/N0 beside the
// bound for differential BPSK, against carrier offset with 0 and 8 pairs of
// additional receivers, the recovery budget, and frames out of noise alone.
// A measurement program: prints the tables; `fer_bench recovery`, `budget`
// or `noise` prints that table only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "signal_helpers.h"

namespace tw {
namespace {

constexpr int kInfoBytes = 100;

std::vector<Frame> Frames(int count) {
  std::vector<Frame> f;
  for (int i = 0; i < count; ++i) {
    std::string info = "fer " + std::to_string(i) + " ";
    while (info.size() < kInfoBytes) info += static_cast<char>('a' + (info.size() * 5 + i) % 26);
    f.push_back(test::UiFrame("APTW01,N0CALL", info));
  }
  return f;
}

struct Receiver {
  int pairs = 0;
  bool all = false;
  bool recovery = false;
  int budget = kRecoveryBudget;
};

struct Result {
  double fer = 0.0;
  std::uint64_t recovered = 0;
};

// Frames lost at this Eb/N0 (dB, or none when above 99) and carrier offset.
Result MeasureFer(int frameCount, double ebn0, double offsetHz, const Receiver& r,
                  std::uint64_t seed) {
  test::FakePlatform tx, rx;
  auto sender = test::MakeModemStation(tx, [&](Settings& s) { s.RXFreq[1] += offsetHz; });
  auto receiver = test::MakeModemStation(rx, [&](Settings& s) {
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(r.pairs);
    s.PreEmphasisAll[1] = r.all;
    s.BitRecovery[1] = r.recovery ? 1 : 0;
  });
  receiver->demod.Recovery.Budget = r.budget;
  test::FrameRecorder rec;
  rec.Attach(*receiver);
  const auto frames = Frames(frameCount);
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
  return {1.0 - static_cast<double>(found) / frameCount, receiver->demod.FramesRecovered[1]};
}

// 1 - (1 - e^(-Eb/N0) / 2)^bits for the bits of one frame on the air.
double DbpskBound(double ebn0Db, std::size_t bits) {
  const double ebn0 = std::pow(10.0, ebn0Db / 10.0);
  return 1.0 - std::pow(1.0 - 0.5 * std::exp(-ebn0), static_cast<double>(bits));
}

// Runs job(i) for i < n on a few threads.
template <class Job>
void RunParallel(int n, Job job) {
  const int threads = std::max(1, std::min<int>(6, static_cast<int>(std::thread::hardware_concurrency()) / 2));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = t; i < n; i += threads) job(i);
    });
  for (auto& th : pool) th.join();
}

// The Eb/N0 where the FER first falls to 10 %, interpolated between points.
double NinetyPercentPoint(const std::vector<double>& ebn0, const std::vector<double>& fer) {
  for (std::size_t i = 0; i < fer.size(); ++i) {
    if (fer[i] > 0.10) continue;
    if (i == 0) return ebn0[0];
    const double t = (fer[i - 1] - 0.10) / (fer[i - 1] - fer[i]);
    return ebn0[i - 1] + t * (ebn0[i] - ebn0[i - 1]);
  }
  return NAN;
}

void RecoveryTable() {
  constexpr int kPerPoint = 300;
  const Receiver kinds[4] = {{0, false, false}, {0, false, true}, {8, true, false}, {8, true, true}};
  std::vector<double> ebn0;
  for (double e = 7.0; e <= 12.01; e += 0.5) ebn0.push_back(e);
  const int points = static_cast<int>(ebn0.size());
  std::vector<Result> res(static_cast<std::size_t>(4 * points));
  RunParallel(4 * points, [&](int i) {
    const int k = i / points, p = i % points;
    // The same noise for every receiver at a point.
    res[static_cast<std::size_t>(i)] =
        MeasureFer(kPerPoint, ebn0[p], 0.0, kinds[k], 1000 + static_cast<std::uint64_t>(p));
  });
  std::printf("FER, %d frames of %d information bytes per point (recovered frames in brackets)\n",
              kPerPoint, kInfoBytes);
  std::printf("Eb/N0 dB   default   default+SINGLE    8 pairs all   8 pairs all+SINGLE\n");
  for (int p = 0; p < points; ++p) {
    auto at = [&](int k) { return res[static_cast<std::size_t>(k * points + p)]; };
    std::printf("%8.1f   %.3f     %.3f (%3llu)       %.3f         %.3f (%3llu)\n", ebn0[p],
                at(0).fer, at(1).fer, static_cast<unsigned long long>(at(1).recovered),
                at(2).fer, at(3).fer, static_cast<unsigned long long>(at(3).recovered));
  }
  std::printf("90 %% point  ");
  for (int k = 0; k < 4; ++k) {
    std::vector<double> fer;
    for (int p = 0; p < points; ++p) fer.push_back(res[static_cast<std::size_t>(k * points + p)].fer);
    std::printf("%.2f dB   ", NinetyPercentPoint(ebn0, fer));
  }
  std::printf("\n");
}

// The FER with 8 pairs and all variants for several budgets (the same
// noise as the first table's at those points).
void BudgetTable() {
  constexpr int kPerPoint = 300;
  constexpr int kBudgets = 6;
  const int budgets[kBudgets] = {0, 16, 40, 80, kRecoveryBudget, 200};
  const double points[] = {8.5, 9.0};
  const std::uint64_t seeds[] = {1003, 1004};
  std::vector<Result> res(2 * kBudgets);
  RunParallel(2 * kBudgets, [&](int i) {
    const Receiver r{8, true, true, budgets[i % kBudgets]};
    res[static_cast<std::size_t>(i)] =
        MeasureFer(kPerPoint, points[i / kBudgets], 0.0, r, seeds[i / kBudgets]);
  });
  std::printf("\nrecovery budget (8 pairs all variants, %d frames)\n", kPerPoint);
  std::printf("budget   FER 8.5 dB   FER 9 dB\n");
  for (int b = 0; b < kBudgets; ++b)
    std::printf("%6d   %.3f        %.3f\n", budgets[b], res[static_cast<std::size_t>(b)].fer,
                res[static_cast<std::size_t>(kBudgets + b)].fer);
}

// Frames out of ten minutes of white noise alone, through 8 pairs and all
// variants, without and with recovery.
void NoiseTable() {
  constexpr int kSeconds = 600;
  Result res[2];
  int wellFormed[2] = {};
  std::uint64_t candidates = 0, retries = 0;
  RunParallel(2, [&](int i) {
    test::FakePlatform rx;
    auto receiver = test::MakeModemStation(rx, [&](Settings& s) {
      s.NRRcvrPairs[1] = 8;
      s.PreEmphasisAll[1] = true;
      s.BitRecovery[1] = i == 1 ? 1 : 0;
    });
    test::FrameRecorder rec;
    rec.Attach(*receiver);
    // A minute at a time: the whole noise need not sit in memory.
    for (int minute = 0; minute < kSeconds / 60; ++minute) {
      std::vector<float> noise(48000 * 60, 0.0f);
      AddWhiteNoise(noise, 3000.0, 4000 + static_cast<std::uint64_t>(minute));
      test::ReceiveSamples(*receiver, 1, noise, 0);
    }
    // Frames of the same length as AX.25 ones pass the FCS by chance; the
    // figure that counts is how many are AX.25 frames.
    for (const DeliveredFrame& f : rec.frames)
      if (IsWellFormedAx25(f.frame)) ++wellFormed[i];
    res[i].fer = static_cast<double>(rec.frames.size());
    res[i].recovered = receiver->demod.FramesRecovered[1];
    if (i == 1) {
      candidates = receiver->demod.Recovery.Candidates;
      retries = receiver->demod.Recovery.Retries;
    }
  });
  std::printf("\n%d s of noise alone, 8 pairs all variants\n", kSeconds);
  std::printf("without recovery: %.0f frames passing the FCS, %d of them AX.25\n", res[0].fer,
              wellFormed[0]);
  std::printf("with recovery:    %.0f frames passing the FCS, %d of them AX.25 (%llu recovered; "
              "%llu candidates retried, %llu retries)\n",
              res[1].fer, wellFormed[1], static_cast<unsigned long long>(res[1].recovered),
              static_cast<unsigned long long>(candidates), static_cast<unsigned long long>(retries));
}

void BoundAndOffsetTables() {
  constexpr int kFrames = 100;
  const std::size_t bits = Frames(1)[0].size() * 8;
  std::printf("\nEb/N0 dB   FER     DBPSK bound (%zu bits)\n", bits);
  for (int e = 4; e <= 16; ++e)
    std::printf("%8d   %.2f    %.4f\n", e, MeasureFer(kFrames, e, 0.0, {}, 100 + e).fer,
                DbpskBound(e, bits));
  std::printf("\noffset Hz  FER 0 pairs  FER 8 pairs   (Eb/N0 14 dB)\n");
  for (int off = 0; off <= 300; off += 50)
    std::printf("%9d  %.2f         %.2f\n", off, MeasureFer(kFrames, 14.0, off, {}, 7).fer,
                MeasureFer(kFrames, 14.0, off, {8, false}, 7).fer);
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  using namespace tw;
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "recovery") RecoveryTable();
  if (only.empty() || only == "budget") BudgetTable();
  if (only.empty() || only == "noise") NoiseTable();
  if (!only.empty()) return 0;
  BoundAndOffsetTables();
  return 0;
}
