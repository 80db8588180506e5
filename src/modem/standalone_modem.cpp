/*
 * Builds a working modem from settings text and renders whole transmissions into memory. Transmit
 * starts the channel's modulator, then pulls blocks from it while TakeListed feeds it the caller's
 * frames one by one.
 */
#include "modem/standalone_modem.h"

#include "modem/filter_design.h"

namespace tw {

namespace {

// The frames of one transmission, in order.
struct FrameList {
  const std::vector<Frame>& frames;
  std::size_t next = 0;
};

// Copies the frame, so the caller's list stays intact; false tells the modulator there are no
// more.
bool TakeListed(void* owner, int, Frame& frame) {
  auto& list = *static_cast<FrameList*>(owner);
  if (list.next == list.frames.size()) return false;
  frame = list.frames[list.next++];
  return true;
}

}  // namespace

StandaloneModem::StandaloneModem(std::string_view settingsText) {
  ReadSettingsText(settings, settingsText);
  for (int ch = 1; ch <= kRadioChannels; ++ch) Redesign(ch);
}

void StandaloneModem::Redesign(int channel) { DeriveChannelAndDesignFilters(settings, modem, channel); }

std::vector<float> StandaloneModem::Transmit(int channel, const std::vector<Frame>& frames) {
  std::vector<float> out;
  if (!IsChannel(channel)) return out;
  FrameList list{frames};
  const TxFrameSource source{TakeListed, &list};
  StartModulator(modem, channel);
  float block[kDemodBlock];
  // A transmission always ends; the bound only guards against a bad setting.
  for (int guard = 0; guard < 1'000'000 && !ModulatorDone(modem, channel); ++guard) {
    RunModulator(modem, channel, block, kDemodBlock, source);
    // Done is asked only between blocks, so the output's length is a multiple of kDemodBlock.
    out.insert(out.end(), block, block + kDemodBlock);
  }
  return out;
}

}  // namespace tw
