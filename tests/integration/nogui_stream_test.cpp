// The built program run headless on the stream sound card: frames of a
// recording made by `tonewright gen` decoded to standard output, one output
// block per input block, settings saved, and the faults of its input, its
// devices and its PTT port.
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_station_process.h"
#include "temp_files.h"
#include "event_pump.h"
#include "text_files.h"
#include "loopback_client.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

constexpr std::size_t kBlockBytes = 2048;  // 512 stereo 16-bit frames
// The size of the WAV header gen and the station write, taken off a file's size to get its bytes
// of samples.
constexpr std::size_t kWavHeader = 44;

// exitCode means something only when crashed is false, which is why tests look at crashed first
// where a crash is possible.
struct ProgramRun {
  int exitCode = -1;
  bool crashed = false;
  std::string out;
  std::string err;
};

// No shell is involved: each argument reaches the program as it stands, spaces included. Closing
// the write channel gives the program an immediate end of file on standard input, and the wait has
// no time limit, so a program that hangs hangs the test.
ProgramRun RunProgram(const QStringList& args) {
  QProcess p;
  p.start(TW_PROGRAM, args);
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(-1));
  ProgramRun r;
  r.crashed = p.exitStatus() == QProcess::CrashExit;
  r.exitCode = p.exitCode();
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

using tw::test::Count;

using tw::test::ReadText;

// Binary mode and a std::string keep zero bytes intact. The old content is replaced, and the
// stream closes on return, so a program started next sees the whole file.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

class NoGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::test::TestApplication();
    dir_ = tw::test::MakeTempDir("tw-nogui");
    // No AGWPE server: tests run side by side and the port is not theirs.
    WriteConfig("[AGWHost]\nServer=0\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  QString Q(const std::string& name) const { return QString::fromStdString(File(name)); }
  // This replaces the whole file, so a test that adds settings has to repeat Server=0 to keep the
  // AGWPE server off.
  void WriteConfig(const std::string& text) { WriteBytes(File("T.ini"), text); }
  // The first line of every station run names its settings file.
  std::string SettingsLine() const { return "tonewright: settings file " + File("T.ini") + "\n"; }

  // The settings file was written back by the station's shutdown.
  void ExpectSettingsSaved() {
    const std::string ini = ReadText(File("T.ini"));
    EXPECT_NE(ini.find("[Init]"), std::string::npos) << ini;
    // None of the configurations written by these tests contains this line, so finding it shows
    // that the station wrote the file.
    EXPECT_NE(ini.find("RXSampleRate=48000"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[AGWHost]"), std::string::npos) << ini;
  }

  ProgramRun Station(const std::string& in, const std::string& out = "B.raw") {
    return RunProgram({"--nogui", "--config", Q("T.ini"), "--audio-in", Q(in), "--audio-out", Q(out)});
  }

  // A recording of two UI frames with a gap; a failure, with what gen said,
  // when gen cannot make one.
  ::testing::AssertionResult MakeRecording(const std::string& name) {
    // Nothing here writes gen.ini, so the recording does not depend on what a test has put into
    // T.ini.
    const ProgramRun r = RunProgram({"gen", "--config", Q("gen.ini"), "-o", Q(name), "N0CALL>CQ:hello world",
                              "N1CALL>APRS:second frame"});
    if (r.crashed || r.exitCode != 0)
      return ::testing::AssertionFailure() << "gen exited with " << r.exitCode << ": " << r.err;
    // A file of the header alone has no samples to decode and counts as a failure too.
    if (!fs::exists(File(name)) || fs::file_size(File(name)) <= kWavHeader)
      return ::testing::AssertionFailure() << "gen wrote no samples to " << name;
    return ::testing::AssertionSuccess();
  }

  fs::path dir_;
};

// Standard error without the start-up summary's lines (one test checks them).
std::string WithoutSummary(const std::string& err) {
  std::string out;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    // The line break stays with its line, so the lines that are kept join up again unchanged. A
    // last line without a break runs to the end of the text and is not lost.
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    // These are the start-up lines about channels and servers. Other lines with the same program
    // prefix, such as errors and the settings file's name, stay in for the tests to compare.
    const bool summary = line.rfind("tonewright: channel ", 0) == 0 ||
                         line.rfind("tonewright: AGWPE server: ", 0) == 0 ||
                         line.rfind("tonewright: KISS server: ", 0) == 0;
    if (!summary) out += line;
    at = end;
  }
  return out;
}

// Four bytes make a stereo frame, and adding 511 rounds a partly filled block up. For 3 * 2048 +
// 100 = 6244 bytes there are 1561 frames, and (1561 + 511) / 512 gives 4 blocks.
std::size_t BlocksFor(std::size_t sampleBytes) { return (sampleBytes / 4 + 511) / 512; }

TEST_F(NoGuiTest, DecodesARecordingFromGenAndStopsAtItsEnd) {
  ASSERT_TRUE(MakeRecording("A.wav"));
  const ProgramRun r = Station("A.wav");
  ASSERT_FALSE(r.crashed);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Count(r.out, "1:Fm N0CALL To CQ <UI C Pid=F0 Len=11>"), 1) << r.out;
  EXPECT_EQ(Count(r.out, "\nhello world\n"), 1) << r.out;
  EXPECT_EQ(Count(r.out, "1:Fm N1CALL To APRS <UI C Pid=F0 Len=12>"), 1) << r.out;
  EXPECT_EQ(Count(r.out, "\nsecond frame\n"), 1) << r.out;
  // The whole of standard error is compared, so one extra warning or a changed order fails the
  // test.
  EXPECT_EQ(r.err, SettingsLine() + "tonewright: channel A (left): VELTA-9600 at 9600 Hz; input 0 \"" +
                       File("A.wav") + "\" at 48000 Hz; output 0 \"" + File("B.raw") +
                       "\" at 48000 Hz; PTT none\n"
                       "tonewright: channel B (right): off (DualChan=0)\n"
                       "tonewright: AGWPE server: off\n"
                       "tonewright: KISS server: off\n");
  const std::size_t samples = fs::file_size(File("A.wav")) - kWavHeader;
  // The last input block may be only partly filled, yet the output holds a full block for it.
  EXPECT_EQ(fs::file_size(File("B.raw")), BlocksFor(samples) * kBlockBytes);
  ExpectSettingsSaved();
}

