// PS/2 mouse on the keyboard's lines (clock PA0, data PA2): requests sent by
// driving the lines from the main loop, stream packets received edge by edge
// in the TIMER1 capture interrupt, and a cursor kept in display pixels and
// reported in character cells.
#pragma once
#include <stdint.h>

struct TMousePos {
  uint32_t x;  // column, 0-20
  uint32_t y;  // row, 0-7, growing as the mouse moves away from the user
  uint8_t L;
  uint8_t R;
  uint8_t M;
};

#define CMD_RESET 0xFF
#define CMD_ENABLE 0xF4
#define CMD_DISABLE 0xF5
#define CMD_STREAM_MODE 0xEA

void mouse_Init(void);
bool mouse_SendRequest(unsigned char cmd);
void mouse_IRQProc(void);
char mouse_GetState(unsigned int* state);
TMousePos mouse_GetPos(void);
bool mouse_Initialize(void);
bool mouse_DeInit(void);
uint32_t mouse_loop(void);
