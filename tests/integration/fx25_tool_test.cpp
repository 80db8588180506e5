// The built program's gen and decode with FX.25: frames sent as FX.25 come
// back once each, tagged as FX.25 and counted; on a noisy channel FX.25
// saves frames that plain AX.25 loses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_run.h"
#include "text_files.h"

namespace {

namespace fs = std::filesystem;

using tw::test::ProgramRun;

// The arguments are appended unquoted, so callers put each frame in single quotes and can add
// redirections of their own.
ProgramRun RunProgram(const std::string& args) {
  return tw::test::RunCommand(std::string(TW_PROGRAM) + " " + args);
}

using tw::test::Count;

// Gives each test a scratch directory holding a config with an empty [Modem] section; the process
// id and test name in its path keep concurrent runs apart.
class Fx25Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::temp_directory_path() / ("tw-fx25-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir_);
    config_ = (dir_ / "tw.ini").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(config_) << "[Modem]\n";
  }
  // Runs even when an ASSERT ends the test early, so the WAV files do not pile up.
  void TearDown() override { fs::remove_all(dir_); }
  std::string File(const std::string& name) { return (dir_ / name).string(); }
  // decode's monitor text; its closing line into `summary`.
  std::string Decode(const std::string& wav, std::string& summary) {
    const ProgramRun r = RunProgram("decode --config " + config_ + " " + wav + " 2>" + File("err"));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string.
    EXPECT_EQ(r.status, 0);
    std::ifstream err(File("err"));
    // Takes the first line of standard error, so anything printed there ahead of the summary would
    // be taken for it.
    std::getline(err, summary);
    return r.out;
  }
  fs::path dir_;
  std::string config_;
};

TEST_F(Fx25Tool, FramesSentAsFx25ComeBackOnceTaggedAndCounted) {
  for (const char* check : {"16", "32", "64"}) {
    const std::string wav = File(std::string("fx") + check + ".wav");
    ASSERT_EQ(RunProgram("gen --config " + config_ + " --fx25 " + check + " --gap 50 -o " + wav +
                         " 'N0CALL>APTW01:first one' 'N0CALL-7>CQ:second one'"
                         " 'KB1XYZ>ID:" + std::string(200, 'x') + "'")
                  .status,
              0);
    std::string summary;
    const std::string out = Decode(wav, summary);
    EXPECT_EQ(Count(out, "Fm N0CALL To APTW01 <UI C Pid=F0 Len=9>"), 1) << out;
    EXPECT_EQ(Count(out, "Fm N0CALL-7 To CQ <UI C Pid=F0 Len=10>"), 1) << out;
    // With two 7-byte addresses, control, PID and a 2-byte checksum, 200 bytes of text make 218. A
    // 255-byte codeword has room for 223 data bytes beside 32 check bytes, but only 191 beside 64.
    EXPECT_EQ(Count(out, "Fm KB1XYZ To ID <UI C Pid=F0 Len=200>"), 1) << out;
    // The 218-byte frame fits no code with 64 check bytes: it goes out plain.
    const int fx25 = std::string(check) == "64" ? 2 : 3;
    EXPECT_EQ(Count(out, "R] [FX.25, level "), fx25) << out;
    // rfind from position 0 is a prefix test; the elapsed time after "in " varies and is left
    // unchecked.
    EXPECT_EQ(summary.rfind("3 AX.25 frames decoded (0 recovered, " + std::to_string(fx25) + " FX.25), 0 non-AX.25 frames passed the check, in ", 0),
              0u)
        << summary;
  }
}

TEST_F(Fx25Tool, Fx25SavesFramesPlainAx25LosesInNoise) {
  std::string frames;
  for (int i = 0; i < 20; ++i)
    frames += " 'N0CALL>APTW01:frame " + std::to_string(i) + " of a noisy channel, 0123456789'";
  std::string plain, fx25;
  // "0" is the plain AX.25 baseline; both runs share the frames, noise level and seed.
  for (const char* check : {"0", "32"}) {
    const std::string wav = File(std::string("n") + check + ".wav");
    ASSERT_EQ(RunProgram("gen --config " + config_ + " --fx25 " + check +
                         " --ebn0 8.5 --seed 7 -o " + wav + frames)
                  .status,
              0);
    std::string summary;
    Decode(wav, summary);
    (std::string(check) == "0" ? plain : fx25) = summary;
  }
  long p = 0, f = 0, fxCount = 0;
  ASSERT_EQ(std::sscanf(plain.c_str(), "%ld AX.25 frames decoded", &p), 1) << plain;
  // Getting 2 needs the text between the numbers to match, so a run with any recovered frame fails
  // here.
  ASSERT_EQ(std::sscanf(fx25.c_str(), "%ld AX.25 frames decoded (0 recovered, %ld FX.25)", &f, &fxCount),
            2)
      << fx25;
  // Plain AX.25 must lose at least 6 of the 20 frames, or the channel is too mild to show a gain.
  EXPECT_LT(p, 15) << plain;
  EXPECT_EQ(f, 20) << fx25;
  // Equal to the total, so no frame was decoded merely as plain AX.25.
  EXPECT_EQ(fxCount, 20) << fx25;
}

TEST_F(Fx25Tool, GenRefusesOtherCheckByteCounts) {
  // Standard error is merged into the captured output so that the refusal can be searched for in
  // r.out.
  const ProgramRun r = RunProgram("gen --config " + config_ + " --fx25 24 -o " + File("x.wav") +
                                  " 'N0CALL>APTW01:x' 2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("--fx25 takes 0, 16, 32 or 64"), std::string::npos) << r.out;
}

}  // namespace
