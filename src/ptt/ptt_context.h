// What PTT keying works on: the settings it reads, the platform's devices and
// its own state. The station holds one over its records.
#pragma once

#include "base/platform.h"
#include "base/settings.h"
#include "ptt/ax25_ptt.h"

namespace tw {

struct PttContext {
  const Settings& settings;
  const Platform& platform;
  PttState& ptt;
};

}  // namespace tw