TEST_F(NoGuiTest, ARecordingCutShortEndsTheRunNormally) {
  ASSERT_TRUE(MakeRecording("A.wav"));
  std::string wav = ReadText(File("A.wav"));
  // The header still claims every sample; the cut falls inside a block and
  // inside a sample, after the first frame and before the second ends.
  const std::size_t keep = kWavHeader + (wav.size() - kWavHeader) * 3 / 4 + 3;
  WriteBytes(File("cut.wav"), wav.substr(0, keep));
  const ProgramRun r = Station("cut.wav");
  ASSERT_FALSE(r.crashed);
  // Samples that stop before the header's count are an ordinary end of input: status 0, no
  // complaint, and the station still saves its settings. The frame received whole is shown, the
  // one cut off is not.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Count(r.out, "\nhello world\n"), 1) << r.out;
  EXPECT_EQ(Count(r.out, "second frame"), 0) << r.out;
  EXPECT_EQ(WithoutSummary(r.err), SettingsLine());
  EXPECT_EQ(fs::file_size(File("B.raw")), BlocksFor(keep - kWavHeader) * kBlockBytes);
  ExpectSettingsSaved();
}

// Bytes left over after the last full block count as one more block, even when they are fewer than
// a stereo frame: 2048 + 3 bytes give 2. An input with no bytes gives an output file with none.
TEST_F(NoGuiTest, SilenceStreamsGiveOneOutputBlockPerInputBlock) {
  const struct {
    const char* name;
    std::size_t bytes;
    std::size_t blocks;
  } cases[] = {
      {"empty", 0, 0},
      {"one block", kBlockBytes, 1},
      {"three blocks and part of one", 3 * kBlockBytes + 100, 4},
      {"a block and an odd byte", kBlockBytes + 3, 2},
      {"ten seconds", 235 * kBlockBytes, 235},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(File("A.raw"), std::string(c.bytes, '\0'));
    // Without this, a run that wrote nothing could be measured by the file of the case before.
    fs::remove(File("B.raw"));
    // The station has saved its settings over T.ini in the case before, and that text alone would
    // satisfy ExpectSettingsSaved.
    WriteConfig("[AGWHost]\nServer=0\n");
    const ProgramRun r = Station("A.raw");
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(WithoutSummary(r.err), SettingsLine());
    EXPECT_EQ(fs::file_size(File("B.raw")), c.blocks * kBlockBytes);
    ExpectSettingsSaved();
  }
}

