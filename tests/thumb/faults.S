@ One HardFault case per build (CASE): the instruction at fault_here faults,
@ the HardFault handler spins, the test reads the report and the frame.
  .syntax unified
  .cpu cortex-m0
  .thumb
  .section .vectors, "a"
  .word 0x20004000
  .word reset + 1
  .word spin + 1          @ NMI
  .word hardfault + 1     @ HardFault

  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
#if CASE == 1
  ldr r1, =0x30000000     @ nothing is mapped there
#elif CASE == 2
  ldr r1, =0x20000001     @ RAM, but not word aligned
#elif CASE == 4
  ldr r0, =0x40068000     @ PORTA's registers
  ldr r1, =0x30000000     @ a settings record outside the image's memory
#endif
  .thumb_func
  .type fault_here, %function
fault_here:
#if CASE == 1 || CASE == 2
  ldr r0, [r1]
#elif CASE == 3
  .inst.w 0xf04f0001      @ mov.w r0, #1: Thumb-2, not ARMv6-M
#elif CASE == 4
  svc 0x30                @ PORT_Init
#endif
  nop
  .size fault_here, . - fault_here
  .thumb_func
  .type spin, %function
spin:
  b spin
  .thumb_func
  .type hardfault, %function
hardfault:
  b hardfault
  .ltorg
