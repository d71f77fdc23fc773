// DAC registers.
#include "mcu/dac.h"

#include "mcu.h"

namespace sim {

namespace {
using enum Dac::Reg;
// Rows keep the order of Dac::Reg, as the enumerators index the bank; data() counts on it as well,
// with its plain 1 and 2 for the data registers.
constexpr RegDef kRegs[] = {
    {kCfg, "CFG", SIM_AT(DAC_Regs, CFG, 0x00), Access::RW, 0, 0x1FFFu},
    {kData1, "DAC1_DATA", SIM_AT(DAC_Regs, DAC1_DATA, 0x04), Access::RW, 0, 0xFFFu},
    {kData2, "DAC2_DATA", SIM_AT(DAC_Regs, DAC2_DATA, 0x08), Access::RW, 0, 0xFFFu},
};
static_assert(in_enum_order(kRegs, Dac::kRegCount), "the register table is out of step with its enum");
}  // namespace

Dac::Dac() : regs_("DAC", kRegs) {}

// An offset with no readable register gives 0, and write() likewise drops a value for which
// lookup() finds none.
uint32_t Dac::read(uint32_t offset) {
  const int r = regs_.lookup(offset, false);
  return r < 0 ? 0 : regs_.read(r);
}

void Dac::write(uint32_t offset, uint32_t value) {
  const int r = regs_.lookup(offset, true);
  if (r >= 0) regs_.write(r, value);
}

}  // namespace sim
