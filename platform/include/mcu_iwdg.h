// Independent watchdog: counts the 40 kHz LSI through a prescaler down from the
// reload value and resets the chip at zero. Prescaler and reload are written only
// after the write-access key.
#pragma once
#include "mcu_map.h"
#include "mcu_types.h"

struct IWDG_Regs {
  IoReg KR;    // +0x00 write only: keys
  IoReg PR;    // +0x04 prescaler, 3 bits
  IoReg RLR;   // +0x08 reload value, 12 bits
  IoReg SR;    // +0x0C read only: update flags
};
#define MCU_IWDG ((IWDG_Regs*)MCU_PERIPH_ADDR(MCU_IWDG_INDEX))

#define IWDG_KEY_WRITE_ACCESS 0x5555u
#define IWDG_KEY_RELOAD 0xAAAAu
#define IWDG_KEY_ENABLE 0xCCCCu

// Divides the LSI by 4 << value.
enum : uint32_t {
  IWDG_Prescaler_4 = 0, IWDG_Prescaler_8, IWDG_Prescaler_16, IWDG_Prescaler_32,
  IWDG_Prescaler_64, IWDG_Prescaler_128, IWDG_Prescaler_256,
};
#define IWDG_FLAG_PVU (1u << 0)   // prescaler update in progress
#define IWDG_FLAG_RVU (1u << 1)   // reload update in progress
