// Ethernet settings screen: the link speed selector and the four address
// editors. A confirmed speed goes to the driver with the addresses as the
// driver has them now, so that an address changed in an editor meanwhile is
// kept.
#include "console.h"
#include "disp.h"
#include "eth_def.h"
#include "eth_drv.h"
#include "wnds.h"

#define SPEED_SEL_CNT 2

static bool EventProc(unsigned int code, unsigned int data);

static char* selSpeedText[SPEED_SEL_CNT] = {(char*)"10\xCC\xC1\xE8\xF2/\xF1", (char*)"100\xCC\xC1\xE8\xF2/\xF1"};  // МБит/с
static TWESelector selSpeed = {selSpeedText, SPEED_SEL_CNT, 0, 0};

BEGIN_WE_TABLE(ElemTable)
DEFINE_WE(WET_SELECTOR, 0, 0, 0, "\xD1\xEA\xEE\xF0\xEE\xF1\xF2\xFC: ", &selSpeed)  // Скорость:
DEFINE_WE(WET_BUTTON, 0, 1, 0, "MAC \xE0\xE4\xF0\xE5\xF1", 0)                      // MAC адрес
DEFINE_WE(WET_BUTTON, 0, 2, 0, "IP \xE0\xE4\xF0\xE5\xF1", 0)                       // IP адрес
DEFINE_WE(WET_BUTTON, 0, 3, 0, "\xCC\xE0\xF1\xEA\xE0 \xF1\xE5\xF2\xE8", 0)         // Маска сети
DEFINE_WE(WET_BUTTON, 0, 4, 0, "\xD8\xEB\xFE\xE7", 0)                              // Шлюз
END_WE_TABLE()

static TWnd Wnd = {WID_ETHERNET, ElemTable, EventProc, 0, 0, 0, false, nullptr};
static TEthSettings EthSettings;

// Selector position 1 is 100 Mbit/s full duplex; every other mode shows as 10.
static unsigned char GetSpeed(void) { return EthSettings.speed == PHY_MODE_100BaseT_FDn ? 1 : 0; }
static void SetSpeed(unsigned int speed) {
  EthSettings.speed = speed == 1 ? PHY_MODE_100BaseT_FDn : PHY_MODE_10BaseT_FDn;
}

static bool EventProc(unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    disp_ShowStr(0, 5, (char*)"\xC2\xFB\xEF\xEE\xEB\xED\xE8\xF2\xE5 ping");  // Выполните ping
    selSpeed.cur_val = GetSpeed();
  } else if (code == WE_EDIT_END && data != 0 && Wnd.cur_elem == 0) {
    ethernet_GetSettings(&EthSettings);
    SetSpeed(selSpeed.cur_val);
    ethernet_SetSettings(&EthSettings);
  } else if (code == WE_ELEM_ACT) {
    switch (Wnd.cur_elem) {
      case 1: wnd_EthMAC(); break;
      case 2: wnd_EthIP(); break;
      case 3: wnd_EthMASK(); break;
      case 4: wnd_EthGATEWAY(); break;
      default: break;
    }
  }
  return false;
}

void wnd_Ethernet(void) {
  ethernet_GetSettings(&EthSettings);
  console_OpenWnd(&Wnd);
}
