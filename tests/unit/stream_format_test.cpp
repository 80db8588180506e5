/*
 * Builds WAV headers byte by byte and checks how ParseStreamHeader sorts them: raw samples, a
 * usable WAV stream, one that is refused with a reason, or one that needs more bytes. The small
 * builders nest, with FmtChunk, DataChunk and OddListChunk each giving one chunk and Wav joining
 * them behind the RIFF/WAVE start. Parse passes the result on, its atEnd flag telling whether more
 * bytes may still come. The last tests cover the header writer, the path suffix check and the
 * conversion to stereo frames.
 */
#include "base/stream_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tw {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

void PutTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

struct FmtFields {
  unsigned tag = 1;
  unsigned channels = 2;
  std::uint32_t rate = 48000;
  unsigned bits = 16;
  int align = -1;  // -1: channels * bits / 8
  bool extensible = false;
  unsigned subTag = 1;
};

Bytes FmtChunk(const FmtFields& f) {
  Bytes b;
  PutTag(b, "fmt ");
  // The longer form adds 24 bytes to the usual 16: the extension size (2), valid bits (2), channel
  // mask (4), then a 16-byte subformat made of subTag and 14 zero bytes. The extension size of 22
  // counts what follows it, so a field added here must change both numbers.
  Put32(b, f.extensible ? 40 : 16);
  Put16(b, f.extensible ? 0xFFFE : f.tag);
  Put16(b, f.channels);
  Put32(b, f.rate);
  const unsigned align = f.align >= 0 ? static_cast<unsigned>(f.align) : f.channels * f.bits / 8;
  Put32(b, f.rate * align);
  Put16(b, align);
  Put16(b, f.bits);
  if (f.extensible) {
    Put16(b, 22);
    Put16(b, f.bits);
    Put32(b, 3);
    Put16(b, f.subTag);
    for (int i = 0; i < 14; ++i) b.push_back(0);
  }
  return b;
}

// RIFF/WAVE, then the given chunks.
Bytes Wav(const std::vector<Bytes>& chunks) {
  Bytes b;
  PutTag(b, "RIFF");
  // The RIFF size stays 0, so the usable headers built here also show that the parser does not
  // depend on it.
  Put32(b, 0);
  PutTag(b, "WAVE");
  for (const Bytes& c : chunks) {
    for (std::uint8_t x : c) b.push_back(x);
  }
  return b;
}

// Just the tag and the size, with no samples behind them: the parser has to answer as soon as the
// data chunk's header is complete.
Bytes DataChunk(std::uint32_t size) {
  Bytes b;
  PutTag(b, "data");
  Put32(b, size);
  return b;
}

Bytes OddListChunk() {
  Bytes b;
  PutTag(b, "LIST");
  Put32(b, 3);
  for (char c : {'a', 'b', 'c', '\0'}) b.push_back(static_cast<std::uint8_t>(c));  // and the pad byte
  return b;
}

HeaderResult Parse(const Bytes& b, bool atEnd = true) {
  return ParseStreamHeader(b.data(), b.size(), atEnd);
}

TEST(StreamHeader, RawWhenTheStreamIsNotRiffWave) {
  const Bytes samples = {0x10, 0x00, 0xF0, 0xFF, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Parse(samples, false).status, HeaderStatus::Raw);
  Bytes riffNotWave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  EXPECT_EQ(Parse(riffNotWave, false).status, HeaderStatus::Raw);
  // Too short to be a header, and nothing more comes: samples.
  EXPECT_EQ(Parse(Bytes{'R', 'I', 'F'}, true).status, HeaderStatus::Raw);
  EXPECT_EQ(Parse(Bytes{}, true).status, HeaderStatus::Raw);
  EXPECT_EQ(Parse(samples, false).dataOffset, 0u);
}

