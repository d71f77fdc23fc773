// PS/2 keyboard, receive only: frames are counted edge by edge in the TIMER1
// capture interrupt, and scan codes (set 2) are decoded in the main loop.
#pragma once

void keyboard_Init(void);
void keyboard_IRQProc(void);
unsigned char KB_GetByte(void);
unsigned char keyboard_GetKey(void);
