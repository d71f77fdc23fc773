// System tick on TIMER2: 8 MHz timer clock, prescaler 17, period 942 counts.
#include "itmr.h"

#include "mcu.h"

// Provides the time base that the other modules measure intervals with. itmr_Init starts the timer
// and its interrupt, and itmr_AddTickCnt must be called once per period to advance the count.
// Callers keep a tick from itmr_GetTick and later pass it to itmr_IsTime.
static volatile unsigned int TickCnt;
static TIMER_CntInitTypeDef sTIM_CntInit;

void itmr_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_RST_CLK | RST_CLK_PCLK_TIMER2, ENABLE);
  TIMER_DeInit(MCU_TIMER2);
  TIMER_BRGInit(MCU_TIMER2, TIMER_HCLKdiv4);

  sTIM_CntInit.TIMER_IniCounter = 0;
  // Prescaler and period are given as one less than the divisor: 17 x 942 / 8 MHz is about 2.002
  // ms per tick.
  sTIM_CntInit.TIMER_Prescaler = 16;
  sTIM_CntInit.TIMER_Period = 941;
  sTIM_CntInit.TIMER_CounterMode = TIMER_CntMode_ClkFixedDir;
  sTIM_CntInit.TIMER_CounterDirection = TIMER_CntDir_Up;
  sTIM_CntInit.TIMER_EventSource = TIMER_EvSrc_None;
  sTIM_CntInit.TIMER_FilterSampling = TIMER_FDTS_TIMER_CLK_div_1;
  sTIM_CntInit.TIMER_ARR_UpdateMode = TIMER_ARR_Update_Immediately;
  sTIM_CntInit.TIMER_ETR_FilterConf = 0;
  sTIM_CntInit.TIMER_ETR_Prescaler = TIMER_ETR_Prescaler_None;
  sTIM_CntInit.TIMER_ETR_Polarity = TIMER_ETRPolarity_NonInverted;
  sTIM_CntInit.TIMER_BRK_Polarity = TIMER_BRKPolarity_NonInverted;
  TIMER_CntInit(MCU_TIMER2, &sTIM_CntInit);

  TIMER_ITConfig(MCU_TIMER2, TIMER_STATUS_CNT_ARR, ENABLE);
  NVIC_SetPriority(TIMER2_IRQn, 3);
  NVIC_EnableIRQ(TIMER2_IRQn);
  TIMER_Cmd(MCU_TIMER2, ENABLE);
  TickCnt = 0;
}

unsigned int itmr_GetTick(void) { return TickCnt; }

// More than ival ticks since stime; unsigned arithmetic keeps it right across the wrap.
bool itmr_IsTime(unsigned int stime, unsigned int ival) {
  return (unsigned int)(itmr_GetTick() - stime) >= (unsigned int)(ival + 1u);
}

// Busy wait that ends at the tick numbered delay + 1. It hangs if the tick interrupt cannot run.
void itmr_Delay(unsigned int delay) {
  unsigned int start = itmr_GetTick();
  while (!itmr_IsTime(start, delay)) {
  }
}

void itmr_AddTickCnt(void) { TickCnt = TickCnt + 1; }
