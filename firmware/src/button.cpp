// Button debounce: a change is accepted when, more than 5 ticks after it was
// first seen, the levels still differ from the last accepted code. In fast
// mode a held UP or DOWN repeats once it has been held for a while, as a
// keyboard's key does; the other buttons report once per press in either mode.
#include "button.h"

#include "console.h"
#include "itmr.h"
#include "mcu.h"

// Ticks a button that steps a value is held before it repeats (about 400 ms).
#define REPEAT_DELAY 200

static unsigned char FMode;
static unsigned char StateButton;
static unsigned int PrevState = NOPRESS;
static unsigned int StartInt;
static unsigned int PressTick;  // when the held code was first seen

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

// A held code that repeats now: fast mode, UP or DOWN alone, held long enough.
static bool Repeats(unsigned int cur) {
  return FMode != 0 && (cur == UP || cur == DOWN) && itmr_IsTime(PressTick, REPEAT_DELAY);
}

unsigned short button_Press(void) {
  const unsigned int cur = PORT_ReadInputData(MCU_PORTB) & NOPRESS_B;
  if (StateButton == 0) {
    if (cur != PrevState || Repeats(cur)) {
      StateButton = 1;
      StartInt = itmr_GetTick();
    }
    return NOPRESS;
  }
  if (!itmr_IsTime(StartInt, 5)) return NOPRESS;
  StateButton = 0;
  if (cur != PrevState) {
    PrevState = cur;
    PressTick = StartInt;
    return (unsigned short)cur;
  }
  if (Repeats(cur)) return (unsigned short)cur;
  return NOPRESS;
}

void button_SetFastMode(char fmode) { FMode = (unsigned char)fmode; }
