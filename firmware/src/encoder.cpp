// Encoder: an edge disarms the capture and moves the count; the main loop
// reports the change after a quiet tick and re-arms after another.
#include "encoder.h"

#include "itmr.h"
#include "led.h"
#include "mcu.h"
#include "timcap.h"

// Keeps a count between ENC_MIN_VALUE and ENC_MAX_VALUE that follows the encoder. encoder_IRQProc
// changes the count, and repeated calls of encoder_GetValue take it through report and re-arming.
// Without those calls the capture stays off after the first edge.
static unsigned int CurEncCnt;
static unsigned int OldEncCnt;
static volatile bool FirstLevelChange;
static volatile unsigned int TimerWait;
static unsigned char state;

void encoder_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_RST_CLK | RST_CLK_PCLK_PORTA, ENABLE);
  PORT_InitTypeDef port = {};
  port.PORT_Pin = PORT_Pin_2;
  port.PORT_OE = PORT_OE_IN;
  port.PORT_FUNC = PORT_FUNC_PORT;
  port.PORT_MODE = PORT_MODE_DIGITAL;
  port.PORT_SPEED = PORT_SPEED_MAXFAST;
  port.PORT_PULL_UP = PORT_PULL_UP_OFF;
  port.PORT_PULL_DOWN = PORT_PULL_DOWN_OFF;
  PORT_Init(MCU_PORTA, &port);
  timcap1_Init();
  CurEncCnt = 0;
  OldEncCnt = 0;
}

void encoder_IRQProc(void) {
  // With the capture off, further edges cannot change CurEncCnt while the main loop compares and
  // reports it.
  timcap1_DeInit();
  FirstLevelChange = true;
  TimerWait = itmr_GetTick();
  // The level of PA2 at the edge gives the direction: high counts up, low counts down.
  if (PORT_ReadInputDataBit(MCU_PORTA, PORT_Pin_2)) {
    if (CurEncCnt < ENC_MAX_VALUE) CurEncCnt++;
  } else if (CurEncCnt > ENC_MIN_VALUE) {
    CurEncCnt--;
  }
}

bool encoder_GetValue(unsigned int* enc) {
  switch (state) {
    case 0:
      if (FirstLevelChange) state = 1;
      return false;
    case 1: {
      if (!itmr_IsTime(TimerWait, 1)) return false;
      bool changed = false;
      if (CurEncCnt != OldEncCnt) {
        OldEncCnt = CurEncCnt;
        *enc = CurEncCnt;
        TimerWait = itmr_GetTick();
        changed = true;
      }
      // Taken even if the count stood at a limit and did not change; otherwise the capture would
      // not be re-armed.
      state = 2;
      return changed;
    }
    default:
      if (itmr_IsTime(TimerWait, 1)) {
        state = 0;
        // Cleared before arming: the other way round, an edge in between would lose its flag and
        // leave the capture off.
        FirstLevelChange = false;
        timcap1_Init();
      }
      return false;
  }
}

unsigned int encoder_GetMax(void) { return ENC_MAX_VALUE; }

void encoder_Test(void) {
  unsigned int v;
  if (encoder_GetValue(&v)) led_Toggle(1);
}
