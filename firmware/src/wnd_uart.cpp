// UART settings: four selectors (speed, data bits, parity, stop bits); each
// confirmed change re-initialises the UART with the whole set at once.
#include "console.h"
#include "uart.h"
#include "wnds.h"

// Keeps a local copy of the UART settings and translates between it and selector positions.
// Drawing looks each setting up to place its selector; a confirmed edit turns the current
// selector's position back into a setting, then passes the whole copy to uart_Init. The texts, the
// value tables and the position functions must keep one order, or the screen would name a setting
// other than the one applied.
#define SPEED_SEL_CNT 6
#define DATA_BITS_SEL_CNT 4
#define PAR_SEL_CNT 5
#define STOP_SEL_CNT 2

static bool EventProc(unsigned int code, unsigned int data);

static TUARTSettings UARTSettings;
static char* selSpeedText[SPEED_SEL_CNT] = {(char*)"4800", (char*)"9600", (char*)"19200",
                                            (char*)"38400", (char*)"57600", (char*)"115200"};
static char* selDataBitsText[DATA_BITS_SEL_CNT] = {(char*)"5", (char*)"6", (char*)"7", (char*)"8"};
static char* selParText[PAR_SEL_CNT] = {(char*)"\xED\xE5\xF2", (char*)"\xF7\xE5\xF2",  // нет, чет
                                        (char*)"\xED\xE5\xF7\xE5\xF2", (char*)"0", (char*)"1"};  // нечет
static char* selStopText[STOP_SEL_CNT] = {(char*)"1", (char*)"2"};
// The third values here and below, 1, 3, 0 and 0, equal the positions the lookup functions fall
// back to: 9600, 8 bits, no parity and 1 stop bit.
static TWESelector selSpeed = {selSpeedText, SPEED_SEL_CNT, 1, 0};
static TWESelector selDataBits = {selDataBitsText, DATA_BITS_SEL_CNT, 3, 0};
static TWESelector selPar = {selParText, PAR_SEL_CNT, 0, 0};
static TWESelector selStop = {selStopText, STOP_SEL_CNT, 0, 0};

BEGIN_WE_TABLE(ElemTable)
DEFINE_WE(WET_SELECTOR, 0, 0, 0, "\xD1\xEA\xEE\xF0\xEE\xF1\xF2\xFC: ", &selSpeed)                 // Скорость:
DEFINE_WE(WET_SELECTOR, 0, 1, 0, "\xC1\xE8\xF2\xFB \xE4\xE0\xED\xED\xFB\xF5: ", &selDataBits)     // Биты данных:
DEFINE_WE(WET_SELECTOR, 0, 2, 0, "\xD7\xE5\xF2\xED\xEE\xF1\xF2\xFC: ", &selPar)                   // Четность:
DEFINE_WE(WET_SELECTOR, 0, 3, 0, "\xD1\xF2\xEE\xEF \xE1\xE8\xF2: ", &selStop)                     // Стоп бит:
END_WE_TABLE()

static TWnd Wnd = {WID_UART, ElemTable, EventProc, 0, 0, 0, false, nullptr};

static const uint32_t kSpeeds[SPEED_SEL_CNT] = {4800, 9600, 19200, 38400, 57600, 115200};
static const uint16_t kDataBits[DATA_BITS_SEL_CNT] = {UART_WordLength5b, UART_WordLength6b, UART_WordLength7b,
                                                      UART_WordLength8b};
static const uint16_t kParity[PAR_SEL_CNT] = {UART_Parity_No, UART_Parity_Even, UART_Parity_Odd, UART_Parity_0,
                                              UART_Parity_1};

// A position outside the table gives 9600, the same choice GetSpeedPos makes for an unlisted
// speed.
static uint32_t GetSpeed(void) { return selSpeed.cur_val < SPEED_SEL_CNT ? kSpeeds[selSpeed.cur_val] : 9600; }
static uint16_t GetDataBits(void) {
  return selDataBits.cur_val <= 2 ? kDataBits[selDataBits.cur_val] : (uint16_t)UART_WordLength8b;
}
static uint16_t GetParity(void) { return selPar.cur_val < PAR_SEL_CNT ? kParity[selPar.cur_val] : (uint16_t)UART_Parity_No; }
static uint16_t GetStopBitsCnt(void) { return (uint16_t)(selStop.cur_val == 1 ? UART_StopBits2 : UART_StopBits1); }

// An unlisted speed is shown as 9600, but the copy keeps its value until the speed row is
// confirmed: with 14400 loaded, a parity change still passes 14400 to uart_Init.
static unsigned int GetSpeedPos(uint32_t speed) {
  for (unsigned int i = 0; i < SPEED_SEL_CNT; i++)
    if (kSpeeds[i] == speed) return i;
  return 1;
}
// Searches only the first three entries; 8 bits and any unlisted value share position 3.
static unsigned int GetDataBitsPos(uint16_t databits) {
  for (unsigned int i = 0; i < 3; i++)
    if (kDataBits[i] == databits) return i;
  return 3;
}
static unsigned int GetParityPos(uint16_t parity) {
  for (unsigned int i = 0; i < PAR_SEL_CNT; i++)
    if (kParity[i] == parity) return i;
  return 0;
}
static unsigned int GetStopBitsCntPos(uint16_t stopbits) { return stopbits == UART_StopBits2 ? 1 : 0; }

static bool EventProc(unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    selSpeed.cur_val = GetSpeedPos(UARTSettings.speed);
    selDataBits.cur_val = GetDataBitsPos(UARTSettings.bit_cnt);
    selPar.cur_val = GetParityPos(UARTSettings.parity);
    selStop.cur_val = GetStopBitsCntPos(UARTSettings.stop_bits);
  } else if (code == WE_EDIT_END && data != 0) {
    // The case numbers are the positions of the selectors in ElemTable, so both must change
    // together.
    switch (Wnd.cur_elem) {
      case 0: UARTSettings.speed = GetSpeed(); break;
      case 1: UARTSettings.bit_cnt = GetDataBits(); break;
      case 2: UARTSettings.parity = GetParity(); break;
      case 3: UARTSettings.stop_bits = GetStopBitsCnt(); break;
      default: break;
    }
    // Stop bits go before parity here, unlike the order of the rows on the screen.
    uart_Init(UARTSettings.speed, UARTSettings.bit_cnt, UARTSettings.stop_bits, UARTSettings.parity);
  }
  return false;
}

void wnd_Uart(void) {
  // Must come before the window opens, as the draw event places the selectors from this copy.
  uart_GetSettings(&UARTSettings);
  console_OpenWnd(&Wnd);
}
