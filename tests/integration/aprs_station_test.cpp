// The APRS functions of the built program, headless on the stream sound card:
// ten minutes of input, the beacons heard by Dire Wolf's atest at their times,
// and by direwolf itself at their positions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "aprs/beacons.h"
#include "aprs/digipeater.h"
#include "aprs/igate.h"
#include "fake_platform.h"
#include "host_process.h"
#include "station/station.h"
#include "temp_files.h"
#include "text_files.h"

namespace {

constexpr const char* kAtest = "/usr/bin/atest";
constexpr const char* kDirewolf = "/usr/bin/direwolf";

using tw::test::ReadText;

struct Heard {
  double seconds = 0;  // where atest found the frame in the recording
  std::string line;    // SOURCE>DEST,PATH:information
};

std::string Plain(const std::string& report) {
  return std::regex_replace(report, std::regex("\x1b\\[[0-9;]*m"), "");
}

// The positions direwolf reads out of the frames it decodes, in order.
std::vector<std::string> Positions(const std::string& report) {
  std::vector<std::string> found;
  const std::regex position(R"(^([NS] \d+ [0-9.]+, [EW] \d+ [0-9.]+).*$)");
  std::istringstream in(Plain(report));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, position)) found.push_back(m[1]);
  }
  return found;
}

// atest's report: "DECODED[n] m:ss.fff ..." then "[0] frame", then what the frame says.
std::vector<Heard> Decoded(const std::string& report) {
  const std::string text = Plain(report);
  std::vector<Heard> heard;
  const std::regex decoded(R"(^DECODED\[\d+\] (\d+):(\d+\.\d+) )");
  const std::regex frame(R"(^\[0\] (.*)$)");
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, decoded)) {
      heard.push_back(Heard{std::stod(m[1]) * 60 + std::stod(m[2]), ""});
    } else if (!heard.empty() && std::regex_match(line, m, frame)) {
      heard.back().line = m[1];
    }
  }
  return heard;
}

TEST(AprsStation, BeaconsGoOutOnTimeInTheAprsPositionFormat) {
  for (const char* peer : {kAtest, kDirewolf}) {
    if (!tw::test::ProgramExists(peer)) GTEST_SKIP() << peer << " not installed (Debian package direwolf)";
  }
  const std::string dir = tw::test::MakeTempDir("tw-aprs-beacons");
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/tw.ini")
      << "[AGWHost]\nServer=0\n[Modem]\nModemType1=1\n[AX25_A]\nPersist=255\n"
         "[Beacon]\nEnabled=1\nCallsign=N0DIG-5\n"
         "Beacon1=every=2 delay=0.5 via=WIDE1-1 lat=49.058333 lon=-72.029167 symbol=S# phg=5132 "
         "comment=Fill-in digi\n"
         "Beacon2=every=3 delay=1 lat=-33.8688 lon=151.2093 symbol=/r object=RPT comment=146.940-\n";
  // Seven minutes of silence, raw stereo: each beacon repeats at its rate.
  const long bytes = 48000L * 4 * 420;
  const std::string run = "head -c " + std::to_string(bytes) + " /dev/zero | '" + TW_PROGRAM +
                          "' --nogui --config '" + dir + "/tw.ini' --audio-in - --audio-out '" + dir +
                          "/out.wav' > '" + dir + "/tw.log' 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0) << ReadText(dir + "/tw.log");
  const std::string decode = std::string(kAtest) + " '" + dir + "/out.wav' > '" + dir + "/atest.txt' 2>&1";
  ASSERT_EQ(std::system(decode.c_str()), 0);
  const std::vector<Heard> heard = Decoded(ReadText(dir + "/atest.txt"));
  // direwolf takes the recording (WAV header and all) as raw stereo samples.
  std::ofstream(dir + "/dw.conf") << "ADEVICE stdin null\nARATE 48000\nACHANNELS 2\nMYCALL N0TEST\n"
                                     "AGWPORT 0\nKISSPORT 0\n";
  const std::string read = "timeout 120 " + std::string(kDirewolf) + " -c '" + dir + "/dw.conf' -t 0 < '" +
                           dir + "/out.wav' > '" + dir + "/dw.txt' 2>&1";
  ASSERT_EQ(std::system(read.c_str()), 0);
  const std::vector<std::string> positions = Positions(ReadText(dir + "/dw.txt"));
  const std::string log = ReadText(dir + "/tw.log");
  std::filesystem::remove_all(dir);

  // Due at 30 s and every 2 min after (the position), at 60 s and every 3 min
  // after (the object); the one due at 420 s falls at the end of the input.
  struct Expected {
    double due;
    const char* line;
    const char* position;
  };
  const char* position = "N0DIG-5>APZTW,WIDE1-1:!4903.50NS07201.75W#PHG5132Fill-in digi";
  const std::string object = "N0DIG-5>APZTW:;RPT      *";
  const Expected expected[] = {
      {30, position, "N 49 03.5000, W 072 01.7500"},   {60, "", "S 33 52.1300, E 151 12.5600"},
      {150, position, "N 49 03.5000, W 072 01.7500"},  {240, "", "S 33 52.1300, E 151 12.5600"},
      {270, position, "N 49 03.5000, W 072 01.7500"},  {390, position, "N 49 03.5000, W 072 01.7500"},
  };
  ASSERT_EQ(heard.size(), std::size(expected)) << log;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const Expected& e = expected[i];
    // Sent at the next grant: a slot (100 ms), TxDelay (250 ms), then the frame.
    EXPECT_GT(heard[i].seconds, e.due) << i;
    EXPECT_LT(heard[i].seconds, e.due + 1.5) << i;
    if (*e.line) {
      EXPECT_EQ(heard[i].line, e.line) << i;
    } else {
      EXPECT_EQ(heard[i].line.substr(0, object.size()), object) << i;
      EXPECT_EQ(heard[i].line.substr(object.size() + 7), "3352.13S/15112.56Er146.940-") << heard[i].line;
    }
  }
  ASSERT_EQ(positions.size(), std::size(expected));
  for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], expected[i].position) << i;
}

}  // namespace

namespace tw {
namespace {

// The examples installed with the documentation load as they stand: every
// function they name is on, and nothing in them draws a notice.
TEST(AprsStation, ExampleSettingsFilesLoadWithoutNotices) {
  for (const char* name : {"aprs-fill-in-digipeater.ini", "aprs-igate.ini"}) {
    test::FakePlatform fakes;
    auto st = MakeStation(fakes.Wire());
    LoadSettingsFromText(*st, ReadText(std::string(TW_SOURCE_DIR) + "/packaging/examples/" + name));
    std::vector<std::string> problems = ConfigureDigipeater(st->digi, st->settings);
    for (const std::string& p : ConfigureBeacons(st->beacons, st->settings)) problems.push_back(p);
    for (const std::string& p : ConfigureIgate(st->igate, st->settings)) problems.push_back(p);
    EXPECT_TRUE(problems.empty()) << name << ": " << problems.front();
    EXPECT_EQ(st->settings.ModemType[1], kModemAfsk1200) << name;
    EXPECT_TRUE(st->beacons.active) << name;
    EXPECT_EQ(st->digi.active, std::string(name) == "aprs-fill-in-digipeater.ini") << name;
    EXPECT_EQ(st->igate.active, std::string(name) == "aprs-igate.ini") << name;
  }
}

}  // namespace
}  // namespace tw
