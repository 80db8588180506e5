// The stream sound card: input from a file or pipe, output to a file or pipe.
// The input stream is the clock: every 512 frames read make one input buffer,
// every 100 ms of input samples raise the timer tick, and every input block
// consumed plays one output block (the mix of the outputs that have a buffer
// queued, silence otherwise), so output stays sample-aligned with input.
#pragma once

#include <QSocketNotifier>
#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/stream_format.h"
#include "base/platform.h"

namespace tw {

// The timer of a stream-driven station: the stream card raises the tick from
// the input samples, so there is no timer thread.
class StreamClock : public System {
 public:
  void SetMainThreadPriority(ThreadPriority priority) override;
  void StartTimer(std::atomic<std::uint8_t>& tick) override { tick_ = &tick; }
  void StopTimer() override { tick_ = nullptr; }
  void RaiseTick();

 private:
  std::atomic<std::uint8_t>* tick_ = nullptr;
};

class StreamSoundCard : public SoundCard {
 public:
  // `inputPath` and `outputPath` are file or pipe paths, "-" for standard
  // input or output; an empty output path discards the output. A WAV output
  // is written when the output path ends in ".wav". Problems opening either
  // are reported through `ui` (may be null).
  StreamSoundCard(std::string inputPath, std::string outputPath, UserInterface* ui,
                  StreamClock* clock);
  ~StreamSoundCard() override;
  StreamSoundCard(const StreamSoundCard&) = delete;
  StreamSoundCard& operator=(const StreamSoundCard&) = delete;

  void SetEvents(SoundEvents events) { events_ = std::move(events); }
  // A recording (a regular file) is then played at its sample rate, paced by
  // the clock, instead of as fast as it can be read; pipes are always read
  // as their bytes come.
  void SetRealTimePacing(bool paced) { paced_ = paced; }

  std::vector<std::string> InputDeviceNames() override;
  std::vector<std::string> OutputDeviceNames() override;
  int OpenInput(int device, unsigned sampleRate) override;
  int QueueInputBuffer(int number, std::int16_t* frames) override;
  void StartInput() override;
  void CloseInput() override;
  int OpenOutput(int channel, int device, unsigned sampleRate, int& handle) override;
  int QueueOutputBuffer(int handle, int number, const std::int16_t* frames) override;
  void CloseOutput(int handle) override;
  // False while the output's reader has gone away or stopped reading.
  bool OutputReady() const override { return !outGone_; }

  // Writes `blocks` blocks of silence ahead of what is played, as the
  // buffers a sound card holds would delay it, when the output is a pipe:
  // two stations whose outputs feed each other's inputs then never wait on
  // each other for a first block. A file output stays aligned with the input.
  // Returns the blocks written (fewer than asked when the pipe cannot hold
  // them).
  int WriteOutputAhead(int blocks);

  // Completes the output (a WAV header gets its sizes) and closes both ends.
  void Finish();

  bool InputEnded() const { return ended_; }
  // The input could not be used after all (a pipe's header came unusable or
  // at another rate, or reading failed before it); reported, then ended.
  bool InputFailed() const { return failed_; }
  std::uint64_t InputBlocks() const { return inputBlocks_; }
  std::uint64_t OutputBlocks() const { return outputBlocks_; }
  // Frames of the last input block that were padding (the stream ended inside it).
  int PaddedFrames() const { return paddedFrames_; }

 private:
  struct Queued {
    int number = 0;
    std::int16_t* frames = nullptr;
  };
  // Fixed ring of queued buffers: the station has at most 255 of each kind.
  struct BufferRing {
    std::array<Queued, 256> items{};
    std::size_t head = 0;
    std::size_t size = 0;
    bool Push(Queued q);
    bool Pop(Queued& q);
    void Clear() { head = size = 0; }
  };
  struct Output {
    int handle = 0;  // 0: slot free
    BufferRing queued;
  };

  enum class ReadResult { Data, Wait, End, Error };

