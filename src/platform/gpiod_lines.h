// GPIO lines through the Linux GPIO character device, with libgpiod.
#pragma once

#include "base/platform.h"

namespace tw {

class GpiodChips : public GpioChips {
 public:
  std::unique_ptr<GpioLine> Request(const std::string& chip, unsigned line, bool releasedLevel,
                                    std::string& error, bool& denied) override;
};

}  // namespace tw
