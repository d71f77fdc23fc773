// Start-up, main loop and interrupt entry points.
#pragma once

// Which device the TIMER1 interrupt and the console serve:
// 1 encoder, 2 mouse, 3 keyboard, 4 pulse output; written by screens only.
extern volatile char wnd_choose;

extern "C" void SystemInit(void);
extern "C" void Default_Handler(void);
extern "C" void Empty_Handler(void);
extern "C" void TIMER1_IRQHandler(void);
extern "C" void UART1_IRQHandler(void);
extern "C" void TIMER2_IRQHandler(void);
extern "C" void DMA_IRQHandler(void);
