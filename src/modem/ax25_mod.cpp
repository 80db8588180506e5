#include "modem/ax25_mod.h"

#include "core/station.h"

namespace tw {

void ModulateBlock(Station&, int, float* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = 0.0f;
}

}  // namespace tw
