// TIMER1 set-up for edge capture on PA0 and for the periodic tick. The priority
// setter is the platform's NVIC_SetPriority (top two bits of the byte field).
#include "timcap.h"

// Switches TIMER1 between two exclusive uses that share its interrupt line. In the first, the
// counter runs freely over 16 bits at HCLK/8 and a negative edge on channel 1 raises a capture
// interrupt; in the second, it interrupts on each reload. Each set-up enables its own interrupt
// source and starts the counter last, and has a matching DeInit that must name the same source.
void timcap1_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_RST_CLK | RST_CLK_PCLK_TIMER1 | RST_CLK_PCLK_PORTA, ENABLE);
  PORT_InitTypeDef port = {};
  port.PORT_Pin = PORT_Pin_0;
  port.PORT_OE = PORT_OE_IN;
  port.PORT_PULL_UP = PORT_PULL_UP_ON;
  port.PORT_PULL_DOWN = PORT_PULL_DOWN_OFF;
  port.PORT_FUNC = PORT_FUNC_MAIN;
  port.PORT_SPEED = PORT_SPEED_MAXFAST;
  port.PORT_MODE = PORT_MODE_DIGITAL;
  PORT_Init(MCU_PORTA, &port);
  TIMER_BRGInit(MCU_TIMER1, TIMER_HCLKdiv8);
  TIMER_CntInitTypeDef cnt = {};
  cnt.TIMER_IniCounter = 0;
  cnt.TIMER_Prescaler = 0;
  cnt.TIMER_Period = 0xFFFF;
  cnt.TIMER_CounterMode = TIMER_CntMode_ClkFixedDir;
  cnt.TIMER_CounterDirection = TIMER_CntDir_Up;
  cnt.TIMER_EventSource = TIMER_EvSrc_CH1;
  cnt.TIMER_ARR_UpdateMode = TIMER_ARR_Update_Immediately;
  TIMER_CntInit(MCU_TIMER1, &cnt);
  TIMER_ChnInitTypeDef ch;
  TIMER_ChnStructInit(&ch);
  ch.TIMER_CH_Number = TIMER_CHANNEL1;
  ch.TIMER_CH_Mode = TIMER_CH_MODE_CAPTURE;
  ch.TIMER_CH_EventSource = TIMER_CH_EvSrc_NE;
  TIMER_ChnInit(MCU_TIMER1, &ch);
  TIMER_ITConfig(MCU_TIMER1, TIMER_STATUS_CCR_CAP_CH1, ENABLE);
  NVIC_SetPriority(TIMER1_IRQn, 0);
  NVIC_EnableIRQ(TIMER1_IRQn);
  TIMER_Cmd(MCU_TIMER1, ENABLE);
}

void timcap1_DeInit(void) {
  TIMER_ITConfig(MCU_TIMER1, TIMER_STATUS_CCR_CAP_CH1, DISABLE);
  NVIC_DisableIRQ(TIMER1_IRQn);
  TIMER_Cmd(MCU_TIMER1, DISABLE);
}

void timcap2_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_RST_CLK | RST_CLK_PCLK_TIMER1, ENABLE);
  // Resets the timer first, so that no channel or counter setting left by timcap1_Init carries
  // over into the periodic use.
  TIMER_DeInit(MCU_TIMER1);
  TIMER_BRGInit(MCU_TIMER1, TIMER_HCLKdiv1);
  TIMER_CntInitTypeDef cnt = {};
  // The prescaler divides by its value plus one and the counter runs from 0 to 400, so a period is
  // 5 * 401 = 2005 HCLK cycles.
  cnt.TIMER_Prescaler = 4;
  cnt.TIMER_Period = 400;
  TIMER_CntInit(MCU_TIMER1, &cnt);
  TIMER_ITConfig(MCU_TIMER1, TIMER_STATUS_CNT_ARR, ENABLE);
  NVIC_SetPriority(TIMER1_IRQn, 0);
  NVIC_EnableIRQ(TIMER1_IRQn);
  TIMER_Cmd(MCU_TIMER1, ENABLE);
}

void timcap2_DeInit(void) {
  TIMER_ITConfig(MCU_TIMER1, TIMER_STATUS_CNT_ARR, DISABLE);
  NVIC_DisableIRQ(TIMER1_IRQn);
  TIMER_Cmd(MCU_TIMER1, DISABLE);
}
