// PS/2 keyboard receiver and scan-code decoder. The capture interrupt takes
// each frame whole, checks it and queues its data byte; the main loop decodes
// one byte per call.
#include "keyboard.h"

#include "cb.h"
#include "console.h"
#include "itmr.h"
#include "mcu.h"
#include "timcap.h"

// Received bytes waiting for the main loop. The loop takes one byte a pass
// and a status-line refresh keeps it away for 46 ms of every 68; keys sent
// back to back at 16.7 kHz outrun it, and 200 of them leave up to 157 bytes
// waiting.
#define KB_QUEUE_SIZE 256

static volatile unsigned short ch;
static volatile unsigned char bit_pos;  // clock edges of the frame being received
static volatile unsigned char parity;   // 1 while the bits so far hold an odd number of ones
static volatile unsigned int edge_tick = 0u - 2u;  // tick of the last clock edge (long ago at reset)
static volatile bool resync;  // frames are dropped until the line has been quiet
static char queue_buf[KB_QUEUE_SIZE];
static TCB queue = {0, 0, 0, queue_buf, KB_QUEUE_SIZE};
static unsigned char pressed_key;
static unsigned char KBState;
static unsigned char IgnoreNext;
// The Shift keys held, one bit each: Shift is on while either is down.
#define SHIFT_LEFT 1u
#define SHIFT_RIGHT 2u
static unsigned char ShiftOn;

// Make codes of scan code set 2: code, unshifted, shifted.
static const unsigned char kKeys[][3] = {
    {0x15, 'q', 'Q'}, {0x16, '1', '!'}, {0x1A, 'z', 'Z'}, {0x1B, 's', 'S'}, {0x1C, 'a', 'A'},
    {0x1D, 'w', 'W'}, {0x1E, '2', 0x40}, {0x21, 'c', 'C'}, {0x22, 'x', 'X'}, {0x23, 'd', 'D'},
    {0x24, 'e', 'E'}, {0x25, '4', '$'}, {0x26, '3', '#'}, {0x29, 0x20, 0x20}, {0x2A, 'v', 'V'},
    {0x2B, 'f', 'F'}, {0x2C, 't', 'T'}, {0x2D, 'r', 'R'}, {0x2E, '5', '%'}, {0x31, 'n', 'N'},
    {0x32, 'b', 'B'}, {0x33, 'h', 'H'}, {0x34, 'g', 'G'}, {0x35, 'y', 'Y'}, {0x36, '6', '^'},
    {0x3A, 'm', 'M'}, {0x3B, 'j', 'J'}, {0x3C, 'u', 'U'}, {0x3D, '7', '&'}, {0x3E, '8', '*'},
    {0x41, ',', '<'}, {0x42, 'k', 'K'}, {0x43, 'i', 'I'}, {0x44, 'o', 'O'}, {0x45, '0', ')'},
    {0x46, '9', '('}, {0x49, '.', '>'}, {0x4A, '/', '?'}, {0x4B, 'l', 'L'}, {0x4D, 'p', 'P'},
    {0x4E, '_', '-'}, {0x55, '=', '+'}, {0x5A, KEY_ENTER, KEY_ENTER}, {0x66, 0x08, 0x08},
    {0x69, '1', '1'}, {0x6B, '4', '4'}, {0x6C, '7', '7'}, {0x70, '0', '0'}, {0x71, 0x0F, 0x0F},
    {0x72, '2', '2'}, {0x73, '5', '5'}, {0x74, '6', '6'}, {0x75, '8', '8'}, {0x76, KEY_ESC, KEY_ESC},
    {0x79, '+', '+'}, {0x7A, '3', '3'}, {0x7B, '-', '-'}, {0x7C, '*', '*'}, {0x7D, '9', '9'},
};

void keyboard_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_RST_CLK | RST_CLK_PCLK_PORTA, ENABLE);
  PORT_InitTypeDef port = {};
  port.PORT_Pin = PORT_Pin_2;
  port.PORT_OE = PORT_OE_IN;
  port.PORT_PULL_UP = PORT_PULL_UP_OFF;
  port.PORT_PULL_DOWN = PORT_PULL_DOWN_OFF;
  port.PORT_FUNC = PORT_FUNC_PORT;
  port.PORT_SPEED = PORT_SPEED_MAXFAST;
  port.PORT_MODE = PORT_MODE_DIGITAL;
  PORT_Init(MCU_PORTA, &port);
  // A clean start: whatever the keyboard sent while another device had the
  // lines is gone, so neither a half frame, nor queued bytes, nor a held Shift
  // or a prefix from before may shape what comes next. The rest of a burst
  // under way (a key's release, if an edge came in the last tick or two) is
  // dropped with it.
  TIM1_LOCK();
  bit_pos = 0;
  resync = itmr_GetTick() - edge_tick <= 1;
  cb_Reset(&queue);
  pressed_key = 0;
  KBState = 0;
  IgnoreNext = 0;
  ShiftOn = 0;
  timcap1_Init();
}

