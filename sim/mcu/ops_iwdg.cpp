// Watchdog operations.
#include "mcu/ops.h"

using namespace sim;

extern "C" void IWDG_WriteAccessEnable(void) {
  OP_ENTER(IWDG_WriteAccessEnable);
  // KR takes a key for each action: this one opens the prescaler and reload registers to writes,
  // so it comes before IWDG_SetPrescaler and IWDG_SetReload.
  mcu.write32(addr_of(&MCU_IWDG->KR), IWDG_KEY_WRITE_ACCESS);
}

extern "C" void IWDG_SetPrescaler(uint32_t p) {
  OP_ENTER(IWDG_SetPrescaler);
  if (p > IWDG_Prescaler_256) bad_argument("IWDG_SetPrescaler", "prescaler", p);
  mcu.write32(addr_of(&MCU_IWDG->PR), p);
}

extern "C" FlagStatus IWDG_GetFlagStatus(uint32_t flag) {
  OP_ENTER(IWDG_GetFlagStatus);
  // With several flags in the argument, one that is set is enough for SET. The call does not wait
  // for a flag to change.
  return (mcu.read32(addr_of(&MCU_IWDG->SR)) & flag) ? SET : RESET;
}

extern "C" void IWDG_SetReload(uint32_t reload) {
  OP_ENTER(IWDG_SetReload);
  // The reload value has 12 bits, so 4095 is the largest accepted.
  if (reload > 0xFFFu) bad_argument("IWDG_SetReload", "reload value", reload);
  mcu.write32(addr_of(&MCU_IWDG->RLR), reload);
}

extern "C" void IWDG_ReloadCounter(void) {
  OP_ENTER(IWDG_ReloadCounter);
  mcu.write32(addr_of(&MCU_IWDG->KR), IWDG_KEY_RELOAD);
}

extern "C" void IWDG_Enable(void) {
  OP_ENTER(IWDG_Enable);
  mcu.write32(addr_of(&MCU_IWDG->KR), IWDG_KEY_ENABLE);
}