TEST_F(NoGuiTest, AWavOutputCarriesItsHeader) {
  WriteBytes(File("A.raw"), std::string(5 * kBlockBytes, '\0'));
  // Only the output's name differs from the other runs, and the .wav ending brings a header in
  // front of the samples.
  const ProgramRun r = Station("A.raw", "B.wav");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string wav = ReadText(File("B.wav"));
  ASSERT_EQ(wav.size(), kWavHeader + 5 * kBlockBytes);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(36, 4), "data");
  // The size is stored low byte first: 5 * 2048 = 10240 is 0x2800, so the bytes are 00 28 00. The
  // casts matter where char is signed, since a byte of 0x80 or more would otherwise widen to a
  // negative number and set all the higher bits.
  EXPECT_EQ(static_cast<unsigned char>(wav[40]) | (static_cast<unsigned char>(wav[41]) << 8) |
                (static_cast<unsigned char>(wav[42]) << 16),
            static_cast<int>(5 * kBlockBytes));
}

TEST_F(NoGuiTest, AnUnreadableInputIsReportedOnceAndTheStationStillSavesItsSettings) {
  const struct {
    const char* name;
    std::string content;  // empty: no file at all
    std::string detail;
  } cases[] = {
      {"missing.raw", "", "Cannot read audio input %: No such file or directory"},
      {"float.wav",
       std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x03\0\x02\0\x80\xbb\0\0\0\xdc\x05\0\x08\0\x20\0data\0\0\0\0",
                   44),
       "Cannot use audio input %: WAV data is not PCM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.content.empty()) WriteBytes(File(c.name), c.content);
    WriteConfig("[AGWHost]\nServer=0\n");
    const ProgramRun r = Station(c.name);
    ASSERT_FALSE(r.crashed);
    // The failed input decides the exit status, though the settings are saved as after a normal
    // run.
    EXPECT_EQ(r.exitCode, 1);
    std::string detail = c.detail;
    // The path is known only at run time, so the expected text carries a % in its place.
    detail.replace(detail.find('%'), 1, File(c.name));
    // Said once, in the stream's own words: no device error besides.
    EXPECT_EQ(WithoutSummary(r.err), SettingsLine() + "tonewright: error: " + detail + "\n");
    EXPECT_EQ(r.out, "");
    // The output file is there but empty. file_size throws for a missing file, so this also checks
    // that it was created.
    EXPECT_EQ(fs::file_size(File("B.raw")), 0u);
    ExpectSettingsSaved();
  }
}

// The message is an info line and not an error, so the exit status stays 0. All 20 blocks still
// pass through, and the port's name is saved as it was given, not reset.
TEST_F(NoGuiTest, APttPortThatDoesNotExistIsReportedOnceAndTheRunGoesOn) {
  for (const std::string port : {"COM9", "COM250", "/dev/tw-no-such-tty"}) {
    SCOPED_TRACE(port);
    WriteConfig("[AGWHost]\nServer=0\n[Init]\nPTT=" + port + "\n");
    WriteBytes(File("A.raw"), std::string(20 * kBlockBytes, '\0'));
    const ProgramRun r = Station("A.raw");
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(WithoutSummary(r.err), SettingsLine() + "tonewright: info: Cannot open port: " + port + "\n");
    EXPECT_EQ(fs::file_size(File("B.raw")), 20 * kBlockBytes);
    EXPECT_NE(ReadText(File("T.ini")).find("PTT=" + port), std::string::npos);
  }
}

