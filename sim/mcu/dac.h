// The DAC's registers: configuration and two 12-bit data registers. The
// converters themselves are not modelled (the firmware never switches them on).
#pragma once
#include "mcu/peripheral.h"

namespace sim {

class Dac : public Peripheral {
 public:
  // The registers, in the order of the register table.
  enum Reg : int { kCfg, kData1, kData2, kRegCount };
  Dac();
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override { regs_.reset(); }
  uint32_t data(int n) const { return regs_.slot(n == 1 ? 1 : 2); }

 private:
  RegBank regs_;
};

}  // namespace sim
