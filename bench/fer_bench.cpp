// Frame error rate and wrong frames of the modem: against Eb/N0 with and
// without bit recovery for the default receiver and for 8 pairs with all
// variants (with the Eb/N0 where 90 % of frames decode), a long sweep
// counting wrong frames, the delivered frames' odds of being wrong, the
// recovery budget against the bound on those odds, frames out of noise
// alone, and against Eb/N0 beside the bound for differential BPSK and
// against carrier offset. A measurement program: prints the tables;
// `fer_bench NAME` prints table NAME only (recovery, sweep, odds, budget,
// noise, bound).
//
// The traffic comes from this project's modulator; the noise does not: it
// is drawn here from a generator of its own (xoshiro256** and the polar
// method), seeded apart from everything else, so that the receiver is not
// measured only against noise made by its own code.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "modem/frame_collector.h"
#include "signal_helpers.h"

namespace tw {
namespace {

constexpr int kInfoBytes = 100;
constexpr int kChunk = 300;  // frames per run

// Frames of kInfoBytes information bytes, different for every salt.
std::vector<Frame> Frames(int count, int salt) {
  std::vector<Frame> f;
  for (int i = 0; i < count; ++i) {
    std::string info = "fer " + std::to_string(salt) + " " + std::to_string(i) + " ";
    while (info.size() < kInfoBytes)
      info += static_cast<char>('a' + (info.size() * 5 + static_cast<std::size_t>(i + salt)) % 26);
    f.push_back(test::UiFrame("APTW01,N0CALL", info));
  }
  return f;
}

// White Gaussian noise from a generator of the bench's own.
class Gaussian {
 public:
  explicit Gaussian(std::uint64_t seed) {
    // splitmix64 spreads the seed over the state.
    for (auto& w : s_) {
      seed += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = z ^ (z >> 31);
    }
  }
  double Next() {
    if (haveSpare_) {
      haveSpare_ = false;
      return spare_;
    }
    for (;;) {
      const double u = 2.0 * Uniform() - 1.0, v = 2.0 * Uniform() - 1.0;
      const double s = u * u + v * v;
      if (s >= 1.0 || s == 0.0) continue;
      const double k = std::sqrt(-2.0 * std::log(s) / s);
      spare_ = v * k;
      haveSpare_ = true;
      return u * k;
    }
  }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  double Uniform() {
    const std::uint64_t r = Rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return static_cast<double>(r >> 11) * 0x1.0p-53;
  }
  std::uint64_t s_[4];
  double spare_ = 0.0;
  bool haveSpare_ = false;
};

void AddNoise(std::vector<float>& x, double sigma, std::uint64_t seed) {
  Gaussian g(seed ^ 0x7E57AB1Eull);
  for (float& v : x) v = static_cast<float>(v + sigma * g.Next());
}

struct Receiver {
  int pairs = 0;
  bool all = false;
  bool recovery = false;
  int budget = kEventBudget;
  float maxCost = kMaxCorrectionCost;
  double maxOdds = kMaxWrongOdds;
};

constexpr float kOddsEdges[11] = {1e-9f, 1e-8f, 1e-7f, 3e-7f, 1e-6f, 3e-6f,
                                  1e-5f, 3e-5f, 1e-4f, 1e-3f, 1e-2f};
const char* const kOddsNames[12] = {"<1e-9", "<1e-8", "<1e-7", "<3e-7", "<1e-6", "<3e-6",
                                    "<1e-5", "<3e-5", "<1e-4", "<1e-3", "<1e-2", "more"};

struct Result {
  int sent = 0;
  int found = 0;
  std::uint64_t delivered = 0;
  std::uint64_t wrong = 0;      // delivered, and differing from every sent frame
  std::uint64_t wrongAx25 = 0;  // of those, the well-formed AX.25 ones
  std::uint64_t wrongRecovered = 0;  // and those bit recovery gave
  std::uint64_t recovered = 0;
  std::uint64_t candidates = 0, events = 0, retries = 0, untrusted = 0;
  double expectedWrong = 0.0;  // the delivered frames' odds of being wrong, summed
  double expectedWrongRecovered = 0.0;  // of the recovered ones
  // Delivered frames by their odds of being wrong (kOddsEdges): plain and
  // recovered, right and wrong.
  std::uint64_t odds[4][12] = {};
  void Add(const Result& r) {
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 12; ++b) odds[a][b] += r.odds[a][b];
    sent += r.sent;
    found += r.found;
    delivered += r.delivered;
    wrong += r.wrong;
    wrongAx25 += r.wrongAx25;
    wrongRecovered += r.wrongRecovered;
    recovered += r.recovered;
    candidates += r.candidates;
    events += r.events;
    retries += r.retries;
    untrusted += r.untrusted;
    expectedWrong += r.expectedWrong;
    expectedWrongRecovered += r.expectedWrongRecovered;
  }
  double Fer() const { return sent ? 1.0 - static_cast<double>(found) / sent : 0.0; }
};

// One run of kChunk frames at this Eb/N0 (dB, or none when above 99) and
// carrier offset; `salt` picks the frames and the noise.
Result MeasureRun(double ebn0, double offsetHz, const Receiver& r, int salt, int frameCount = kChunk) {
  test::FakePlatform tx, rx;
  auto sender = test::MakeModemStation(tx, [&](Settings& s) { s.RXFreq[1] += offsetHz; });
  auto receiver = test::MakeModemStation(rx, [&](Settings& s) {
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(r.pairs);
    s.PreEmphasisAll[1] = r.all;
    s.BitRecovery[1] = r.recovery ? 1 : 0;
  });
  RecoveryStore& rs = receiver->demod.Channel(1).Collector->Recovery;
  rs.Budget = r.budget;
  rs.MaxCost = r.maxCost;
  rs.MaxWrongOdds = r.maxOdds;
  test::FrameRecorder rec;
  rec.Attach(*receiver);
  const auto frames = Frames(frameCount, salt);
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
  if (ebn0 < 99.0)
    AddNoise(air, NoiseSigma(power / static_cast<double>(n), 48000.0, ebn0),
             static_cast<std::uint64_t>(salt));
  test::ReceiveSamples(*receiver, 1, air);
  Result res;
  res.sent = frameCount;
  res.found = rec.CountDelivered(frames);
  res.delivered = rec.frames.size();
  for (const DeliveredFrame& d : rec.frames) {
    const bool wrong = std::find(frames.begin(), frames.end(), d.frame) == frames.end();
    int b = 0;
    while (b < 11 && !(d.wrongOdds < kOddsEdges[b])) ++b;
    ++res.odds[(d.recovered ? 2 : 0) + (wrong ? 1 : 0)][b];
  }
  for (const DeliveredFrame& d : rec.frames)
    if (std::find(frames.begin(), frames.end(), d.frame) == frames.end()) {
      ++res.wrong;
      if (IsWellFormedAx25(d.frame)) ++res.wrongAx25;
      if (d.recovered) ++res.wrongRecovered;
      if (IsWellFormedAx25(d.frame))
        std::printf("wrong AX.25 frame at %.2f dB (run %d, %d pairs%s): %zu bytes, %s, odds %.2g\n",
                    ebn0, salt, r.pairs, r.recovery ? ", recovery" : "", d.frame.size(),
                    d.recovered ? "recovered" : "plain", static_cast<double>(d.wrongOdds));
    }
  res.recovered = receiver->demod.Channel(1).Collector->FramesRecovered;
  res.candidates = rs.Candidates;
  res.events = rs.Events;
  res.retries = rs.Retries;
  res.untrusted = rs.Untrusted;
  for (const DeliveredFrame& d : rec.frames) {
    res.expectedWrong += d.wrongOdds;
    if (d.recovered) res.expectedWrongRecovered += d.wrongOdds;
  }
  return res;
}

// 1 - (1 - e^(-Eb/N0) / 2)^bits for the bits of one frame on the air.
double DbpskBound(double ebn0Db, std::size_t bits) {
  const double ebn0 = std::pow(10.0, ebn0Db / 10.0);
  return 1.0 - std::pow(1.0 - 0.5 * std::exp(-ebn0), static_cast<double>(bits));
}

// Runs job(i) for i < n on all but two cores, twelve at the most.
template <class Job>
void RunParallel(int n, Job job) {
  bench::RunOnThreads(n, std::max(1, std::min<int>(12, static_cast<int>(std::thread::hardware_concurrency()) - 2)),
                      job);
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

constexpr int kLayouts = 4;
const Receiver kLayout[kLayouts] = {
    {0, false, false}, {0, false, true}, {8, true, false}, {8, true, true}};
const char* const kLayoutName[kLayouts] = {"default", "default+SINGLE", "8 pairs all",
                                           "8 pairs all+SINGLE"};

// FER and wrong frames of the four layouts at each point, `runs` runs of
// kChunk frames per point; every layout hears the same traffic and noise.
std::vector<Result> Sweep(const std::vector<double>& ebn0, int runs, int saltBase) {
  const int points = static_cast<int>(ebn0.size());
  const int jobs = kLayouts * points * runs;
  std::vector<Result> each(static_cast<std::size_t>(jobs));
  RunParallel(jobs, [&](int i) {
    // Full layouts first: the slow jobs start early.
    const int k = kLayouts - 1 - i / (points * runs);
    const int p = (i / runs) % points, run = i % runs;
    each[static_cast<std::size_t>(i)] =
        MeasureRun(ebn0[static_cast<std::size_t>(p)], 0.0, kLayout[k], saltBase + p * 1000 + run);
  });
  std::vector<Result> res(static_cast<std::size_t>(kLayouts * points));
  for (int i = 0; i < jobs; ++i) {
    const int k = kLayouts - 1 - i / (points * runs);
    const int p = (i / runs) % points;
    res[static_cast<std::size_t>(k * points + p)].Add(each[static_cast<std::size_t>(i)]);
  }
  return res;
}

void PrintSweep(const std::vector<double>& ebn0, const std::vector<Result>& res) {
  const int points = static_cast<int>(ebn0.size());
  std::printf("Eb/N0 dB  frames");
  for (const char* name : kLayoutName) std::printf("  %20s", name);
  std::printf("\n%16s", "");
  for (int k = 0; k < kLayouts; ++k) std::printf("  %20s", "FER   wrong (rec)");
  std::printf("\n");
  Result total[kLayouts];
  for (int p = 0; p < points; ++p) {
    std::printf("%8.2f  %6d", ebn0[static_cast<std::size_t>(p)], res[static_cast<std::size_t>(p)].sent);
    for (int k = 0; k < kLayouts; ++k) {
      const Result& r = res[static_cast<std::size_t>(k * points + p)];
      total[k].Add(r);
      std::printf("  %7.3f %5llu (%5llu)", r.Fer(), static_cast<unsigned long long>(r.wrong),
                  static_cast<unsigned long long>(r.recovered));
    }
    std::printf("\n");
  }
  std::printf("%8s  %6d", "all", total[0].sent);
  for (const Result& r : total)
    std::printf("  %7.3f %5llu (%5llu)", r.Fer(), static_cast<unsigned long long>(r.wrong),
                static_cast<unsigned long long>(r.recovered));
  std::printf("\n90 %% point      ");
  for (int k = 0; k < kLayouts; ++k) {
    std::vector<double> fer;
    for (int p = 0; p < points; ++p) fer.push_back(res[static_cast<std::size_t>(k * points + p)].Fer());
    std::printf("  %17.2f dB", NinetyPercentPoint(ebn0, fer));
  }
  std::printf("\n");
  // What the delivered frames' odds add up to: the wrong frames expected.
  for (int k = 0; k < kLayouts; ++k) {
    if (total[k].expectedWrong == 0.0) continue;
    const auto delivered = static_cast<double>(total[k].delivered);
    std::printf("%s: %.3g wrong frames expected (%.2g per delivered frame), %.3g of them "
                "recovered (%.2g per delivered frame); %llu frames refused as unsure; %.1f "
                "retries per delivered frame\n",
                kLayoutName[k], total[k].expectedWrong, total[k].expectedWrong / delivered,
                total[k].expectedWrongRecovered, total[k].expectedWrongRecovered / delivered,
                static_cast<unsigned long long>(total[k].untrusted),
                static_cast<double>(total[k].retries) / delivered);
  }
  for (int k = 0; k < kLayouts; ++k)
    if (total[k].wrong)
      std::printf("%s: %llu wrong frames, %llu of them well-formed AX.25, %llu given by bit "
                  "recovery\n", kLayoutName[k], static_cast<unsigned long long>(total[k].wrong),
                  static_cast<unsigned long long>(total[k].wrongAx25),
                  static_cast<unsigned long long>(total[k].wrongRecovered));
}

// 300 frames per point from 7 to 12 dB: the FER figures and 90 % points.
void RecoveryTable() {
  std::vector<double> ebn0;
  for (double e = 7.0; e <= 12.01; e += 0.25) ebn0.push_back(e);
  std::printf("FER and wrong frames (delivered, differing from every sent frame), %d frames of "
              "%d information bytes per point; recovered frames in brackets\n",
              kChunk, kInfoBytes);
  PrintSweep(ebn0, Sweep(ebn0, 1, 1000));
}

// The long sweep: 7.5 to 10.5 dB, 1800 frames per point, 23 400 per layout.
void LongSweep() {
  std::vector<double> ebn0;
  for (double e = 7.5; e <= 10.51; e += 0.25) ebn0.push_back(e);
  std::printf("\nlong sweep: %d frames per point\n", 6 * kChunk);
  PrintSweep(ebn0, Sweep(ebn0, 6, 50000));
}

// The delivered frames by their odds of being wrong, plain and recovered,
// right and wrong: 8 pairs with all variants at 8.75 dB and the default
// receiver at 9.5 dB, with recovery and its bound, and with no bound.
void OddsTable() {
  struct Point {
    const char* name;
    int pairs;
    double ebn0;
    double maxOdds;
  };
  const Point points[] = {{"8 pairs all+SINGLE, 8.75 dB", 8, 8.75, kMaxWrongOdds},
                          {"8 pairs all+SINGLE, 8.75 dB, no bound", 8, 8.75, 1e9},
                          {"default+SINGLE, 9.5 dB", 0, 9.5, kMaxWrongOdds},
                          {"default+SINGLE, 9.5 dB, no bound", 0, 9.5, 1e9}};
  constexpr int kPoints = sizeof points / sizeof points[0];
  constexpr int kRuns = 6;
  std::vector<Result> each(static_cast<std::size_t>(kPoints * kRuns));
  RunParallel(kPoints * kRuns, [&](int i) {
    const Point& p = points[i / kRuns];
    Receiver r{p.pairs, p.pairs > 0, true};
    r.maxOdds = p.maxOdds;
    // Every point hears the same traffic and noise at its Eb/N0.
    each[static_cast<std::size_t>(i)] = MeasureRun(p.ebn0, 0.0, r, 80000 + p.pairs * 10 + i % kRuns);
  });
  std::printf("\ndelivered frames by their odds of being wrong, %d frames per point (bound %g)\n",
              kRuns * kChunk, kMaxWrongOdds);
  for (int k = 0; k < kPoints; ++k) {
    Result t;
    for (int i = 0; i < kRuns; ++i) t.Add(each[static_cast<std::size_t>(k * kRuns + i)]);
    std::printf("%s: FER %.3f, %.3g wrong frames expected, %llu refused as unsure\n%-16s",
                points[k].name, t.Fer(), t.expectedWrong, static_cast<unsigned long long>(t.untrusted),
                "odds");
    for (const char* e : kOddsNames) std::printf("%7s", e);
    std::printf("\n");
    const char* rows[4] = {"plain, right", "plain, wrong", "recovered, right", "recovered, wrong"};
    for (int a = 0; a < 4; ++a) {
      std::printf("%-16s", rows[a]);
      for (int b = 0; b < 12; ++b) std::printf("%7llu", static_cast<unsigned long long>(t.odds[a][b]));
      std::printf("\n");
    }
  }
}

// The FER with 8 pairs and all variants at 8.75 dB and with the default
// receiver at 9.5 dB for several budgets and bounds on the odds, with the
// wrong frames the delivered frames' odds add up to.
void BudgetTable() {
  struct Setting {
    int budget;
    double maxOdds;
  };
  const Setting settings[] = {{12, kMaxWrongOdds},  {32, kMaxWrongOdds}, {64, kMaxWrongOdds},
                              {128, kMaxWrongOdds}, {256, kMaxWrongOdds}, {64, 3e-5},
                              {64, 3e-4},           {64, 1e-3},           {64, 1e9}};
  constexpr int kSettings = sizeof settings / sizeof settings[0];
  const double points[] = {8.75, 9.5};
  const int pairs[] = {8, 0};
  constexpr int kRuns = 3;
  constexpr int kSlots = 2 * kSettings;
  std::vector<Result> each(static_cast<std::size_t>(kSlots * kRuns));
  RunParallel(kSlots * kRuns, [&](int i) {
    const int slot = i / kRuns, run = i % kRuns;
    const int layout = slot / kSettings, s = slot % kSettings;
    Receiver r{pairs[layout], layout == 0, true, settings[s].budget};
    r.maxOdds = settings[s].maxOdds;
    each[static_cast<std::size_t>(i)] = MeasureRun(points[layout], 0.0, r, 70000 + layout * 100 + run);
  });
  std::vector<Result> res(kSlots);
  for (int i = 0; i < kSlots * kRuns; ++i)
    res[static_cast<std::size_t>(i / kRuns)].Add(each[static_cast<std::size_t>(i)]);
  std::printf("\nbudget per event and bound on the odds (%d frames each)\n", kRuns * kChunk);
  std::printf("budget  bound     8 pairs all 8.75 dB: FER  expected wrong  tries/frame   "
              "default 9.5 dB: FER  expected wrong  tries/frame\n");
  for (int s = 0; s < kSettings; ++s) {
    auto at = [&](int layout) { return res[static_cast<std::size_t>(layout * kSettings + s)]; };
    auto tries = [](const Result& r) {
      return static_cast<double>(r.retries) / static_cast<double>(r.delivered);
    };
    std::printf("%6d  %6.2g   %24.3f  %14.3g  %11.2f   %19.3f  %14.3g  %11.2f\n",
                settings[s].budget, settings[s].maxOdds, at(0).Fer(), at(0).expectedWrong,
                tries(at(0)), at(1).Fer(), at(1).expectedWrong, tries(at(1)));
  }
}

// Frames out of ten minutes of white noise alone, through 8 pairs and all
// variants, without and with recovery.
void NoiseTable() {
  constexpr int kSeconds = 600;
  Result res[2];
  int wellFormed[2] = {};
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
      AddNoise(noise, 3000.0, 4000 + static_cast<std::uint64_t>(minute));
      test::ReceiveSamples(*receiver, 1, noise, 0);
    }
    // Frames of the same length as AX.25 ones pass the FCS by chance; the
    // figure that counts is how many are AX.25 frames.
    for (const DeliveredFrame& f : rec.frames)
      if (IsWellFormedAx25(f.frame)) ++wellFormed[i];
    res[i].delivered = rec.frames.size();
    res[i].recovered = receiver->demod.Channel(1).Collector->FramesRecovered;
    res[i].candidates = receiver->demod.Channel(1).Collector->Recovery.Candidates;
    res[i].events = receiver->demod.Channel(1).Collector->Recovery.Events;
    res[i].retries = receiver->demod.Channel(1).Collector->Recovery.Retries;
  });
  std::printf("\n%d s of noise alone, 8 pairs all variants\n", kSeconds);
  std::printf("without recovery: %llu frames passing the FCS, %d of them AX.25\n",
              static_cast<unsigned long long>(res[0].delivered), wellFormed[0]);
  std::printf("with recovery:    %llu frames passing the FCS, %d of them AX.25 (%llu recovered; "
              "%llu candidates held, %llu events retried, %llu retries)\n",
              static_cast<unsigned long long>(res[1].delivered), wellFormed[1],
              static_cast<unsigned long long>(res[1].recovered),
              static_cast<unsigned long long>(res[1].candidates),
              static_cast<unsigned long long>(res[1].events),
              static_cast<unsigned long long>(res[1].retries));
}

void BoundAndOffsetTables() {
  constexpr int kFrames = 100;
  const std::size_t bits = Frames(1, 0)[0].size() * 8;
  std::printf("\nEb/N0 dB   FER     DBPSK bound (%zu bits)\n", bits);
  for (int e = 4; e <= 16; ++e)
    std::printf("%8d   %.2f    %.4f\n", e, MeasureRun(e, 0.0, {}, 100 + e, kFrames).Fer(),
                DbpskBound(e, bits));
  std::printf("\noffset Hz  FER 0 pairs  FER 8 pairs   (Eb/N0 14 dB)\n");
  for (int off = 0; off <= 300; off += 50)
    std::printf("%9d  %.2f         %.2f\n", off, MeasureRun(14.0, off, {}, 7, kFrames).Fer(),
                MeasureRun(14.0, off, {8, false}, 7, kFrames).Fer());
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  using namespace tw;
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "recovery") RecoveryTable();
  if (only.empty() || only == "sweep") LongSweep();
  if (only.empty() || only == "odds") OddsTable();
  if (only.empty() || only == "budget") BudgetTable();
  if (only.empty() || only == "noise") NoiseTable();
  if (only.empty() || only == "bound") BoundAndOffsetTables();
  return 0;
}
