// Buzzer state machine: idle -> start (pin high) -> sounding -> idle.
#include "buzzer.h"

#include "itmr.h"
#include "mcu.h"

// Turns a request into a timed pulse on PA5 without blocking: buzzer_On records the request, and
// repeated buzzer_Work calls raise the pin, time it and lower it.
static bool IsBuzzer;
static unsigned char BuzzerState;  // 0 idle, 1 start, 2 sounding
static unsigned int PulseLength = 500;
static unsigned int stime;

void buzzer_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_PORTA, ENABLE);
  PORT_InitTypeDef init = {};
  init.PORT_Pin = PORT_Pin_5;
  init.PORT_OE = PORT_OE_OUT;
  init.PORT_FUNC = PORT_FUNC_PORT;
  init.PORT_MODE = PORT_MODE_DIGITAL;
  init.PORT_SPEED = PORT_SPEED_MAXFAST;
  PORT_Init(MCU_PORTA, &init);
  stime = itmr_GetTick();
}

void buzzer_On(unsigned int length) {
  IsBuzzer = true;
  PulseLength = length;
}

void buzzer_Work(void) {
  switch (BuzzerState) {
    case 0:
      if (IsBuzzer) BuzzerState = 1;
      break;
    case 1:
      PORT_WriteBit(MCU_PORTA, PORT_Pin_5, Bit_SET);
      // Timed from the rising pin, so a late pass does not shorten the beep; 200 ticks last about
      // 400 ms.
      stime = itmr_GetTick();
      BuzzerState = 2;
      break;
    case 2:
      if (itmr_IsTime(stime, PulseLength)) {
        PORT_WriteBit(MCU_PORTA, PORT_Pin_5, Bit_RESET);
        BuzzerState = 0;
        // Cleared only here, so a request made while sounding changes this beep's length and
        // queues no second one.
        IsBuzzer = false;
      }
      break;
    default:
      BuzzerState = 0;
      break;
  }
}