TEST(StreamHeader, WaitsForMoreBytesOfAHeader) {
  EXPECT_EQ(Parse(Bytes{}, false).status, HeaderStatus::NeedMore);
  const Bytes full = Wav({FmtChunk({}), OddListChunk(), DataChunk(8)});
  // The whole header is 56 bytes: 12 for RIFF/WAVE, 24 for the format chunk, 12 for the padded
  // LIST chunk and 8 for the data chunk's tag and size. The cuts fall one byte short of WAVE,
  // right after the format chunk's size, inside the LIST tag and one byte before the end.
  for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{11}, std::size_t{20},
                          std::size_t{40}, full.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(ParseStreamHeader(full.data(), cut, false).status, HeaderStatus::NeedMore);
  }
  // 30 bytes end inside the format chunk. With the stream over, waiting cannot help, and since
  // RIFF/WAVE was seen the bytes are not taken for raw samples either.
  const HeaderResult ended = ParseStreamHeader(full.data(), 30, true);
  EXPECT_EQ(ended.status, HeaderStatus::Unsupported);
  EXPECT_EQ(ended.reason, "WAV file ends inside its header");
}

struct WavCase {
  const char* name;
  Bytes bytes;
  unsigned rate;
  int channels;
  std::uint64_t dataBytes;
  std::size_t dataOffset;
};

TEST(StreamHeader, ReadsUsableWavHeaders) {
  FmtFields mono;
  mono.channels = 1;
  mono.rate = 44100;
  FmtFields ext;
  ext.extensible = true;
  const WavCase cases[] = {
      {"plain stereo", Wav({FmtChunk({}), DataChunk(2048)}), 48000, 2, 2048, 44},
      {"mono", Wav({FmtChunk(mono), DataChunk(100)}), 44100, 1, 100, 44},
      {"odd chunk before data is padded", Wav({FmtChunk({}), OddListChunk(), DataChunk(4)}), 48000,
       2, 4, 56},
      {"chunk before the format", Wav({OddListChunk(), FmtChunk({}), DataChunk(4)}), 48000, 2, 4,
       56},
      {"extensible PCM", Wav({FmtChunk(ext), DataChunk(16)}), 48000, 2, 16, 68},
      {"streaming size", Wav({FmtChunk({}), DataChunk(kWavUnknownSize)}), 48000, 2, 0, 44},
  };
  // dataOffset is where the samples start: 12 + 24 + 8 = 44 for the plain header, 12 more with the
  // LIST chunk (8 + 3 bytes and the pad), and 24 more for the extensible format. An unknown size
  // is reported as 0 data bytes. The parse runs with atEnd false, so a complete header must not
  // wait for samples.
  for (const WavCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HeaderResult r = Parse(c.bytes, false);
    ASSERT_EQ(r.status, HeaderStatus::Wav) << r.reason;
    EXPECT_EQ(r.format.sampleRate, c.rate);
    EXPECT_EQ(r.format.channels, c.channels);
    EXPECT_EQ(r.format.dataBytes, c.dataBytes);
    EXPECT_EQ(r.dataOffset, c.dataOffset);
  }
}

