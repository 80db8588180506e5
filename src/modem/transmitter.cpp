#include "modem/transmitter.h"

#include <iterator>

#include "modem/afsk_transmitter.h"
#include "modem/ax25_mod.h"
#include "modem/fsk9600_transmitter.h"

namespace tw {

namespace {

using MakeFn = std::unique_ptr<Transmitter> (*)(std::int32_t modemType, int channel);

template <typename T>
std::unique_ptr<Transmitter> Make(std::int32_t modemType, int channel) {
  return std::make_unique<T>(modemType, channel);
}

// The transmitter of each modem type, in the order of the type table. A new
// type's transmitter is a class deriving from Transmitter, in a header and
// a source of its own, that asks the stage machine for each bit (TxPlan
// says how its preamble, tail and flush look) and writes the samples; it
// plugs in with its row here and nowhere else.
constexpr MakeFn kTransmitterOf[] = {
    Make<VeltaTransmitter>,    // VELTA-9600
    Make<AfskTransmitter>,     // AFSK-1200
    Make<AfskTransmitter>,     // AFSK-300
    Make<Fsk9600Transmitter>,  // FSK-9600
};
static_assert(std::size(kTransmitterOf) == kModemTypeCount, "a transmitter for every modem type");

std::int32_t KnownType(std::int32_t modemType) {
  return ModemTypeKnown(modemType) ? modemType : kModemVelta9600;
}

}  // namespace

TxFraming TxContext::FramingOf(int channel) const {
  TxFraming f;
  f.channel = channel;
  f.fx25Check = settings.FX25Check[static_cast<std::size_t>(channel)];
  f.il2p = settings.IL2P[static_cast<std::size_t>(channel)];
  f.fx25 = &fx25;
  f.il2pCodecs = &il2p;
  return f;
}

std::unique_ptr<Transmitter> MakeTransmitter(std::int32_t modemType, int channel) {
  const std::int32_t type = KnownType(modemType);
  return kTransmitterOf[type](type, channel);
}

ModState::ModState() {
  for (int ch = 1; ch <= kChannels; ++ch) {
    auto& types = byType_[ch];
    for (std::int32_t t = 0; t < kModemTypeCount; ++t)
      types[static_cast<std::size_t>(t)] = MakeTransmitter(t, ch);
  }
}

Transmitter& ModState::Of(int channel, std::int32_t modemType) {
  return *byType_[channel][static_cast<std::size_t>(KnownType(modemType))];
}

Transmitter& ModState::Active(int channel, std::int32_t modemType) {
  Transmitter*& active = active_[channel];
  if (active == nullptr) active = &Of(channel, modemType);
  return *active;
}

void ModState::Start(int channel, std::int32_t modemType) {
  if (!IsChannel(channel)) return;
  Transmitter& tx = Of(channel, modemType);
  active_[channel] = &tx;
  tx.Start();
}

void ModState::Modulate(const TxContext& cx, int channel, std::int32_t modemType, float* out,
                        int count, TxFrameSource next) {
  if (!IsChannel(channel)) {
    std::fill(out, out + std::max(count, 0), 0.0f);
    return;
  }
  Active(channel, modemType).Modulate(cx, out, count, next);
}

bool ModState::Done(int channel) const {
  if (!IsChannel(channel)) return true;
  const Transmitter* active = active_[channel];
  return active != nullptr && active->Done();
}

void ModState::Abandon(int channel) {
  if (!IsChannel(channel)) return;
  Transmitter* active = active_[channel];
  if (active != nullptr) active->Abandon();
}

}  // namespace tw
