// Reset entry of the firmware on the virtual board. The board has already put
// the firmware's static data in its initial image (.data as built, .bss zero),
// which is what the chip's start-up code does after the clock set-up.
#include "main.h"
#include "mcu.h"

int main(void);

// The DMA controller's control table, aligned to its size as the controller wants it.
extern "C" {
alignas(1024) DMA_CtrlDataTypeDef DMA_ControlTable[2 * DMA_CHANNELS];
}

extern "C" void Reset_Handler(void) {
  SystemInit();
  main();
  for (;;) __NOP();
}
