/*
 * Reads and writes parallel-port registers through ParallelPorts, and probes whether a port
 * responds. Single-register calls become one-entry pair lists, so register traffic goes through
 * ReadPairs and WritePairs, which refuse to work unless the constructor claimed its port.
 */
#include "ptt/LPTIO.h"

namespace tw {

namespace {

std::uint8_t AddressCode(int port, int reg) {
  // Port 2, register 1 gives 0x21; the pair methods split it again with the same shift and mask.
  return static_cast<std::uint8_t>((port << 4) | (reg & 0x07));
}

}  // namespace

TLptPortConnection::TLptPortConnection(ParallelPorts* ports, int port) : ports_(ports), port_(port) {
  // The order matters: Claim runs only on a non-null object with a port in range, and the
  // destructor releases only what was claimed.
  ready_ = ports_ != nullptr && port_ >= 1 && port_ <= 3 && ports_->Claim(port_);
}

TLptPortConnection::~TLptPortConnection() {
  if (ready_) ports_->Release(port_);
}

bool TLptPortConnection::ReadPairs(LptPair* pairs, int n) {
  if (!ready_) return false;
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    std::uint8_t value = 0xFF;
    if (!ports_->ReadRegister(pairs[i].address >> 4, pairs[i].address & 0x07, value)) {
      // A failed entry does not stop the loop; the others are still read.
      ok = false;
      value = 0xFF;
    }
    pairs[i].value = value;
  }
  return ok;
}

bool TLptPortConnection::WritePairs(const LptPair* pairs, int n) {
  if (!ready_) return false;
  bool ok = true;
  // The call stands before `&& ok` so that later writes still happen after one fails.
  for (int i = 0; i < n; ++i)
    ok = ports_->WriteRegister(pairs[i].address >> 4, pairs[i].address & 0x07, pairs[i].value) && ok;
  return ok;
}

std::uint8_t TLptPortConnection::ReadRegister(int port, int reg) {
  // Starting at 0xFF covers an unclaimed port, where ReadPairs returns without touching the pair.
  LptPair pair{AddressCode(port, reg), 0xFF};
  ReadPairs(&pair, 1);
  return pair.value;
}

void TLptPortConnection::WriteRegister(int port, int reg, std::uint8_t value) {
  LptPair pair{AddressCode(port, reg), value};
  WritePairs(&pair, 1);
}

bool TLptPortConnection::TestPort(int port) {
  if (!ready_) return false;
  const std::uint8_t saved = ReadRegister(port, kLptData);
  bool echoes = true;
  for (std::uint8_t pattern : {std::uint8_t{0x00}, std::uint8_t{0x55}, std::uint8_t{0xAA}}) {
    // 0x55 and 0xAA are complements, so each data bit is tried both high and low.
    WriteRegister(port, kLptData, pattern);
    if (ReadRegister(port, kLptData) != pattern) echoes = false;
  }
  WriteRegister(port, kLptData, saved);
  if (echoes) return true;
  const std::uint8_t control = ReadRegister(port, kLptControl);
  // A failed read yields 0xFF and so counts as no answer here.
  if (control != 0x00 && control != 0xFF) return true;
  const std::uint8_t status = ReadRegister(port, kLptStatus);
  return status != 0x00 && status != 0xFF;
}

}  // namespace tw
