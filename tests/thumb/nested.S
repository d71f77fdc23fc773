@ A nested interrupt: the thread sets known registers and flags and pends
@ TIMER2 (line 7, priority 3); its handler sets its own and pends TIMER1
@ (line 6, priority 0), which preempts it and clobbers r0-r3 and the flags.
@ Each level checks after the return that what it had is intact; the
@ handlers log their order in `trace`.
  .syntax unified
  .cpu cortex-m0
  .thumb
  .equ ISER, 0xE000E100
  .equ ISPR, 0xE000E200
  .equ IPR1, 0xE000E404

  .section .vectors, "a"
  .word 0x20004000
  .word reset + 1
  .rept 14
  .word spin + 1
  .endr
  .rept 6
  .word spin + 1          @ lines 0-5
  .endr
  .word timer1 + 1        @ line 6
  .word timer2 + 1        @ line 7

  .bss
  .global thread_result, handler_result, trace_len, trace
  .type thread_result, %object
thread_result: .word 0
  .size thread_result, 4
  .type handler_result, %object
handler_result: .word 0
  .size handler_result, 4
  .type trace_len, %object
trace_len: .word 0
  .size trace_len, 4
  .type trace, %object
trace: .space 8
  .size trace, 8

  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
  ldr r0, =IPR1
  ldr r1, =0xC0000000     @ line 7 at priority 3, line 6 at 0
  str r1, [r0]
  ldr r0, =ISER
  movs r1, #0xC0
  str r1, [r0]
  movs r0, #0x11
  movs r1, #0x22
  movs r2, #0x33
  movs r3, #0x44
  ldr r4, =0x12345678
  mov r12, r4
  ldr r5, =ISPR
  movs r6, #0x80
  movs r7, #0
  cmp r7, #0              @ Z and C set
  .thumb_func
  .type pend_timer2, %function
pend_timer2:
  str r6, [r5]            @ TIMER2 is taken right after this
  .thumb_func
  .type resumed, %function
resumed:
  bne thread_bad
  bcc thread_bad
  cmp r0, #0x11
  bne thread_bad
  cmp r1, #0x22
  bne thread_bad
  cmp r2, #0x33
  bne thread_bad
  cmp r3, #0x44
  bne thread_bad
  mov r6, r12
  cmp r6, r4
  bne thread_bad
  movs r6, #1
  b thread_done
thread_bad:
  movs r6, #2
thread_done:
  ldr r5, =thread_result
  str r6, [r5]
  .thumb_func
  .type spin, %function
spin:
  b spin

  .thumb_func
  .type record, %function
record:                   @ trace[trace_len++] = r0; uses r1-r3
  ldr r1, =trace_len
  ldr r2, [r1]
  ldr r3, =trace
  strb r0, [r3, r2]
  adds r2, #1
  str r2, [r1]
  bx lr

  .thumb_func
  .type timer2, %function
timer2:
  push {r4, r5, r6, lr}
  movs r0, #7
  bl record
  movs r0, #0xA0
  movs r1, #0xA1
  movs r2, #0xA2
  movs r3, #0xA3
  ldr r4, =ISPR
  movs r5, #0x40
  movs r6, #0
  cmp r6, #1              @ N set, Z and C clear
  str r5, [r4]            @ TIMER1 preempts here
  beq handler_bad
  bpl handler_bad
  bcs handler_bad
  cmp r0, #0xA0
  bne handler_bad
  cmp r1, #0xA1
  bne handler_bad
  cmp r2, #0xA2
  bne handler_bad
  cmp r3, #0xA3
  bne handler_bad
  movs r6, #1
  b handler_done
handler_bad:
  movs r6, #2
handler_done:
  ldr r4, =handler_result
  str r6, [r4]
  movs r0, #70
  bl record
  pop {r4, r5, r6, pc}

  .thumb_func
  .type timer1, %function
timer1:
  push {lr}
  movs r0, #6
  bl record
  movs r0, #0
  movs r1, #0
  movs r2, #0
  movs r3, #0
  cmp r0, #0              @ Z and C set
  pop {pc}
  .ltorg
