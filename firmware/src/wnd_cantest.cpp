// CAN line test screen: a test step on every console pass, the values
// redrawn every 101 ticks as on the RS485 screen, which leaves the console's
// passes free to see the buttons; leaving releases nothing.
#include "can.h"
#include "console.h"
#include "itmr.h"
#include "wnd_linetest.h"
#include "wnds.h"

static bool EventProc(unsigned int code, unsigned int data);
static TWnd Wnd = {WID_CAN_TEST, nullptr, EventProc, 0, 0, 0, false, nullptr};
static unsigned int ShowTimer;

static bool EventProc(unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    LineTest_Draw();
  } else if ((code == WE_BUTTON && data == LEFT) || (code == WE_KEYS && data == KEY_ESC)) {
    console_CloseWnd(0);
  } else if (code == WE_CYCLE) {
    char write_res, read_res;
    can_TestWork(&write_res, &read_res);
    if (itmr_IsTime(ShowTimer, 100)) {
      LineTest_Show(write_res, read_res);
      ShowTimer = itmr_GetTick();
    }
  }
  return true;
}

void wnd_CANTest(void) {
  can_Init();
  ShowTimer = itmr_GetTick();
  console_OpenWnd(&Wnd);
}
