// UART driver: a byte goes straight to the UART when the transmitter is idle,
// otherwise into the transmit queue that the transmit interrupt drains. The
// receive interrupt queues every byte. Main-loop accesses to the queues run
// with the UART1 interrupt disabled.
#include "uart.h"

#include "cb.h"
#include "itmr.h"
#include "led.h"

// Passes bytes between main-loop callers and UART1 on PB0 and PB1. Senders and uart_IRQ take turns
// feeding the transmitter, and fDirectOut tells whose turn it is; received bytes go from uart_IRQ
// through UartCBIn to uart_GetByte. uart_Init has to run before the rest, because it sets up both
// queues and the flag.
static TUARTSettings UARTSettings;
static PORT_InitTypeDef PortInit;
static UART_InitTypeDef UART_InitStructure;
static char InBuf[BUF_SIZE];
static char OutBuf[BUF_SIZE];
static TCB UartCBIn;
static TCB UartCBOut;
// True while no byte is being sent. Sending "AB" from idle writes A directly and queues B; A's
// transmit interrupt sends B, and B's finds the queue empty and sets the flag again.
static volatile bool fDirectOut;
static unsigned int stime;

void uart_Init(uint32_t speed, uint16_t bit_cnt, uint16_t stop_bits, uint16_t parity) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_UART1 | RST_CLK_PCLK_PORTB, ENABLE);

  PortInit = PORT_InitTypeDef{};
  PortInit.PORT_PULL_UP = PORT_PULL_UP_OFF;
  PortInit.PORT_PULL_DOWN = PORT_PULL_DOWN_OFF;
  PortInit.PORT_PD_SHM = PORT_PD_SHM_OFF;
  PortInit.PORT_PD = PORT_PD_DRIVER;
  PortInit.PORT_GFEN = PORT_GFEN_OFF;
  PortInit.PORT_FUNC = PORT_FUNC_MAIN;
  PortInit.PORT_SPEED = PORT_SPEED_MAXFAST;
  PortInit.PORT_MODE = PORT_MODE_DIGITAL;
  PortInit.PORT_OE = PORT_OE_OUT;
  PortInit.PORT_Pin = PORT_Pin_0;
  PORT_Init(MCU_PORTB, &PortInit);
  // Only the direction and the pin change here; PB1 takes the other settings from the PB0 set-up
  // above.
  PortInit.PORT_OE = PORT_OE_IN;
  PortInit.PORT_Pin = PORT_Pin_1;
  PORT_Init(MCU_PORTB, &PortInit);

  UART_BRGInit(MCU_UART1, UART_HCLKdiv2);
  NVIC_SetPriority(UART1_IRQn, 3);

  UARTSettings.speed = speed;
  UARTSettings.bit_cnt = bit_cnt;
  UARTSettings.stop_bits = stop_bits;
  UARTSettings.parity = parity;
  UART_InitStructure.UART_BaudRate = speed;
  UART_InitStructure.UART_WordLength = bit_cnt;
  UART_InitStructure.UART_StopBits = stop_bits;
  UART_InitStructure.UART_Parity = parity;
  UART_InitStructure.UART_FIFOMode = UART_FIFO_OFF;
  UART_InitStructure.UART_HardwareFlowControl = UART_HardwareFlowControl_RXE | UART_HardwareFlowControl_TXE;
  UART_Init(MCU_UART1, &UART_InitStructure);

  UART_ITConfig(MCU_UART1, UART_IT_RX | UART_IT_TX, ENABLE);
  UART_Cmd(MCU_UART1, ENABLE);

  // The queues and the flag must be ready before the interrupt is enabled in the NVIC below,
  // because uart_IRQ uses them at once.
  cb_Init(&UartCBIn, InBuf, BUF_SIZE);
  cb_Init(&UartCBOut, OutBuf, BUF_SIZE);
  fDirectOut = true;
  stime = itmr_GetTick();
  NVIC_EnableIRQ(UART1_IRQn);
}

bool uart_SendByte(char byte) {
  bool ok;
  // The flag test and the queue access must not be split by the transmit interrupt: if it emptied
  // the queue in between, the new byte would be queued with nothing left to send it. The interrupt
  // is enabled again unconditionally, so a caller cannot keep it disabled across this call.
  NVIC_DisableIRQ(UART1_IRQn);
  if (fDirectOut) {
    fDirectOut = false;
    // Going through unsigned char prevents sign extension where char is signed: 0xE9 is passed as
    // 0x00E9, not 0xFFE9.
    UART_SendData(MCU_UART1, (uint16_t)(unsigned char)byte);
    ok = true;
  } else {
    ok = cb_AddByte(&UartCBOut, byte);
  }
  NVIC_EnableIRQ(UART1_IRQn);
  return ok;
}

// Stops at the first byte refused, with the earlier ones already sent or queued. An empty string
// returns false.
bool uart_SendStr(const char* str) {
  bool ok = false;
  for (; *str != 0; str++) {
    ok = uart_SendByte(*str);
    if (!ok) break;
  }
  return ok;
}

bool uart_SendBuf(const char* buf, uint32_t size) {
  for (uint32_t i = 0; i < size; i++) uart_SendByte(buf[i]);
  return true;
}

bool uart_GetByte(char* pb) {
  NVIC_DisableIRQ(UART1_IRQn);
  const bool ok = cb_GetByte(&UartCBIn, pb);
  NVIC_EnableIRQ(UART1_IRQn);
  return ok;
}

void uart_IRQ(void) {
  if (UART_GetITStatus(MCU_UART1, UART_IT_RX) == SET) {
    UART_ClearITPendingBit(MCU_UART1, UART_IT_RX);
    const uint16_t word = UART_ReceiveData(MCU_UART1);
    led_Toggle(6);
    cb_AddByte(&UartCBIn, (char)(word & 0xFF));
  }
  if (UART_GetITStatus(MCU_UART1, UART_IT_TX) == SET) {
    // Cleared before the next byte is written, so that the clearing cannot wipe out that byte's
    // own interrupt.
    UART_ClearITPendingBit(MCU_UART1, UART_IT_TX);
    led_Toggle(5);
    char b;
    if (cb_GetByte(&UartCBOut, &b)) UART_SendData(MCU_UART1, (uint16_t)(unsigned char)b);
    else fDirectOut = true;
  }
}

void uart_GetSettings(TUARTSettings* settings) { *settings = UARTSettings; }
// Replaces the stored copy only; the UART keeps the parameters given to uart_Init.
void uart_SetSettings(const TUARTSettings* settings) { UARTSettings = *settings; }

void uart_Test(void) {
  if (itmr_IsTime(stime, 3000)) {
    uart_SendByte('D');
    stime = itmr_GetTick();
  }
}
