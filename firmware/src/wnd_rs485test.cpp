// RS485 line test screen: a test step on every console pass, the values
// redrawn every 101 ticks; leaving releases port C.
#include "console.h"
#include "itmr.h"
#include "rs485.h"
#include "wnd_linetest.h"
#include "wnds.h"

static bool EventProc(unsigned int code, unsigned int data);
static TWnd Wnd = {WID_RS485_TEST, nullptr, EventProc, 0, 0, 0, false, nullptr};
static unsigned int ShowTimer;

static bool EventProc(unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    LineTest_Draw();
  } else if ((code == WE_BUTTON && data == LEFT) || (code == WE_KEYS && data == KEY_ESC)) {
    rs485_DeInit();
    console_CloseWnd(0);
  } else if (code == WE_CYCLE) {
    char write_res, read_res;
    rs485_TestWork(&write_res, &read_res);
    if (itmr_IsTime(ShowTimer, 100)) {
      LineTest_Show(write_res, read_res);
      ShowTimer = itmr_GetTick();
    }
  }
  return true;
}

void wnd_RS485Test(void) {
  rs485_Init();
  ShowTimer = itmr_GetTick();
  console_OpenWnd(&Wnd);
}
