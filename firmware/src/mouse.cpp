// PS/2 mouse: host-to-device requests clocked out by busy-waiting on the
// device's clock, 3-byte stream packets taken in the capture interrupt, and
// the cursor they move. Requests wait on the clock for at most a tick or two,
// so a device that stops clocking fails the request instead of holding the
// main loop. Shutting down turns the mouse's reporting off and reads its
// acknowledge, the one answer this module reads.
#include "mouse.h"

#include "disp.h"
#include "fmt.h"
#include "itmr.h"
#include "led.h"
#include "mcu.h"
#include "misc.h"
#include "timcap.h"
#include "uart.h"

#define KB_CLK_SET() PORT_WriteBit(MCU_PORTA, PORT_Pin_0, Bit_SET)
#define KB_CLK_RESET() PORT_WriteBit(MCU_PORTA, PORT_Pin_0, Bit_RESET)
#define KB_DATA_SET() PORT_WriteBit(MCU_PORTA, PORT_Pin_2, Bit_SET)
#define KB_DATA_RESET() PORT_WriteBit(MCU_PORTA, PORT_Pin_2, Bit_RESET)

// Polls of the clock for the device's first edge after the request.
#define FIRST_EDGE_POLLS 200
// Ticks a device has to start its answer to a request (a PS/2 device answers
// within 20 ms).
#define ANSWER_TICKS 10

static volatile unsigned char bit_pos;
static volatile uint32_t ch;  // bit n: the data level at edge n of the packet
static volatile uint32_t mouse_data;
static volatile char mouse_data_first;  // non-zero: a packet waits
static volatile char mouse_data_X;
static volatile char mouse_data_Y;
// Movement of the packets that arrived since the cursor last moved: a packet
// that comes while another waits adds to it.
static volatile int PendX;
static volatile int PendY;
static int CurXPos;
static int CurYPos;
static int CurXChPos;
static int CurYChPos;
static PORT_InitTypeDef PORT_InitStructure;

static void SetLines(uint32_t pins, PORT_OE_TypeDef oe) {
  PORT_InitStructure.PORT_Pin = pins;
  PORT_InitStructure.PORT_OE = oe;
  PORT_InitStructure.PORT_PULL_UP = PORT_PULL_UP_OFF;
  PORT_InitStructure.PORT_PULL_DOWN = PORT_PULL_DOWN_OFF;
  PORT_InitStructure.PORT_FUNC = PORT_FUNC_PORT;
  PORT_InitStructure.PORT_SPEED = PORT_SPEED_MAXFAST;
  PORT_InitStructure.PORT_MODE = PORT_MODE_DIGITAL;
  PORT_Init(MCU_PORTA, &PORT_InitStructure);
}

void mouse_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_RST_CLK | RST_CLK_PCLK_PORTA, ENABLE);
  SetLines(PORT_Pin_0 | PORT_Pin_2, PORT_OE_OUT);
  SetLines(PORT_Pin_0 | PORT_Pin_2, PORT_OE_OUT);
  CurXPos = disp_XSize() / 2;
  CurYPos = disp_YSize() / 2;
  disp_CharPosition(CurXPos, CurYPos, &CurXChPos, &CurYChPos);
}

// Waits while the clock line reads `high`; false when it stays so for more
// than a tick (at least 2 ms, where a PS/2 clock phase lasts 30 to 50 us).
static bool WaitClockWhile(bool high) {
  const unsigned int start = itmr_GetTick();
  while ((PORT_ReadInputDataBit(MCU_PORTA, PORT_Pin_0) != 0) == high)
    if (itmr_IsTime(start, 1)) return false;
  return true;
}

// Entered just after the device's first falling clock edge: each bit is put
// on the data line for the device to read at the next rising edge.
static bool send_cmd(unsigned char cmd) {
  static unsigned char bit_pos;
  static unsigned char parity = 1;
  bool ok = true;
  for (bit_pos = 0; bit_pos < 8 && ok; bit_pos++) {
    if ((cmd >> bit_pos) & 1u) {
      KB_DATA_SET();
      parity ^= 1u;
    } else {
      KB_DATA_RESET();
    }
    ok = WaitClockWhile(true) && WaitClockWhile(false);
  }
  if (ok) {
    if (parity) KB_DATA_SET();
    else KB_DATA_RESET();
    ok = WaitClockWhile(true) && WaitClockWhile(false);
  }
  parity = 1;
  SetLines(PORT_Pin_0 | PORT_Pin_2, PORT_OE_IN);  // the released data line is the stop bit
  return ok;
}

bool mouse_SendRequest(unsigned char cmd) {
  TIM1_LOCK();
  SetLines(PORT_Pin_0 | PORT_Pin_2, PORT_OE_OUT);
  KB_CLK_SET();
  KB_DATA_SET();
  delay(DELAY_100US);
  KB_DATA_RESET();
  delay(DELAY_100US);
  KB_CLK_RESET();
  delay(DELAY_100US);
  delay(DELAY_100US);
  SetLines(PORT_Pin_0, PORT_OE_IN);
  for (unsigned int polls = 0; PORT_ReadInputDataBit(MCU_PORTA, PORT_Pin_0) != 0;)
    if (++polls >= FIRST_EDGE_POLLS) return false;  // no device: the data line stays driven low
  return send_cmd(cmd);
}

