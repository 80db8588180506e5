// Arbitrary bytes as a received frame, and as path and setting texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ax25/ax25.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void TextFormsOf(const tw::DecodedFrame& d, std::size_t frameSize, const tw::ExclusionList& calls,
                 const tw::ExclusionList& types) {
  const std::string& a = d.AddressText;
  // A frame counts as AX.25 only with a control byte after its address.
  if (tw::IsAx25Frame(a, d.Pid)) Check(a.size() + 3 <= frameSize);
  tw::ReplyPath(a);
  std::string path = tw::AddressPath(a);
  tw::AddressCallsign(a, 0);
  tw::AddressCallsign(a, 1);
  std::string digis = tw::DigipeaterList(a);
  tw::MonitorAddresses m = tw::FormatAddresses(a);
  (void)m;
  tw::ReversePath(digis);
  Check(tw::CountDigipeaters(digis) <= 8);
  tw::PathEnds(path);
  tw::EncodeAddress(path, d.Command);
  tw::IsExcludedCall(calls, a);
  tw::IsExcludedAprsType(types, d.FrameType, d.Info);
}

// A frame built from any path and information decodes back to the same fields.
void RoundTrip(std::string_view path, tw::ByteView info, std::uint8_t pid) {
  tw::Frame f = tw::BuildFrame(info, path, pid, 0, 0, tw::kClassU, tw::kTypeUI, 0, 1);
  Check(tw::ComputeFcs(f, f.size()) == 0x0F47);
  if (tw::EncodeAddress(path, 1).empty() || f.size() < 17) return;
  tw::DecodedFrame d = tw::DecodeFrame(f);
  Check(d.FrameType == tw::kTypeUI && d.Pid == pid);
  Check(d.Info.size() == info.size() &&
        std::equal(info.begin(), info.end(), d.Info.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::ByteView bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  tw::ExclusionList calls, types;
  tw::ParseExcludedCalls(text, calls);
  tw::ParseExcludedTypes(text, types);
  for (const std::string& t : types) Check(t.size() == 1);

  tw::DecodedFrame d = tw::DecodeFrame(bytes);
  Check(d.AddressText.size() <= 70);
  Check(d.Info.size() <= size);
  TextFormsOf(d, size, calls, types);
  tw::ComputeFcs(bytes, size);

  // Text routines on the input as a path text.
  tw::NormalizeCallsign(text);
  tw::PathEnds(text);
  tw::ReversePath(text);
  tw::CountDigipeaters(text);
  Check(tw::EncodeAddress(text, 0).size() <= 70);

  // First line of the input as the path, the rest as information.
  std::size_t split = text.find('\n');
  if (split != std::string_view::npos && size > 0)
    RoundTrip(text.substr(0, split), bytes.subspan(split + 1), data[0]);
  return 0;
}
