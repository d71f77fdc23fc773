// DAC registers.
#include "dac.h"

namespace sim {

namespace {
const RegDef kRegs[] = {
    {"CFG", 0x00, Access::RW, 0, 0x1FFFu},
    {"DAC1_DATA", 0x04, Access::RW, 0, 0xFFFu},
    {"DAC2_DATA", 0x08, Access::RW, 0, 0xFFFu},
};
}  // namespace

Dac::Dac() : regs_(kRegs) {}

uint32_t Dac::read(uint32_t offset) {
  const int r = regs_.find(offset);
  return r < 0 ? 0 : regs_.read(r);
}

void Dac::write(uint32_t offset, uint32_t value) {
  const int r = regs_.find(offset);
  if (r >= 0) regs_.write(r, value);
}

}  // namespace sim
