// The stream sound card on a real Qt event loop, with a consumer standing in
// for the station: blocks, padding, the tick from the input clock, the mixed
// output, WAV in and out, pipes and the faults of the input.
#include <QCoreApplication>

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/stream_format.h"
#include "platform/stream_sound_card.h"
#include "fake_platform.h"
#include "temp_files.h"
#include "event_pump.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::int16_t, 2 * kSoundBufferFrames>;

// Each object has a directory of its own and deletes it with all its files at the end. File("")
// gives the directory itself, which the fault test uses as an input that can't be read.
class TempDir {
 public:
  TempDir() {
    path_ = tw::test::MakeTempDir("tw-stream");
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes the low byte first, as raw and WAV samples are stored: -2 is 0xFFFE and becomes FE FF.
// The unsigned copy keeps the sign out of the shift.
void PutSample(Bytes& b, std::int16_t s) {
  const auto u = static_cast<std::uint16_t>(s);
  b.push_back(static_cast<std::uint8_t>(u & 0xFF));
  b.push_back(static_cast<std::uint8_t>(u >> 8));
}

// `frames` stereo frames; frame i is (i, -i) modulo 16 bits.
Bytes RampStereo(int frames) {
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    PutSample(b, static_cast<std::int16_t>(i));
    PutSample(b, static_cast<std::int16_t>(-i));
  }
  return b;
}

// The index counts samples, not frames: frame f has its left sample at 2 * f and its right one at
// 2 * f + 1.
std::int16_t SampleAt(const Bytes& b, std::size_t index) {
  return static_cast<std::int16_t>(b[2 * index] | (b[2 * index + 1] << 8));
}

// Stands in for the station: keeps `count` input buffers queued, records what
// arrives, counts ticks the way the receive cycle does, and can transmit.
class Consumer {
 public:
  // Keeps references to the card and the clock, so both must be made first. It also starts the
  // clock's timer, and a test that wants no ticks has to stop it after this.
  Consumer(StreamSoundCard& card, StreamClock& clock, int count) : card_(card), buffers_(count) {
    clock.StartTimer(tick_);
    SoundEvents e;
    e.inputFilled = [this](int number, int frames) { OnInput(number, frames); };
    e.outputPlayed = [this](int handle) { played.push_back(handle); OnPlayed(handle); };
    e.inputEnded = [this] {
      ended = true;
      test::TestApplication().exit(0);
    };
    card_.SetEvents(e);
  }

  // Buffer numbers start at 1 while the vector starts at 0. All the buffers are queued before the
  // input starts, so the first blocks have somewhere to go.
  int Open(unsigned rate = 48000) {
    const int code = card_.OpenInput(0, rate);
    if (code != 0) return code;
    for (int i = 0; i < static_cast<int>(buffers_.size()); ++i) {
      card_.QueueInputBuffer(i + 1, buffers_[static_cast<std::size_t>(i)].data());
    }
    card_.StartInput();
    return 0;
  }

  void Run() {
    // If the input has already ended, the exit call is past and has no effect on a loop started
    // later, so exec would never return.
    if (!ended) test::TestApplication().exec();
  }

  std::vector<Block> blocks;
  std::vector<int> numbers;
  std::vector<int> ticksAtBlock;  // block indexes (0 based) that carried a tick
  std::vector<int> played;
  bool ended = false;
  // Called after each input block; may queue output.
  std::function<void(int blockIndex)> afterBlock;
  std::function<void(int handle)> OnPlayed = [](int) {};

 private:
  void OnInput(int number, int frames) {
    EXPECT_EQ(frames, kSoundBufferFrames);
    numbers.push_back(number);
    // The block is copied before its buffer is queued again below, because from then on the card
    // may fill it with new samples.
    blocks.push_back(buffers_[static_cast<std::size_t>(number - 1)]);
    // A value of 3 is taken as a raised tick, and putting back 4 readies the counter for the next.
    // Without that, every later block would be recorded as carrying one.
    if (tick_.load() == 3) {
      ticksAtBlock.push_back(static_cast<int>(blocks.size()) - 1);
      tick_.store(4);
    }
    // Runs before the buffer goes back, so output queued here is in place for the output block
    // that belongs to this input block.
    if (afterBlock) afterBlock(static_cast<int>(blocks.size()) - 1);
    card_.QueueInputBuffer(number, buffers_[static_cast<std::size_t>(number - 1)].data());
  }

