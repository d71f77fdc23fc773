// Failures screen: "no failures", or (through the failure register) the list of
// failures and a halt.
#include "console.h"
#include "disp.h"
#include "error.h"
#include "wnds.h"

static bool EventProc(unsigned int code, unsigned int data);
static TWnd Wnd = {WID_ERROR, nullptr, EventProc, 0, 0, 0, false, nullptr};

static bool EventProc(unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    if (error_Is() == 0) disp_ShowStr(0, 0, (char*)"\xCD\xE5\xF2 \xEE\xF2\xEA\xE0\xE7\xEE\xE2");  // Нет отказов
  } else if ((code == WE_BUTTON && data == LEFT) || (code == WE_KEYS && data == KEY_ESC)) {
    console_CloseWnd(0);
  }
  return true;
}

void wnd_Error(void) { console_OpenWnd(&Wnd); }