// Blocks written to a pipe come back on standard output, after the blocks a
// sound card would hold (TXBufNumber, 32 by default) of silence written
// ahead; SIGTERM then shuts the station down normally. Waits on the data,
// never on the clock.
TEST_F(NoGuiTest, TerminatingAPipeRunShutsDownNormally) {
  QProcess p;
  // A dash in place of a file name selects standard input and standard output.
  p.start(TW_PROGRAM, {"--nogui", "--config", Q("T.ini"), "--audio-in", "-", "--audio-out", "-"});
  ASSERT_TRUE(p.waitForStarted(-1));
  const std::size_t ahead = 32;
  const std::size_t blocks = 7;
  const QByteArray input(static_cast<qsizetype>(blocks * kBlockBytes), '\0');
  // The write channel stays open after this, so the station sees no end of input and runs on until
  // it is told to stop.
  p.write(input);
  QByteArray output;
  while (output.size() < static_cast<qsizetype>((ahead + blocks) * kBlockBytes)) {
    // A false result means the station has ended or closed its output. Leaving the loop lets the
    // size check below report that instead of waiting for ever.
    if (!p.waitForReadyRead(-1)) break;
    output += p.readAllStandardOutput();
  }
  // 32 blocks ahead and 7 returned make 39 * 2048 = 79872 bytes.
  ASSERT_EQ(output.size(), static_cast<qsizetype>((ahead + blocks) * kBlockBytes));
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  // Whatever arrived during shutdown is added before the comparison, so a block written after
  // SIGTERM would make the output too long.
  output += p.readAllStandardOutput();
  EXPECT_EQ(output, QByteArray(static_cast<qsizetype>((ahead + blocks) * kBlockBytes), '\0'));
  EXPECT_EQ(WithoutSummary(p.readAllStandardError().toStdString()), SettingsLine());
  ExpectSettingsSaved();
}

// On the sound-card path a device index that does not exist is reported once;
// the station runs on deaf until it is told to stop.
TEST_F(NoGuiTest, ASoundDeviceThatCannotBeOpenedIsReportedOnce) {
  WriteConfig("[AGWHost]\nServer=0\n[Init]\nSndRXDevice=99\n");
  QProcess p;
  // waitForReadyRead watches the current read channel, which is standard output by default. This
  // station prints nothing there, so the wait below would never return.
  p.setReadChannel(QProcess::StandardError);
  p.start(TW_PROGRAM, {"--nogui", "--config", Q("T.ini")});
  ASSERT_TRUE(p.waitForStarted(-1));
  const std::string expected =
      SettingsLine() +
      "tonewright: error: Error opening wave input device (device ID out of range)\n"
      "tonewright: There is no sound device 99: tonewright --list-devices lists them, and "
      "SndRXDeviceName in [Init] picks one by a part of its name\n";
  std::string err;
  // The text arrives in pieces of any size, so it is gathered here and again after the process has
  // ended, and compared only once it is whole.
  while (err.size() < expected.size()) {
    if (!p.waitForReadyRead(-1)) break;
    err += p.readAllStandardError().toStdString();
  }
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(-1));
  err += p.readAllStandardError().toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_EQ(WithoutSummary(err), expected);
  // The index that did not work is saved unchanged, not replaced by another device.
  EXPECT_NE(ReadText(File("T.ini")).find("SndRXDevice=99"), std::string::npos);
}

// Connects to 127.0.0.1:port, trying again while the station starts (at most
// ten seconds); -1 when nothing listens.
int ConnectWhenListening(std::uint16_t port) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The descriptor passes to the caller, who has to close it.
    const int fd = tw::test::ConnectToLoopback(port, tw::test::SocketMode::Blocking);
    if (fd >= 0) return fd;
    ::usleep(10000);
  }
  return -1;
}

