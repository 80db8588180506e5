// The device adapters: serial port naming, the parallel ports, the console
// user interface, thread priority and the timer thread, and PortAudio on a
// machine that may have no sound device at all.
#include <QCoreApplication>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include <portaudio.h>

#include "platform/console_ui.h"
#include "platform/linux_system.h"
#include "platform/portaudio_sound_card.h"
#include "platform/ppdev_parallel_ports.h"
#include "platform/qt_serial_ports.h"
#include "temp_files.h"
#include "event_pump.h"

namespace tw {
namespace {

TEST(SerialNaming, ComNumbersIndexTheSystemListAndDevicePathsStandAlone) {
  const std::vector<std::string> ports = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"};
  // COM numbers count from 1, so COM3 is ports[2], while COM0 and COM4 fall outside the three
  // entries. A /dev path is returned as given, even when the list lacks it.
  const struct {
    const char* name;
    std::optional<std::string> path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"COM3", "/dev/ttyUSB0"},
      {"COM4", std::nullopt},
      {"COM0", std::nullopt},
      {"COM", std::nullopt},
      {"COM1x", std::nullopt},
      {"COM99999999999999999999", std::nullopt},
      {"/dev/ttyACM7", "/dev/ttyACM7"},
      {"NONE", std::nullopt},
      {"LPT1", std::nullopt},
      {"com1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SerialDevicePath(c.name, ports), c.path) << c.name;
}

TEST(SerialNaming, PortsSortWithTheirNumbersAsNumbers) {
  std::vector<std::string> v = {"/dev/ttyUSB0", "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyACM0",
                                "/dev/ttyS02", "/dev/ttyS1"};
  // Plain text order would put ttyS10 before ttyS2, because '1' sorts before '2'; comparing the
  // digits as numbers puts 2 before 10.
  std::sort(v.begin(), v.end(), NaturalLess);
  const std::vector<std::string> expected = {"/dev/ttyACM0", "/dev/ttyS1",  "/dev/ttyS02",
                                             "/dev/ttyS2",   "/dev/ttyS10", "/dev/ttyUSB0"};
  // ttyS02 and ttyS2 are the same number; either order is fine between them.
  EXPECT_EQ(v[0], expected[0]);
  EXPECT_EQ(v[1], expected[1]);
  EXPECT_EQ(v[4], expected[4]);
  EXPECT_EQ(v[5], expected[5]);
  // std::sort needs a strict ordering: a comparison that called an element less than itself would
  // make the sort undefined.
  EXPECT_FALSE(NaturalLess("/dev/ttyS2", "/dev/ttyS2"));
}

TEST(SerialPorts, APortThatDoesNotExistGivesNoLine) {
  test::TestApplication();
  QtSerialPorts ports;
  EXPECT_EQ(ports.Open("/dev/tw-no-such-tty"), nullptr);
  EXPECT_EQ(ports.Open("COM250"), nullptr);
  EXPECT_EQ(ports.Open("NONE"), nullptr);
  // Not a serial port: the open or the configuration fails.
  EXPECT_EQ(ports.Open("/dev/null"), nullptr);
}

TEST(ParallelPorts, MissingDevicesCannotBeClaimedOrUsed) {
  PpdevParallelPorts ports("/tmp/tw-no-such-parport");
  // Port numbers start at 1 but device names at 0, so port 3 is the prefix followed by 2.
  EXPECT_EQ(ports.DevicePath(1), "/tmp/tw-no-such-parport0");
  EXPECT_EQ(ports.DevicePath(3), "/tmp/tw-no-such-parport2");
  EXPECT_FALSE(ports.Claim(1));
  EXPECT_FALSE(ports.Claim(0));
  EXPECT_FALSE(ports.Claim(4));
  EXPECT_FALSE(ports.IsReady());
  EXPECT_FALSE(ports.TestPort(1));
  // An arbitrary marker: a failed read must leave the caller's byte as it was.
  std::uint8_t v = 0x5A;
  EXPECT_FALSE(ports.ReadRegister(1, 0, v));
  EXPECT_EQ(v, 0x5A);
  EXPECT_FALSE(ports.WriteRegister(1, 0, 0x03));
  ports.Release(1);  // nothing claimed: nothing happens
}

TEST(ParallelPorts, AFileThatIsNoParallelPortIsRefused) {
  std::string path = tw::test::TempTemplate("tw-parport");
  // mkstemp creates the file and writes its unique name back into path, so path is usable as a
  // real name afterwards.
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::string prefix(path);
  // Port 1 is <prefix>0: make that the plain file.
  const std::string file = prefix + "0";
  ASSERT_EQ(std::rename(path.c_str(), file.c_str()), 0);
  PpdevParallelPorts ports(prefix);
  // Unlike the missing device above, this path exists, so existence alone must not be enough for a
  // claim.
  EXPECT_FALSE(ports.Claim(1));
  EXPECT_FALSE(ports.IsReady());
  std::remove(file.c_str());
}

// Needs a stream open for both writing and reading. The flush and rewind come first so that
// buffered text is included and reading starts at the beginning; the stream is left at its end and
// still belongs to the caller.
std::string Captured(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  // c is an int so that a 0xFF byte is not mistaken for EOF.
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) s.push_back(static_cast<char>(c));
  return s;
}

TEST(ConsoleUserInterface, MonitorToOneStreamMessagesToTheOther) {
  std::FILE* monitor = tw::test::TempFile();
  std::FILE* messages = tw::test::TempFile();
  ConsoleUserInterface ui(monitor, messages);
  ui.ShowMonitorEntry("1:Fm N0CALL To CQ <UI C Pid=F0 Len=5> [12:00:00R]\rhello\r", MonitorColour::Black);
  // A CR LF pair must come out as one line break, where the lone CR in the entry above also
  // becomes one.
  ui.ShowMonitorEntry("2:Fm A To B <RR R1>\r\nline two\r\n", MonitorColour::Green);
  // Text without a line ending gets one, so the next entry starts on its own line.
  ui.ShowMonitorEntry("plain", MonitorColour::Maroon);
  ui.ShowMessage(MessageKind::Warning, "AGW host port is busy!");
  ui.ShowMessage(MessageKind::Error, "Error opening wave input device (device ID out of range)");
  ui.ShowMessage(MessageKind::Information, "Cannot open port: COM9");
  EXPECT_EQ(Captured(monitor),
            "1:Fm N0CALL To CQ <UI C Pid=F0 Len=5> [12:00:00R]\nhello\n"
            "2:Fm A To B <RR R1>\nline two\n"
            "plain\n");
  EXPECT_EQ(Captured(messages),
            "tonewright: warning: AGW host port is busy!\n"
            "tonewright: error: Error opening wave input device (device ID out of range)\n"
            "tonewright: info: Cannot open port: COM9\n");
  std::fclose(monitor);
  std::fclose(messages);
}

int CurrentThreadNice() {
  // On Linux the nice value belongs to a thread, and getpriority accepts a thread id here; the
  // process id would read the main thread instead.
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(ThreadPriority, MapsOntoNiceValuesOfTheCallingThreadOnly) {
  EXPECT_EQ(NiceValueFor(ThreadPriority::Normal), 0);
  EXPECT_EQ(NiceValueFor(ThreadPriority::AboveNormal), -5);
  EXPECT_EQ(NiceValueFor(ThreadPriority::Highest), -10);
  EXPECT_EQ(NiceValueFor(ThreadPriority::TimeCritical), -20);
  const int before = CurrentThreadNice();
  // 99 is outside the nice range, so the checks below fail if the thread did not store its
  // readings.
  int inThread = 99, afterLowering = 99;
  std::thread t([&] {
    // A raise may be refused (then silently, as far as allowed); a return to
    // normal from there always works.
    SetCallingThreadPriority(ThreadPriority::Highest);
    inThread = CurrentThreadNice();
    SetCallingThreadPriority(ThreadPriority::Normal);
    afterLowering = CurrentThreadNice();
  });
  // The join also makes the two values written by the thread visible here.
  t.join();
  // A full raise gives -10 and a refused one leaves the starting value; a partial raise lies
  // between, so -5 from a start of 0 passes.
  EXPECT_GE(inThread, -10);
  EXPECT_LE(inThread, before);
  EXPECT_EQ(afterLowering, 0);
  EXPECT_EQ(CurrentThreadNice(), before);
}

TEST(ThreadPriority, ARefusedRaiseGoesAsHighAsTheLimitAllowsButNeverBelowNormal) {
  struct Case {
    int wanted;
    std::uint64_t niceLimit;
    int expected;
  };
  const Case cases[] = {
      // The usual desktop limit of 0 (or anything up to 20) allows no raise.
      {-10, 0, 0}, {-5, 0, 0}, {-20, 0, 0}, {-10, 10, 0}, {-10, 20, 0},
      // A limit above 20 allows part or all of the raise.
      {-10, 25, -5}, {-10, 30, -10}, {-20, 30, -10}, {-5, 30, -5}, {-20, 40, -20},
      {0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AllowedNiceValue(c.wanted, c.niceLimit), c.expected)
        << c.wanted << " with RLIMIT_NICE " << c.niceLimit;
}

// Polls the byte the timer writes until it holds the tick. A 100 ms timer
// that has not ticked after several seconds is broken: the test fails then
// instead of waiting for the test runner's time-out.
bool TickArrives(const std::atomic<std::uint8_t>& tick) {
  // The steady clock is unaffected by changes to the system time, which could otherwise stretch or
  // cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (tick.load() != 3) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(TimerThread, StoresTheTickAndStopsCleanly) {
  // The tick outlives the system, whose destructor stops the timer.
  std::atomic<std::uint8_t> tick{4};
  LinuxSystem system;
  system.StartTimer(tick);
  ASSERT_TRUE(TickArrives(tick)) << "no tick within 5 s";
  system.StopTimer();
  // Putting back a value other than 3 makes the second wait depend on a new tick. It comes after
  // the stop, so the first timer run cannot overwrite it.
  tick.store(4);
  system.StopTimer();  // a second stop is harmless
  system.StartTimer(tick);
  ASSERT_TRUE(TickArrives(tick)) << "no tick within 5 s after a restart";
  system.StopTimer();
}

TEST(PortAudio, ErrorsMapOntoTheStationsCodes) {
  const struct {
    int pa;
    int code;
  } cases[] = {
      {paNoError, 0},           {paInvalidDevice, 2},          {paDeviceUnavailable, 4},
      {paBadStreamPtr, 5},      {paNotInitialized, 6},         {paInvalidSampleRate, 7},
      {paInsufficientMemory, 7}, {paSampleFormatNotSupported, 8}, {paInvalidFlag, 10},
      {paInvalidChannelCount, 11}, {paUnanticipatedHostError, 1}, {paTimedOut, 1},
  };
  // Several PortAudio errors share a station code, such as 7 or 1, so a failure prints the
  // PortAudio value to identify the row.
  for (const auto& c : cases) EXPECT_EQ(StationCodeOfPaError(c.pa), c.code) << c.pa;
}

// Runs `f` with standard error going to a file, and gives back what was written.
template <typename F>
std::string StderrOf(F f) {
  std::fflush(stderr);
  std::FILE* capture = tw::test::TempFile();
  // The redirection works on the descriptor, so it also catches text that libraries write without
  // going through this program's streams. The duplicate keeps the real standard error for
  // restoring afterwards.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(capture), STDERR_FILENO);
  f();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // The duplicated descriptor shares its file position with capture, so that position is past the
  // written text until Captured rewinds.
  const std::string text = Captured(capture);
  std::fclose(capture);
  return text;
}

TEST(PortAudio, StartsQuietlyAndRefusesADeviceBeyondItsLists) {
  test::TestApplication();
  std::string chatter = StderrOf([] {
    PortAudioSoundCard card(nullptr);
    EXPECT_TRUE(card.Initialised());
    const int inputs = static_cast<int>(card.InputDeviceNames().size());
    const int outputs = static_cast<int>(card.OutputDeviceNames().size());
    EXPECT_EQ(card.OpenInput(inputs, 48000), 2);
    EXPECT_EQ(card.OpenInput(-1, 48000), 2);
    int handle = -7;
    EXPECT_EQ(card.OpenOutput(1, outputs + 3, 48000, handle), 2);
    EXPECT_EQ(handle, -7);
    std::int16_t buffer[2 * 512] = {};
    EXPECT_EQ(card.QueueOutputBuffer(1, 1, buffer), 5);
    card.CloseInput();
    card.CloseOutput(1);
  });
  EXPECT_EQ(chatter, "");
}

TEST(BufferQueue, KeepsOrderAndRefusesWhenFull) {
  BufferQueue q;
  std::int16_t x = 0;
  // The entries share one sample pointer because the order is judged by number alone.
  for (int i = 1; i <= 256; ++i) ASSERT_TRUE(q.Push({i, &x}));
  EXPECT_FALSE(q.Push({257, &x}));
  BufferQueue::Entry e;
  for (int i = 1; i <= 256; ++i) {
    ASSERT_TRUE(q.Pop(e));
    ASSERT_EQ(e.number, i);
  }
  // The refused entry 257 must have left no trace: after 256 pops nothing remains.
  EXPECT_FALSE(q.Pop(e));
  EXPECT_TRUE(q.Empty());
}

}  // namespace
}  // namespace tw
