#include "modem/ax25_mod.h"

#include <algorithm>
#include <cmath>

#include "modem/fir_filter.h"
#include "modem/il2p.h"
#include "modem/modem.h"

namespace tw {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kPi = 3.1415926535897932384626433832795;

bool ValidChannel(int ch) { return ch >= 1 && ch < kModChannelSlots; }

// Samples filtered per pass; the history holds taps + block.
constexpr int kModPass = 8192;

void ModulatePass(Modem& st, int ch, float* out, int count, TxFrameSource next) {
  ModState& md = st.mod;
  float* hist = md.TxHist[ch].data();
  if (md.TxStage[ch] == kTxStart) {
    // The first samples of a transmission become the filter's history, so
    // its output starts without a ramp from silence.
    for (int j = 0; j < kModFilterTaps; ++j) hist[count + j] = NextTxSample(st, ch, next);
  }
  float* mod = md.TxModOut[ch].data();
  for (int i = 0; i < count; ++i) mod[i] = NextTxSample(st, ch, next);
  float* filt = md.TxFiltOut[ch].data();
  FirFilter(mod, static_cast<std::uint16_t>(count), kModFilterTaps,
            st.filters.TxBandPassCoef[ch].data(), filt, hist);
  std::copy(filt, filt + count, out);
}

}  // namespace

ModState::ModState() : FskPulses(MakeFskPulseTable(FskPulse::kRaisedCosine, kFskLevel)) {
  for (int ch = 0; ch < kModChannelSlots; ++ch) {
    TxAmp[ch] = 1.0f;
    TxSign[ch] = 1;
    TxModOut[ch].assign(kModBufferCap, 0.0f);
    TxFiltOut[ch].assign(kModBufferCap, 0.0f);
    TxHist[ch].assign(kModBufferCap, 0.0f);
    TxFrame[ch].reserve(4096);
    TxFx25[ch].reserve(8 + kFx25FullBlock);
  }
}

std::uint32_t ModemBits(std::uint16_t modemRate, std::uint16_t ms) {
  return static_cast<std::uint32_t>(std::nearbyint(modemRate * static_cast<double>(ms) / 1000.0));
}

void ModulateBlock(Modem& st, int channel, float* out, int count, TxFrameSource next) {
  if (!ValidChannel(channel)) {
    std::fill(out, out + std::max(count, 0), 0.0f);
    return;
  }
  for (int done = 0; done < count;) {
    const int n = std::min(count - done, kModPass);
    ModulatePass(st, channel, out + done, n, next);
    done += n;
  }
}

float NextTxSample(Modem& st, int ch, TxFrameSource next) {
  ModState& md = st.mod;
  const Settings& s = st.settings;
  const double rate = s.EffectiveTxRate;
  const std::uint16_t modemRate = s.TxModemRate[ch];
  const double dPhi = kTwoPi * s.TxFreq[ch] / rate;
  const double dTheta = 4.0 * modemRate * kPi / rate;

  if (md.TxReversing[ch] == 1)
    md.TxAmp[ch] = static_cast<float>(std::cos(static_cast<double>(md.TxSymPhase[ch])) *
                                      md.TxSign[ch]);
  md.TxCarrierPhase[ch] = static_cast<float>(md.TxCarrierPhase[ch] + dPhi);
  if (md.TxCarrierPhase[ch] > kTwoPi)
    md.TxCarrierPhase[ch] = static_cast<float>(md.TxCarrierPhase[ch] - kTwoPi);
  md.TxSymPhase[ch] = static_cast<float>(md.TxSymPhase[ch] + dTheta);
  if (md.TxSymPhase[ch] > kPi) {
    md.TxSymPhase[ch] = static_cast<float>(md.TxSymPhase[ch] - kPi);
    std::uint8_t bit = 0;
    if (md.TxStage[ch] == kTxStart) {
      md.TxDelayCount[ch] = 0;
      md.TxStage[ch] = kTxDelayStage;
    }
    if (md.TxStage[ch] == kTxDelayStage) {
      if (md.TxDelayCount[ch] < ModemBits(modemRate, s.TxDelay[ch])) {
        bit = 0;
        ++md.TxDelayCount[ch];
      } else {
        md.TxStage[ch] = kTxFrames;
      }
    }
    if (md.TxStage[ch] == kTxTailStage) {
      if (md.TxTailCount[ch] < ModemBits(modemRate, s.TxTail[ch])) {
        bit = 0;
        ++md.TxTailCount[ch];
      } else {
        md.TxStage[ch] = kTxFlush;
      }
    }
    md.TxLineBit[ch] = 0;
    if (md.TxStage[ch] == kTxFrames) bit = static_cast<std::uint8_t>(NextFrameBit(st, ch, next));
    md.TxBit[ch] = bit;
    std::uint32_t& reg = md.TxScrambler[ch];
    // A line bit goes out as BPSK sends IL2P, a 0 reversing the phase: the
    // scrambler's input is the one that makes its output the bit.
    if (md.TxLineBit[ch]) bit = static_cast<std::uint8_t>((bit ^ (reg >> 16) ^ (reg >> 11)) & 1u);
    const std::uint32_t scrambled = (bit ^ (reg >> 16) ^ (reg >> 11)) & 1u;
    reg = (reg << 1) | scrambled;
    if (scrambled == 0) {
      md.TxSign[ch] = static_cast<std::int8_t>(-md.TxSign[ch]);
      md.TxReversing[ch] = 1;
    } else {
      md.TxReversing[ch] = 0;
    }
  }
  if (md.TxStage[ch] == kTxFlush) {
    if (++md.TxFlushCount[ch] >= kModFilterTaps) {
      md.TxStage[ch] = kTxDone;
      md.TxFlushCount[ch] = 0;
    }
  }
  return static_cast<float>(std::sin(static_cast<double>(md.TxCarrierPhase[ch])) * md.TxAmp[ch]);
}

