// Rotary encoder on the shared edge line PA0 (edges) and PA2 (direction): a
// position 0-20, one step per accepted edge, debounced by quiet times.
#pragma once

#define ENC_MIN_VALUE 0
#define ENC_MAX_VALUE 20

void encoder_Init(void);
void encoder_IRQProc(void);
bool encoder_GetValue(unsigned int* enc);
unsigned int encoder_GetMax(void);
void encoder_Test(void);
