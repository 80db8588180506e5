// The receiver each modem type makes, by the type's index in the type table.
#include "modem/receiver.h"

#include <iterator>

#include "base/modem_type.h"
#include "modem/afsk_channel.h"
#include "modem/ax25_demod_internal.h"
#include "modem/fsk9600.h"

namespace tw {

namespace {

template <typename R>
std::unique_ptr<ModemReceiver> Make() {
  return std::make_unique<R>();
}

// One maker per row of kModemTypes, in its order; the AFSK types share
// theirs (their receiver follows the channel's type itself).
constexpr ReceiverMaker kReceiverMakers[] = {
    Make<VeltaReceiver>,    // VELTA-9600
    Make<AfskReceiver>,     // AFSK-1200
    Make<AfskReceiver>,     // AFSK-300
    Make<Fsk9600Receiver>,  // FSK-9600
};
static_assert(std::size(kReceiverMakers) == kModemTypeCount,
              "every modem type needs its receiver's maker");

}  // namespace

ReceiverMaker ReceiverMakerFor(int modemType) {
  return ModemTypeKnown(modemType) ? kReceiverMakers[modemType] : kReceiverMakers[kModemVelta9600];
}

ModemReceiver& ReceiverFor(DemodState& dm, int channel, int modemType) {
  ChannelReceive& c = dm.Channel(channel);
  const ReceiverMaker maker = ReceiverMakerFor(modemType);
  if (c.Receiver == nullptr || c.Maker != maker) {
    c.Receiver = maker();
    c.Maker = maker;
    auto* velta = dynamic_cast<VeltaReceiver*>(c.Receiver.get());
    c.Velta = velta != nullptr ? &velta->State : nullptr;
  }
  return *c.Receiver;
}

}  // namespace tw
