// Arbitrary bytes as the start of an audio input stream (raw or WAV), as the
// stream sound card sees it: its first bytes arriving piece by piece, then
// the samples after the header turned into stereo frames. A decision taken on
// the first bytes must hold once more bytes have come.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/stream_format.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool SameDecision(const tw::HeaderResult& a, const tw::HeaderResult& b) {
  return a.status == b.status && a.dataOffset == b.dataOffset &&
         a.format.sampleRate == b.format.sampleRate && a.format.channels == b.format.channels &&
         a.format.dataBytes == b.format.dataBytes && a.reason == b.reason;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tw::HeaderResult whole = tw::ParseStreamHeader(data, size, true);
  Check(whole.status != tw::HeaderStatus::NeedMore);
  // Pieces as a pipe may deliver them: the first decision taken is final.
  for (std::size_t cut = 0; cut <= size; cut += 1 + cut / 8) {
    const tw::HeaderResult part = tw::ParseStreamHeader(data, cut, false);
    if (part.status == tw::HeaderStatus::NeedMore) continue;
    Check(SameDecision(part, tw::ParseStreamHeader(data, size, false)));
    Check(SameDecision(part, whole));
    break;
  }
  if (whole.status == tw::HeaderStatus::Unsupported) return 0;
  Check(whole.format.channels == 1 || whole.format.channels == 2);
  Check(whole.dataOffset <= size);

  std::size_t bytes = size - whole.dataOffset;
  if (whole.format.dataBytes != 0 && whole.format.dataBytes < bytes) bytes = whole.format.dataBytes;
  const int frames = static_cast<int>(bytes / (2u * static_cast<unsigned>(whole.format.channels)));
  std::vector<std::int16_t> stereo(2 * static_cast<std::size_t>(frames));
  tw::ToStereoFrames(data + whole.dataOffset, frames, whole.format.channels, stereo.data());
  for (int i = 0; i < frames; ++i) {
    const std::uint8_t* s = data + whole.dataOffset + 2 * i * whole.format.channels;
    const auto left = static_cast<std::int16_t>(s[0] | (s[1] << 8));
    Check(stereo[2 * i] == left);
    if (whole.format.channels == 1) Check(stereo[2 * i + 1] == left);
  }
  return 0;
}
