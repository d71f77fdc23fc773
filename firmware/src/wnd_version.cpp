// Version screen.
#include "fmt.h"

#include "console.h"
#include "disp.h"
#include "wnds.h"

// Formats the two version numbers when the window is drawn and shows the text; LEFT or Esc closes
// the window.
#define VERSION_HI 1
#define VERSION_LO 0

static bool EventProc(unsigned int code, unsigned int data);
static TWnd Wnd = {WID_VERSION, nullptr, EventProc, 0, 0, 0, false, nullptr};
// The text "ver 1.0" and its terminator fill all 8 bytes, so a two-digit number needs a larger
// buffer.
static char Version[8];

static bool EventProc(unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    fmt_Print(Version, sizeof Version, "ver %d.%d", VERSION_HI, VERSION_LO);
    disp_ShowStr(0, 0, Version);
  } else if ((code == WE_BUTTON && data == LEFT) || (code == WE_KEYS && data == KEY_ESC)) {
    console_CloseWnd(0);
  }
  return false;
}

void wnd_Version(void) { console_OpenWnd(&Wnd); }
