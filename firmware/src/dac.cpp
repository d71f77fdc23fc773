// Pulse output: each of the ~15.96 kHz TIMER1 periods is one step; the high
// phase lasts sample + 1 steps and the low phase 101, so the period is
// sample + 102 steps. The level advances by one per dac_Work call at most,
// and not sooner than 11 ticks after the last step.
#include "dac.h"

#include "itmr.h"
#include "mcu.h"
#include "timcap.h"

static volatile uint32_t sample;
static uint32_t OutTimer;
static char flag;
static uint32_t pos;

void dac_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_PORTB, ENABLE);
  PORT_InitTypeDef port = {};
  port.PORT_Pin = PORT_Pin_11 | PORT_Pin_13;
  port.PORT_OE = PORT_OE_OUT;
  port.PORT_PULL_UP = PORT_PULL_UP_OFF;
  port.PORT_PULL_DOWN = PORT_PULL_DOWN_OFF;
  port.PORT_FUNC = PORT_FUNC_PORT;
  port.PORT_MODE = PORT_MODE_DIGITAL;
  port.PORT_SPEED = PORT_SPEED_FAST;
  PORT_Init(MCU_PORTB, &port);
  timcap2_Init();
}

void dac_DeInit(void) {
  timcap2_DeInit();
  sample = 0;
}

uint32_t dac_Work(void) {
  if (itmr_IsTime(OutTimer, 10)) {
    uint32_t s = sample + 1;
    if (s > 100) s = 0;
    sample = s;
    OutTimer = itmr_GetTick();
  }
  return sample;
}

void dac_PWM(void) {
  pos++;
  if (flag == 0) {
    PORT_WriteBit(MCU_PORTB, PORT_Pin_13, Bit_SET);
    PORT_WriteBit(MCU_PORTB, PORT_Pin_11, Bit_SET);
    if (pos > sample) {
      flag = 1;
      pos = 0;
    }
  } else {
    PORT_WriteBit(MCU_PORTB, PORT_Pin_13, Bit_RESET);
    PORT_WriteBit(MCU_PORTB, PORT_Pin_11, Bit_RESET);
    if (pos == 101) {
      flag = 0;
      pos = 0;
    }
  }
}

void dac_SampleOut(uint32_t s) { MCU_DAC->DAC1_DATA = s & 0xFFF; }

uint32_t dac_GetMaxVal(void) { return 4095; }
