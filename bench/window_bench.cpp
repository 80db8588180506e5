// Main-thread cost of what the window does while the station receives: one
// waterfall line (FFT, levels, row, pointer marks, repaint of the area) and one
// monitor entry appended with 500 lines kept. Runs on the offscreen platform
// unless another is chosen.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "ui/logic/rgb_rad.h"
#include "ui/logic/waterfall.h"
#include "ui/monitor_view.h"
#include "ui/waterfall_view.h"

namespace {

std::vector<std::int16_t> NoisyTone() {
  std::mt19937 gen(3);
  std::normal_distribution<double> noise(0, 300);
  std::vector<std::int16_t> h(tw::kWaterfallFftLength);
  for (int i = 0; i < tw::kWaterfallFftLength; ++i)
    h[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
        std::lround(6000 * std::sin(2 * std::numbers::pi * 410 * i / 2048.0) + noise(gen)));
  return h;
}

// Levels only: the FFT and 1024 logarithms.
void BM_WaterfallLevels(benchmark::State& state) {
  const auto history = NoisyTone();
  tw::WaterfallSpectrum spectrum;
  tw::WaterfallLevels levels{};
  for (auto _ : state) {
    spectrum.Levels(history.data(), levels);
    benchmark::DoNotOptimize(levels.data());
  }
}
BENCHMARK(BM_WaterfallLevels)->Unit(benchmark::kMicrosecond);

// The whole line as the window draws it, painted at once (repaint, not update).
void BM_WaterfallLine(benchmark::State& state) {
  const auto history = NoisyTone();
  const tw::WaterfallPalette palette = tw::BuildWaterfallPalette();
  tw::WaterfallSpectrum spectrum;
  tw::WaterfallLevels levels{};
  QImage scale(tw::kWaterfallAreaWidth, tw::kScaleHeight, QImage::Format_RGB32);
  tw::DrawScaleImage(scale, 48000);
  tw::WaterfallView view;
  view.resize(tw::kWaterfallAreaWidth, tw::kWaterfallAreaHeight);
  view.SetScale(&scale);
  view.show();
  QApplication::processEvents();
  const bool colour = state.range(0) != 0;
  for (auto _ : state) {
    spectrum.Levels(history.data(), levels);
    view.AddLine(levels, colour ? &palette : nullptr);
    view.SetMarks(tw::PointerMarksFor(9600, 9600, 48000));
    view.repaint();
  }
}
BENCHMARK(BM_WaterfallLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::string Entry(int i) {
  return std::to_string(1 + i % 2) + ":Fm N0CALL-" + std::to_string(i % 16) +
         " To APRS Via WIDE1-1,WIDE2-1 <UI C Pid=F0 Len=46> [12:34:56R]\r\n"
         "!4903.50N/07201.75W-Test frame number " +
         std::to_string(i);
}

// One two-line entry into a monitor holding 500 lines (the oldest drop off);
// with Arg 1 the view is also painted after every entry.
void BM_MonitorEntry(benchmark::State& state) {
  tw::MonitorView view;
  view.resize(760, 300);
  view.SetLineLimit(500);
  view.show();
  for (int i = 0; i < 300; ++i) view.AppendEntry(Entry(i), tw::MonitorColour::Black);
  QApplication::processEvents();
  const bool paint = state.range(0) != 0;
  int i = 0;
  for (auto _ : state) {
    view.AppendEntry(Entry(i), i % 3 ? tw::MonitorColour::Black : tw::MonitorColour::Maroon);
    ++i;
    if (paint) view.viewport()->repaint();
  }
  state.counters["lines"] = view.LineCount();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorEntry)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
