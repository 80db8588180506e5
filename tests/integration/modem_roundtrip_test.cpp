// The built program's gen and decode: frames written to a recording come back
// as monitor entries, once each, with any receiver layout.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;
  std::string out;
};

ProgramRun RunProgram(const std::string& args) {
  const std::string cmd = std::string(TW_PROGRAM) + " " + args;
  ProgramRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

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
  std::string Config(const std::string& modem) {
    const auto path = dir_ / "tw.ini";
    std::ofstream(path) << "[Modem]\n" << modem;
    return path.string();
  }
  std::string File(const std::string& name) { return (dir_ / name).string(); }
  fs::path dir_;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

struct LayoutCase {
  const char* ini;
  const char* headerTail;  // text the header of each entry carries
};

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
  EXPECT_EQ(Count(r.out, "Fm N0CALL To APTW01 Via WIDE1-1* <UI C Pid=F0 Len=9>"), 1) << r.out;
  EXPECT_EQ(Count(r.out, "Fm N0CALL-7 To CQ <UI C Pid=F0 Len=10>"), 1) << r.out;
  EXPECT_EQ(Count(r.out, "Fm KB1XYZ To ID <UI C Pid=F0 Len=9>"), 1) << r.out;
  EXPECT_EQ(Count(r.out, GetParam().headerTail), 3) << r.out;
  std::ifstream err(File("err.txt"));
  std::string line;
  std::getline(err, line);
  EXPECT_EQ(line.rfind("3 frames decoded in ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ModemToolLayouts,
    ::testing::Values(LayoutCase{"", "1:Fm "},
                      LayoutCase{"NRRcvrPairs1=3\nPreEmphasisAll1=1\n", "1:Fm "},
                      LayoutCase{"PreEmphasisDB1=2\nNRRcvrPairs1=1\n", "1:Fm "}));

TEST_F(ModemTool, ChannelBNoiseOffsetAndClockError) {
  const std::string wav = File("b.wav");
  ASSERT_EQ(RunProgram("gen --config " + Config("") +
                       " --channel 2 --ebn0 16 --freq-offset 60 --ppm 80 --seed 3 -o " + wav +
                       " 'N0CALL>APTW01:on the right side'")
                .status,
            0);
  // With channel B off nothing is decoded; with it on the frame arrives on B.
  EXPECT_EQ(RunProgram("decode --config " + Config("") + " " + wav + " 2>/dev/null").out, "");
  const std::string dual = File("dual.ini");
  std::ofstream(dual) << "[Init]\nDualChan=1\n[Modem]\nNRRcvrPairs2=2\n";
  const ProgramRun r = RunProgram("decode --config " + dual + " " + wav + " 2>/dev/null");
  EXPECT_EQ(Count(r.out, "2:Fm N0CALL To APTW01 <UI C Pid=F0 Len=17>"), 1) << r.out;
}

TEST_F(ModemTool, FramesFromStandardInputAndErrors) {
  const std::string wav = File("in.wav");
  ASSERT_EQ(RunProgram("gen --config " + Config("") + " -o " + wav +
                       " <<'EOF'\nN0CALL>APTW01:line one\n\nN0CALL>APTW01:line two\nEOF")
                .status,
            0);
  const ProgramRun r = RunProgram("decode --config " + Config("") + " " + wav + " 2>/dev/null");
  EXPECT_EQ(Count(r.out, "<UI C Pid=F0 Len=8>"), 2) << r.out;

  const ProgramRun missing = RunProgram("decode " + File("none.wav") + " 2>&1");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(Count(missing.out, "\n"), 1) << missing.out;
  EXPECT_EQ(missing.out.rfind("decode: cannot read ", 0), 0u) << missing.out;
  EXPECT_EQ(RunProgram("gen -o " + wav + " 'no separator' 2>/dev/null").status, 1);
  // No output file is a bad command line.
  EXPECT_EQ(RunProgram("gen 'N0CALL>APTW01:x' 2>/dev/null").status, 2);
}

}  // namespace
