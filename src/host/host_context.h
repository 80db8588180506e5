// What the AGWPE and KISS servers work on: the settings they read, the
// platform, their client tables and the link layer they hand requests to. The
// station holds one over its records.
#pragma once

#include "ax25/link_context.h"
#include "base/platform.h"
#include "base/settings.h"
#include "host/ax25_agw.h"
#include "host/kiss_mode.h"

namespace tw {

struct HostContext {
  const Settings& settings;
  const Platform& platform;
  AgwState& agw;
  KissState& kiss;
  LinkContext& link;
};

}  // namespace tw