// One read on a socket may return only part of a reply, so the pieces are gathered until n bytes
// are there. A timeout, an error or a closed connection returns what has come so far, and the
// caller's comparison then shows the difference.
std::string ReadExactly(int fd, std::size_t n) {
  std::string got;
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds apply to each wait, not to the whole reply.
    if (::poll(&p, 1, 10000) <= 0) break;
    char buf[256];
    // The limit keeps bytes that follow the wanted n in the socket for a later read.
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// Opening a FIFO for writing blocks until a reader has it open, so the station has to be started
// first. Closing it on return is what gives the station its end of input.
void WriteFifo(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// A station on a FIFO that has no writer yet starts at once: host programs
// started first are served before any audio comes, and the audio is decoded
// when it does; its end ends the run.
TEST_F(NoGuiTest, AStationOnAnEmptyFifoServesHostsBeforeTheAudioComes) {
  if (!MakeRecording("A.wav")) GTEST_SKIP() << "tonewright gen cannot make a recording yet";
  const std::uint16_t port = tw::test::FreePort();
  WriteConfig("[AGWHost]\nServer=1\nPort=" + std::to_string(port) + "\n");
  ASSERT_EQ(::mkfifo(File("in.fifo").c_str(), 0600), 0);
  QProcess p;
  p.start(TW_PROGRAM, {"--nogui", "--config", Q("T.ini"), "--audio-in", Q("in.fifo")});
  ASSERT_TRUE(p.waitForStarted(-1));
  // The FIFO still has no writer here, so a station that waited for one before opening its server
  // would not answer in time.
  const int client = ConnectWhenListening(port);
  ASSERT_GE(client, 0);
  // An AGWPE message starts with a 36-byte header whose byte 4 holds the kind, here the request
  // for the version.
  std::string version(36, '\0');
  version[4] = 'R';
  ASSERT_EQ(::write(client, version.data(), version.size()), 36);
  std::string reply(36, '\0');
  reply[4] = 'R';
  // Byte 28 is the low byte of the length of the data behind the header. With 8 bytes of data the
  // whole reply is 44 bytes long.
  reply[28] = 8;
  reply += std::string("\xD5\x07\x00\x00\x7F\x00\x00\x00", 8);
  EXPECT_EQ(ReadExactly(client, reply.size()), reply);
  EXPECT_EQ(p.state(), QProcess::Running);
  EXPECT_EQ(p.readAllStandardOutput().toStdString(), "");

  // The recording goes through the FIFO with its WAV header, just as it lies in the file.
  WriteFifo(File("in.fifo"), ReadText(File("A.wav")));
  ASSERT_TRUE(p.waitForFinished(-1));
  ::close(client);
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  const std::string out = p.readAllStandardOutput().toStdString();
  EXPECT_EQ(Count(out, "\nhello world\n"), 1) << out;
  EXPECT_EQ(Count(out, "\nsecond frame\n"), 1) << out;
  EXPECT_EQ(WithoutSummary(p.readAllStandardError().toStdString()), SettingsLine());
  ExpectSettingsSaved();
}

// A FIFO's header comes after the station has started: one it cannot use is
// reported when it comes and ends the run with status 1.
TEST_F(NoGuiTest, AnUnusableHeaderOnAFifoIsReportedWhenItComes) {
  auto wav = [](std::uint16_t format, std::uint32_t rate) {
    std::string h("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20);
    // Writes the lowest bytes of v first, as many as the field has: the rate 44100 is 0xAC44 and
    // becomes 44 AC 00 00.
    auto le = [&h](std::uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    le(format, 2);
    le(2, 2);
    le(rate, 4);
    le(rate * 4, 4);
    le(4, 2);
    le(16, 2);
    h += "data";
    le(0, 4);
    return h;
  };
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"float", wav(3, 48000), "Cannot use audio input %: WAV data is not PCM"},
      {"44100 Hz", wav(1, 44100), "Audio input % is sampled at 44100 Hz, the station at 48000 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new FIFO, because mkfifo fails when the name already exists.
    fs::remove(File("in.fifo"));
    ASSERT_EQ(::mkfifo(File("in.fifo").c_str(), 0600), 0);
    QProcess p;
    p.start(TW_PROGRAM, {"--nogui", "--config", Q("T.ini"), "--audio-in", Q("in.fifo")});
    ASSERT_TRUE(p.waitForStarted(-1));
    WriteFifo(File("in.fifo"), c.bytes + std::string(4 * kBlockBytes, '\0'));
    ASSERT_TRUE(p.waitForFinished(-1));
    EXPECT_EQ(p.exitCode(), 1);
    std::string error = c.error;
    error.replace(error.find('%'), 1, File("in.fifo"));
    EXPECT_EQ(WithoutSummary(p.readAllStandardError().toStdString()), SettingsLine() + "tonewright: error: " + error + "\n");
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), "");
  }
}

// A service manager sees a run whose settings could not be saved.
TEST_F(NoGuiTest, ASettingsFileThatCannotBeSavedGivesExitStatusOne) {
  WriteConfig("[AGWHost]\nServer=0\n");
  fs::permissions(File("T.ini"), fs::perms::owner_read | fs::perms::group_read);
  WriteBytes(File("A.raw"), std::string(4 * kBlockBytes, '\0'));
  const ProgramRun r = Station("A.raw");
  ASSERT_FALSE(r.crashed);
  // The failure to save is what sets the status: the audio was handled in full, as the 4 output
  // blocks below show, and the old settings file is unchanged to the byte.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(WithoutSummary(r.err), SettingsLine() + "tonewright: error: The settings could not be saved to \"" + File("T.ini") +
                       "\": the file is read-only.\n");
  EXPECT_EQ(ReadText(File("T.ini")), "[AGWHost]\nServer=0\n");
  EXPECT_EQ(fs::file_size(File("B.raw")), 4 * kBlockBytes);
}

