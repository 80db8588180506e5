/*
 * Recognises a WAV header at the start of a byte stream, builds such a header, and converts
 * samples to stereo. ParseStreamHeader keeps nothing between calls: the caller passes the stream
 * from its first byte each time, with more bytes after NeedMore, until another status comes back.
 * Numbers are put together and taken apart byte by byte, so the byte order of the machine does not
 * matter.
 */
#include "base/stream_format.h"

#include <algorithm>
#include <cstring>

namespace tw {
namespace {

// Headers longer than this without a data chunk are not a WAV file we can use.
constexpr std::size_t kMaxHeaderScan = 1 << 20;

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p) {
  // Each byte is widened before its shift: a top byte of 0x80 or more, shifted by 24 as an int,
  // would not fit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v & 0xFFFF);
  PutLe16(p + 2, v >> 16);
}

bool IsTag(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

HeaderResult Unsupported(std::string reason) {
  HeaderResult r;
  r.status = HeaderStatus::Unsupported;
  r.reason = std::move(reason);
  return r;
}

HeaderResult RawStream() {
  HeaderResult r;
  r.status = HeaderStatus::Raw;
  return r;
}

// Reads a "fmt " chunk body into `format`; an empty text when it is usable.
std::string ReadFormatChunk(const std::uint8_t* body, std::uint32_t size, StreamFormat& format) {
  // The fields below reach up to byte 15, so a shorter body would be read past its end.
  if (size < 16) return "WAV format chunk too short";
  std::uint16_t tag = Le16(body);
  const std::uint16_t channels = Le16(body + 2);
  const std::uint32_t rate = Le32(body + 4);
  const std::uint16_t align = Le16(body + 12);
  const std::uint16_t bits = Le16(body + 14);
  // The size check ensures that the sub-format, which starts at byte 24, is there to read.
  if (tag == 0xFFFE && size >= 40) tag = Le16(body + 24);  // extensible: the sub-format
  if (tag != 1) return "WAV data is not PCM";
  if (bits != 16) return "WAV samples are not 16-bit";
  if (channels != 1 && channels != 2) return "WAV file has neither one nor two channels";
  if (rate == 0) return "WAV sample rate is 0";
  // One frame takes 2 bytes in mono and 4 in stereo, the layout ToStereoFrames steps through.
  if (align != channels * 2) return "WAV block alignment does not fit its samples";
  format.sampleRate = rate;
  format.channels = channels;
  return {};
}

}  // namespace

HeaderResult ParseStreamHeader(const std::uint8_t* data, std::size_t size, bool atEnd) {
  static constexpr char kRiff[] = "RIFF";
  if (size == 0) return atEnd ? RawStream() : HeaderResult{};
  // Compares only the bytes at hand: "RI" may still grow into a header and waits, while "RX" is
  // raw at once.
  if (std::memcmp(data, kRiff, std::min<std::size_t>(size, 4)) != 0) return RawStream();
  if (size < 12) return atEnd ? RawStream() : HeaderResult{};
  if (!IsTag(data + 8, "WAVE")) return RawStream();

  StreamFormat format;
  bool haveFormat = false;
  std::size_t pos = 12;
  while (true) {
    // Checked before asking for more bytes, so a chunk that claims a huge size ends the search
    // instead of making the caller collect it.
    if (pos > kMaxHeaderScan) return Unsupported("WAV file has no data chunk");
    if (size < pos + 8) break;
    const std::uint8_t* chunk = data + pos;
    const std::uint32_t chunkSize = Le32(chunk + 4);
    if (IsTag(chunk, "data")) {
      if (!haveFormat) return Unsupported("WAV data chunk before its format chunk");
      HeaderResult r;
      r.status = HeaderStatus::Wav;
      r.format = format;
      // The marker for an unknown size becomes 0, which StreamFormat reads as "until the end of
      // the stream".
      r.format.dataBytes = (chunkSize == kWavUnknownSize) ? 0 : chunkSize;
      r.dataOffset = pos + 8;
      return r;
    }
    // Chunks are padded to an even length: one at 12 with 5 bytes of body puts the next at 12 + 8
    // + 5 + 1 = 26.
    const std::size_t next = pos + 8 + chunkSize + (chunkSize & 1);
    if (IsTag(chunk, "fmt ")) {
      // Only the format chunk must be present in full, since its body is read; other chunks are
      // stepped over by position.
      if (size < pos + 8 + chunkSize) break;
      std::string why = ReadFormatChunk(chunk + 8, chunkSize, format);
      if (!why.empty()) return Unsupported(why);
      haveFormat = true;
    }
    pos = next;
  }
  if (atEnd) return Unsupported("WAV file ends inside its header");
  return HeaderResult{};
}

std::array<std::uint8_t, kWavHeaderBytes> MakeWavHeader(unsigned sampleRate, int channels,
                                                        std::uint32_t dataBytes) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  const std::uint32_t align = static_cast<std::uint32_t>(channels) * 2;
  // The RIFF size leaves out the first 8 bytes of the file: 100 bytes of samples give 136. The sum
  // is made in 64 bits and capped, so a large dataBytes cannot wrap round to a small size.
  const std::uint32_t riffSize =
      dataBytes == kWavUnknownSize ? kWavUnknownSize
                                   : static_cast<std::uint32_t>(
                                         std::min<std::uint64_t>(36ull + dataBytes, kWavUnknownSize));
  std::memcpy(h.data(), "RIFF", 4);
  PutLe32(h.data() + 4, riffSize);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  PutLe32(h.data() + 16, 16);
  PutLe16(h.data() + 20, 1);
  PutLe16(h.data() + 22, static_cast<std::uint32_t>(channels));
  PutLe32(h.data() + 24, sampleRate);
  // Bytes per second: 48000 Hz in stereo gives 48000 * 4 = 192000.
  PutLe32(h.data() + 28, sampleRate * align);
  PutLe16(h.data() + 32, align);
  PutLe16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  PutLe32(h.data() + 40, dataBytes);
  return h;
}

// Folds ASCII letters by hand, so the result does not depend on the locale.
bool IsWavPath(std::string_view path) {
  if (path.size() < 4) return false;
  std::string_view suffix = path.substr(path.size() - 4);
  static constexpr char kWav[] = ".wav";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = suffix[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kWav[i]) return false;
  }
  return true;
}

// bytes must hold frames * channels * 2 bytes and stereo 2 * frames samples. The two must not
// overlap for mono, because the output grows twice as fast as the input and would overwrite
// samples not yet read.
void ToStereoFrames(const std::uint8_t* bytes, int frames, int channels, std::int16_t* stereo) {
  for (int i = 0; i < frames; ++i) {
    if (channels == 1) {
      const auto s = static_cast<std::int16_t>(Le16(bytes + 2 * i));
      stereo[2 * i] = s;
      stereo[2 * i + 1] = s;
    } else {
      stereo[2 * i] = static_cast<std::int16_t>(Le16(bytes + 4 * i));
      stereo[2 * i + 1] = static_cast<std::int16_t>(Le16(bytes + 4 * i + 2));
    }
  }
}

}  // namespace tw
