// Watchdog test: announces the restart and counts down for ever, so the main
// loop stops reloading the watchdog and the board restarts.
#include "fmt.h"

#include "console.h"
#include "disp.h"
#include "itmr.h"
#include "wnds.h"

static bool EventProc(unsigned int code, unsigned int data);
static TWnd Wnd = {WID_WDTTEST, nullptr, EventProc, 0, 0, 0, false, nullptr};
static unsigned int ResetTimer;

static bool EventProc(unsigned int code, unsigned int data) {
  if (code != WE_DRAW || data != 0) return true;
  char buf[32];
  int counter = 4;
  ResetTimer = itmr_GetTick();
  disp_ShowStr(0, 0, (char*)"\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0 \xE1\xF3\xE4\xE5\xF2");  // Программа будет
  disp_ShowStr(0, 1, (char*)"\xEF\xE5\xF0\xE5\xE7\xE0\xEF\xF3\xF9\xE5\xED\xE0 \xF7\xE5\xF0\xE5\xE7:");  // перезапущена через:
  for (;;) {
    while (!itmr_IsTime(ResetTimer, 1000)) {
    }
    fmt_Print(buf, sizeof buf, "%d \xF1\xE5\xEA", counter);  // сек
    counter--;
    disp_ShowStr(0, 2, buf);
    ResetTimer = itmr_GetTick();
  }
}

void wnd_WDTTest(void) { console_OpenWnd(&Wnd); }
