// Formats of the stream sound card: raw signed 16-bit little-endian stereo, or
// WAV (RIFF) with 16-bit PCM. Pure code: headers are parsed from and built into
// plain bytes so the adapter only moves bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

inline constexpr std::size_t kWavHeaderBytes = 44;
// Data size written by streaming writers that cannot know it.
inline constexpr std::uint32_t kWavUnknownSize = 0xFFFFFFFFu;

struct StreamFormat {
  unsigned sampleRate = 0;  // 0: not stated (raw input)
  int channels = 2;         // 1 or 2
  // Bytes of sample data after the header; 0 means "until the end of the stream".
  std::uint64_t dataBytes = 0;
};

enum class HeaderStatus { NeedMore, Raw, Wav, Unsupported };

struct HeaderResult {
  HeaderStatus status = HeaderStatus::NeedMore;
  StreamFormat format;
  // Bytes before the first sample (0 for raw input).
  std::size_t dataOffset = 0;
  // Why an input cannot be used (status Unsupported).
  std::string reason;
};

// Looks at the first `size` bytes of an input stream. With fewer bytes than it
// needs it answers NeedMore, unless `atEnd` says no more will come. A stream
// that does not begin with a RIFF/WAVE header is raw stereo.
HeaderResult ParseStreamHeader(const std::uint8_t* data, std::size_t size, bool atEnd);

// A 44-byte header of a 16-bit PCM WAV file with `dataBytes` of samples
// (kWavUnknownSize when the size cannot be known yet).
std::array<std::uint8_t, kWavHeaderBytes> MakeWavHeader(unsigned sampleRate, int channels,
                                                        std::uint32_t dataBytes);

// Whether an output path names a WAV file (its suffix is ".wav", any case).
bool IsWavPath(std::string_view path);

// Turns `frames` frames of `channels` 16-bit little-endian samples into
// interleaved stereo; a mono sample goes to both sides.
void ToStereoFrames(const std::uint8_t* bytes, int frames, int channels, std::int16_t* stereo);

}  // namespace tw
