// PTT keying over serial RTS/DTR or parallel-port data lines.
#pragma once

namespace tw {

struct Station;

struct PttState {};

void PttOpenCom(Station& st);
void PttOpenLpt(Station& st);
void PttCloseCom(Station& st);
void PttCloseLpt(Station& st);
void PttOn(Station& st, int channel);
void PttOff(Station& st, int channel);

}  // namespace tw
