// The 12-bit DAC: configuration and the two data registers. The firmware only
// writes a data register; the converters are never switched on.
#pragma once
#include "mcu_map.h"

struct DAC_Regs {
  IoReg CFG;        // +0x00
  IoReg DAC1_DATA;  // +0x04 12 bits
  IoReg DAC2_DATA;  // +0x08 12 bits
};
#define MCU_DAC ((DAC_Regs*)MCU_PERIPH_ADDR(MCU_DAC_INDEX))
