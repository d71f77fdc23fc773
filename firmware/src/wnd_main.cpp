// Main menu: the root window, never closed; every item opens its screen.
#include "console.h"
#include "keyboard.h"
#include "main.h"
#include "wnds.h"

// Starts the user interface and turns a chosen menu item into a call of that screen's opening
// function. wnd_Main prepares the keyboard and opens the window; from then on EventProc reacts to
// element activation alone.
static bool EventProc(unsigned int code, unsigned int data);

// An item's position here is the number EventProc switches on, so an item inserted or moved needs
// its case changed as well. "ADC/DAC" is element 5 and leads to wnd_ADC.
BEGIN_WE_TABLE(ElemTable)
DEFINE_WE(WET_BUTTON, 0, 0, 0, "\xC2\xE2\xEE\xE4 \xE2\xF0\xE5\xEC\xE5\xED\xE8", 0)  // Ввод времени
DEFINE_WE(WET_BUTTON, 0, 1, 0, "\xCD\xE0\xF1\xF2\xF0.UART", 0)                    // Настр.UART
DEFINE_WE(WET_BUTTON, 0, 2, 0, "\xCD\xE0\xF1\xF2\xF0.Ethernet", 0)                // Настр.Ethernet
DEFINE_WE(WET_BUTTON, 0, 3, 0, "PS/2", 0)
DEFINE_WE(WET_BUTTON, 0, 4, 0, "\xDD\xED\xEA\xEE\xE4\xE5\xF0", 0)                  // Энкодер
DEFINE_WE(WET_BUTTON, 0, 5, 0, "ADC/DAC", 0)
DEFINE_WE(WET_BUTTON, 0, 6, 0, "\xDD\xEB.\xF2\xE5\xF1\xF2 RS485", 0)               // Эл.тест RS485
DEFINE_WE(WET_BUTTON, 0, 7, 0, "\xDD\xEB.\xF2\xE5\xF1\xF2 CAN", 0)                 // Эл.тест CAN
DEFINE_WE(WET_BUTTON, 0, 8, 0, "\xD2\xE5\xF1\xF2 WDT", 0)                          // Тест WDT
DEFINE_WE(WET_BUTTON, 0, 9, 0, "\xCE\xF2\xEA\xE0\xE7\xFB", 0)                      // Отказы
DEFINE_WE(WET_BUTTON, 0, 10, 0, "\xC2\xE5\xF0\xF1\xE8\xFF", 0)                     // Версия
END_WE_TABLE()

static TWnd Wnd = {WID_MAIN, ElemTable, EventProc, 0, 0, 0, false, nullptr};

static bool EventProc(unsigned int code, unsigned int data) {
  (void)data;
  // Other events, drawing and the ESC key included, are left without action here, so this handler
  // has no path that closes the menu.
  if (code != WE_ELEM_ACT) return false;
  switch (Wnd.cur_elem) {
    case 0: wnd_TimeSet(); break;
    case 1: wnd_Uart(); break;
    case 2: wnd_Ethernet(); break;
    case 3: wnd_PS2(); break;
    case 4: wnd_Enc(); break;
    case 5: wnd_ADC(); break;
    case 6: wnd_RS485Test(); break;
    case 7: wnd_CANTest(); break;
    case 8: wnd_WDTTest(); break;
    case 9: wnd_Error(); break;
    case 10: wnd_Version(); break;
    default: break;
  }
  return false;
}

void wnd_Main(void) {
  // The same value goes with keyboard_Init wherever a screen hands the lines back to the keyboard;
  // the ADC and encoder screens select 4 and 1 instead.
  wnd_choose = 3;
  keyboard_Init();
  console_OpenWnd(&Wnd);
}
