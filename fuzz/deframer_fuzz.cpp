// Arbitrary bytes into the deframer's bit pipeline: each input byte gives
// eight decided bits to a detector chosen by the first byte.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/station.h"
#include "modem/ax25_demod_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto st = tw::MakeStation(tw::Platform{});
  const int ch = 1 + (data[0] & 1);
  const int receiver = (data[0] >> 1) % tw::kDemodReceivers;
  const int variant = (data[0] >> 6) % tw::kEmphasisVariants;
  const bool main = receiver == 0 && variant == 0;
  st->settings.RawPktMinLen = static_cast<std::uint16_t>(data[0] & 0x1F);
  st->settings.PreEmphasisAll[ch] = (data[0] & 0x20) != 0;
  for (std::size_t i = 1; i < size; ++i)
    for (int b = 0; b < 8; ++b) tw::ProcessBit(*st, main, ch, receiver, variant, (data[i] >> b) & 1);
  tw::DeliverFrames(*st, ch);
  return 0;
}
