// AX.25 frame codec, address text forms, exclusion lists, NET/ROM and IP decoders.
#pragma once

#include <cstdint>
#include <vector>

namespace tw {

// One AX.25 frame from the first address byte through the two FCS bytes.
using Frame = std::vector<std::uint8_t>;

}  // namespace tw
