// Encoder test: the value as a bar of 'X' on row 3 and its length on row 2.
// Each change draws only the columns where the bar on the screen and the new
// bar differ.
#include "console.h"
#include "disp.h"
#include "encoder.h"
#include "fmt.h"
#include "main.h"
#include "wnds.h"

static bool EventProc(unsigned int code, unsigned int data);
static TWnd Wnd = {WID_ENC, nullptr, EventProc, 0, 0, 0, false, nullptr};
static unsigned int PrevData;
static unsigned int PrevLevel;
static unsigned int CurLevel;
static unsigned int ShownLevel;  // bar length on the screen: 0 after the window is drawn
static char EncStr[12];

static bool EventProc(unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    ShownLevel = 0;  // the window was cleared
    disp_ShowStr(0, 0, (char*)"\xC4\xEB\xFF \xF2\xE5\xF1\xF2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xFF         ");  // Для тестирования
    disp_ShowStr(0, 1, (char*)"\xE2\xF0\xE0\xF9\xE0\xE9\xF2\xE5 \xFD\xED\xEA\xEE\xE4\xE5\xF0         ");  // вращайте энкодер
  } else if ((code == WE_BUTTON && data == LEFT) || (code == WE_KEYS && data == KEY_ESC)) {
    console_CloseWnd(0);
  } else if (code == WE_ENCODER && data != PrevData) {
    PrevLevel = disp_XSize() * PrevData / 19;
    PrevData = data;
    CurLevel = disp_XSize() * data / 19;
    for (unsigned int x = ShownLevel; x < CurLevel; x++) disp_ShowChar((unsigned short)x, 3, 'X');
    for (unsigned int x = CurLevel; x < ShownLevel; x++) disp_ShowChar((unsigned short)x, 3, ' ');
    ShownLevel = CurLevel;
    fmt_Print(EncStr, sizeof EncStr, "val: %d", (int)CurLevel);
    disp_ShowStr(0, 2, EncStr);
    if (CurLevel == 0) disp_ShowChar(0, 3, ' ');
  }
  return true;
}

void wnd_Enc(void) {
  wnd_choose = 1;
  encoder_Init();
  console_OpenWnd(&Wnd);
}
