// PS/2 menu: the keyboard and mouse tests.
#include "console.h"
#include "wnds.h"

// Shows a two-button menu: activating a button sends WE_ELEM_ACT, and the handler opens the test
// for the current element, 0 or 1, so its branches must follow the order of the ElemTable entries.
static bool EventProc(unsigned int code, unsigned int data);

BEGIN_WE_TABLE(ElemTable)
DEFINE_WE(WET_BUTTON, 0, 0, 0, "\xCA\xEB\xE0\xE2\xE8\xE0\xF2\xF3\xF0\xE0", 0)  // Клавиатура
DEFINE_WE(WET_BUTTON, 0, 1, 0, "\xCC\xFB\xF8\xFC", 0)                          // Мышь
END_WE_TABLE()

static TWnd Wnd = {WID_PS2, ElemTable, EventProc, 0, 0, 0, false, nullptr};

static bool EventProc(unsigned int code, unsigned int data) {
  (void)data;
  if (code == WE_ELEM_ACT) {
    if (Wnd.cur_elem == 0) wnd_Keyboard();
    else if (Wnd.cur_elem == 1) wnd_Mouse();
  }
  return false;
}

void wnd_PS2(void) { console_OpenWnd(&Wnd); }
