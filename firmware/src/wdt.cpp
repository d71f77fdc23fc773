// Watchdog on the 40 kHz LSI divided by 64, reloaded from 0xFFF: 4096 / 625 s.
#include "wdt.h"

#include "mcu.h"

void wdt_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_IWDG, ENABLE);
  IWDG_WriteAccessEnable();
  IWDG_SetPrescaler(IWDG_Prescaler_64);
  while (IWDG_GetFlagStatus(IWDG_FLAG_PVU) != SET) {
  }
  IWDG_SetReload(0xFFF);
  IWDG_WriteAccessEnable();
  IWDG_ReloadCounter();
  IWDG_Enable();
}

void wdt_ReLoad(void) { IWDG_ReloadCounter(); }

// Never returns: the missing reloads let the watchdog reset the chip.
void wdt_Test(void) {
  for (;;) __NOP();
}
