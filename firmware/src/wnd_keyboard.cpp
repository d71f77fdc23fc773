// Keyboard test: every key echoed onto rows 1-6 like a small typewriter.
#include "console.h"
#include "disp.h"
#include "keyboard.h"
#include "main.h"
#include "wnds.h"

static bool EventProc(unsigned int code, unsigned int data);
static TWnd Wnd = {WID_KEYBOARD, nullptr, EventProc, 0, 0, 0, false, nullptr};
static unsigned short CurXPos;
static unsigned short CurYPos;

static bool EventProc(unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    disp_ShowStr(0, 0, (char*)"\xCD\xE0\xE6\xE8\xEC\xE0\xE9\xF2\xE5 \xEA\xEB\xE0\xE2\xE8\xF8\xE8");  // Нажимайте клавиши
  } else if ((code == WE_BUTTON && data == LEFT) || (code == WE_KEYS && data == KEY_ESC)) {
    console_CloseWnd(0);
  } else if (code == WE_KEYS) {
    if (CurYPos >= disp_YSize()) {
      CurYPos = 1;
    } else if (CurXPos >= disp_XSize() - 1) {
      CurXPos = 0;
      CurYPos++;
    }
    disp_ShowChar(CurXPos, CurYPos, (unsigned char)(data & 0xFF));
    CurXPos++;
  }
  return false;
}

// The keyboard may come back from another device (the encoder test leaves the
// lines to the encoder): it starts afresh.
void wnd_Keyboard(void) {
  wnd_choose = 3;
  keyboard_Init();
  CurXPos = 0;
  CurYPos = 1;
  console_OpenWnd(&Wnd);
}
