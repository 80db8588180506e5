// How many radio channels the station has, and an array with one element per
// channel, indexed by the channel's own number (1 to kChannels).
#pragma once

#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>

namespace tw {

inline constexpr int kChannels = 4;
// The channels the station runs, left and right of one stereo sound card
// (channels 1 and 2); the tables above them hold channels no card feeds.
inline constexpr int kRadioChannels = 2;

inline constexpr bool IsChannel(int channel) { return channel >= 1 && channel <= kChannels; }

template <typename T>
class PerChannel {
 public:
  // Any integer type holds a channel number.
  template <std::integral Channel>
  T& operator[](Channel channel) {
    assert(IsChannel(static_cast<int>(channel)));
    return items_[static_cast<std::size_t>(channel) - 1];
  }
  template <std::integral Channel>
  const T& operator[](Channel channel) const {
    assert(IsChannel(static_cast<int>(channel)));
    return items_[static_cast<std::size_t>(channel) - 1];
  }
  friend bool operator==(const PerChannel&, const PerChannel&) = default;

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::array<T, static_cast<std::size_t>(kChannels)> items_{};
};

// Every channel holding `value`.
template <typename T>
constexpr PerChannel<T> AllChannels(T value) {
  PerChannel<T> a{};
  for (auto& v : a) v = value;
  return a;
}

}  // namespace tw
