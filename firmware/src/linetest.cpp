// The line tests' pins and their test step.
#include "linetest.h"

#include "itmr.h"
#include "mcu.h"

// Toggles PC0 every 5000 ticks and samples PC1, with the timing state held in the caller's
// TLineTest; linetest_Pins has to run before the first step.
static void Pin(uint16_t pin, PORT_OE_TypeDef oe) {
  PORT_InitTypeDef port = {};
  port.PORT_Pin = pin;
  port.PORT_OE = oe;
  port.PORT_FUNC = PORT_FUNC_PORT;
  port.PORT_SPEED = PORT_SPEED_MAXFAST;
  port.PORT_MODE = PORT_MODE_DIGITAL;
  PORT_Init(MCU_PORTC, &port);
}

// PC0 a push-pull output, PC1 an input.
void linetest_Pins(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_PORTC, ENABLE);
  Pin(PORT_Pin_0, PORT_OE_OUT);
  Pin(PORT_Pin_1, PORT_OE_IN);
}

void linetest_Step(TLineTest* t, char* write_res, char* read_res) {
  if (itmr_IsTime(t->TestTimer, 5000)) {
    // flag holds the level that the next write puts on PC0: starting from 0, the first step drives
    // the pin low and sets flag to 1.
    if (t->flag == 1) {
      PORT_WriteBit(MCU_PORTC, PORT_Pin_0, Bit_SET);
      t->flag = 0;
    } else {
      PORT_WriteBit(MCU_PORTC, PORT_Pin_0, Bit_RESET);
      t->flag = 1;
    }
    t->TestTimer = itmr_GetTick();
  }
  *write_res = t->flag;
  *read_res = PORT_ReadInputDataBit(MCU_PORTC, PORT_Pin_1) ? 1 : 0;
}