  StreamSoundCard& card_;
  std::vector<Block> buffers_;
  std::atomic<std::uint8_t> tick_{4};
};

class StreamCardTest : public ::testing::Test {
 protected:
  // The application has to exist before a card or a timer uses the event loop.
  void SetUp() override { test::TestApplication(); }
  TempDir dir;
  test::FakeUserInterface ui;
  StreamClock clock;
};

TEST_F(StreamCardTest, BlocksArriveInOrderAndTheLastIsPadded) {
  // With 512 frames to a block this is 1636 frames: three full blocks and 100 frames in a fourth,
  // which needs 412 frames of padding.
  const int frames = 3 * kSoundBufferFrames + 100;
  WriteFile(dir.File("in.raw"), RampStereo(frames));
  StreamSoundCard card(dir.File("in.raw"), dir.File("out.raw"), &ui, &clock);
  Consumer c(card, clock, 2);
  ASSERT_EQ(c.Open(), 0);
  c.Run();
  // Finish comes before the output file is read, so that the file is complete by then.
  card.Finish();

  ASSERT_TRUE(c.ended);
  ASSERT_EQ(c.blocks.size(), 4u);
  // With two buffers the numbers alternate, which shows that they come back in the order they were
  // queued.
  EXPECT_EQ(c.numbers, (std::vector<int>{1, 2, 1, 2}));
  for (int i = 0; i < frames; ++i) {
    const auto& b = c.blocks[static_cast<std::size_t>(i / kSoundBufferFrames)];
    const int f = i % kSoundBufferFrames;
    ASSERT_EQ(b[2 * f], static_cast<std::int16_t>(i)) << i;
    ASSERT_EQ(b[2 * f + 1], static_cast<std::int16_t>(-i)) << i;
  }
  for (int f = 100; f < kSoundBufferFrames; ++f) {
    ASSERT_EQ(c.blocks[3][2 * f], 0);
    ASSERT_EQ(c.blocks[3][2 * f + 1], 0);
  }
  EXPECT_EQ(card.PaddedFrames(), kSoundBufferFrames - 100);
  // One output block per input block, silence while nothing transmits.
  const Bytes out = ReadFile(dir.File("out.raw"));
  // A stereo frame of 16-bit samples takes 4 bytes, so four blocks are 4 * 4 * 512 = 8192 bytes.
  // The padded block counts as a full one.
  ASSERT_EQ(out.size(), 4u * 4 * kSoundBufferFrames);
  EXPECT_EQ(out, Bytes(out.size(), 0));
  EXPECT_TRUE(ui.messages.empty());
}

// Exactly 1024 frames fill two blocks. The end of the input is noticed only after them and must
// not produce a third block of silence.
TEST_F(StreamCardTest, AStreamEndingOnABlockBoundaryHasNoExtraBlock) {
  WriteFile(dir.File("in.raw"), RampStereo(2 * kSoundBufferFrames));
  StreamSoundCard card(dir.File("in.raw"), dir.File("out.raw"), &ui, &clock);
  Consumer c(card, clock, 3);
  ASSERT_EQ(c.Open(), 0);
  c.Run();
  card.Finish();
  EXPECT_EQ(c.blocks.size(), 2u);
  EXPECT_EQ(card.PaddedFrames(), 0);
  EXPECT_EQ(ReadFile(dir.File("out.raw")).size(), 2u * 4 * kSoundBufferFrames);
}

// 100 ms at 48000 Hz is 4800 frames: the tick falls in the block whose
// samples reach the next multiple of 4800.
TEST_F(StreamCardTest, TheInputClockRaisesTheTickEvery100Milliseconds) {
  // Dividing by 512 gives the block: 4800 / 512 is 9.4, so the first tick is in block 9, which
  // holds frames 4608 to 5119. The others follow at 18.75, 28.1 and 37.5, that is blocks 18, 28
  // and 37.
  const int blocks = 40;  // 20480 frames: ticks after 4800, 9600, 14400, 19200
  WriteFile(dir.File("in.raw"), Bytes(static_cast<std::size_t>(blocks) * 4 * kSoundBufferFrames, 0));
  StreamSoundCard card(dir.File("in.raw"), "", &ui, &clock);
  Consumer c(card, clock, 4);
  ASSERT_EQ(c.Open(), 0);
  c.Run();
  // Block k holds frames up to 512 * (k + 1).
  EXPECT_EQ(c.ticksAtBlock, (std::vector<int>{9, 18, 28, 37}));
}

TEST_F(StreamCardTest, NoTickOnceTheTimerIsStopped) {
  WriteFile(dir.File("in.raw"), Bytes(40u * 4 * kSoundBufferFrames, 0));
  StreamSoundCard card(dir.File("in.raw"), "", &ui, &clock);
  Consumer c(card, clock, 4);
  // This must follow the consumer, whose constructor starts the timer. The same 40 blocks would
  // otherwise bring four ticks.
  clock.StopTimer();
  ASSERT_EQ(c.Open(), 0);
  c.Run();
  EXPECT_TRUE(c.ticksAtBlock.empty());
}

TEST_F(StreamCardTest, OutputIsTheSaturatedMixOfQueuedBuffers) {
  WriteFile(dir.File("in.raw"), Bytes(4u * 4 * kSoundBufferFrames, 0));
  StreamSoundCard card(dir.File("in.raw"), dir.File("out.raw"), &ui, &clock);
  Consumer c(card, clock, 2);
  // The braces set all samples to zero, so left sounds only on the even samples, right only on the
  // odd ones, and the mix shows which buffer went where.
  Block left{}, right{}, loud{};
  for (int f = 0; f < kSoundBufferFrames; ++f) {
    left[2 * f] = 1000;
    right[2 * f + 1] = -2000;
    loud[2 * f] = 32000;
  }
  int h1 = 0, h2 = 0;
  // After block 0: channel 1 queues two buffers, channel 2 one; after block 1
  // channel 2 queues a loud one that saturates with channel 1's.
  c.afterBlock = [&](int index) {
    // The outputs are opened inside the callback, so their first buffers go into output block 0,
    // the one that belongs to the input block just received.
    if (index == 0) {
      ASSERT_EQ(card.OpenOutput(1, 0, 48000, h1), 0);
      ASSERT_EQ(card.OpenOutput(2, 0, 48000, h2), 0);
      card.QueueOutputBuffer(h1, 1, left.data());
      card.QueueOutputBuffer(h1, 2, left.data());
      card.QueueOutputBuffer(h2, 1, right.data());
    }
    if (index == 1) card.QueueOutputBuffer(h2, 2, loud.data());
  };
  ASSERT_EQ(c.Open(), 0);
  c.Run();
  card.Finish();

  EXPECT_NE(h1, h2);
  // Each output plays one buffer per block: h1 and h2 in block 0, then the second buffer of h1
  // with the loud one of h2 in block 1. The second buffer of h1 waits for its turn and is not
  // mixed with the first.
  EXPECT_EQ(c.played, (std::vector<int>{h1, h2, h1, h2}));
  const Bytes out = ReadFile(dir.File("out.raw"));
  ASSERT_EQ(out.size(), 4u * 4 * kSoundBufferFrames);
  const std::size_t perBlock = 2 * kSoundBufferFrames;
  for (int f = 0; f < kSoundBufferFrames; ++f) {
    ASSERT_EQ(SampleAt(out, 0 * perBlock + 2 * f), 1000);
    ASSERT_EQ(SampleAt(out, 0 * perBlock + 2 * f + 1), -2000);
    // 1000 + 32000 is 33000, over the 16-bit limit, so the mix stops at 32767. Plain wrapping
    // would give -32536, a loud click.
    ASSERT_EQ(SampleAt(out, 1 * perBlock + 2 * f), 32767);
    ASSERT_EQ(SampleAt(out, 1 * perBlock + 2 * f + 1), 0);
    // Both queues are empty from here on, and the card fills the remaining blocks with silence to
    // keep one output block per input block.
    ASSERT_EQ(SampleAt(out, 2 * perBlock + 2 * f), 0);
    ASSERT_EQ(SampleAt(out, 3 * perBlock + 2 * f), 0);
  }
}

TEST_F(StreamCardTest, HandlesAreNeverReusedAndClosedOutputsAreSilent) {
  WriteFile(dir.File("in.raw"), Bytes(3u * 4 * kSoundBufferFrames, 0));
  StreamSoundCard card(dir.File("in.raw"), dir.File("out.raw"), &ui, &clock);
  int a = 0, b = 0;
  ASSERT_EQ(card.OpenOutput(1, 0, 48000, a), 0);
  card.CloseOutput(a);
  ASSERT_EQ(card.OpenOutput(1, 0, 48000, b), 0);
  // If the number were used again, a caller still holding the old handle would play into the new
  // output.
  EXPECT_NE(a, b);
  Block tone{};
  tone.fill(500);
  EXPECT_EQ(card.QueueOutputBuffer(a, 1, tone.data()), 5);  // "device handle is invalid"
  ASSERT_EQ(card.QueueOutputBuffer(b, 1, tone.data()), 0);
  card.CloseOutput(b);  // its queued buffer is dropped, never played
  // The input starts only now, so the buffer queued on b was still waiting when its output was
  // closed. The run then gives the card three blocks in which it could wrongly play it.
  Consumer c(card, clock, 2);
  ASSERT_EQ(c.Open(), 0);
  c.Run();
  card.Finish();
  EXPECT_TRUE(c.played.empty());
  const Bytes out = ReadFile(dir.File("out.raw"));
  EXPECT_EQ(out, Bytes(3u * 4 * kSoundBufferFrames, 0));
}

TEST_F(StreamCardTest, WavInputMonoIsSpreadAndWavOutputGetsItsSizes) {
  Bytes wav;
  // The last argument is the size of the data in bytes: 600 mono samples of 2 bytes. The extra
  // bytes added below lie outside it.
  const auto header = MakeWavHeader(48000, 1, 2 * 600);
  wav.assign(header.begin(), header.end());
  for (int i = 0; i < 600; ++i) PutSample(wav, static_cast<std::int16_t>(7 * i));
  // Bytes after the data chunk are not samples.
  for (int i = 0; i < 64; ++i) wav.push_back(0x55);
  WriteFile(dir.File("in.wav"), wav);
  StreamSoundCard card(dir.File("in.wav"), dir.File("out.wav"), &ui, &clock);
  Consumer c(card, clock, 2);
  ASSERT_EQ(c.Open(), 0);
  c.Run();
  card.Finish();

  ASSERT_EQ(c.blocks.size(), 2u);
  for (int i = 0; i < 600; ++i) {
    const auto& b = c.blocks[static_cast<std::size_t>(i / kSoundBufferFrames)];
    const int f = i % kSoundBufferFrames;
    // The single channel is copied to both sides. The largest value is 7 * 599 = 4193, so nothing
    // wraps in 16 bits.
    ASSERT_EQ(b[2 * f], 7 * i);
    ASSERT_EQ(b[2 * f + 1], 7 * i);
  }
  // 600 - 512 is 88, the first frame after the samples. It is zero if reading stopped at the end
  // of the data chunk; the bytes that follow it would give 0x5555.
  EXPECT_EQ(c.blocks[1][2 * 88], 0);
  const Bytes out = ReadFile(dir.File("out.wav"));
  ASSERT_EQ(out.size(), kWavHeaderBytes + 2u * 4 * kSoundBufferFrames);
  // The length is not known when writing begins, so this checks that the finished header states
  // the 4096 bytes really written.
  const auto expected = MakeWavHeader(48000, 2, 2u * 4 * kSoundBufferFrames);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + kWavHeaderBytes), Bytes(expected.begin(), expected.end()));
}

