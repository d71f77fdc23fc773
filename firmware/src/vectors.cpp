// Interrupt vector table: the 16 Cortex-M0 entries, then the MCU's lines 0-22.
// Entry 0 is the initial stack pointer on the chip; the virtual board ignores it.
#include "main.h"
#include "mcu.h"

#if defined(__arm__)
extern "C" char _estack[];
#define INITIAL_SP ((IsrVector)_estack)
#else
#define INITIAL_SP nullptr
#endif

extern "C" __attribute__((section(".isr_vector"), used)) const IsrVector __vector_table[MCU_VECTOR_COUNT] = {
    INITIAL_SP,
    Reset_Handler,
    Default_Handler,  // NMI
    Default_Handler,  // HardFault
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    Default_Handler,  // SVCall
    nullptr, nullptr,
    Default_Handler,  // PendSV
    Empty_Handler,    // SysTick
    // MCU lines
    DMA_IRQHandler,   // 0
    UART1_IRQHandler,  // 1
    Empty_Handler,    // 2 UART2
    Empty_Handler,    // 3 SSP1
    Empty_Handler,    // 4 POWER
    Empty_Handler,    // 5 WWDG
    TIMER1_IRQHandler,  // 6
    TIMER2_IRQHandler,  // 7
    Default_Handler,  // 8 ADC
    Default_Handler,  // 9 COMPARATOR
    Default_Handler,  // 10 BACKUP
    Default_Handler,  // 11 EXT_INT1
    Default_Handler,  // 12 EXT_INT2
    Default_Handler,  // 13 EXT_INT3
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 14-17 ADCIU_CH1-4
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 18-21 ADCIU_CH5-8
    Default_Handler,  // 22 ADCIU
};
