#include "modem/filter_design.h"

#include "core/station.h"

namespace tw {

void MakeRxBandPasses(Station&, int, double, double) {}
void MakeTxBandPass(Station&, int, double, double) {}
void MakeRxLowPass(Station&, int, double) {}
void MakeInterpolator(Station&, int) {}

}  // namespace tw
