@ An image the core cannot start, the vector table's words all zero: SP 0,
@ the reset vector 0 (no Thumb state, nothing mapped there), the HardFault
@ vector 0. CASE 1 has the zero words in the flash; CASE 2 loads everything
@ into RAM, which leaves the flash, and so the vector table, empty.
  .syntax unified
  .cpu cortex-m0
  .thumb
#if CASE == 1
  .section .vectors, "a"
  .word 0, 0, 0, 0
  .text
#else
  .section .ramcode, "ax"
  .word 0x20004000
  .word reset + 1
  .word reset + 1
  .word reset + 1
#endif
  .thumb_func
  .global reset
  .type reset, %function
reset:
  b reset
