// The PortAudio sound card against a device ALSA makes from files: its input
// plays a file of known samples, its output is written to a file. Waits on
// completions, never on the clock.
#include <QCoreApplication>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/alsa_devices.h"
#include "platform/portaudio_sound_card.h"
#include "temp_files.h"
#include "event_pump.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Block = std::array<std::int16_t, 2 * kSoundBufferFrames>;

constexpr int kRampFrames = 64 * kSoundBufferFrames;

// Frame i of the input file is (i, ~i) in 16 bits.
std::int16_t Left(int i) { return static_cast<std::int16_t>(i); }
std::int16_t Right(int i) { return static_cast<std::int16_t>(~i); }

// A home directory whose ALSA configuration holds the one file device; set
// before PortAudio starts, for this test program only.
class FileDevice {
 public:
  FileDevice() {
    dir_ = tw::test::MakeTempDir("tw-pa");
    std::ofstream in(dir_ / "in.raw", std::ios::binary);
    for (int i = 0; i < kRampFrames; ++i) {
      const std::int16_t s[2] = {Left(i), Right(i)};
      in.write(reinterpret_cast<const char*>(s), sizeof s);
    }
    std::ofstream rc(dir_ / ".asoundrc");
    rc << "pcm.twfile {\n  type file\n  slave.pcm \"null\"\n  file \"" << (dir_ / "out.raw").string()
       << "\"\n  infile \"" << (dir_ / "in.raw").string() << "\"\n  format \"raw\"\n}\n";
    rc.close();
    ::setenv("HOME", dir_.c_str(), 1);
  }
  ~FileDevice() { fs::remove_all(dir_); }
  std::vector<std::int16_t> Output() const {
    std::ifstream f(dir_ / "out.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }

 private:
  fs::path dir_;
};

FileDevice& Device() {
  static FileDevice device;
  return device;
}

QCoreApplication& App() {
  Device();
  return test::TestApplication();
}

int FileDeviceIndex(const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "twfile (ALSA)") return static_cast<int>(i);
  }
  return -1;
}

TEST(PortAudioCard, InputBuffersCarryTheDevicesSamplesInOrder) {
  App();
  PortAudioSoundCard card(nullptr);
  const int device = FileDeviceIndex(card.InputDeviceNames());
  if (device < 0) GTEST_SKIP() << "ALSA offers no file device here";
  std::vector<Block> buffers(3);
  std::vector<int> numbers;
  std::vector<Block> got;
  SoundEvents e;
  e.inputFilled = [&](int number, int frames) {
    EXPECT_EQ(frames, kSoundBufferFrames);
    if (got.size() == 12) return;  // completions already on their way
    numbers.push_back(number);
    got.push_back(buffers[static_cast<std::size_t>(number - 1)]);
    if (got.size() == 12) {
      App().exit(0);
      return;
    }
    card.QueueInputBuffer(number, buffers[static_cast<std::size_t>(number - 1)].data());
  };
  card.SetEvents(e);
  ASSERT_EQ(card.OpenInput(device, 48000), 0);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(card.QueueInputBuffer(i, buffers[static_cast<std::size_t>(i - 1)].data()), 0);
  card.StartInput();
  App().exec();
  card.CloseInput();

  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[0][0], 0);  // the first block is the start of the file
  EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.begin() + 6), (std::vector<int>{1, 2, 3, 1, 2, 3}));
  // This device is not paced, so blocks are lost while every buffer is out;
  // but a block is never torn: it is 512 consecutive frames of the file.
  for (const Block& b : got) {
    const int start = static_cast<std::uint16_t>(b[0]);
    for (int f = 0; f < kSoundBufferFrames; ++f) {
      ASSERT_EQ(b[2 * f], Left(start + f));
      ASSERT_EQ(b[2 * f + 1], Right(start + f));
    }
  }
}

TEST(PortAudioCard, QueuedOutputIsPlayedInOrderAndReportedPerHandle) {
  App();
  PortAudioSoundCard card(nullptr);
  const int device = FileDeviceIndex(card.OutputDeviceNames());
  if (device < 0) GTEST_SKIP() << "ALSA offers no file device here";
  std::vector<Block> buffers(4);
  for (int n = 0; n < 4; ++n) {
    for (int f = 0; f < kSoundBufferFrames; ++f) {
      buffers[static_cast<std::size_t>(n)][2 * f] = static_cast<std::int16_t>(1000 * (n + 1) + f);
      buffers[static_cast<std::size_t>(n)][2 * f + 1] = static_cast<std::int16_t>(-(1000 * (n + 1) + f));
    }
  }
  int handle = 0;
  std::vector<int> played;
  SoundEvents e;
  e.outputPlayed = [&](int h) {
    played.push_back(h);
    if (played.size() >= 4) App().exit(0);
  };
  card.SetEvents(e);
  ASSERT_EQ(card.OpenOutput(1, device, 48000, handle), 0);
  for (int n = 1; n <= 4; ++n) {
    ASSERT_EQ(card.QueueOutputBuffer(handle, n, buffers[static_cast<std::size_t>(n - 1)].data()), 0);
  }
  App().exec();
  card.CloseOutput(handle);
  EXPECT_EQ(played, std::vector<int>(4, handle));
  EXPECT_EQ(card.QueueOutputBuffer(handle, 1, buffers[0].data()), 5);

  // The device may have played silence before the first buffer was queued.
  const std::vector<std::int16_t> out = Device().Output();
  std::size_t start = 0;
  while (start < out.size() && out[start] == 0) ++start;
  ASSERT_GE(out.size(), start + 4 * 2 * kSoundBufferFrames);
  for (int n = 0; n < 4; ++n) {
    for (int i = 0; i < 2 * kSoundBufferFrames; ++i) {
      ASSERT_EQ(out[start + static_cast<std::size_t>(n * 2 * kSoundBufferFrames + i)],
                buffers[static_cast<std::size_t>(n)][static_cast<std::size_t>(i)])
          << n << " " << i;
    }
  }
}

// A card's device as PortAudio names it, and what does not name one.
TEST(AlsaDevices, ACardsDeviceIsReadFromItsName) {
  struct Case {
    std::string name;
    std::optional<AlsaCardDevice> device;
  };
  const Case cases[] = {
      {"USB Audio CODEC: - (hw:1,0)", AlsaCardDevice{"USB Audio CODEC: -", 1, 0}},
      {"HDA Intel PCH: ALC892 Analog (hw:0,2)", AlsaCardDevice{"HDA Intel PCH: ALC892 Analog", 0, 2}},
      {"twfile", std::nullopt},
      {"default", std::nullopt},
      {"odd (hw:1)", std::nullopt},
      {"odd (hw:a,0)", std::nullopt},
      {"odd (hw:1,-2)", std::nullopt},
      {"odd (hw:1,0) ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = AlsaCardDeviceOf(c.name);
    ASSERT_EQ(got.has_value(), c.device.has_value());
    if (!got) continue;
    EXPECT_EQ(got->label, c.device->label);
    EXPECT_EQ(got->card, c.device->card);
    EXPECT_EQ(got->device, c.device->device);
  }
}

// ALSA is asked afresh: a device of its configuration opens, one it does not
// hold does not, nor a card that is not there.
TEST(AlsaDevices, ADeviceOpensOnlyWhileTheSystemHasIt) {
  App();
  EXPECT_TRUE(AlsaDeviceOpens("twfile", false));
  EXPECT_FALSE(AlsaDeviceOpens("twnothing", false));
  EXPECT_FALSE(AlsaDeviceOpens("No Such Card: - (hw:37,0)", false));
}

}  // namespace
}  // namespace tw
