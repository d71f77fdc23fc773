// ADC/DAC screen: the input level in millivolts and the pulse output's level,
// refreshed every 101 ticks while TIMER1 makes the pulses; the status line is
// blanked and left alone meanwhile.
#include "adc.h"
#include "console.h"
#include "dac.h"
#include "disp.h"
#include "fmt.h"
#include "itmr.h"
#include "keyboard.h"
#include "main.h"
#include "wnds.h"

static bool EventProc(unsigned int code, unsigned int data);
static TWnd Wnd = {WID_ADC, nullptr, EventProc, 0, 0, 0, false, nullptr};
static unsigned int stime;
static char ADCRes[32];

static bool EventProc(unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    disp_ShowStr(0, 0, (char*)"\xD3\xF0\xEE\xE2\xE5\xED\xFC \xE2\xF5.\xF1\xE8\xE3\xED\xE0\xEB\xE0:");  // Уровень вх.сигнала:
    disp_ShowStr(0, 2, (char*)"\xD3\xF0\xEE\xE2\xE5\xED\xFC \xE2\xFB\xF5.\xF1\xE8\xE3\xED\xE0\xEB\xE0:");  // Уровень вых.сигнала:
  } else if ((code == WE_BUTTON && data == LEFT) || (code == WE_KEYS && data == KEY_ESC)) {
    // The pulses stop; TIMER1 goes back to capturing the keyboard's clock.
    dac_DeInit();
    wnd_choose = 3;
    keyboard_Init();
    console_CloseWnd(0);
  } else if (code == WE_CYCLE && itmr_IsTime(stime, 100)) {
    // disp_ShowStr blanks the rest of the row, so a shorter value leaves nothing behind.
    fmt_Print(ADCRes, sizeof ADCRes, "%d mV", (int)adc_result());
    disp_ShowStr(0, 1, ADCRes);
    fmt_Print(ADCRes, sizeof ADCRes, "%3.3F%%", (int)(dac_Work() * 1000));
    disp_ShowStr(0, 3, ADCRes);
    stime = itmr_GetTick();
  }
  return true;
}

void wnd_ADC(void) {
  stime = itmr_GetTick();
  dac_Init();
  wnd_choose = 4;
  char blank[24];
  fmt_Print(blank, sizeof blank, "%20s", "");
  disp_ShowStr(0, disp_YSize(), blank);
  console_OpenWnd(&Wnd);
}