// One falling clock edge. The packet is three frames of 11 bits; it is taken
// at the 32nd edge if the start bits of the first two frames are 0. The 33rd
// edge (the last stop bit) then fails the start-bit test and clears the way
// for the next packet.
void mouse_IRQProc(void) {
  const uint32_t port = PORT_ReadInputData(MCU_PORTA);
  const unsigned char pos = bit_pos;
  uint32_t c = ch;
  if ((port & PORT_Pin_2) && pos < 32) c |= 1u << pos;
  bit_pos = (unsigned char)(pos + 1);
  ch = c;
  const bool starts = (c & 1u) == 0 && (c & (1u << 11)) == 0;
  if (bit_pos == 32 && starts) {
    bit_pos = 0;
    mouse_data = c;
    const char x = (char)((c >> 12) & 0xFF), y = (char)((c >> 23) & 0xFF);
    PendX = PendX + (signed char)x;
    PendY = PendY + (signed char)y;
    mouse_data_first = (char)((c >> 1) & 0xFF);
    mouse_data_X = x;
    mouse_data_Y = y;
    ch = 0;
    return;
  }
  if (starts) return;
  bit_pos = 0;
  ch = 0;
  delay(DELAY_100US);
}

char mouse_GetState(unsigned int* state) {
  (void)state;
  return mouse_data_first != 0 ? 1 : 0;
}

static int Limit(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

// Consumes the waiting packets: the cursor moves by all their movement and
// the buttons are the newest packet's. With no packet waiting: the last
// position, all buttons released.
TMousePos mouse_GetPos(void) {
  unsigned char first = 0;
  if (mouse_data_first != 0) {
    timcap1_DeInit();
    first = (unsigned char)mouse_data_first;
    const int dx = PendX, dy = PendY;
    mouse_data_first = 0;
    mouse_data_X = 0;
    mouse_data_Y = 0;
    PendX = 0;
    PendY = 0;
    CurXPos = Limit(CurXPos + dx, disp_XPixel());
    CurYPos = Limit(CurYPos + dy, disp_YPixel());
    disp_CharPosition(CurXPos, CurYPos, &CurXChPos, &CurYChPos);
    timcap1_Init();
  }
  TMousePos pos;
  pos.x = (uint32_t)CurXChPos;
  pos.y = (uint32_t)CurYChPos;
  pos.L = first & 1u;
  pos.R = (first >> 1) & 1u;
  pos.M = (first >> 2) & 1u;
  if (pos.L) led_Toggle(6);
  return pos;
}

bool mouse_Initialize(void) {
  static const unsigned char kRequests[] = {CMD_RESET, CMD_ENABLE, 0xF3, 0x0A, 0xE8, 0x01};
  mouse_Init();
  // Each request is sent; the mouse is there only if every one went out.
  bool ok = true;
  for (unsigned int i = 0; i < sizeof kRequests; i++) {
    ok = mouse_SendRequest(kRequests[i]) && ok;
    itmr_Delay(100);
  }
  // Nothing of an earlier session may count as this one's first packet.
  bit_pos = 0;
  ch = 0;
  mouse_data_first = 0;
  PendX = 0;
  PendY = 0;
  timcap1_Init();
  return ok;
}

// Reads one device-to-host frame by polling (the capture interrupt is off):
// the clock's last 2 pulses of the request (stop bit, the device's
// acknowledge bit), then within ANSWER_TICKS the answer's 11 bits, each taken
// while the clock is low. False when a wait runs out or the frame is not
// start 0, odd parity, stop 1.
static bool ReceiveAnswer(unsigned char* byte) {
  for (int i = 0; i < 2; i++)
    if (!WaitClockWhile(true) || !WaitClockWhile(false)) return false;
  const unsigned int start = itmr_GetTick();
  while (PORT_ReadInputDataBit(MCU_PORTA, PORT_Pin_0) != 0)
    if (itmr_IsTime(start, ANSWER_TICKS)) return false;
  unsigned int frame = 0;
  for (unsigned int bit = 0; bit < 11; bit++) {
    if (!WaitClockWhile(true)) return false;
    if (PORT_ReadInputDataBit(MCU_PORTA, PORT_Pin_2) != 0) frame |= 1u << bit;
    if (!WaitClockWhile(false)) return false;
  }
  unsigned int ones = 0;
  for (unsigned int bit = 1; bit <= 9; bit++) ones += (frame >> bit) & 1u;
  *byte = (unsigned char)(frame >> 1);
  return (frame & 1u) == 0 && (ones & 1u) == 1 && ((frame >> 10) & 1u) == 1;
}

// Turns the mouse's reporting off and waits for its acknowledge, so that a
// mouse left in the socket sends nothing more, then lets go of both lines
// (inputs, no pulls; also after a request nothing answered, which leaves the
// data line driven low). The capture interrupt stays off until the next
// timcap1_Init. True when the mouse acknowledged.
bool mouse_DeInit(void) {
  unsigned char answer = 0;
  const bool ok = mouse_SendRequest(CMD_DISABLE) && ReceiveAnswer(&answer) && answer == 0xFA;
  SetLines(PORT_Pin_0 | PORT_Pin_2, PORT_OE_IN);
  return ok;
}

// Diagnostic dump of the last packet on the UART.
uint32_t mouse_loop(void) {
  char text[32] = {0};
  fmt_Print(text, sizeof text, "%x", (unsigned int)mouse_data);
  uart_SendBuf(text, 6);
  uart_SendStr("\r\n>");
  uart_SendByte(mouse_data_first);
  uart_SendStr("\r\n>");
  uart_SendByte(mouse_data_X);
  uart_SendStr("\r\n>");
  uart_SendByte(mouse_data_Y);
  uart_SendStr("\r\n>");
  itmr_Delay(500);
  return mouse_data;
}
