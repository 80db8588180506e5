// Filter design for the modem: windowed-sinc FIR filters and the block FIR routine.
#pragma once

namespace tw {

struct Station;

// Coefficients of every channel's filters, designed at set-up.
struct FilterBank {};

void MakeRxBandPasses(Station& st, int channel, double width, double centre);
void MakeTxBandPass(Station& st, int channel, double width, double centre);
void MakeRxLowPass(Station& st, int channel, double width);
void MakeInterpolator(Station& st, int channel);

}  // namespace tw
