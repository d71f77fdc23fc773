// Layout of the line test screens: the transmit state at column 4 of row 2 and
// the receive state at column 4 of row 4, each " 1" or " 0".
#include "wnd_linetest.h"

#include "disp.h"

void LineTest_Draw(void) {
  disp_ShowStr(0, 0, (char*)"\xCF\xE5\xF0\xE5\xEA\xEB\xFE\xF7\xE5\xED\xE8\xE5 \xE2\xFB\xE2\xEE\xE4\xE0");  // Переключение вывода
  disp_ShowStr(0, 1, (char*)"\xEF\xE5\xF0\xE5\xE4\xE0\xF2\xF7\xE8\xEA\xE0 \xE8\xED\xF2.5\xF1\xE5\xEA");  // передатчика инт.5сек
  disp_ShowStr(0, 2, (char*)"Tx: ");
  disp_ShowStr(0, 3, (char*)"\xD1\xEE\xF1\xF2.\xE2\xE2\xEE\xE4\xE0 \xEF\xF0\xE8\xE5\xEC\xED\xE8\xEA\xE0");  // Сост.ввода приемника
  disp_ShowStr(0, 4, (char*)"Rx: ");
}

// One value, " 1" or " 0": only its two cells are drawn. The rest of the row
// is blank from the window's drawing, and leaving it alone keeps a refresh to
// a few bytes on the LCD, so that the console's passes stay short enough to
// see a press of a button.
static void ShowValue(unsigned short y, char res) {
  disp_ShowChar(4, y, ' ');
  disp_ShowChar(5, y, res ? '1' : '0');
}

void LineTest_Show(char write_res, char read_res) {
  ShowValue(2, write_res);
  ShowValue(4, read_res);
}
