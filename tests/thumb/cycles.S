@ A counted loop of known Cortex-M0 cycles, then a breakpoint whose HardFault
@ report gives the time it was reached.
  .syntax unified
  .cpu cortex-m0
  .thumb
  .section .vectors, "a"
  .word 0x20004000
  .word reset + 1
  .word spin + 1
  .word spin + 1
  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
  movs r0, #10            @ 1
  ldr r1, =0x20000000     @ 2
loop:
  str r0, [r1]            @ 2 each pass
  subs r0, #1             @ 1
  bne loop                @ 3 taken (9 passes), 1 not taken
  push {r4-r7, lr}        @ 6
  pop {r4-r7}             @ 5
  bl leaf                 @ 4
  .thumb_func
  .type done, %function
done:
  bkpt #0
leaf:
  bx lr                   @ 3
  .thumb_func
  .type spin, %function
spin:
  b spin
  .ltorg
