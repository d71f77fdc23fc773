// Reset entry of the Cortex-M0 image: clock set-up, then the run-time start-up
// (copy .data from flash, zero .bss), then main.
#include <stdint.h>

#include "main.h"
#include "mcu.h"

extern "C" uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
int main(void);

extern "C" __attribute__((noreturn)) void Reset_Handler(void) {
  SystemInit();
  uint32_t* src = _sidata;
  for (uint32_t* dst = _sdata; dst < _edata;) *dst++ = *src++;
  for (uint32_t* dst = _sbss; dst < _ebss;) *dst++ = 0;
  main();
  for (;;) __NOP();
}
