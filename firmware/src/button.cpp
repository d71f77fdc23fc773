// Button debounce: a change is accepted when, more than 5 ticks after it was
// first seen, the levels still differ from the last accepted code.
#include "button.h"

#include "console.h"
#include "itmr.h"
#include "mcu.h"

static unsigned char FMode;
static unsigned char StateButton;
static unsigned int PrevState = NOPRESS;
static unsigned int StartInt;

void button_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_PORTB, ENABLE);
  PORT_InitTypeDef port = {};
  port.PORT_Pin = PORT_Pin_2 | PORT_Pin_3 | PORT_Pin_8 | PORT_Pin_9 | PORT_Pin_10;
  port.PORT_OE = PORT_OE_IN;
  port.PORT_FUNC = PORT_FUNC_PORT;
  port.PORT_MODE = PORT_MODE_DIGITAL;
  port.PORT_SPEED = PORT_SPEED_SLOW;
  PORT_Init(MCU_PORTB, &port);
}

unsigned short button_Press(void) {
  const unsigned int cur = PORT_ReadInputData(MCU_PORTB) & NOPRESS_B;
  if (StateButton == 0) {
    if (cur != PrevState || (FMode != 0 && cur != NOPRESS)) {
      StateButton = 1;
      StartInt = itmr_GetTick();
    }
    return NOPRESS;
  }
  if (!itmr_IsTime(StartInt, 5)) return NOPRESS;
  StateButton = 0;
  if (cur != PrevState) {
    PrevState = cur;
    return (unsigned short)cur;
  }
  if (FMode != 0 && cur != NOPRESS) return (unsigned short)cur;
  return NOPRESS;
}

void button_SetFastMode(char fmode) { FMode = (unsigned char)fmode; }
