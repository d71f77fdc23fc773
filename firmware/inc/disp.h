// Character display: a grid of 21 x 8 cells of 6 x 8 pixels over the LCD, and
// the three LCD lines that are microcontroller pins (half selects, A0).
#pragma once

void disp_Init(void);
void disp_HardwareInit(void);
void LCD_CE0(unsigned char on_off);
void LCD_CE1(unsigned char on_off);
void LCD_A0(unsigned char on_off);

void disp_LedOn(void);
void disp_LedOff(void);
void disp_ClearFull(void);
void disp_ClearRegion(unsigned short x, unsigned short y, unsigned short cx, unsigned short cy);
void disp_ShowChar(unsigned short x, unsigned short y, unsigned char ch);
void disp_ShowCharEx(unsigned short x, unsigned short y, unsigned char ch, unsigned char blink);
void disp_ShowStr(unsigned short x, unsigned short y, char* str);
void disp_ShowByte(unsigned short x, unsigned short y, unsigned char ch);
unsigned short disp_XSize(void);
unsigned short disp_YSize(void);
unsigned short disp_XPixel(void);
unsigned short disp_YPixel(void);
void disp_CharPosition(int x, int y, int* xch, int* ych);
