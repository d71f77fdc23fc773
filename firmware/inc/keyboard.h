// PS/2 keyboard, receive only: frames are taken edge by edge in the TIMER1
// capture interrupt and their bytes queued; scan codes (set 2) are decoded in
// the main loop. keyboard_Init starts reception and decoding afresh.
#pragma once

void keyboard_Init(void);
void keyboard_IRQProc(void);
unsigned char KB_GetByte(void);
unsigned char keyboard_GetKey(void);
