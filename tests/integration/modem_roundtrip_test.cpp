// The built program's gen and decode: frames written to a recording come back
// as monitor entries, once each, with any receiver layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/sound_file.h"
#include "program_run.h"
#include "text_files.h"

namespace {

namespace fs = std::filesystem;

using tw::test::ProgramRun;

// The arguments go in as one piece of shell text, so tests can put quotes, redirections and
// here-documents in them. The result's out holds standard output alone unless the caller adds
// 2>&1.
ProgramRun RunProgram(const std::string& args) {
  return tw::test::RunCommand(std::string(TW_PROGRAM) + " " + args);
}

// Each test works in a directory of its own, made before it runs and removed with all its contents
// afterwards. The process id and the test's name make up the directory's name, so tests running
// side by side do not touch each other's files.
class ModemTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name holds a '/': one directory, not two.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = fs::temp_directory_path() / ("tw-modem-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // There is one tw.ini per test and each call replaces it, so a path returned earlier leads to
  // the newest text. A test that records under one configuration and decodes under another must
  // run gen before it calls this again. The temporary stream closes at the end of its statement,
  // so the file is complete before the program reads it.
  std::string Config(const std::string& modem) {
    const auto path = dir_ / "tw.ini";
    std::ofstream(path) << "[Modem]\n" << modem;
    return path.string();
  }
  std::string File(const std::string& name) { return (dir_ / name).string(); }
  fs::path dir_;
};

using tw::test::Count;

// One receiver layout: ini goes below [Modem] in the configuration used to decode, and headerTail
// must turn up three times in the output, once for each frame sent.
struct LayoutCase {
  const char* ini;
  const char* headerTail;  // text the header of each entry carries
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter with it; otherwise
// it would show the raw bytes of two pointers. Two settings lines come out as "NRRcvrPairs1=3
// PreEmphasisAll1=1".
void PrintTo(const LayoutCase& c, std::ostream* os) {
  // The settings lines on one line.
  std::string ini = c.ini;
  for (char& ch : ini)
    if (ch == '\n') ch = ' ';
  while (!ini.empty() && ini.back() == ' ') ini.pop_back();
  *os << (ini.empty() ? std::string("default layout") : ini);
}

class ModemToolLayouts : public ModemTool, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ModemToolLayouts, GenThenDecodeShowsEachFrameOnce) {
  // The recording is made under the default settings before rx replaces the same tw.ini, so the
  // cases differ in the receiver alone.
  const std::string plain = Config("");
  const std::string wav = File("air.wav");
  ASSERT_EQ(RunProgram("gen --config " + plain + " --gap 50 -o " + wav +
                       " 'N0CALL>APTW01,WIDE1-1*:first one' 'N0CALL-7>CQ:second one'"
                       " 'KB1XYZ>ID:third one'")
                .status,
            0);
  const std::string rx = Config(GetParam().ini);
  const ProgramRun r = RunProgram("decode --config " + rx + " " + wav + " 2>" + File("err.txt"));
  ASSERT_EQ(r.status, 0);
  // Len counts the bytes of information: "first one" has 9. Asking for exactly 1 catches a lost
  // frame and one shown twice alike.
  EXPECT_EQ(Count(r.out, "Fm N0CALL To APTW01 Via WIDE1-1* <UI C Pid=F0 Len=9>"), 1) << r.out;
  EXPECT_EQ(Count(r.out, "Fm N0CALL-7 To CQ <UI C Pid=F0 Len=10>"), 1) << r.out;
  EXPECT_EQ(Count(r.out, "Fm KB1XYZ To ID <UI C Pid=F0 Len=9>"), 1) << r.out;
  // Three in all, so no further entry for channel A goes unnoticed beside the ones looked for
  // above.
  EXPECT_EQ(Count(r.out, GetParam().headerTail), 3) << r.out;
  std::ifstream err(File("err.txt"));
  std::string line;
  std::getline(err, line);
  // A search by rfind from position 0 can match only at the start, which makes this a prefix test;
  // the length of audio at the end of the line is left open.
  EXPECT_EQ(line.rfind("3 AX.25 frames decoded (0 recovered, 0 FX.25), 0 non-AX.25 frames passed the check, in ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ModemToolLayouts,
    ::testing::Values(LayoutCase{"", "1:Fm "},
                      LayoutCase{"NRRcvrPairs1=3\nPreEmphasisAll1=1\n", "1:Fm "},
                      LayoutCase{"PreEmphasisDB1=2\nNRRcvrPairs1=1\n", "1:Fm "}));

TEST_F(ModemTool, ChannelBNoiseOffsetAndClockError) {
  const std::string wav = File("b.wav");
  // The frame meets noise, a frequency offset and a clock error together. The seed is fixed, so
  // the noise does not change from run to run.
  ASSERT_EQ(RunProgram("gen --config " + Config("") +
                       " --channel 2 --ebn0 16 --freq-offset 60 --ppm 80 --seed 3 -o " + wav +
                       " 'N0CALL>APTW01:on the right side'")
                .status,
            0);
  // With channel B off nothing is decoded; with it on the frame arrives on B.
  EXPECT_EQ(RunProgram("decode --config " + Config("") + " " + wav + " 2>/dev/null").out, "");
  // DualChan sits in [Init], so this configuration is written directly under its own name and not
  // through Config, which starts its file with [Modem].
  const std::string dual = File("dual.ini");
  std::ofstream(dual) << "[Init]\nDualChan=1\n[Modem]\nNRRcvrPairs2=2\n";
  const ProgramRun r = RunProgram("decode --config " + dual + " " + wav + " 2>/dev/null");
  EXPECT_EQ(Count(r.out, "2:Fm N0CALL To APTW01 <UI C Pid=F0 Len=17>"), 1) << r.out;
}

TEST_F(ModemTool, FramesFromStandardInputAndErrors) {
  const std::string wav = File("in.wav");
  // With no frame on the command line gen reads them from standard input, one to a line. The blank
  // line must not keep it from the second frame: both carry 8 bytes, so the count below is 2.
  ASSERT_EQ(RunProgram("gen --config " + Config("") + " -o " + wav +
                       " <<'EOF'\nN0CALL>APTW01:line one\n\nN0CALL>APTW01:line two\nEOF")
                .status,
            0);
  const ProgramRun r = RunProgram("decode --config " + Config("") + " " + wav + " 2>/dev/null");
  EXPECT_EQ(Count(r.out, "<UI C Pid=F0 Len=8>"), 2) << r.out;

  // A recording that cannot be read fails the run with status 1 and one line of text. Commands gen
  // cannot act on give 2: the first below lacks the '>' and ':' of a frame line, the second names
  // no output file.
  const ProgramRun missing = RunProgram("decode " + File("none.wav") + " 2>&1");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(Count(missing.out, "\n"), 1) << missing.out;
  EXPECT_EQ(missing.out.rfind("decode: cannot read ", 0), 0u) << missing.out;
  EXPECT_EQ(RunProgram("gen -o " + wav + " 'no separator' 2>/dev/null").status, 2);
  EXPECT_EQ(RunProgram("gen 'N0CALL>APTW01:x' 2>/dev/null").status, 2);
}

// A recording whose rate cannot hold the channel's signal is refused with the
// reason, not decoded into silence.
TEST_F(ModemTool, DecodeRefusesARateTooLowForTheModem) {
  const std::string wav = File("8k.wav");
  {
    // The inner block ends the life of this stream, so the file is flushed and closed before
    // decode opens it.
    std::ofstream f(wav, std::ios::binary);
    const std::vector<char> silence(8000 * 4, 0);
    // A 44-byte PCM header: 8000 Hz, 2 channels, 16 bits, one second.
    const std::uint32_t data = static_cast<std::uint32_t>(silence.size());
    // Both helpers write the least significant byte first, as WAV requires, whatever the machine's
    // own order: 32000 is 0x7D00 and goes out as 00 7D 00 00.
    auto u32 = [&f](std::uint32_t v) { for (int i = 0; i < 4; ++i) f.put(static_cast<char>(v >> (8 * i))); };
    auto u16 = [&f](std::uint16_t v) { f.put(static_cast<char>(v)); f.put(static_cast<char>(v >> 8)); };
    f << "RIFF";
    // The RIFF size leaves out the tag and the size field themselves: 44 - 8 = 36, and with 32000
    // bytes of samples the field holds 32036.
    u32(36 + data);
    f << "WAVEfmt ";
    // The comma operator runs the calls from left to right, which is the order of the fields. A
    // stereo frame of 16-bit samples takes 4 bytes, so 8000 frames a second make 32000 bytes a
    // second.
    u32(16), u16(1), u16(2), u32(8000), u32(32000), u16(4), u16(16);
    f << "data";
    u32(data);
    f.write(silence.data(), static_cast<std::streamsize>(silence.size()));
  }
  struct Case {
    const char* modem;
    int status;
    const char* said;
  };
  // Half of 8000 Hz is 4000 Hz, so signals that reach 14400 Hz and 9600 Hz do not fit and end with
  // status 1. The third modem is accepted: 32000 bytes at 4 a frame are 8000 frames, reported as
  // 1.0 s of audio with nothing in it.
  const Case cases[] = {
      {"ModemType1=0\n", 1,
       "decode: " "WAV" ": a recording sampled at 8000 Hz cannot carry VELTA-9600 on channel A: its "
       "signal reaches 14400 Hz, and 8000 Hz holds frequencies up to 4000 Hz\n"},
      {"ModemType1=3\nDefault1=1\n", 1,
       "decode: " "WAV" ": a recording sampled at 8000 Hz cannot carry FSK-9600 on channel A: its "
       "signal reaches 9600 Hz, and 8000 Hz holds frequencies up to 4000 Hz\n"},
      {"ModemType1=1\nDefault1=1\n", 0,
       "0 AX.25 frames decoded (0 recovered, 0 FX.25), 0 non-AX.25 frames passed the check, in "
       "1.0 s of audio\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = RunProgram("decode --config " + Config(c.modem) + " " + wav + " 2>&1");
    std::string said = c.said;
    // WAV marks the place of the path, which is known only at run time. The accepted case has no
    // such mark: find returns npos and the text stays as it is.
    if (const auto at = said.find("WAV"); at != std::string::npos) said.replace(at, 3, wav);
    EXPECT_EQ(r.status, c.status) << c.modem;
    EXPECT_EQ(r.out, said) << c.modem;
  }
}

// What --audio-out writes by default (headerless 16-bit stereo) decodes too:
// by --raw, and by itself when libsndfile knows no format in it.
TEST_F(ModemTool, DecodeReadsTheRawStreamForm) {
  const std::string wav = File("in.wav");
  ASSERT_EQ(RunProgram("gen --config " + Config("") + " -o " + wav + " 'N0CALL>APTW01:raw form'")
                .status,
            0);
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 44u);
  // The samples are cut out at a fixed offset, so the tag of the data chunk must sit at 36; its
  // 4-byte size follows and the samples start at 44.
  ASSERT_EQ(bytes.substr(36, 4), "data");
  const std::string raw = File("out.raw");
  std::ofstream(raw, std::ios::binary) << bytes.substr(44);
  for (const std::string options : {"--raw ", ""}) {
    SCOPED_TRACE(options);
    const ProgramRun r = RunProgram("decode --config " + Config("") + " " + options + raw + " 2>&1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Count(r.out, "Fm N0CALL To APTW01 <UI C Pid=F0 Len=8>"), 1) << r.out;
    const std::string note = "decode: " + raw +
                             " is no recording libsndfile knows; read as raw 16-bit stereo at "
                             "48000 Hz\n";
    // Comparing two truth values checks both directions: the note must appear when decode had to
    // work out the form by itself, and must be absent when --raw named it.
    EXPECT_EQ(r.out.find(note) != std::string::npos, options.empty()) << r.out;
  }
}

// The monitor text ends its last line, whatever the last frame's information
// ended with, so the summary on standard error starts a line of its own.
TEST_F(ModemTool, DecodeEndsItsOutputWithALineBreak) {
  const struct {
    const char* name;
    const char* line;  // the frame line gen reads
    const char* lastLine;
  } cases[] = {
      {"plain", "N0CALL>CQ:plain", "plain"},
      {"carriage return", "N0CALL>CQ:cr\r", "cr"},
      {"two carriage returns", "N0CALL>CQ:two\r\r", "two"},
      {"no information", "N0CALL>CQ:", "1:Fm N0CALL To CQ <UI C Pid=F0 Len=0>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = File("end.wav");
    // The frame goes in through a file written in binary, so its carriage returns reach gen as
    // bytes of the line and the line feed added here ends it.
    std::ofstream(File("frames.txt"), std::ios::binary) << c.line << "\n";
    ASSERT_EQ(RunProgram("gen --config " + Config("") + " -o " + wav + " < " + File("frames.txt"))
                  .status,
              0);
    const ProgramRun out = RunProgram("decode --config " + Config("") + " " + wav + " 2>/dev/null");
    // The checks below index the last two characters, so a shorter output has to stop the test
    // here.
    ASSERT_GE(out.out.size(), 2u);
    EXPECT_EQ(out.out.back(), '\n') << out.out;
    EXPECT_NE(out.out[out.out.size() - 2], '\n') << out.out;
    // The search starts one character before the end and so passes over the final line break. In
    // "a\nb\n", 4 characters long, it starts at 2, finds the break at 1 and leaves "b\n". With no
    // earlier break, npos + 1 wraps to 0 and the whole output is taken.
    const std::string last = out.out.substr(out.out.rfind('\n', out.out.size() - 2) + 1);
    EXPECT_EQ(last.rfind(c.lastLine, 0), 0u) << out.out;
    const ProgramRun both = RunProgram("decode --config " + Config("") + " " + wav + " 2>&1");
    // With both streams in one text, the line break in front of the 1 has to be the one that ended
    // the monitor text.
    EXPECT_EQ(Count(both.out, "\n1 AX.25 frames decoded (0 recovered, 0 FX.25), 0 non-AX.25 frames passed the check, in "), 1) << both.out;
  }
}

// What an address field cannot hold is refused, not cut or spilled into the
// neighbouring bits, and a seed is a whole number: one line, status 2, no file.
TEST_F(ModemTool, GenRefusesAddressesAndSeedsItCannotUse) {
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {"'N0CALL-16>CQ:x'", "gen: bad callsign \"N0CALL-16\": the SSID must be a number from 0 to 15"},
      {"'N0CALL>CQ-99:x'", "gen: bad callsign \"CQ-99\": the SSID must be a number from 0 to 15"},
      {"'N0CALL->CQ:x'", "gen: bad callsign \"N0CALL-\": the SSID must be a number from 0 to 15"},
      {"'N0CALL>CQ,WIDE1--1:x'",
       "gen: bad callsign \"WIDE1--1\": the SSID must be a number from 0 to 15"},
      {"'ABCDEFGHIJKL>CQ:x'", "gen: bad callsign \"ABCDEFGHIJKL\": it is longer than six characters"},
      {"'N0CALL>CQ,RELAY12:x'", "gen: bad callsign \"RELAY12\": it is longer than six characters"},
      {"'n0call>CQ:x'", "gen: bad callsign \"n0call\": a callsign has only capital letters and digits"},
      {"'N0 CALL>CQ:x'",
       "gen: bad callsign \"N0 CALL\": a callsign has only capital letters and digits"},
      {"'N0CALL>CQ,D1,D2,D3,D4,D5,D6,D7,D8,D9,D10:x'",
       "gen: more than 8 digipeaters: N0CALL>CQ,D1,D2,D3,D4,D5,D6,D7,D8,D9,D10"},
      {"--seed 1e30 'N0CALL>CQ:x'",
       "gen: --seed takes a whole number from 0 to 18446744073709551615 (tonewright gen --help "
       "shows the usage)"},
  };
  const std::string wav = File("refused.wav");
  // 18446744073709551616 is 2^64, one more than the largest seed. A sign is refused even in front
  // of a usable number, and so is a fraction.
  for (const char* seed : {"-1", "abc", "18446744073709551616", "+3", "7.5"}) {
    const ProgramRun r = RunProgram("gen --config " + Config("") + " --seed " + seed + " -o " +
                                    wav + " 'N0CALL>CQ:x' 2>&1");
    EXPECT_EQ(r.status, 2) << seed;
    EXPECT_EQ(Count(r.out, "\n"), 1) << r.out;
    EXPECT_EQ(r.out.rfind("gen: --seed takes a whole number", 0), 0u) << r.out;
  }
  for (const auto& c : cases) {
    const ProgramRun r =
        RunProgram("gen --config " + Config("") + " -o " + wav + " " + c.args + " 2>&1");
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, std::string(c.error) + "\n");
    // The seed runs above name the same path, so a file left behind by one of them would show here
    // too.
    EXPECT_FALSE(fs::exists(wav)) << c.args;
  }
}

TEST_F(ModemTool, GenSendsTheLargestSsidsAndEightDigipeatersAsGiven) {
  const std::string wav = File("edge.wav");
  // These values sit at the edge of what is accepted: the seed is 2^64 - 1, the SSIDs go up to 15,
  // and D1 to D7 with WIDE2-15 make eight digipeaters.
  ASSERT_EQ(RunProgram("gen --config " + Config("") + " --seed 18446744073709551615 -o " + wav +
                       " 'N0CALL-15>CQ-15,D1,D2,D3,D4,D5,D6,D7,WIDE2-15*:x'")
                .status,
            0);
  const ProgramRun r = RunProgram("decode --config " + Config("") + " " + wav + " 2>/dev/null");
  // A command frame (not "UI R"): SSID 15 left the command bit alone.
  EXPECT_EQ(Count(r.out, "1:Fm N0CALL-15 To CQ-15 Via D1,D2,D3,D4,D5,D6,D7,WIDE2-15* <UI C Pid=F0 "
                         "Len=1>"),
            1)
      << r.out;
}

}  // namespace

namespace {

// The counts of decode's summary line: AX.25 frames decoded and recovered.
std::pair<long, long> SummaryCounts(const std::string& line) {
  long decoded = -1, recovered = -1;
  // The starred conversions skip a number without storing or counting it, so 2 means that both
  // counts were read. The -1 returned otherwise can never equal a number of monitor entries, so
  // the caller's comparison fails.
  if (std::sscanf(line.c_str(), "%ld AX.25 frames decoded (%ld recovered, %*d FX.25), %*d non-AX.25 frames passed the check, in ", &decoded, &recovered) != 2)
    return {-1, -1};
  return {decoded, recovered};
}

}  // namespace

// Noisy frames decoded without and with bit recovery: the summary counts the
// frames recovery found, and the monitor shows each decoded frame.
TEST_F(ModemTool, DecodeCountsTheRecoveredFrames) {
  const std::string wav = File("noisy.wav");
  std::string frames;
  for (int i = 0; i < 30; ++i)
    frames += " 'N0CALL>APTW01:noisy frame " + std::to_string(i) + " of thirty, some lost'";
  // Both decodes read this one recording, so they meet the same noise and differ only in
  // BitRecovery.
  ASSERT_EQ(RunProgram("gen --config " + Config("") + " --ebn0 8.5 --seed 5 -o " + wav + frames)
                .status,
            0);
  std::pair<long, long> counts[2];
  for (int on = 0; on < 2; ++on) {
    // The text lands below the [Modem] line Config writes and opens a section of its own, leaving
    // [Modem] empty.
    const std::string ini = on ? "[AX25_A]\nBitRecovery=1\n" : "";
    const std::string err = File("err" + std::to_string(on) + ".txt");
    const ProgramRun r = RunProgram("decode --config " + Config(ini) + " " + wav + " 2>" + err);
    ASSERT_EQ(r.status, 0);
    std::ifstream in(err);
    std::string line;
    std::getline(in, line);
    counts[on] = SummaryCounts(line);
    // The decoded count includes the recovered frames, so it has to match the monitor entries in
    // both passes.
    EXPECT_EQ(Count(r.out, "Fm N0CALL To APTW01 <UI C Pid=F0"), counts[on].first) << line;
  }
  EXPECT_EQ(counts[0].second, 0);
  EXPECT_GT(counts[1].second, 0);
  EXPECT_GT(counts[1].first, counts[0].first);
  EXPECT_LT(counts[0].first, 30);  // the noise leaves frames to recover
}

namespace {

// The left side of a recording gen wrote.
std::vector<double> LeftSide(const std::string& wav) {
  // A recording that cannot be opened gives an empty list, which the caller's check on the number
  // of samples turns into a failure.
  std::string error;
  auto reader = tw::SoundFileReader::Open(wav, error);
  std::vector<double> out;
  if (!reader) return out;
  std::int16_t l[512], r[512];
  // Read returns how many frames it put into l and r, and zero or less ends the loop. Only that
  // many are copied, since the rest of the buffer is not from this call.
  for (long n; (n = reader->Read(l, r, 512)) > 0;) out.insert(out.end(), l, l + n);
  return out;
}

}  // namespace

// --ebn0 counts the energy per bit of the channel's own modem: the noise gen
// adds (the noisy recording less the clean one) against the clean signal's
// power gives the stated Eb/N0 at each type's bit rate. (High enough that the
// slow modems' noise over the whole 24 kHz band stays inside 16 bits.)
TEST_F(ModemTool, GenNoiseMatchesTheStatedEbN0AtEachModemsBitRate) {
  const struct {
    int type;
    double bitRate;
  } cases[] = {{0, 9600.0}, {1, 1200.0}, {2, 300.0}, {3, 9600.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string config = Config("ModemType1=" + std::to_string(c.type) + "\n");
    const std::string clean = File("clean.wav"), noisy = File("noisy.wav");
    const std::string frame = " 'N0CALL>APTW01:a frame to measure the noise against'";
    ASSERT_EQ(RunProgram("gen --config " + config + " -o " + clean + frame).status, 0);
    ASSERT_EQ(RunProgram("gen --config " + config + " --ebn0 40 --seed 4 -o " + noisy + frame)
                  .status,
              0);
    const std::vector<double> s = LeftSide(clean), x = LeftSide(noisy);
    // The noise is found by subtracting sample from sample, which needs recordings of equal
    // length.
    ASSERT_EQ(s.size(), x.size());
    ASSERT_GT(s.size(), 1000u);
    double power = 0.0, noise = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      power += s[i] * s[i];
      noise += (x[i] - s[i]) * (x[i] - s[i]);
    }
    // Energy per bit is P / bitRate and noise density is N / (48000 / 2), which gives this
    // quotient. Both sums run over the same samples, so their number cancels out. At 1200 bit/s
    // the factor is 48000 / 2400 = 20, or 13 dB, so 40 dB of Eb/N0 means a signal 27 dB above the
    // noise.
    const double ebn0 = power * 48000.0 / (2.0 * c.bitRate * noise);
    EXPECT_NEAR(10.0 * std::log10(ebn0), 40.0, 0.2);
  }
}
