@ Idle passes: the thread waits, with the interrupts masked around each read,
@ for TIMER1 (line 6), which the test pends, to count `ticks` up to 3; each
@ pass of that wait is the same as the one before. Then it counts in RAM,
@ `counter`, with the interrupts masked: a loop whose registers come back the
@ same every pass where an interrupt can be taken, but whose RAM never does.
  .syntax unified
  .cpu cortex-m0
  .thumb
  .equ ISER, 0xE000E100

  .section .vectors, "a"
  .word 0x20004000
  .word reset + 1
  .rept 20
  .word spin + 1
  .endr
  .word timer1 + 1        @ line 6
  .word spin + 1          @ line 7

  .bss
  .global ticks, counter
  .type ticks, %object
ticks: .word 0
  .size ticks, 4
  .type counter, %object
counter: .word 0
  .size counter, 4

  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
  ldr r0, =ISER
  movs r1, #0x40
  str r1, [r0]
  ldr r4, =ticks
  ldr r5, =counter
  .thumb_func
  .type wait, %function
wait:
  cpsid i
  ldr r0, [r4]
  cpsie i
  cmp r0, #3
  bne wait
  .thumb_func
  .type count, %function
count:
  cpsid i
  ldr r0, [r5]
  adds r0, #1
  str r0, [r5]
  movs r0, #0
  cpsie i
  b count

  .thumb_func
  .type timer1, %function
timer1:
  ldr r0, =ticks
  ldr r2, [r0]
  adds r2, #1
  str r2, [r0]
  bx lr

  .thumb_func
  .type spin, %function
spin:
  b spin
  .ltorg