// A FIFO named as the settings file blocks neither start-up nor shutdown and
// is left a FIFO.
TEST_F(NoGuiTest, AFifoAsSettingsFileIsNeitherReadNorReplaced) {
  // Nothing ever opens the other end of this FIFO, so a plain blocking open by the station would
  // never return and neither would this test.
  ASSERT_EQ(::mkfifo(File("fifo.ini").c_str(), 0644), 0);
  WriteBytes(File("A.raw"), std::string(4 * kBlockBytes, '\0'));
  const ProgramRun r = RunProgram({"--nogui", "--config", Q("fifo.ini"), "--audio-in", Q("A.raw"),
                                   "--audio-out", Q("B.raw")});
  ASSERT_FALSE(r.crashed);
  EXPECT_EQ(r.exitCode, 1);
  const std::string reason = "\": the path is a FIFO, not a file";
  // The same reason is expected twice: at start-up, where the station goes on with its defaults,
  // and at shutdown, where the settings cannot be saved and the status becomes 1.
  EXPECT_NE(r.err.find("tonewright: The settings could not be read from \"" + File("fifo.ini") +
                       reason + "; the defaults are used.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tonewright: error: The settings could not be saved to \"" +
                       File("fifo.ini") + reason + ".\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_fifo(File("fifo.ini")));
}

TEST_F(NoGuiTest, BadCommandLinesAreRefused) {
  const struct {
    QStringList args;
    std::string firstLine;
  } cases[] = {
      {{"--nogui", "--bogus"}, "tonewright: unknown option --bogus"},
      {{"--nogui", "--config"}, "tonewright: --config needs a value"},
      {{"--nogui", "--audio-out", "x.raw"},
       "tonewright: --audio-out needs --audio-in: the input stream is the clock"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = RunProgram(c.args);
    EXPECT_EQ(r.exitCode, 2);
    // Only the first line has to match exactly; the usage text follows it. Status 2 tells a bad
    // command line from a run that failed, which gives 1.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
    EXPECT_NE(r.err.find("usage: tonewright [--nogui]"), std::string::npos);
  }
}

}  // namespace