TEST(StreamHeader, RefusesWavDataItCannotUse) {
  FmtFields floats;
  floats.tag = 3;
  floats.bits = 32;
  FmtFields bits24;
  bits24.bits = 24;
  FmtFields three;
  three.channels = 3;
  FmtFields zeroRate;
  zeroRate.rate = 0;
  FmtFields badAlign;
  badAlign.align = 3;
  FmtFields extFloat;
  extFloat.extensible = true;
  extFloat.subTag = 3;
  Bytes shortFmt;
  PutTag(shortFmt, "fmt ");
  Put32(shortFmt, 8);
  for (int i = 0; i < 8; ++i) shortFmt.push_back(0);
  const struct {
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {Wav({FmtChunk(floats), DataChunk(8)}), "WAV data is not PCM"},
      {Wav({FmtChunk(extFloat), DataChunk(8)}), "WAV data is not PCM"},
      {Wav({FmtChunk(bits24), DataChunk(8)}), "WAV samples are not 16-bit"},
      {Wav({FmtChunk(three), DataChunk(8)}), "WAV file has neither one nor two channels"},
      {Wav({FmtChunk(zeroRate), DataChunk(8)}), "WAV sample rate is 0"},
      {Wav({FmtChunk(badAlign), DataChunk(8)}), "WAV block alignment does not fit its samples"},
      {Wav({shortFmt, DataChunk(8)}), "WAV format chunk too short"},
      {Wav({DataChunk(8), FmtChunk({})}), "WAV data chunk before its format chunk"},
  };
  // Each header has one fault, except the plain float one, which is also 32-bit: its reason shows
  // that the format tag is judged before the sample size. The bad alignment is 3 where two 16-bit
  // channels need 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const HeaderResult r = Parse(c.bytes, false);
    EXPECT_EQ(r.status, HeaderStatus::Unsupported);
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(StreamHeader, GivesUpOnAHugeHeaderWithoutData) {
  Bytes junk;
  PutTag(junk, "junk");
  Put32(junk, 2u << 20);
  Bytes b = Wav({FmtChunk({}), junk});
  // The 2 MiB junk chunk is present in full, with 16 zero bytes after it. More could still come,
  // as atEnd is false, so the refusal has to come from the amount already searched; otherwise a
  // stream like this would be buffered without end.
  b.resize(b.size() + (2u << 20) + 16, 0);
  const HeaderResult r = Parse(b, false);
  EXPECT_EQ(r.status, HeaderStatus::Unsupported);
  EXPECT_EQ(r.reason, "WAV file has no data chunk");
}

TEST(WavHeader, IsTheCanonical44Bytes) {
  // The RIFF size is the data size plus the 36 header bytes after that field: 4096 + 36 = 4132, or
  // 0x1024. The byte rate is 48000 * 4 = 192000, or 0x2EE00. Both are stored low byte first.
  const auto h = MakeWavHeader(48000, 2, 4096);
  const Bytes expected = {'R', 'I', 'F', 'F', 0x24, 0x10, 0x00, 0x00, 'W', 'A', 'V', 'E',
                          'f', 'm', 't', ' ', 16,   0,    0,    0,    1,   0,   2,   0,
                          0x80, 0xBB, 0,  0,   0x00, 0xEE, 0x02, 0x00, 4,   0,   16,  0,
                          'd', 'a', 't', 'a', 0x00, 0x10, 0x00, 0x00};
  EXPECT_EQ(Bytes(h.begin(), h.end()), expected);
  // A header we write is one we read back.
  const HeaderResult r = ParseStreamHeader(h.data(), h.size(), false);
  EXPECT_EQ(r.status, HeaderStatus::Wav);
  EXPECT_EQ(r.format.dataBytes, 4096u);
}

TEST(WavHeader, StreamingSizeStaysUnknown) {
  const auto h = MakeWavHeader(44100, 1, kWavUnknownSize);
  // Adding 36 to the unknown size would wrap to 35 in 32 bits, so the RIFF size has to keep the
  // marker just as the data size does.
  EXPECT_EQ(Bytes(h.begin() + 4, h.begin() + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(h.begin() + 40, h.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(h.begin() + 32, h.begin() + 34), (Bytes{2, 0}));
}

TEST(WavPath, ChosenByItsSuffix) {
  const struct {
    const char* path;
    bool wav;
  } cases[] = {{"out.wav", true}, {"OUT.WAV", true}, {"/tmp/a.Wav", true}, {"out.raw", false},
               {"wav", false},    {".wav", true},    {"-", false},         {"out.wave", false},
               {"", false}};
  // Case does not matter and a bare ".wav" counts, but a name without the dot or with a longer
  // suffix does not.
  for (const auto& c : cases) EXPECT_EQ(IsWavPath(c.path), c.wav) << c.path;
}

TEST(StereoFrames, MonoGoesToBothSides) {
  // The input is little-endian bytes, so 0x00, 0x80 is -32768, the lowest sample value, and must
  // come through without a change of sign.
  const Bytes mono = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80};
  std::int16_t out[6] = {};
  ToStereoFrames(mono.data(), 3, 1, out);
  const std::int16_t expected[6] = {1, 1, -1, -1, -32768, -32768};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
  const Bytes stereo = {0x34, 0x12, 0xCC, 0xED};
  std::int16_t two[2] = {};
  ToStereoFrames(stereo.data(), 1, 2, two);
  EXPECT_EQ(two[0], 0x1234);
  EXPECT_EQ(two[1], -0x1234);
}

}  // namespace
}  // namespace tw
