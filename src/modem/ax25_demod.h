// VELTA-9600 demodulator with carrier detect, descrambler and HDLC deframer.
#pragma once

namespace tw {

struct Station;

struct DemodState {};

// Demodulates one block (the first 512 of `samples`, raw PCM values) with one
// receiver of a channel; receiver 0 comes last and delivers the block's frames.
void Demodulate(Station& st, int channel, int receiver, float* samples, bool isMain);

}  // namespace tw