namespace {

int NextFx25Bit(ModState& md, int ch) {
  const std::size_t i = md.TxFx25Bit[ch]++;
  return (md.TxFx25[ch][i >> 3] >> (i & 7)) & 1;
}

// The IL2P sync word and packet of the current frame, set to go; false
// (the frame goes out as without IL2P) when the packet cannot hold it.
bool StartIl2pPacket(Modem& st, int ch, bool crc) {
  ModState& md = st.mod;
  Bytes& out = md.TxIl2p[ch];
  if (!BuildIl2pPacket(st.il2p, md.TxFrame[ch], crc, md.TxIl2pPacket[ch])) return false;
  out.clear();
  for (int i = kIl2pSyncBits - 8; i >= 0; i -= 8) out.push_back(static_cast<std::uint8_t>(kIl2pSync >> i));
  out.insert(out.end(), md.TxIl2pPacket[ch].begin(), md.TxIl2pPacket[ch].end());
  md.TxIl2pBit[ch] = 0;
  md.FrmState[ch] = kFrmIl2p;
  return true;
}

// The next line bit of the IL2P packet, most significant bit first.
int NextIl2pBit(ModState& md, int ch) {
  const std::size_t i = md.TxIl2pBit[ch]++;
  md.TxLineBit[ch] = 1;
  return (md.TxIl2p[ch][i >> 3] >> (7 - (i & 7))) & 1;
}

}  // namespace

int NextFrameBit(Modem& st, int ch, TxFrameSource next) {
  ModState& md = st.mod;
  int bit = 0;
  if (md.FrmState[ch] == kFrmBytes) {
    if (md.ByteActive[ch] == 0) {
      const Frame& frame = md.TxFrame[ch];
      if (md.TxFramePos[ch] < frame.size()) {
        md.CurByte[ch] = frame[md.TxFramePos[ch]++];
        md.ByteActive[ch] = 1;
        md.DataBitIdx[ch] = 0;
      } else {
        md.FrmState[ch] = kFrmFetch;
      }
    }
    if (md.ByteActive[ch] == 1) {
      bit = md.CurByte[ch] & 1;
      if (md.StuffNext[ch] == 1) bit = 0;
      md.TxOnes[ch] = bit ? static_cast<std::uint8_t>(md.TxOnes[ch] + 1) : 0;
      if (md.TxOnes[ch] == 5) {
        md.TxOnes[ch] = 0;
        md.StuffNext[ch] = 1;
      } else {
        md.StuffNext[ch] = 0;
      }
      if (md.StuffNext[ch] == 0) {
        ++md.DataBitIdx[ch];
        md.CurByte[ch] = static_cast<std::uint8_t>(md.CurByte[ch] >> 1);
        if (md.DataBitIdx[ch] == 8) md.ByteActive[ch] = 0;
      }
    }
  }
  if (md.FrmState[ch] == kFrmFx25) {
    if (md.TxFx25Bit[ch] < 8 * md.TxFx25[ch].size()) return NextFx25Bit(md, ch);
    md.FrmState[ch] = kFrmFetch;
  }
  if (md.FrmState[ch] == kFrmIl2p) {
    if (md.TxIl2pBit[ch] < 8 * md.TxIl2p[ch].size()) return NextIl2pBit(md, ch);
    md.FrmState[ch] = kFrmFetch;
  }
  if (md.FrmState[ch] == kFrmFetch) StartNextFrame(st, ch, next);
  if (md.FrmState[ch] == kFrmFx25) return NextFx25Bit(md, ch);
  if (md.FrmState[ch] == kFrmIl2p) return NextIl2pBit(md, ch);
  if (md.FrmState[ch] == kFrmOpeningFlag || md.FrmState[ch] == kFrmClosingFlag) {
    bit = md.CurByte[ch] & 1;
    ++md.FlagBitIdx[ch];
    md.CurByte[ch] = static_cast<std::uint8_t>(md.CurByte[ch] >> 1);
    if (md.FlagBitIdx[ch] == 8) {
      if (md.FrmState[ch] == kFrmClosingFlag) {
        md.TxTailCount[ch] = 0;
        md.FrmState[ch] = kFrmFetch;
        md.TxStage[ch] = kTxTailStage;
      } else {
        md.FrmState[ch] = kFrmBytes;
      }
    }
  }
  return bit;
}

void StartNextFrame(Modem& st, int ch, TxFrameSource next) {
  ModState& md = st.mod;
  md.StuffNext[ch] = 0;
  md.DataBitIdx[ch] = 0;
  md.FlagBitIdx[ch] = 0;
  md.TxOnes[ch] = 0;
  md.CurByte[ch] = 0x7E;
  md.FrmState[ch] = kFrmOpeningFlag;
  md.ByteActive[ch] = 0;
  if (!next.Take(ch, md.TxFrame[ch])) {
    md.FrmState[ch] = kFrmClosingFlag;
    return;
  }
  md.TxFramePos[ch] = 0;
  const std::uint8_t il2p = st.settings.IL2P[static_cast<std::size_t>(ch)];
  if (il2p != 0 && StartIl2pPacket(st, ch, il2p == 2)) return;
  // A frame too long for every code of the chosen size goes out plain.
  if (st.settings.FX25Check[static_cast<std::size_t>(ch)] != 0 &&
      BuildFx25Transmission(st.fx25, md.TxFrame[ch], st.settings.FX25Check[static_cast<std::size_t>(ch)],
                            md.TxFx25[ch])) {
    md.FrmState[ch] = kFrmFx25;
    md.TxFx25Bit[ch] = 0;
  }
}

}  // namespace tw