TEST_F(StreamCardTest, ATruncatedWavEndsAtItsLastByte) {
  Bytes wav;
  // The header announces 40000 bytes, but only 700 * 4 + 1 = 2801 follow. The end of the file
  // decides, not the header.
  const auto header = MakeWavHeader(48000, 2, 4 * 10000);  // claims far more than it holds
  wav.assign(header.begin(), header.end());
  const Bytes samples = RampStereo(700);
  wav.insert(wav.end(), samples.begin(), samples.end());
  wav.push_back(0x12);  // half a sample
  WriteFile(dir.File("cut.wav"), wav);
  StreamSoundCard card(dir.File("cut.wav"), dir.File("out.raw"), &ui, &clock);
  Consumer c(card, clock, 2);
  ASSERT_EQ(c.Open(), 0);
  c.Run();
  card.Finish();
  ASSERT_TRUE(c.ended);
  ASSERT_EQ(c.blocks.size(), 2u);
  EXPECT_EQ(c.blocks[1][2 * (699 - 512)], 699);
  // Frame 700 would begin with the odd byte 0x12. It is zero, so the incomplete sample was dropped
  // and padding begins here.
  EXPECT_EQ(c.blocks[1][2 * (700 - 512)], 0);
  EXPECT_EQ(ReadFile(dir.File("out.raw")).size(), 2u * 4 * kSoundBufferFrames);
  // A file cut short is treated as a normal end of input, with no message to the user.
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(StreamCardTest, APipeIsReadWithoutBlockingTheLoop) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 1034 frames: two full blocks that are written at once, and 10 frames held back. The first part
  // is 4096 bytes, which an empty pipe takes without blocking the test.
  const Bytes data = RampStereo(2 * kSoundBufferFrames + 10);
  const std::size_t firstPart = 2 * 4 * kSoundBufferFrames;
  ASSERT_EQ(::write(fds[1], data.data(), firstPart), static_cast<ssize_t>(firstPart));
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  // The card must open the path while it is being constructed, since the test closes its own read
  // end right after, well before OpenInput.
  StreamSoundCard card(path, "", &ui, &clock);
  ::close(fds[0]);
  Consumer c(card, clock, 2);
  // The rest comes from the event loop after the card has found the pipe
  // empty; then the writer closes and the card sees the end.
  c.afterBlock = [&](int index) {
    // Block 1 uses up the first part, so from here the pipe is empty but not at its end, and the
    // card has to wait without stopping the loop that runs the timer.
    if (index != 1) return;
    QTimer::singleShot(10, [&] {
      (void)!::write(fds[1], data.data() + firstPart, data.size() - firstPart);
      ::close(fds[1]);
    });
  };
  ASSERT_EQ(c.Open(), 0);
  c.Run();
  ASSERT_TRUE(c.ended);
  ASSERT_EQ(c.blocks.size(), 3u);
  // Frame 9 of the third block is frame 1033 of the stream, the last one sent; the next is
  // padding.
  EXPECT_EQ(c.blocks[2][2 * 9], static_cast<std::int16_t>(2 * kSoundBufferFrames + 9));
  EXPECT_EQ(c.blocks[2][2 * 10], 0);
}

