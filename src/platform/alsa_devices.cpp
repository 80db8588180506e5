/*
 * Answers whether a listed device exists now by trying to open it. AlsaDeviceOpens reads a new
 * configuration, which serves all the lookups of that one question, then splits the name: a card
 * address leads to a search by card name, anything else is opened as a PCM name.
 */
#include "platform/alsa_devices.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace tw {

namespace {

// ALSA's configuration as the files hold it now, apart from the one the
// library keeps for itself (PortAudio's).
class AlsaConfig {
 public:
  // top_ and update_ start null, so the library reads its default files instead of checking an
  // older tree for changes. Top() gives null when that fails.
  AlsaConfig() {
    if (snd_config_update_r(&top_, &update_, nullptr) < 0) top_ = nullptr;
  }
  ~AlsaConfig() {
    if (top_ != nullptr) snd_config_delete(top_);
    if (update_ != nullptr) snd_config_update_free(update_);
  }
  AlsaConfig(const AlsaConfig&) = delete;
  AlsaConfig& operator=(const AlsaConfig&) = delete;
  snd_config_t* Top() const { return top_; }

 private:
  snd_config_t* top_ = nullptr;
  snd_config_update_t* update_ = nullptr;
};

bool Opens(const AlsaConfig& config, const std::string& pcm, bool input) {
  snd_pcm_t* handle = nullptr;
  const snd_pcm_stream_t stream = input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  const int result =
      snd_pcm_open_lconf(&handle, pcm.c_str(), stream, SND_PCM_NONBLOCK, config.Top());
  // A device another stream holds (the other channel's transmission) is there.
  if (result == -EBUSY || result == -EAGAIN) return true;
  if (result < 0) return false;
  snd_pcm_close(handle);
  return true;
}

std::string CardName(const AlsaConfig& config, int card) {
  snd_ctl_t* ctl = nullptr;
  const std::string address = "hw:" + std::to_string(card);
  if (snd_ctl_open_lconf(&ctl, address.c_str(), SND_CTL_NONBLOCK, config.Top()) < 0) return {};
  snd_ctl_card_info_t* info = nullptr;
  std::string name;
  if (snd_ctl_card_info_malloc(&info) == 0) {
    // The string copies the name, which lives in info, before info is freed.
    if (snd_ctl_card_info(ctl, info) == 0) name = snd_ctl_card_info_get_name(info);
    snd_ctl_card_info_free(info);
  }
  snd_ctl_close(ctl);
  return name;
}

// The colon and space end the match, so card "USB" does not claim the label "USB Audio: PCM". An
// empty name means the card could not be asked.
bool LabelOfCard(const std::string& label, const std::string& cardName) {
  return !cardName.empty() && label.starts_with(cardName + ": ");
}

bool CardDeviceOpens(const AlsaConfig& config, const AlsaCardDevice& wanted, bool input) {
  const auto opens = [&](int card) {
    return Opens(config, "hw:" + std::to_string(card) + "," + std::to_string(wanted.device), input);
  };
  // Two cards of one kind share a name: the one at the old number first.
  if (LabelOfCard(wanted.label, CardName(config, wanted.card)) && opens(wanted.card)) return true;
  // -1 asks snd_card_next for the first card, and it gives -1 again after the last.
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    if (card != wanted.card && LabelOfCard(wanted.label, CardName(config, card)) && opens(card))
      return true;
  }
  return false;
}

// from_chars may stop early or read a minus sign, so "1x" and "-1" need the later tests.
bool ParseNumber(std::string_view text, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size() && value >= 0;
}

}  // namespace

std::optional<AlsaCardDevice> AlsaCardDeviceOf(const std::string& name) {
  const std::size_t open = name.rfind(" (hw:");
  if (open == std::string::npos || name.back() != ')') return std::nullopt;
  // For "USB: PCM (hw:1,0)", open is 8 and the size 17, so 3 characters from 13 give "1,0". The
  // checks above guarantee a size of at least open + 6.
  const std::string_view address = std::string_view(name).substr(open + 5, name.size() - open - 6);
  const std::size_t comma = address.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  AlsaCardDevice d;
  d.label = name.substr(0, open);
  if (!ParseNumber(address.substr(0, comma), d.card) ||
      !ParseNumber(address.substr(comma + 1), d.device))
    return std::nullopt;
  return d;
}

bool AlsaDeviceOpens(const std::string& name, bool input) {
  const AlsaConfig config;
  // Without a configuration to ask, PortAudio is left to find out.
  if (config.Top() == nullptr) return true;
  if (const auto card = AlsaCardDeviceOf(name)) return CardDeviceOpens(config, *card, input);
  return Opens(config, name, input);
}

}  // namespace tw
