@ One HardFault case per build (CASE): the instruction at fault_here faults,
@ the HardFault handler spins, the test reads the report and the frame.
  .syntax unified
  .cpu cortex-m0
  .thumb
  .section .vectors, "a"
  .word 0x20004000
#if CASE == 5
  .word fault_even        @ the reset vector with bit 0 clear: no Thumb state
#else
  .word reset + 1
#endif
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
#elif CASE == 6
  ldr r0, =fault_even     @ an even branch target clears the Thumb bit
  bx r0
#elif CASE == 7
  ldr r0, =0x1000         @ a reload value the watchdog's 12 bits cannot hold
#elif CASE == 8
  movs r0, #40            @ a channel the DMA controller's 32 do not have
  ldr r1, =dma_setup
#elif CASE == 9
  ldr r0, =0x40068000     @ PORTA's registers
  ldr r1, =0x30000000     @ a settings record outside the image's memory
  bl PORT_Init            @ through the platform port's stub
#endif
fault_even:               @ fault_here's address as data, without the Thumb bit
  .thumb_func
  .type fault_here, %function
fault_here:
#if CASE == 1 || CASE == 2
  ldr r0, [r1]
#elif CASE == 3
  .inst.w 0xf04f0001      @ mov.w r0, #1: Thumb-2, not ARMv6-M
#elif CASE == 4
  svc 0x30                @ PORT_Init
#elif CASE == 7
  svc 0x63                @ IWDG_SetReload
#elif CASE == 8
  svc 0x5A                @ DMA_Init
#else
  nop
#endif
  nop
  .size fault_here, . - fault_here
#if CASE == 9
  .thumb_func
  .global PORT_Init
  .type PORT_Init, %function
PORT_Init:                @ a stub as the image's platform port has it
  svc 0x30
  bx lr
  .size PORT_Init, . - PORT_Init
#endif
  .thumb_func
  .type spin, %function
spin:
  b spin
  .thumb_func
  .type hardfault, %function
hardfault:
  b hardfault
  .ltorg
  .balign 4
dma_setup:                @ a channel set-up with no transfer descriptions
  .space 24
