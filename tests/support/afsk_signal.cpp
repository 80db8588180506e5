/*
 * Builds test recordings from frames and recovers frames from samples. HdlcBits makes the bit
 * stream, AfskSignal turns it into samples, and NoisyAfskRecording joins such signals and adds
 * noise. On the way back DemodulateAll gives one bit stream per slicer, which DeframeBits can
 * search. Frames carry their two FCS bytes throughout: HdlcBits adds none, and DeframeBits leaves
 * them in place.
 */
#include "afsk_signal.h"

#include <algorithm>
#include <cmath>

#include "modem/ax25_mod.h"

namespace tw::test {

namespace {

void PushFlag(std::vector<std::uint8_t>& bits) {
  for (int i = 0; i < 8; ++i) bits.push_back((0x7E >> i) & 1);
}

}  // namespace

std::vector<std::uint8_t> HdlcBits(const std::vector<Frame>& frames, int preambleFlags,
                                   int tailFlags) {
  std::vector<std::uint8_t> bits;
  for (int i = 0; i < preambleFlags; ++i) PushFlag(bits);
  for (const Frame& f : frames) {
    PushFlag(bits);
    int ones = 0;
    for (std::uint8_t byte : f) {
      for (int i = 0; i < 8; ++i) {
        const int b = (byte >> i) & 1;
        bits.push_back(static_cast<std::uint8_t>(b));
        ones = b ? ones + 1 : 0;
        // The count runs on across byte boundaries, so 0xFF after a zero bit becomes 1 1 1 1 1 0 1
        // 1 1 and leaves ones at 3.
        if (ones == 5) {
          bits.push_back(0);
          ones = 0;
        }
      }
    }
  }
  for (int i = 0; i < 1 + tailFlags; ++i) PushFlag(bits);
  return bits;
}

std::vector<Frame> DeframeBits(const std::vector<std::uint8_t>& bits) {
  std::vector<Frame> out;
  std::uint8_t reg = 0, acc = 0;
  int ones = 0, count = 0;
  bool in = false;
  Frame buf;
  for (std::uint8_t b : bits) {
    reg = static_cast<std::uint8_t>((reg >> 1) | (b << 7));
    if (reg == 0x7E) {
      // The closing flag's first seven bits were taken for data, but in an aligned frame they
      // complete no byte. The same flag opens the next frame.
      if (in && buf.size() >= 17) {
        const std::size_t n = buf.size();
        if (ComputeFcs(buf, n - 2) == (buf[n - 2] | (buf[n - 1] << 8))) out.push_back(buf);
      }
      in = true;
      buf.clear();
      ones = count = 0;
      continue;
    }
    if (!in) continue;
    if ((reg & 0xFE) == 0xFE) {  // seven ones: abort
      in = false;
      continue;
    }
    // A zero after five ones is the stuffed bit and is dropped; a one here belongs to a flag or an
    // abort.
    if (ones == 5) {
      ones = 0;
      if (b == 0) continue;
    }
    ones = b ? ones + 1 : 0;
    acc = static_cast<std::uint8_t>((acc >> 1) | (b << 7));
    if (++count == 8) {
      buf.push_back(acc);
      count = 0;
    }
  }
  return out;
}

std::vector<float> AfskSignal(const std::vector<std::uint8_t>& bits, const AfskTones& t,
                              int lead) {
  std::vector<float> x(static_cast<std::size_t>(lead), 0.0f);
  AfskTxState s;
  std::size_t next = 0;
  bool done = false;
  while (!done) {
    const float y = AfskSample(s, t, [&] {
      // Running out of bits ends the loop; the 1 is filler, and the sample made with it is dropped
      // below.
      if (next >= bits.size()) {
        done = true;
        return 1;
      }
      return static_cast<int>(bits[next++]);
    });
    if (!done) x.push_back(y);
  }
  x.insert(x.end(), static_cast<std::size_t>(lead), 0.0f);
  return x;
}

AfskTones WithTwist(AfskTones t, double db, float peak) {
  // At a peak of 0.5, +6 dB gives mark about 0.25 and space 0.5; -6 dB gives the reverse.
  const auto g = static_cast<float>(std::pow(10.0, db / 20.0));
  t.markAmp = g > 1.0f ? peak / g : peak;
  t.spaceAmp = g > 1.0f ? peak : peak * g;
  return t;
}

double AfskNoiseSigma(double power, double rate, double baud, double ebn0Db) {
  return NoiseSigma(power, rate, ebn0Db, baud);
}

std::vector<float> NoisyAfskRecording(const std::vector<Frame>& frames, const AfskTones& t,
                                      double ebn0Db, std::uint64_t seed, std::size_t gap) {
  std::vector<float> x;
  double power = 0.0;
  std::size_t on = 0;
  for (const Frame& f : frames) {
    const std::vector<float> one = AfskSignal(HdlcBits({f}, 16, 2), t);
    for (float v : one) power += static_cast<double>(v) * v;
    on += one.size();
    x.insert(x.end(), one.begin(), one.end());
    x.insert(x.end(), gap, 0.0f);
  }
  // Power is averaged over the transmissions alone, so a longer gap does not lower the noise.
  // Without frames the division would be by zero.
  if (on > 0)
    AddWhiteNoise(x, NoiseSigma(power / static_cast<double>(on), t.rate, ebn0Db, t.baud), seed);
  return x;
}

std::vector<std::vector<std::uint8_t>> DemodulateAll(const AfskDesign& d, AfskFrontEnd& fe,
                                                     const std::vector<float>& x, int block) {
  std::vector<std::vector<std::uint8_t>> out(static_cast<std::size_t>(fe.slicerCount));
  for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(block)) {
    const int n = static_cast<int>(std::min<std::size_t>(block, x.size() - start));
    DemodulateAfsk(d, fe, x.data() + start, n);
    for (int k = 0; k < fe.slicerCount; ++k) {
      const AfskSlicer& s = fe.slicers[static_cast<std::size_t>(k)];
      out[static_cast<std::size_t>(k)].insert(out[static_cast<std::size_t>(k)].end(),
                                              s.bits.begin(), s.bits.begin() + s.bitCount);
    }
  }
  return out;
}

}  // namespace tw::test
