// Window identifiers and the opening operations of the screens.
#pragma once

enum : unsigned char {
  WID_XXX = 0,
  WID_MAIN,
  WID_TIME_SET,
  WID_UART,
  WID_ETHERNET,
  WID_ETH_MAC,
  WID_ETH_IP,
  WID_ETH_MASK,
  WID_ETH_GATEWAY,
  WID_PS2,
  WID_KEYBOARD,
  WID_MOUSE,
  WID_ENC,
  WID_ADC,
  WID_RS485_TEST,
  WID_CAN_TEST,
  WID_WDTTEST,
  WID_ERROR,
  WID_VERSION,
  WID_CNT,
};

void wnd_Main(void);
void wnd_TimeSet(void);
void wnd_Uart(void);
void wnd_PS2(void);
void wnd_Keyboard(void);
void wnd_Mouse(void);
void wnd_Enc(void);
void wnd_ADC(void);
void wnd_RS485Test(void);
void wnd_CANTest(void);
void wnd_Ethernet(void);
void wnd_EthMAC(void);
void wnd_EthIP(void);
void wnd_EthMASK(void);
void wnd_EthGATEWAY(void);
void wnd_WDTTest(void);
void wnd_Error(void);
void wnd_Version(void);

// The outcome of the mouse test's last start of the mouse.
extern bool mouse_init_status;