// One falling clock edge. A frame is start 0, eight data bits, odd parity and
// stop 1; its data byte is queued only when all of them are right. The bytes
// of a key follow each other within a millisecond, so an edge after more than
// a tick (over 2 ms) of silence always begins a frame. A frame whose stop bit
// reads 0 lost an edge: that 0 is the next frame's start bit, and reception
// goes on from it, so a lost edge costs one byte.
void keyboard_IRQProc(void) {
  const unsigned int tick = itmr_GetTick();
  if (tick - edge_tick > 1) {
    bit_pos = 0;
    resync = false;
  }
  edge_tick = tick;
  const unsigned int bit = (PORT_ReadInputData(MCU_PORTA) >> 2) & 1u;
  const unsigned char pos = bit_pos;
  if (pos == 0) {
    if (bit) return;  // not a start bit
    ch = 0;
    parity = 0;
  } else if (pos < 10) {
    ch = (unsigned short)(ch | (bit << pos));
    parity = (unsigned char)(parity ^ bit);
  } else {
    if (!bit) {
      ch = 0;
      parity = 0;
      bit_pos = 1;
      return;
    }
    bit_pos = 0;
    const unsigned char data = (unsigned char)(ch >> 1);
    if (parity && data != 0 && !resync) cb_AddByte(&queue, (char)data);  // 0x00, the overrun code, is no key
    return;
  }
  bit_pos = (unsigned char)(pos + 1);
}

unsigned char KB_GetByte(void) {
  TIM1_LOCK();
  char b;
  pressed_key = cb_GetByte(&queue, &b) ? (unsigned char)b : 0;
  TIM1_UNLOCK();
  return pressed_key;
}

static void CountDownIgnore(void) {
  if (IgnoreNext > 0) IgnoreNext--;
}

static unsigned char ShiftBit(unsigned char b) { return b == 0x12 ? SHIFT_LEFT : (b == 0x59 ? SHIFT_RIGHT : 0); }

unsigned char keyboard_GetKey(void) {
  const unsigned char b = KB_GetByte();
  if (b == 0) return 0;
  if (KBState == 1) {
    ShiftOn = (unsigned char)(ShiftOn & ~ShiftBit(b));
    CountDownIgnore();
    KBState = 0;
    return 0;
  }
  if (KBState == 2) {
    unsigned char r;
    switch (b) {
      case 0x75: r = KEY_UP; break;
      case 0x72: r = KEY_DOWN; break;
      case 0x6B: r = KEY_LEFT; break;
      case 0x74: r = KEY_RIGTH; break;
      case 0x71: r = 0x0F; break;
      case 0x5A: r = KEY_ENTER; break;
      case 0x4A: r = '/'; break;
      case 0xF0:
        IgnoreNext = 2;
        r = b;
        break;
      // An extended key without a use here (Right Alt, Right Ctrl, Home, End,
      // ...) is no key: its code alone would be another key's.
      default: r = 0; break;
    }
    if (IgnoreNext > 0) {
      IgnoreNext--;
      r = 0;
    }
    KBState = 0;
    return r;
  }
  // State 0
  if (b == 0xF0) {
    if (ShiftOn != 0) {
      KBState = 1;
      CountDownIgnore();
    } else {
      IgnoreNext = 2;
      IgnoreNext--;
    }
    return 0;
  }
  if (b == 0xE0) {
    KBState = 2;
    CountDownIgnore();
    return 0;
  }
  if (ShiftBit(b) != 0) {
    ShiftOn = (unsigned char)(ShiftOn | ShiftBit(b));
    CountDownIgnore();
    return 0;
  }
  for (unsigned int i = 0; i < sizeof kKeys / sizeof kKeys[0]; i++) {
    if (kKeys[i][0] != b) continue;
    const unsigned char r = ShiftOn ? kKeys[i][2] : kKeys[i][1];
    if (IgnoreNext > 0) {
      IgnoreNext--;
      return 0;
    }
    return r;
  }
  CountDownIgnore();
  return 0;
}
