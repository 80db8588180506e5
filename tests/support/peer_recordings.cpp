/*
 * Finds the peer's programs, alters recordings the way real audio would, and runs atest over a
 * file to get its frames back. FindTransmissions yields the spans that SpanPower averages, and a
 * power of that kind is the reference AddHum needs for its level. RunAtest collects everything the
 * decoder prints and leaves it to ParseAtestOutput, which removes the colours before it matches
 * lines. Failure shows in the result: empty program paths with a reason, or a run whose `ran` is
 * false.
 */
#include "peer_recordings.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "host_process.h"

namespace tw::test {

PeerTools DebianDirewolf() { return {"/usr/bin/atest", "/usr/bin/gen_packets", "/usr/bin/direwolf"}; }

std::string WithoutColours(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // Skips to the letter that ends the sequence, and the loop's own step passes that letter:
      // ESC "[0;32mOK" leaves "OK". A sequence cut off by the end of the text is dropped whole.
      i += 2;
      while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

namespace {

// Trailing line ends go first, or the last line would be the empty one after the final newline.
std::string TrimmedLastLine(const std::string& text) {
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  const auto nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

PeerTools InFolder(const std::string& folder) {
  return {folder + "/atest", folder + "/gen_packets", folder + "/direwolf"};
}

// The direwolf program itself is not required.
bool Complete(const PeerTools& t) { return ProgramExists(t.atest) && ProgramExists(t.genPackets); }


// "M:SS.sss" or "H:MM:SS.sss" in seconds.
double ClockSeconds(const std::string& t) {
  double total = 0.0;
  std::size_t from = 0;
  for (;;) {
    const auto colon = t.find(':', from);
    // Each further field moves the total up by a factor of 60: "1:02:03.5" goes 1, 62, 3723.5.
    // Without another colon the substring runs to the end of the text.
    total = total * 60.0 + std::atof(t.substr(from, colon - from).c_str());
    if (colon == std::string::npos) return total;
    from = colon + 1;
  }
}

}  // namespace

PeerTools DirewolfDev(const std::string& sourceDir, std::string& why) {
  // When the variable is set it decides alone: a folder without the programs is an error, and the
  // build script is not tried.
  if (const char* folder = std::getenv("TW_DIREWOLF_DEV")) {
    const PeerTools t = InFolder(folder);
    if (Complete(t)) return t;
    why = std::string("TW_DIREWOLF_DEV=") + folder + " holds no atest and gen_packets";
    return {};
  }
  const std::string script = sourceDir + "/../shared/peers/build-direwolf-dev";
  if (!ProgramExists(script)) {
    why = "no " + script + " (set TW_DIREWOLF_DEV to the folder of its programs)";
    return {};
  }
  // The script names its folder on the last line it prints; build messages may come before it.
  const PeerTools t = InFolder(TrimmedLastLine(ShellOutput(script + " 2>/dev/null")));
  if (Complete(t)) return t;
  why = script + " could not build it";
  return {};
}

// With minGap 3, the samples 0 5 0 0 5 0 0 0 7 give [1, 5) and [8, 9): the gap of two stays inside
// a span, the gap of three ends it. Trailing silence is never part of a span.
std::vector<Span> FindTransmissions(const std::vector<float>& x, std::size_t minGap) {
  std::vector<Span> spans;
  std::size_t i = 0;
  while (i < x.size()) {
    while (i < x.size() && x[i] == 0.0f) ++i;
    if (i == x.size()) break;
    Span s{i, i + 1};
    std::size_t quiet = 0;
    for (std::size_t k = i; k < x.size() && quiet < minGap; ++k) {
      if (x[k] != 0.0f) {
        s.end = k + 1;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    spans.push_back(s);
    // Continues after the silence already counted.
    i = s.end + quiet;
  }
  return spans;
}

double SpanPower(const std::vector<float>& x, const std::vector<Span>& spans) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const Span& s : spans)
    for (std::size_t i = s.start; i < s.end; ++i) {
      sum += static_cast<double>(x[i]) * x[i];
      ++n;
    }
  return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

std::vector<float> WithTwist(const std::vector<float>& x, double rate, double db, double mark,
                             double space) {
  // At 48000 Hz d is 10, which puts the 1200 Hz mark at 90 degrees (cm = 0) and the 2200 Hz space
  // at 165 (cs = -0.966). For 6 dB, c is then about -0.515 and a is 1. The two cosines must
  // differ, so d must not be 0.
  const auto d = static_cast<std::size_t>(std::lround(rate / 4800.0));
  const double cm = std::cos(2.0 * std::numbers::pi * mark * static_cast<double>(d) / rate);
  const double cs = std::cos(2.0 * std::numbers::pi * space * static_cast<double>(d) / rate);
  // a + 2c cos(w d) is 1 at the mark tone and the twist's gain at the space tone.
  const double c = (std::pow(10.0, db / 20.0) - 1.0) / (2.0 * (cs - cm));
  const double a = 1.0 - 2.0 * c * cm;
  std::vector<float> y(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    // Neighbours beyond either end count as silence. Equal weights before and after are what keep
    // the phase unchanged.
    const double before = n >= d ? x[n - d] : 0.0;
    const double after = n + d < x.size() ? x[n + d] : 0.0;
    y[n] = static_cast<float>(a * x[n] + c * (before + after));
  }
  return y;
}

void AddHum(std::vector<float>& x, double rate, double hz, double powerOverSignal, double signalPower) {
  // A sine of amplitude A has power A * A / 2, hence the 2: at 0 dB over a signal power of 0.02
  // the amplitude is 0.2.
  const double amplitude = std::sqrt(2.0 * signalPower * std::pow(10.0, powerOverSignal / 10.0));
  for (std::size_t n = 0; n < x.size(); ++n)
    x[n] += static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate));
}

void Clip(std::vector<float>& x, float limit) {
  for (float& v : x) v = std::fmax(-limit, std::fmin(limit, v));
}

std::vector<PeerFrame> ParseAtestOutput(const std::string& out) {
  std::vector<PeerFrame> frames;
  // Holds the time of the latest DECODED line for the frames after it; a frame before any such
  // line gets 0.
  double when = 0.0;
  const std::string text = WithoutColours(out);
  std::size_t from = 0;
  while (from < text.size()) {
    auto nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(from, nl - from);
    from = nl + 1;
    // "DECODED[n] M:SS.sss ..." goes before each frame; the frame is "[chan...] text".
    if (line.rfind("DECODED[", 0) == 0) {
      const auto sp = line.find(' ');
      if (sp != std::string::npos) when = ClockSeconds(line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1));
      continue;
    }
    // The digit after the bracket tells a frame's channel from other bracketed output: "[0.1]
    // A>B:hi" gives "A>B:hi".
    if (line.size() < 4 || line[0] != '[' || !std::isdigit(static_cast<unsigned char>(line[1]))) continue;
    const auto close = line.find("] ");
    if (close == std::string::npos) continue;
    frames.push_back({when, line.substr(close + 2)});
  }
  return frames;
}

// Forks by hand instead of using popen, because wait4 then reports the CPU time of just this
// child.
PeerRun RunAtest(const std::string& atest, const std::string& options, const std::string& wav) {
  PeerRun run;
  int out[2];
  if (::pipe(out) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    // With exec the decoder replaces the shell and keeps its pid. The shell splits the line into
    // words, so `options` can hold several, but the paths must contain no spaces.
    const std::string cmd = "exec " + atest + " " + options + " " + wav;
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return run;
  }
  std::string text;
  char buf[8192];
  // Reads to the end before waiting, since a child blocked on a full pipe would never exit. The
  // end arrives only because the parent has closed its own write end.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  // The summary line is the proof of a finished run; the exit status is not looked at, and a
  // failed exec (127) prints no such line.
  run.ran = WIFEXITED(status) && text.find(" packets decoded") != std::string::npos;
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  run.frames = ParseAtestOutput(text);
  return run;
}

}  // namespace tw::test
