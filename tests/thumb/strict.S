@ One refusal of a strict board per build (CASE), made at strict_here once
@ the clock gates of SSP1 and PORTB are open; then the image spins.
  .syntax unified
  .cpu cortex-m0
  .thumb
  .section .vectors, "a"
  .word 0x20004000
  .word reset + 1
  .word spin + 1          @ NMI
  .word spin + 1          @ HardFault

  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
  ldr r0, =0x40018014     @ RST_CLK PER_CLOCK
  ldr r1, =0x5009         @ SSP1, RST_CLK, BKP and PORTB clocked
  str r1, [r0]
#if CASE == 1
  ldr r0, =0x40018028     @ the word after the clock controller's last register
  movs r1, #1
#elif CASE == 2
  ldr r0, =0x40000004     @ SSP1 CR1
  movs r1, #4             @ slave mode, kept but not acted on
#elif CASE == 3
  ldr r0, =0x40070000     @ PORTB
  movs r1, #2             @ PB1, which the host's serial line drives high, digital
  str r1, [r0, #0x0C]
  movs r1, #4             @ its driver on
  str r1, [r0, #0x18]
  adds r0, #4             @ OE: an output driving its latch's 0
  movs r1, #2
#elif CASE == 4
  ldr r0, =0x1000         @ a reload value the watchdog's 12 bits cannot hold
#endif
  .thumb_func
  .type strict_here, %function
strict_here:
#if CASE == 4
  bl IWDG_SetReload
#else
  str r1, [r0]
#endif
  .size strict_here, . - strict_here
  .thumb_func
  .type spin, %function
spin:
  b spin
#if CASE == 4
  .thumb_func
  .global IWDG_SetReload
  .type IWDG_SetReload, %function
IWDG_SetReload:           @ a stub as the image's platform port has it
  svc 0x63
  bx lr
  .size IWDG_SetReload, . - IWDG_SetReload
#endif
  .ltorg
