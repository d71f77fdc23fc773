// MT-12864J driver: commands, fills, characters, strings, numbers and pixels.
// Each data byte is preceded by its column address (two bus cycles per byte);
// columns 128 and above produce no bus cycle at all.
#include "mt12864j_drv.h"

#include <string.h>

#include "itmr.h"
#include "mcp23s18.h"
#include "misc.h"

// Draws on a 128-column display made of two 64-column halves, each with its own page and column
// address; a page is a strip of 8 pixel rows, one byte per column. Drawing calls first set the
// page in the halves they may touch, then hand bytes to mt12864j_WriteData, which picks the half
// from the column. No copy of the picture is kept, so a write replaces all 8 pixels of its column.
// The expander must be set up before mt12864j_Init.
#define LEFT 0
#define RIGHT 1
#define BOTH 2

static void Command(unsigned char crystal, unsigned char cmd) { mcp23s18_StartLCD(0, crystal, cmd); }

void mt12864_HardwareReset(void) {
  mcp23s18_WriteBit(LCD_RES, 0);
  itmr_Delay(10);
  mcp23s18_WriteBit(LCD_RES, 1);
  itmr_Delay(1000);
}

void mt12864j_HardwareInit(void) { mt12864_HardwareReset(); }

void mt12864j_Init(void) {
  mt12864j_HardwareInit();
  mt12864j_OnOffCtrl(1);
  mt12864j_SetEqData(0);
  mt12864j_SetStartLine(0);
}

void mt12864j_OnOffCtrl(unsigned char cmd) { Command(BOTH, cmd ? MT12864J_ON : MT12864J_OFF); }

void mt12864j_SetStartLine(unsigned char line_num) { Command(BOTH, (unsigned char)(0xC0 | line_num)); }

void mt12864j_SetPage(unsigned char crystal, unsigned char page_num) {
  Command(crystal, (unsigned char)(0xB8 + (page_num & 7)));
}

// Column 70 becomes column 6 of the right half, command 0x46.
void mt12864j_SetAddr(unsigned char addr) { Command(addr < 64 ? LEFT : RIGHT, (unsigned char)(0x40 + (addr & 0x3F))); }

void mt12864j_WriteData(unsigned char data, unsigned int addr) {
  if (addr >= 128) return;
  mt12864j_SetAddr((unsigned char)addr);
  mcp23s18_StartLCD(1, addr < 64 ? LEFT : RIGHT, data);
}

void mt12864j_SetEqData(unsigned char data) {
  mt12864j_SetAddr(0);
  for (unsigned char page = 0; page < 8; page++) {
    mt12864j_SetPage(LEFT, page);
    for (unsigned int col = 0; col < 64; col++) mt12864j_WriteData(data, col);
  }
  mt12864j_SetAddr(64);
  for (unsigned char page = 0; page < 8; page++) {
    mt12864j_SetPage(RIGHT, page);
    for (unsigned int col = 64; col < 128; col++) mt12864j_WriteData(data, col);
  }
  // Leaves both halves at page 0, column 0.
  mt12864j_SetAddr(0);
  mt12864j_SetPage(LEFT, 0);
  mt12864j_SetAddr(64);
  mt12864j_SetPage(RIGHT, 0);
}

void mt12864j_SetEqDataToPage(unsigned char crystal, unsigned char page, unsigned char data) {
  mt12864j_SetPage(crystal, page);
  const unsigned int first = crystal == LEFT ? 0 : 64;
  for (unsigned int col = first; col < first + 64; col++) mt12864j_WriteData(data, col);
}

// stop_addr is exclusive: 60 to 70 sets the page in both halves and writes columns 60 to 69. Equal
// addresses write no data.
void mt12864j_SetEqDataToPageAddr(unsigned char page, unsigned char start_addr, unsigned char stop_addr,
                                  unsigned char data) {
  if (start_addr > stop_addr) return;
  if (start_addr < 64 && stop_addr < 64) {
    mt12864j_SetPage(LEFT, page);
  } else if (start_addr >= 64 && stop_addr >= 64) {
    mt12864j_SetPage(RIGHT, page);
  } else {
    mt12864j_SetPage(LEFT, page);
    mt12864j_SetPage(RIGHT, page);
  }
  for (unsigned int col = start_addr; col < stop_addr; col++) mt12864j_WriteData(data, col);
}

void mt12864j_PrintChar(unsigned char page, unsigned char addr, unsigned char data, unsigned char show_mode) {
  // Both halves get the page because a glyph may start in the left half and end in the right one.
  mt12864j_SetPage(LEFT, page);
  mt12864j_SetPage(RIGHT, page);
  const unsigned char* glyph = &mt12864j_font[data * FONT_WIDTH];
  for (unsigned char i = 0; i < FONT_WIDTH; i++) {
    const unsigned char byte = show_mode ? (unsigned char)~glyph[i] : glyph[i];
    mt12864j_WriteData(byte, (unsigned char)(addr + i));
  }
}

void mt12864j_PrintString(unsigned char page, unsigned char addr, unsigned char* string, unsigned char show_mode) {
  unsigned int n = (unsigned int)strlen((const char*)string);
  if (n > MT12864J_XSIZE) n = MT12864J_XSIZE;
  // One character cell beyond the text is cleared as well, so that 99 printed over 100 leaves no
  // old digit behind.
  mt12864j_SetEqDataToPageAddr(page, addr, (unsigned char)(addr + FONT_WIDTH * n + FONT_WIDTH), 0);
  for (unsigned int i = 0; i < n; i++)
    mt12864j_PrintChar(page, (unsigned char)(addr + FONT_WIDTH * i), string[i], show_mode);
}

void mt12864j_PrintNum(unsigned char page, unsigned char addr, unsigned int val, unsigned char show_mode) {
  unsigned char digits[MAX_NUM_CHAR_CNT];
  const unsigned int field = MAX_NUM_CHAR_CNT - 1;
  const unsigned int cnt = uint2text(val, digits, field);
  // uint2text puts the digits at the end of the field, so they are moved to the front: 42 goes
  // from the last two places to 0 and 1, and the terminator to 2. Copying upwards works because
  // the source index is never below the target.
  for (unsigned int i = 0; i < cnt; i++) digits[i] = digits[field - cnt + i];
  digits[cnt] = 0;
  mt12864j_PrintString(page, addr, digits, show_mode);
}

// Row 19 is page 2, bit 3, so 0x08 is written and the other seven pixels of that column are
// cleared. Rows wrap after 63: 64 lands in page 0.
void mt12864j_Point(unsigned int x, unsigned int y) {
  const unsigned char page = (unsigned char)((y / 8) & 7);
  mt12864j_SetPage(LEFT, page);
  mt12864j_SetPage(RIGHT, page);
  mt12864j_WriteData((unsigned char)(1u << (y % 8)), x);
}

// Bits are inverted on the way out: 0x0F is written as 0xF0.
void mt12864j_Byte(unsigned char page, unsigned char addr, unsigned char val) {
  mt12864j_SetPage(LEFT, page);
  mt12864j_SetPage(RIGHT, page);
  mt12864j_WriteData((unsigned char)~val, addr);
}
