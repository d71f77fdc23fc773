// Mouse test: the PS/2 mouse is started when the screen opens; a mark follows
// it, showing 'L', 'R' or 'M' while that button is held. A mouse that does not
// answer is reported for 2 s, then the PS/2 menu returns with the lines given
// back to the keyboard.
#include "console.h"
#include "disp.h"
#include "itmr.h"
#include "keyboard.h"
#include "main.h"
#include "misc.h"
#include "mouse.h"
#include "wnds.h"

bool mouse_init_status;

static bool EventProc(unsigned int code, unsigned int data);
static TWnd Wnd = {WID_MOUSE, nullptr, EventProc, 0, 0, 0, false, nullptr};
static TMousePos MousePos;

// The display row of a mouse row, counted from the bottom: y 7 is row 1 and
// y 1 row 7. The lowest band of the cursor's range, y 0, would be row 8, one
// past the display; it shares row 7, so the mark stays in sight.
static unsigned short Row(uint32_t y) {
  const uint32_t row = disp_YSize() + 1 - y;
  return (unsigned short)(row > disp_YSize() ? disp_YSize() : row);
}

static bool EventProc(unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    disp_ShowStr(0, 0, (char*)"\xC4\xE2\xE8\xE3\xE0\xE9\xF2\xE5 \xEC\xFB\xF8\xFC");  // Двигайте мышь
  } else if ((code == WE_BUTTON && data == LEFT) || (code == WE_KEYS && data == KEY_ESC)) {
    // The mouse stops reporting, and the lines go back to the keyboard, which
    // starts afresh.
    mouse_DeInit();
    wnd_choose = 3;
    keyboard_Init();
    console_CloseWnd(0);
  } else if (code == WE_MOUSE) {
    const TMousePos pos = mouse_GetPos();
    if (pos.x != MousePos.x || pos.y != MousePos.y || pos.L != MousePos.L || pos.R != MousePos.R ||
        pos.M != MousePos.M) {
      disp_ShowChar((unsigned short)MousePos.x, Row(MousePos.y), ' ');
      MousePos = pos;
      disp_ShowChar((unsigned short)pos.x, Row(pos.y), 'X');
    }
    const unsigned char mark = pos.L ? 'L' : (pos.R ? 'R' : (pos.M ? 'M' : 'X'));
    disp_ShowChar((unsigned short)pos.x, Row(pos.y), mark);
  }
  return true;
}

void wnd_Mouse(void) {
  itmr_Delay(100);
  mouse_init_status = mouse_Initialize();
  console_OpenWnd(&Wnd);
  if (mouse_init_status) {
    wnd_choose = 2;
    return;
  }
  disp_ShowStr(0, 0, (char*)"Error!                ");
  disp_ShowStr(0, 1, (char*)"Mouse is undefined!");
  disp_ShowStr(0, 2, (char*)"1. Check connection");
  disp_ShowStr(0, 3, (char*)"2. Try to change SA2");
  disp_ShowStr(0, 4, (char*)"position");
  delay(DELAY_2SEC);
  // A mouse that answered some requests may be reporting; a request nothing
  // answered leaves the data line driven low: the lines go back to the
  // keyboard as when the screen is left with LEFT.
  mouse_DeInit();
  keyboard_Init();
  console_CloseWnd(0);
}
