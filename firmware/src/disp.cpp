// Character display over the LCD driver, and the LCD control lines PA3 (left
// half select), PA4 (right half select) and PA11 (A0: command or data).
#include "disp.h"

#include <string.h>

#include "mcp23s18.h"
#include "mcu.h"
#include "mt12864j_drv.h"

// Places characters on the LCD by column and row, and drives its control pins. Columns are scaled
// by FONT_WIDTH into pixels, while rows go to the driver unchanged. The LCD_LED output is switched
// through the mcp23s18 calls, not through a port pin of the processor.
static char kSpaces[] = "                    ";  // 20 spaces: clears the rest of a line

void disp_HardwareInit(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_PORTA, ENABLE);
  PORT_InitTypeDef port = {};
  port.PORT_Pin = PORT_Pin_3 | PORT_Pin_4 | PORT_Pin_11;
  port.PORT_OE = PORT_OE_OUT;
  port.PORT_PULL_UP = PORT_PULL_UP_ON;
  port.PORT_PULL_DOWN = PORT_PULL_DOWN_OFF;
  port.PORT_FUNC = PORT_FUNC_PORT;
  port.PORT_MODE = PORT_MODE_DIGITAL;
  port.PORT_SPEED = PORT_SPEED_MAXFAST;
  PORT_Init(MCU_PORTA, &port);
}

void LCD_CE0(unsigned char on_off) { PORT_WriteBit(MCU_PORTA, PORT_Pin_3, on_off ? Bit_SET : Bit_RESET); }
void LCD_CE1(unsigned char on_off) { PORT_WriteBit(MCU_PORTA, PORT_Pin_4, on_off ? Bit_SET : Bit_RESET); }
void LCD_A0(unsigned char on_off) { PORT_WriteBit(MCU_PORTA, PORT_Pin_11, on_off ? Bit_SET : Bit_RESET); }

void disp_Init(void) {
  // Makes the control lines outputs before the driver starts.
  disp_HardwareInit();
  mt12864j_Init();
}

void disp_LedOn(void) { mcp23s18_WriteBit(LCD_LED, 1); }
void disp_LedOff(void) { mcp23s18_WriteBit(LCD_LED, 0); }

void disp_ClearFull(void) { mt12864j_SetEqData(0); }

// The end column and row are exclusive. Both sums are cut to 8 bits, so they must not exceed 255.
void disp_ClearRegion(unsigned short x, unsigned short y, unsigned short cx, unsigned short cy) {
  const unsigned char x_end = (unsigned char)(x + cx);
  const unsigned char y_end = (unsigned char)(y + cy);
  for (unsigned char row = (unsigned char)y; row < y_end; row++)
    for (unsigned char col = (unsigned char)x; col < x_end; col++) disp_ShowChar(col, row, 0);
}

// The pixel position is cut to 8 bits, so FONT_WIDTH * x must stay below 256.
void disp_ShowChar(unsigned short x, unsigned short y, unsigned char ch) {
  mt12864j_PrintChar((unsigned char)y, (unsigned char)(FONT_WIDTH * x), ch, 0);
}

void disp_ShowCharEx(unsigned short x, unsigned short y, unsigned char ch, unsigned char blink) {
  mt12864j_PrintChar((unsigned char)y, (unsigned char)(FONT_WIDTH * x), ch, blink);
}

void disp_ShowStr(unsigned short x, unsigned short y, char* str) {
  if (str == nullptr) return;
  mt12864j_PrintString((unsigned char)y, (unsigned char)(FONT_WIDTH * x), (unsigned char*)str, 0);
  const unsigned int n = (unsigned int)strlen(str);
  // A text shorter than 20 characters is followed by 20 spaces, which removes the rest of a longer
  // old text. Several strings on one row must therefore be drawn from left to right.
  if (n < disp_XSize())
    mt12864j_PrintString((unsigned char)y, (unsigned char)(FONT_WIDTH * (x + n)), (unsigned char*)kSpaces, 0);
}

// Here x is a pixel column and is not scaled, unlike in the character functions.
void disp_ShowByte(unsigned short x, unsigned short y, unsigned char ch) {
  mt12864j_Byte((unsigned char)y, (unsigned char)x, ch);
}

unsigned short disp_XSize(void) { return 20; }
unsigned short disp_YSize(void) { return 7; }
unsigned short disp_XPixel(void) { return 120; }
unsigned short disp_YPixel(void) { return 56; }

// Division drops the remainder, so every pixel inside a character cell gives that cell.
void disp_CharPosition(int x, int y, int* xch, int* ych) {
  *xch = x / FONT_WIDTH;
  *ych = y / FONT_HEIGHT;
}
