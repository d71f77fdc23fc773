// SPI frame log: a passive mode-0 analyser on a chip select and the three bus
// lines. Each frame, from the chip select falling to its rising, is recorded with
// the bytes out (MOSI) and in (MISO), sampled on rising clock edges, and the
// virtual times it started and ended. Recording is off until enabled.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/net.h"
#include "core/vtime.h"
#include "mcu/ssp.h"
#include "parts/spi_bus.h"

namespace sim {

class Cpu;

struct SpiFrame {
  Time start = 0, end = 0;
  std::vector<uint8_t> out, in;
  int bits = 0;  // clock edges seen; a whole number of bytes is 8 per byte
};
std::string describe(const SpiFrame& f);

class SpiMonitor : public SpiWordObserver {
 public:
  SpiMonitor(Cpu& cpu, const SpiBus& bus);
  void spi_word_seen(uint8_t mosi, uint8_t miso) override;
  void enable(bool on) { enabled_ = on; }
  const std::vector<SpiFrame>& frames() const { return frames_; }
  void clear() { frames_.clear(); }

 private:
  Cpu& cpu_;
  Net& mosi_;
  Net& miso_;
  bool enabled_ = false;
  bool in_frame_ = false;
  SpiFrame current_;
  void bit(bool mosi, bool miso);
  void byte(uint8_t mosi, uint8_t miso);
  Mode0Shifter out_, in_;  // what MOSI and MISO carried, taken on rising edges
  std::vector<SpiFrame> frames_;
};

}  // namespace sim
