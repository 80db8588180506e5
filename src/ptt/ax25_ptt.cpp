#include "ptt/ax25_ptt.h"

#include "core/station.h"

namespace tw {

void PttOpenCom(Station&) {}
void PttOpenLpt(Station&) {}
void PttCloseCom(Station&) {}
void PttCloseLpt(Station&) {}
void PttOn(Station&, int) {}
void PttOff(Station&, int) {}

}  // namespace tw