  void OpenSource();
  void OpenSink();
  // Reads what is there, never blocking on a pipe (Wait when nothing is).
  ReadResult ReadSome(std::uint8_t* into, std::size_t want, std::size_t& got);
  bool ReadHeader();
  void UseHeader(const HeaderResult& r);
  // Whether the input's own rate (when it states one) is the station's.
  bool RateFits(unsigned sampleRate);
  void WaitReadable();
  void Report(const std::string& text);
  void Notice(const std::string& text);
  void SchedulePump();
  void Pump();
  // With pacing: milliseconds until the next block is due (0: due now).
  qint64 MillisecondsToNextBlock();
  // Fills the block being read; false while a pipe has no bytes yet.
  bool FillBlock();
  void DeliverBlock();
  void PlayOutputBlock();
  void WriteOutput(const std::uint8_t* data, std::size_t size);
  // Writes what the pipe takes now; false when the output failed or went away.
  bool WriteNow(const std::uint8_t* data, std::size_t size, std::size_t& done);
  void KeepPending(const std::uint8_t* data, std::size_t size);
  void OutputWritable();
  void OutputStalled();
  // The reader closed its end (or writing failed): told once, then the
  // output is opened again every second when it is a named pipe.
  void OutputGone(int error);
  void ReopenOutput();
  // The station's outputs hear that their audio goes nowhere.
  void LoseOpenOutputs();
  bool WaitingForOutput() const { return outPendingPos_ < outPending_.size() && !outGone_; }
  void EndInput();
  unsigned HeaderRate() const;

  std::string inputPath_;
  std::string outputPath_;
  UserInterface* ui_;
  StreamClock* clock_;
  SoundEvents events_;

  // Input side.
  int inFd_ = -1;
  int inFlags_ = -1;  // original file status flags of a pipe we made non-blocking
  int inputError_ = 0;
  bool inRegular_ = false;
  int readErrno_ = 0;
  // The first bytes, until they say raw or WAV.
  bool headerPending_ = true;
  std::vector<std::uint8_t> head_;
  bool headAtEnd_ = false;
  int headerError_ = 0;
  bool failed_ = false;
  StreamFormat format_;
  std::uint64_t dataLeft_ = 0;  // bytes of WAV data still to read; 0 with unknownLength_
  bool unknownLength_ = true;
  std::vector<std::uint8_t> carry_;
  std::size_t carryPos_ = 0;
  std::vector<std::uint8_t> blockBytes_;
  std::size_t blockFill_ = 0;
  std::size_t blockSize_ = 0;
  bool atEof_ = false;
  bool inputOpen_ = false;
  bool started_ = false;
  bool ended_ = false;
  unsigned rate_ = 0;
  std::uint64_t tickAccumulator_ = 0;
  BufferRing inputQueue_;
  std::uint64_t inputBlocks_ = 0;
  int paddedFrames_ = 0;
  QTimer pump_;
  // Real-time pacing: blocks delivered since the clock started.
  bool paced_ = false;
  QElapsedTimer pacingClock_;
  std::uint64_t pacedBlocks_ = 0;
  std::unique_ptr<QSocketNotifier> readable_;

  // Output side.
  int outFd_ = -1;
  int outFlags_ = -1;  // original file status flags of a pipe we made non-blocking
  bool outPipe_ = false;
  bool outWav_ = false;
  bool headerDue_ = false;
  // What a full pipe did not take of the last block: the input waits until it
  // has, so the output never falls behind it, and nothing blocks meanwhile.
  std::vector<std::uint8_t> outPending_;
  std::size_t outPendingPos_ = 0;
  std::unique_ptr<QSocketNotifier> writable_;
  QTimer stallTimer_;
  QTimer reopenTimer_;
  // The reader went away or stopped reading: blocks are dropped, the input
  // goes on, and the station transmits nothing until the output is back.
  bool outGone_ = false;
  bool outSeekable_ = false;
  bool outFailed_ = false;
  unsigned outRate_ = 0;
  std::uint64_t outBytes_ = 0;
  std::uint64_t outputBlocks_ = 0;
  int nextHandle_ = 1;
  std::array<Output, 4> outputs_{};
  std::array<std::int16_t, 2 * kSoundBufferFrames> mix_{};
  std::array<std::uint8_t, 4 * kSoundBufferFrames> mixBytes_{};
  std::array<int, 4> played_{};
};

}  // namespace tw
