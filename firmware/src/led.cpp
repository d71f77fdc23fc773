// LEDs 2-6 on PB3, PA7, PA6, PA8 and PA9; numbers 0, 1 and 7 have no pin.
// led_Toggle is called from the main loop and from interrupt handlers of two
// priorities, so it masks interrupts around the flag flip and the pin write:
// a handler can then never slip between them and leave pin and flag apart.
#include "led.h"

#include "itmr.h"
#include "mcu.h"

#define LED_COUNT 8

static bool flags[LED_COUNT];
static const unsigned int period1 = 1000;
static unsigned int stime2;

struct LedPin {
  PORT_Regs* port;
  uint32_t pin;
};

static LedPin PinOf(unsigned char num) {
  switch (num) {
    case 2: return {MCU_PORTB, PORT_Pin_3};
    case 3: return {MCU_PORTA, PORT_Pin_7};
    case 4: return {MCU_PORTA, PORT_Pin_6};
    case 5: return {MCU_PORTA, PORT_Pin_8};
    case 6: return {MCU_PORTA, PORT_Pin_9};
    default: return {nullptr, 0};
  }
}

static void WritePin(unsigned char num, bool on) {
  LedPin p = PinOf(num);
  if (p.port != nullptr) PORT_WriteBit(p.port, p.pin, on ? Bit_SET : Bit_RESET);
}

void led_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_PORTA | RST_CLK_PCLK_PORTB, ENABLE);
  PORT_InitTypeDef init = {};
  init.PORT_OE = PORT_OE_OUT;
  init.PORT_PULL_UP = PORT_PULL_UP_ON;
  init.PORT_PULL_DOWN = PORT_PULL_DOWN_OFF;
  init.PORT_FUNC = PORT_FUNC_PORT;
  init.PORT_MODE = PORT_MODE_DIGITAL;
  init.PORT_SPEED = PORT_SPEED_MAXFAST;
  init.PORT_Pin = PORT_Pin_6 | PORT_Pin_7 | PORT_Pin_8 | PORT_Pin_9;
  PORT_Init(MCU_PORTA, &init);
  init.PORT_Pin = PORT_Pin_3;
  PORT_Init(MCU_PORTB, &init);
  stime2 = itmr_GetTick();
}

void led_Toggle(unsigned char num) {
  if (num >= LED_COUNT) return;
  uint32_t primask = __get_PRIMASK();
  __disable_irq();
  flags[num] = !flags[num];
  WritePin(num, flags[num]);
  __set_PRIMASK(primask);
}

void led_Write(unsigned char num, bool on_off) {
  if (num >= LED_COUNT) return;
  WritePin(num, on_off);
}

void led_Work(void) {
  if (itmr_IsTime(stime2, period1)) {
    led_Toggle(5);
    stime2 = itmr_GetTick();
  }
}
