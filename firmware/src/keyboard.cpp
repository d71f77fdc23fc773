// PS/2 keyboard receiver and scan-code decoder.
#include "keyboard.h"

#include "console.h"
#include "mcu.h"
#include "timcap.h"

static volatile unsigned short ch;
static volatile unsigned char bit_pos;
static unsigned char pressed_key;
static unsigned char KBState;
static unsigned char IgnoreNext;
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
  timcap1_Init();
}

// One falling clock edge: the data line's level goes into the frame.
void keyboard_IRQProc(void) {
  const unsigned int port = PORT_ReadInputData(MCU_PORTA);
  const unsigned char pos = bit_pos;
  if ((port & PORT_Pin_2) && pos < 12) ch = (unsigned short)(ch | (1u << pos));
  bit_pos = (unsigned char)(pos + 1);
}

unsigned char KB_GetByte(void) {
  TIM1_LOCK();
  if (bit_pos >= 11) {
    bit_pos = 0;
    pressed_key = (unsigned char)((ch >> 1) & 0xFF);
    ch = 0;
  } else {
    pressed_key = 0;
  }
  TIM1_UNLOCK();
  return pressed_key;
}

static void CountDownIgnore(void) {
  if (IgnoreNext > 0) IgnoreNext--;
}

unsigned char keyboard_GetKey(void) {
  const unsigned char b = KB_GetByte();
  if (b == 0) return 0;
  if (KBState == 1) {
    if (b == 0x12 || b == 0x59) ShiftOn = 0;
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
      default: r = b; break;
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
    if (ShiftOn == 1) {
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
  if (b == 0x12 || b == 0x59) {
    ShiftOn = 1;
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
