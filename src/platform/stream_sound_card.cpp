#include "platform/stream_sound_card.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/linux_system.h"

namespace tw {
namespace {

// Result codes of the station's device error table.
constexpr int kDeviceMissing = 2;      // "device ID out of range"
constexpr int kDeviceAllocated = 4;    // "device already allocated"
constexpr int kBadHandle = 5;          // "device handle is invalid"
constexpr int kNotSupported = 8;       // "function isn't supported"

constexpr std::size_t kHeaderChunk = 4096;
// A pipe that takes nothing for this long has a reader that stopped reading:
// the transmission ends (PTT released) well inside a second of the stop.
constexpr int kOutputStallMs = 400;
// How often a named pipe whose reader went away is tried again.
constexpr int kReopenMs = 1000;

std::string ErrnoText(int error) { return std::strerror(error); }

std::int16_t Saturate(int v) {
  return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace

void StreamClock::SetMainThreadPriority(ThreadPriority priority) {
  SetCallingThreadPriority(priority);
}

void StreamClock::RaiseTick() {
  if (tick_ != nullptr) tick_->store(3);
}

bool StreamSoundCard::BufferRing::Push(Queued q) {
  if (size == items.size()) return false;
  items[(head + size) % items.size()] = q;
  ++size;
  return true;
}

bool StreamSoundCard::BufferRing::Pop(Queued& q) {
  if (size == 0) return false;
  q = items[head];
  head = (head + 1) % items.size();
  --size;
  return true;
}

StreamSoundCard::StreamSoundCard(std::string inputPath, std::string outputPath,
                                 UserInterface* ui, StreamClock* clock)
    : inputPath_(std::move(inputPath)), outputPath_(std::move(outputPath)), ui_(ui),
      clock_(clock) {
  pump_.setInterval(0);
  QObject::connect(&pump_, &QTimer::timeout, [this] { Pump(); });
  stallTimer_.setSingleShot(true);
  stallTimer_.setInterval(kOutputStallMs);
  QObject::connect(&stallTimer_, &QTimer::timeout, [this] { OutputStalled(); });
  reopenTimer_.setInterval(kReopenMs);
  QObject::connect(&reopenTimer_, &QTimer::timeout, [this] { ReopenOutput(); });
  OpenSource();
  OpenSink();
}

StreamSoundCard::~StreamSoundCard() { Finish(); }

void StreamSoundCard::Report(const std::string& text) {
  if (ui_ != nullptr) ui_->ShowMessage(MessageKind::Error, text);
}

void StreamSoundCard::Notice(const std::string& text) {
  if (ui_ != nullptr) ui_->ShowNotice(text);
}

void StreamSoundCard::OpenSource() {
  // Without O_NONBLOCK, opening a FIFO waits for its first writer, and the
  // station would not start (its servers not listen) until audio comes.
  if (inputPath_ == "-") {
    inFd_ = ::dup(STDIN_FILENO);
  } else {
    inFd_ = ::open(inputPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (inFd_ < 0) {
    inputError_ = kDeviceMissing;
    Report("Cannot read audio input " + inputPath_ + ": " + ErrnoText(errno));
    return;
  }
  struct stat info {};
  if (::fstat(inFd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    inputError_ = kDeviceMissing;
    Report("Cannot read audio input " + inputPath_ + ": " + ErrnoText(EISDIR));
    ::close(inFd_);
    inFd_ = -1;
    return;
  }
  inRegular_ = S_ISREG(info.st_mode);
  if (inRegular_) {
    // A file has its header at once: a bad one keeps the input from opening.
    ReadHeader();
    if (!failed_) return;
    inputError_ = headerError_;
    return;
  }
  // Pipes, FIFOs and terminals are read without blocking the event loop;
  // their header is read when their first bytes come.
  inFlags_ = ::fcntl(inFd_, F_GETFL);
  if (inFlags_ >= 0) ::fcntl(inFd_, F_SETFL, inFlags_ | O_NONBLOCK);
  readable_ = std::make_unique<QSocketNotifier>(inFd_, QSocketNotifier::Read);
  readable_->setEnabled(false);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, [this] {
    readable_->setEnabled(false);
    SchedulePump();
  });
}

StreamSoundCard::ReadResult StreamSoundCard::ReadSome(std::uint8_t* into, std::size_t want,
                                                      std::size_t& got) {
  got = 0;
  if (!inRegular_) {
    // A FIFO that never had a writer reads as its end; it only polls
    // readable once a writer has come (and written, or gone again).
    pollfd p{inFd_, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return ReadResult::Wait;
  }
  while (true) {
    const ssize_t n = ::read(inFd_, into, want);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return ReadResult::Data;
    }
    if (n == 0) return ReadResult::End;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::Wait;
    readErrno_ = errno;
    return ReadResult::Error;
  }
}

// Reads until the first bytes say raw or WAV; false while a pipe has no
// more bytes yet. Sample bytes read past the header start the first block.
// A header that cannot be used sets failed_ (and headerError_).
bool StreamSoundCard::ReadHeader() {
  while (headerPending_) {
    const HeaderResult r = ParseStreamHeader(head_.data(), head_.size(), headAtEnd_);
    if (r.status != HeaderStatus::NeedMore) {
      UseHeader(r);
      return true;
    }
    const std::size_t old = head_.size();
    head_.resize(old + kHeaderChunk);
    std::size_t got = 0;
    const ReadResult result = ReadSome(head_.data() + old, kHeaderChunk, got);
    head_.resize(old + got);
    if (result == ReadResult::Wait) return false;
    if (result == ReadResult::End) headAtEnd_ = true;
    if (result == ReadResult::Error) {
      Report("Cannot read audio input " + inputPath_ + ": " + ErrnoText(readErrno_));
      headerPending_ = false;
      headerError_ = kDeviceMissing;
      failed_ = true;
      return true;
    }
  }
  return true;
}

void StreamSoundCard::UseHeader(const HeaderResult& r) {
  headerPending_ = false;
  if (r.status == HeaderStatus::Unsupported) {
    Report("Cannot use audio input " + inputPath_ + ": " + r.reason);
    headerError_ = kNotSupported;
    failed_ = true;
    return;
  }
  format_ = r.format;
  atEof_ = headAtEnd_;
  unknownLength_ = (r.status == HeaderStatus::Raw) || format_.dataBytes == 0;
  std::size_t take = head_.size() - std::min(head_.size(), r.dataOffset);
  if (!unknownLength_) {
    take = static_cast<std::size_t>(std::min<std::uint64_t>(take, format_.dataBytes));
    dataLeft_ = format_.dataBytes - take;
  }
  // Sample bytes that came with the header are read before the stream's next bytes.
  const std::size_t from = std::min(head_.size(), r.dataOffset);
  carry_.assign(head_.begin() + static_cast<std::ptrdiff_t>(from),
                head_.begin() + static_cast<std::ptrdiff_t>(from + take));
  carryPos_ = 0;
  head_.clear();
  head_.shrink_to_fit();
  blockSize_ = static_cast<std::size_t>(kSoundBufferFrames) * 2 * format_.channels;
  blockBytes_.assign(blockSize_, 0);
  // An input opened before its header came is checked now.
  if (rate_ != 0 && !RateFits(rate_)) failed_ = true;
}

bool StreamSoundCard::RateFits(unsigned sampleRate) {
  if (format_.sampleRate == 0 || format_.sampleRate == sampleRate) return true;
  Report("Audio input " + inputPath_ + " is sampled at " + std::to_string(format_.sampleRate) +
         " Hz, the station at " + std::to_string(sampleRate) + " Hz");
  return false;
}

void StreamSoundCard::OpenSink() {
  if (outputPath_.empty()) return;
  outWav_ = IsWavPath(outputPath_);
  if (outputPath_ == "-") {
    outFd_ = ::dup(STDOUT_FILENO);
  } else {
    outFd_ = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (outFd_ < 0) {
    outFailed_ = true;
    Report("Cannot write audio output " + outputPath_ + ": " + ErrnoText(errno));
    return;
  }
  outSeekable_ = ::lseek(outFd_, 0, SEEK_CUR) >= 0;
  headerDue_ = outWav_;
  struct stat info {};
  outPipe_ = ::fstat(outFd_, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
  if (!outPipe_) return;
  // A pipe is written without blocking: a reader that stops reading must not
  // hold the main loop (the servers, the PTT release, a stop signal).
  outFlags_ = ::fcntl(outFd_, F_GETFL);
  if (outFlags_ >= 0) ::fcntl(outFd_, F_SETFL, outFlags_ | O_NONBLOCK);
  writable_ = std::make_unique<QSocketNotifier>(outFd_, QSocketNotifier::Write);
  writable_->setEnabled(false);
  QObject::connect(writable_.get(), &QSocketNotifier::activated, [this] { OutputWritable(); });
}

std::vector<std::string> StreamSoundCard::InputDeviceNames() {
  return {inputPath_ == "-" ? std::string("standard input") : inputPath_};
}

std::vector<std::string> StreamSoundCard::OutputDeviceNames() {
  if (outputPath_.empty()) return {"no output"};
  return {outputPath_ == "-" ? std::string("standard output") : outputPath_};
}

// The stream stands for every device index: it is the one device there is.
int StreamSoundCard::OpenInput(int, unsigned sampleRate) {
  // Each of these has been reported in the card's own words.
  if (inputError_ != 0) return kSoundErrorReported;
  // A pipe's header has not come yet: its rate is checked when it does.
  if (!headerPending_ && !RateFits(sampleRate)) return kSoundErrorReported;
  rate_ = sampleRate;
  inputQueue_.Clear();
  inputOpen_ = true;
  started_ = false;
  return 0;
}

int StreamSoundCard::QueueInputBuffer(int number, std::int16_t* frames) {
  if (!inputOpen_) return kBadHandle;
  if (!inputQueue_.Push({number, frames})) return kDeviceAllocated;
  SchedulePump();
  return 0;
}

void StreamSoundCard::StartInput() {
  if (!inputOpen_) return;
  started_ = true;
  SchedulePump();
}

void StreamSoundCard::CloseInput() {
  inputOpen_ = false;
  started_ = false;
  inputQueue_.Clear();
  pump_.stop();
  if (readable_) readable_->setEnabled(false);
}

int StreamSoundCard::OpenOutput(int, int, unsigned sampleRate, int& handle) {
  for (Output& out : outputs_) {
    if (out.handle != 0) continue;
    out.handle = nextHandle_++;
    out.queued.Clear();
    handle = out.handle;
    if (outRate_ == 0) outRate_ = sampleRate;
    return 0;
  }
  return kDeviceAllocated;
}

int StreamSoundCard::QueueOutputBuffer(int handle, int number, const std::int16_t* frames) {
  for (Output& out : outputs_) {
    if (out.handle != handle || handle == 0) continue;
    // The station's buffer is only read, never written, by the card.
    return out.queued.Push({number, const_cast<std::int16_t*>(frames)}) ? 0 : kDeviceAllocated;
  }
  return kBadHandle;
}

void StreamSoundCard::CloseOutput(int handle) {
  for (Output& out : outputs_) {
    if (out.handle == handle && handle != 0) {
      out.handle = 0;
      out.queued.Clear();
    }
  }
}

void StreamSoundCard::SchedulePump() {
  if (inputOpen_ && started_ && !ended_ && inputQueue_.size > 0 && !pump_.isActive() &&
      !WaitingForOutput() &&
      !(readable_ && readable_->isEnabled())) {
    pump_.start();
  }
}

void StreamSoundCard::WaitReadable() {
  pump_.stop();
  if (readable_) readable_->setEnabled(true);
}

void StreamSoundCard::Pump() {
  if (!inputOpen_ || !started_ || ended_ || inputQueue_.size == 0 || WaitingForOutput()) {
    pump_.stop();
    return;
  }
  if (headerPending_ && !ReadHeader()) {
    WaitReadable();
    return;
  }
  if (failed_) {
    EndInput();
    return;
  }
  if (const qint64 wait = MillisecondsToNextBlock(); wait > 0) {
    pump_.start(static_cast<int>(wait));
    return;
  }
  // Setting the interval restarts the timer: only after a paced wait.
  if (pump_.interval() != 0) pump_.setInterval(0);
  if (!FillBlock()) {
    // A pipe with nothing to read yet: wait for it without spinning.
    WaitReadable();
    return;
  }
  if (blockFill_ > 0) {
    DeliverBlock();
    PlayOutputBlock();
  }
  if (atEof_ && blockFill_ == 0 && carryPos_ == carry_.size()) EndInput();
}

qint64 StreamSoundCard::MillisecondsToNextBlock() {
  if (!paced_ || readable_ || rate_ == 0) return 0;
  if (!pacingClock_.isValid()) {
    pacingClock_.start();
    pacedBlocks_ = 0;
  }
  const qint64 due = static_cast<qint64>(pacedBlocks_ * kSoundBufferFrames * 1000 / rate_);
  const qint64 wait = due - pacingClock_.elapsed();
  if (wait > 0) return wait;
  ++pacedBlocks_;
  return 0;
}

bool StreamSoundCard::FillBlock() {
  while (blockFill_ < blockSize_ && carryPos_ < carry_.size()) {
    const std::size_t n = std::min(blockSize_ - blockFill_, carry_.size() - carryPos_);
    std::memcpy(blockBytes_.data() + blockFill_, carry_.data() + carryPos_, n);
    blockFill_ += n;
    carryPos_ += n;
  }
  while (blockFill_ < blockSize_ && !atEof_) {
    std::size_t want = blockSize_ - blockFill_;
    if (!unknownLength_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, dataLeft_));
    if (want == 0) {
      atEof_ = true;
      break;
    }
    std::size_t got = 0;
    const ReadResult result = ReadSome(blockBytes_.data() + blockFill_, want, got);
    if (result == ReadResult::Data) {
      blockFill_ += got;
      if (!unknownLength_) dataLeft_ -= static_cast<std::uint64_t>(got);
      continue;
    }
    if (result == ReadResult::Wait) return false;
    if (result == ReadResult::Error)
      Report("Cannot read audio input " + inputPath_ + ": " + ErrnoText(readErrno_));
    atEof_ = true;
  }
  return true;
}

// Hands one block to the station; a block cut short by the end of the stream
// is padded with silence so no sample read is lost.
void StreamSoundCard::DeliverBlock() {
  Queued buffer;
  if (!inputQueue_.Pop(buffer)) return;
  const std::size_t frameBytes = 2 * static_cast<std::size_t>(format_.channels);
  const int frames = static_cast<int>(blockFill_ / frameBytes);
  paddedFrames_ = kSoundBufferFrames - frames;
  ToStereoFrames(blockBytes_.data(), frames, format_.channels, buffer.frames);
  std::fill(buffer.frames + 2 * frames, buffer.frames + 2 * kSoundBufferFrames, std::int16_t{0});
  blockFill_ = 0;
  ++inputBlocks_;
  tickAccumulator_ += 10ull * kSoundBufferFrames;
  if (rate_ > 0 && tickAccumulator_ >= rate_) {
    tickAccumulator_ %= rate_;
    if (clock_ != nullptr) clock_->RaiseTick();
  }
  if (events_.inputFilled) events_.inputFilled(buffer.number, kSoundBufferFrames);
}

void StreamSoundCard::PlayOutputBlock() {
  std::fill(mix_.begin(), mix_.end(), std::int16_t{0});
  std::size_t playedCount = 0;
  for (Output& out : outputs_) {
    Queued buffer;
    if (out.handle == 0 || !out.queued.Pop(buffer)) continue;
    for (std::size_t i = 0; i < mix_.size(); ++i) mix_[i] = Saturate(mix_[i] + buffer.frames[i]);
    played_[playedCount++] = out.handle;
  }
  for (std::size_t i = 0; i < mix_.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(mix_[i]);
    mixBytes_[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    mixBytes_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  WriteOutput(mixBytes_.data(), mixBytes_.size());
  ++outputBlocks_;
  // Completions after the write: a completion may close or refill an output.
  for (std::size_t i = 0; i < playedCount; ++i) {
    if (events_.outputPlayed) events_.outputPlayed(played_[i]);
  }
}

void StreamSoundCard::WriteOutput(const std::uint8_t* data, std::size_t size) {
  if (outFd_ < 0 || outFailed_ || outGone_) return;
  if (headerDue_) {
    headerDue_ = false;
    const auto header = MakeWavHeader(HeaderRate(), 2, outSeekable_ ? 0 : kWavUnknownSize);
    std::size_t done = 0;
    if (!WriteNow(header.data(), header.size(), done)) return;
    if (done < header.size()) {
      KeepPending(header.data() + done, header.size() - done);
      if (size > 0) outPending_.insert(outPending_.end(), data, data + size);
      outBytes_ += size;
      return;
    }
  }
  std::size_t done = 0;
  if (!WriteNow(data, size, done)) return;
  if (done < size) KeepPending(data + done, size - done);
  outBytes_ += size;
}

bool StreamSoundCard::WriteNow(const std::uint8_t* data, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t n = ::write(outFd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    OutputGone(n < 0 ? errno : EIO);
    return false;
  }
  return true;
}

void StreamSoundCard::KeepPending(const std::uint8_t* data, std::size_t size) {
  outPending_.assign(data, data + size);
  outPendingPos_ = 0;
  if (writable_) writable_->setEnabled(true);
  if (!outGone_) stallTimer_.start();
}

void StreamSoundCard::OutputWritable() {
  std::size_t done = 0;
  if (!WriteNow(outPending_.data() + outPendingPos_, outPending_.size() - outPendingPos_, done))
    return;
  outPendingPos_ += done;
  if (outPendingPos_ < outPending_.size()) return;
  outPending_.clear();
  outPendingPos_ = 0;
  writable_->setEnabled(false);
  stallTimer_.stop();
  if (outGone_) {
    outGone_ = false;
    Notice("Audio output " + outputPath_ + " is read again; transmitting resumes");
  }
  SchedulePump();
}

void StreamSoundCard::OutputStalled() {
  if (!WaitingForOutput()) return;
  outGone_ = true;
  Notice("Audio output " + outputPath_ + " is not read: nothing is transmitted until it is");
  LoseOpenOutputs();
  // The station goes on hearing; what it plays is dropped until the pipe is read.
  SchedulePump();
}

void StreamSoundCard::OutputGone(int error) {
  outPending_.clear();
  outPendingPos_ = 0;
  stallTimer_.stop();
  // This may run inside the notifier's own signal: it goes when that returns.
  if (writable_) {
    writable_->setEnabled(false);
    writable_.release()->deleteLater();
  }
  const bool wasGone = outGone_;
  if (outFlags_ >= 0) ::fcntl(outFd_, F_SETFL, outFlags_);
  ::close(outFd_);
  outFd_ = -1;
  outGone_ = true;
  // Only a named pipe can be opened again; a file or standard output that
  // failed is done with.
  const bool reopens = outPipe_ && outputPath_ != "-";
  if (!wasGone) {
    Notice("Audio output " + outputPath_ + " is gone (" + ErrnoText(error) + "): nothing is " +
           (reopens ? "transmitted until it is back" : "transmitted any more"));
  }
  LoseOpenOutputs();
  if (reopens) reopenTimer_.start();
  SchedulePump();
}

void StreamSoundCard::ReopenOutput() {
  // Without a reader this fails at once (ENXIO) instead of waiting for one.
  const int fd = ::open(outputPath_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  reopenTimer_.stop();
  outFd_ = fd;
  outFlags_ = -1;
  headerDue_ = outWav_;
  writable_ = std::make_unique<QSocketNotifier>(outFd_, QSocketNotifier::Write);
  writable_->setEnabled(false);
  QObject::connect(writable_.get(), &QSocketNotifier::activated, [this] { OutputWritable(); });
  outGone_ = false;
  Notice("Audio output " + outputPath_ + " is back");
}

void StreamSoundCard::LoseOpenOutputs() {
  std::array<int, 4> handles{};
  std::size_t count = 0;
  for (const Output& out : outputs_)
    if (out.handle != 0) handles[count++] = out.handle;
  for (std::size_t i = 0; i < count; ++i) {
    if (events_.outputLost) events_.outputLost(handles[i]);
  }
}

int StreamSoundCard::WriteOutputAhead(int blocks) {
  if (outFd_ < 0 || outFailed_ || blocks <= 0) return 0;
  struct stat info {};
  if (::fstat(outFd_, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return 0;
  const int blockBytes = static_cast<int>(mixBytes_.size());
  const int header = outWav_ ? static_cast<int>(MakeWavHeader(48000, 2, 0).size()) : 0;
  int capacity = 0;
  if (S_ISFIFO(info.st_mode)) {
    // Room for the lead and more, so a lead never waits on the reader; a
    // pipe that has the room is left as it is.
    const int wanted = header + (blocks + 2) * blockBytes;
    capacity = ::fcntl(outFd_, F_GETPIPE_SZ);
    if (capacity > 0 && capacity < wanted && ::fcntl(outFd_, F_SETPIPE_SZ, wanted) > 0)
      capacity = ::fcntl(outFd_, F_GETPIPE_SZ);
  }
  if (capacity > 0) blocks = std::min(blocks, (capacity - header) / blockBytes - 1);
  mixBytes_.fill(0);
  int written = 0;
  for (; written < blocks && !outGone_ && !WaitingForOutput(); ++written) WriteOutput(mixBytes_.data(), mixBytes_.size());
  return written;
}

// The rate of the transmitting outputs; before any, that of the input.
unsigned StreamSoundCard::HeaderRate() const {
  if (outRate_ != 0) return outRate_;
  return rate_ != 0 ? rate_ : 48000;
}

void StreamSoundCard::EndInput() {
  ended_ = true;
  pump_.stop();
  if (events_.inputEnded) events_.inputEnded();
}

void StreamSoundCard::Finish() {
  pump_.stop();
  readable_.reset();
  if (inFd_ >= 0) {
    if (inFlags_ >= 0) ::fcntl(inFd_, F_SETFL, inFlags_);
    ::close(inFd_);
    inFd_ = -1;
  }
  stallTimer_.stop();
  reopenTimer_.stop();
  writable_.reset();
  if (outFd_ < 0) return;
  if (outWav_ && outSeekable_ && !outFailed_) {
    if (headerDue_) WriteOutput(nullptr, 0);  // an empty file still gets its header
    const auto size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(outBytes_, std::numeric_limits<std::uint32_t>::max() - 36));
    const auto header = MakeWavHeader(HeaderRate(), 2, size);
    if (::pwrite(outFd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
      Report("Cannot write audio output " + outputPath_ + ": " + ErrnoText(errno));
    }
  }
  if (outFlags_ >= 0) ::fcntl(outFd_, F_SETFL, outFlags_);
  ::close(outFd_);
  outFd_ = -1;
}

}  // namespace tw
