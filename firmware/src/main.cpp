// Firmware entry: the board's clock set-up, the start-up order of the services,
// the endless main loop and the interrupt handlers that route hardware events.
#include "main.h"

#include "adc.h"
#include "button.h"
#include "buzzer.h"
#include "console.h"
#include "dac.h"
#include "encoder.h"
#include "keyboard.h"
#include "disp.h"
#include "intro.h"
#include "itmr.h"
#include "led.h"
#include "mcp23s18.h"
#include "mcu.h"
#include "mouse.h"
#include "rtc.h"
#include "terminal.h"
#include "uart.h"
#include "wdt.h"
#include "wnds.h"

volatile char wnd_choose = 3;

static void Halt(void) {
  for (;;) __NOP();
}

// 8 MHz crystal, PLL x4: core and peripheral clock 32 MHz. A crystal or PLL that
// does not come up stops here, before anything is shown.
extern "C" void SystemInit(void) {
  RST_CLK_DeInit();
  RST_CLK_HSEconfig(RST_CLK_HSE_ON);
  if (RST_CLK_HSEstatus() == ERROR) Halt();
  RST_CLK_CPU_PLLconfig(RST_CLK_CPU_PLLsrcHSEdiv1, RST_CLK_CPU_PLLmul4);
  RST_CLK_CPU_PLLcmd(ENABLE);
  if (RST_CLK_CPU_PLLstatus() == ERROR) Halt();
  RST_CLK_CPUclkPrescaler(RST_CLK_CPUclkDIV1);
  RST_CLK_CPU_PLLuse(ENABLE);
  RST_CLK_PCLKPer1_C2_CLKSelection(RST_CLK_PER1_C2_CLK_SRC_PLLCPU);
  RST_CLK_CPUclkSelection(RST_CLK_CPUclkCPU_C3);
}

int main(void) {
  SystemInit();
  itmr_Init();
  led_Init();
  button_Init();
  adc_Init();
  uart_Init(115200, UART_WordLength8b, UART_StopBits1, UART_Parity_No);
  terminal_Init();
  keyboard_Init();
  mcp23s18_Init();
  disp_Init();
  intro_Init();
  buzzer_Init();
  console_Init();
  wnd_Main();
  rtc_Init();
  itmr_Delay(100);
  wdt_Init();

  for (;;) {
    led_Work();
    console_Work();
    terminal_Work();
    buzzer_Work();
    wdt_ReLoad();
  }
}

// NMI, HardFault, SVCall, PendSV and the lines that are never enabled.
extern "C" void Default_Handler(void) { Halt(); }

// SysTick (never started) and the lines that need no service.
extern "C" void Empty_Handler(void) {}

extern "C" void UART1_IRQHandler(void) {
  led_Toggle(5);
  uart_IRQ();
}

// Routed by wnd_choose, read afresh for each test: the capture of the shared
// edge line for the encoder (1), the mouse (2) and the keyboard (3), or the
// period of the pulse output (4), whose flag is cleared without a test.
extern "C" void TIMER1_IRQHandler(void) {
  if (TIMER_GetITStatus(MCU_TIMER1, TIMER_STATUS_CCR_CAP_CH1) == SET) {
    TIMER_ClearFlag(MCU_TIMER1, TIMER_STATUS_CCR_CAP_CH1);
    if (wnd_choose == 1) {
      encoder_IRQProc();
      led_Toggle(6);
    }
    if (wnd_choose == 2) mouse_IRQProc();
    if (wnd_choose == 3) {
      keyboard_IRQProc();
      led_Toggle(6);
    }
  }
  if (wnd_choose == 4) {
    TIMER_ClearFlag(MCU_TIMER1, TIMER_STATUS_CNT_ARR);
    dac_PWM();
  }
}

// The end of an ADC transfer cycle: the record just finished gets its ten
// transfers back and the channel is set up again. The handler switches its own
// interrupt off; reading a result (adc_result) switches it on again.
extern "C" void DMA_IRQHandler(void) {
  NVIC_DisableIRQ(DMA_IRQn);
  if ((MCU_DMA->CHNL_PRI_ALT_SET & (1u << DMA_Channel_ADC)) == 0) DMA_AltCtrlStr.DMA_CycleSize = 10;
  else DMA_PriCtrlStr.DMA_CycleSize = 10;
  DMA_Init(DMA_Channel_ADC, &DMA_InitStr);
}

extern "C" void TIMER2_IRQHandler(void) {
  TIMER_ClearFlag(MCU_TIMER2, TIMER_STATUS_CNT_ARR);
  itmr_AddTickCnt();
}