TEST_F(StreamCardTest, InputFaultsGiveTheirCodesAndOneMessage) {
  // A bare header with no samples is enough, because these faults are found in the format fields.
  WriteFile(dir.File("float.wav"), [] {
    auto h = MakeWavHeader(48000, 2, 0);
    // Byte 20 is the low byte of the WAV format tag, which is 1 for PCM.
    h[20] = 3;  // IEEE float
    return Bytes(h.begin(), h.end());
  }());
  WriteFile(dir.File("rate.wav"), [] {
    auto h = MakeWavHeader(44100, 2, 0);
    return Bytes(h.begin(), h.end());
  }());
  const struct {
    std::string path;
    int code;
    std::string message;
  } cases[] = {
      {dir.File("missing.raw"), kSoundErrorReported,
       "Cannot read audio input " + dir.File("missing.raw") + ": No such file or directory"},
      {dir.File(""), kSoundErrorReported,
       "Cannot read audio input " + dir.File("") + ": Is a directory"},
      {dir.File("float.wav"), kSoundErrorReported,
       "Cannot use audio input " + dir.File("float.wav") + ": WAV data is not PCM"},
      {dir.File("rate.wav"), kSoundErrorReported,
       "Audio input " + dir.File("rate.wav") + " is sampled at 44100 Hz, the station at 48000 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new user interface for each case, so the count of one message below belongs to that case
    // alone.
    test::FakeUserInterface u;
    StreamSoundCard card(c.path, "", &u, &clock);
    // The event loop never runs here: the code and the message both have to come from OpenInput
    // itself or from the constructor.
    EXPECT_EQ(card.OpenInput(0, 48000), c.code);
    ASSERT_EQ(u.messages.size(), 1u);
    EXPECT_EQ(u.messages[0].kind, MessageKind::Error);
    EXPECT_EQ(u.messages[0].text, c.message);
  }
}

TEST_F(StreamCardTest, AnOutputThatCannotBeWrittenIsReportedOnceAndInputGoesOn) {
  WriteFile(dir.File("in.raw"), Bytes(3u * 4 * kSoundBufferFrames, 0));
  // The parent directories do not exist, so the output file can't be created.
  StreamSoundCard card(dir.File("in.raw"), dir.File("no/such/dir/out.raw"), &ui, &clock);
  Consumer c(card, clock, 2);
  ASSERT_EQ(c.Open(), 0);
  c.Run();
  EXPECT_EQ(c.blocks.size(), 3u);
  // Three blocks of output fell due, but the failure is told once and not once per block.
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "Cannot write audio output " + dir.File("no/such/dir/out.raw") + ": No such file or directory");
}

}  // namespace
}  // namespace tw
