// MCP23S18 driver: SSP1 set-up, register access, single pins and the LCD bus
// cycle of five register frames.
#include "mcp23s18.h"

#include "disp.h"
#include "mcu.h"

// Reaches a 16-bit port expander over SSP1 and drives a two-half LCD through it, with the data
// byte on port A and control lines on port B. Register traffic goes in three-byte frames, each
// inside one Select pair, so SSP1 has to be set up first, as mcp23s18_Init does. Single-pin writes
// and the LCD cycle read a port, change bits and write it back, which keeps the other outputs as
// they were. A non-zero global_event makes the LCD cycle hold port B bit 0 low.
unsigned char global_event = 1;

static void HardwareInit(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_PORTA | RST_CLK_PCLK_PORTB, ENABLE);
  RST_CLK_PCLKcmd(RST_CLK_PCLK_SSP1, ENABLE);

  PORT_InitTypeDef port = {};
  port.PORT_Pin = PORT_Pin_14;
  port.PORT_OE = PORT_OE_IN;
  port.PORT_FUNC = PORT_FUNC_MAIN;
  port.PORT_MODE = PORT_MODE_DIGITAL;
  port.PORT_SPEED = PORT_SPEED_MAXFAST;
  port.PORT_PULL_UP = PORT_PULL_UP_OFF;
  port.PORT_PULL_DOWN = PORT_PULL_DOWN_OFF;
  port.PORT_PD = PORT_PD_DRIVER;
  PORT_Init(MCU_PORTA, &port);

  port.PORT_Pin = PORT_Pin_13 | PORT_Pin_15;
  port.PORT_OE = PORT_OE_OUT;
  port.PORT_FUNC = PORT_FUNC_MAIN;
  port.PORT_MODE = PORT_MODE_DIGITAL;
  port.PORT_SPEED = PORT_SPEED_MAXFAST;
  PORT_Init(MCU_PORTA, &port);

  // PA1 is the chip select, a plain port pin so that Select can hold it low over all three bytes
  // of a frame.
  port.PORT_Pin = PORT_Pin_1;
  port.PORT_OE = PORT_OE_OUT;
  port.PORT_FUNC = PORT_FUNC_PORT;
  port.PORT_PULL_UP = PORT_PULL_UP_ON;
  PORT_Init(MCU_PORTA, &port);

  port.PORT_Pin = PORT_Pin_12;
  port.PORT_OE = PORT_OE_OUT;
  port.PORT_FUNC = PORT_FUNC_PORT;
  port.PORT_PULL_UP = PORT_PULL_UP_OFF;
  PORT_Init(MCU_PORTA, &port);

  PORT_WriteBit(MCU_PORTA, PORT_Pin_12, Bit_SET);

  SSP_DeInit(MCU_SSP1);
  SSP_BRGInit(MCU_SSP1, SSP_HCLKdiv1);
  SSP_InitTypeDef ssp;
  SSP_StructInit(&ssp);
  // The bit rate is the SSP clock / (CPSDVSR * (SCR + 1)): 32 MHz / (6 * 1), about 5.3 MHz.
  ssp.SSP_SCR = 0;
  ssp.SSP_CPSDVSR = 6;
  ssp.SSP_Mode = SSP_ModeMaster;
  ssp.SSP_WordLength = SSP_WordLength8b;
  ssp.SSP_SPH = SSP_SPH_1Edge;
  ssp.SSP_SPO = SSP_SPO_Low;
  ssp.SSP_FRF = SSP_FRF_SPI_Motorola;
  ssp.SSP_HardwareFlowControl = SSP_HardwareFlowControl_SSE;
  SSP_Init(MCU_SSP1, &ssp);

  SSP_DMACmd(MCU_SSP1, SSP_DMA_RXE | SSP_DMA_TXE, DISABLE);
  SSP_Cmd(MCU_SSP1, ENABLE);
}

static void Select(bool on) { PORT_WriteBit(MCU_PORTA, PORT_Pin_1, on ? Bit_RESET : Bit_SET); }

unsigned char SendAndRcvByte(unsigned char byte) {
  while (SSP_GetFlagStatus(MCU_SSP1, SSP_FLAG_TFE) != SET) {
  }
  SSP_SendData(MCU_SSP1, byte);
  // A byte arrives only once the whole byte has been shifted out, so a Select(false) that follows
  // cannot cut the frame short. Reading it here also keeps each answer paired with its own byte.
  while (SSP_GetFlagStatus(MCU_SSP1, SSP_FLAG_RNE) != SET) {
  }
  return (unsigned char)(SSP_ReceiveData(MCU_SSP1) & 0xFF);
}

void mcp23s18_WriteWord(unsigned char addr, unsigned char data) {
  Select(true);
  SendAndRcvByte(WRITE_CMD);
  SendAndRcvByte(addr);
  SendAndRcvByte(data);
  Select(false);
}

unsigned short ReadAddress(unsigned char addr) {
  Select(true);
  SendAndRcvByte(READ_CMD);
  SendAndRcvByte(addr);
  // The zero only clocks the register's value out; what came in during the first two bytes is
  // dropped.
  unsigned short value = SendAndRcvByte(0x00);
  Select(false);
  return value;
}

unsigned short mcp23s18_PORTS_Init(void) {
  mcp23s18_WriteWord(IOCONA_BANK0, IOCON_RSVD0);
  mcp23s18_WriteWord(IOCONB_BANK0, IOCON_RSVD0);
  mcp23s18_WriteWord(GPPUA_BANK0, 0x00);
  mcp23s18_WriteWord(GPPUB_BANK0, 0x00);
  // The latches are loaded while the pins are still inputs after a power-on reset, so the outputs
  // come up high when IODIR switches them. The 0x80 keeps port B bit 7 an input for
  // mcp23s18_ReadSW3.
  mcp23s18_WriteWord(GPIOA_BANK0, 0xFF);
  mcp23s18_WriteWord(GPIOB_BANK0, 0xFF);
  mcp23s18_WriteWord(IODIRA_BANK0, 0x00);
  mcp23s18_WriteWord(IODIRB_BANK0, 0x80);
  mcp23s18_WriteWord(INTCONA_BANK0, 0x00);
  mcp23s18_WriteWord(INTCONB_BANK0, 0x00);
  mcp23s18_WriteWord(DEFVALA_BANK0, 0x00);
  mcp23s18_WriteWord(DEFVALB_BANK0, 0x00);
  mcp23s18_WriteWord(GPINTENA_BANK0, 0x00);
  mcp23s18_WriteWord(GPINTENB_BANK0, 0x00);
  return 0;
}

void mcp23s18_WritePORTS(unsigned short port_state) {
  mcp23s18_WriteWord(GPIOA_BANK0, (unsigned char)(port_state & 0xFF));
  mcp23s18_WriteWord(GPIOB_BANK0, (unsigned char)(port_state >> 8));
}

unsigned short mcp23s18_ReadGPIO(void) {
  unsigned short b = ReadAddress(GPIOB_BANK0);
  unsigned short a = ReadAddress(GPIOA_BANK0);
  return (unsigned short)((b << 8) | a);
}

unsigned char mcp23s18_ReadSW3(void) { return (unsigned char)((ReadAddress(GPIOB_BANK0) >> 7) & 1); }

void mcp23s18_WriteBit(unsigned char gpio_pin, unsigned char gpio_state) {
  unsigned short ports = mcp23s18_ReadGPIO();
  if (gpio_pin < 16) {
    if (gpio_state) ports = (unsigned short)(ports | (1u << gpio_pin));
    else ports = (unsigned short)(ports & ~(1u << gpio_pin));
  }
  // Only the port that holds the pin is written: pin 10 gives mask 0x0400, which is bit 2 of port
  // B. A number of 16 or more changes no bit and writes port B back as it was read.
  if (gpio_pin >= 8) mcp23s18_WriteWord(GPIOB_BANK0, (unsigned char)(ports >> 8));
  else mcp23s18_WriteWord(GPIOA_BANK0, (unsigned char)(ports & 0xFF));
}

static void SelectHalves(unsigned char crystal, unsigned char level) {
  switch (crystal) {
    case 0: LCD_CE0(level); break;
    case 1: LCD_CE1(level); break;
    case 2:
      LCD_CE1(level);
      LCD_CE0(level);
      break;
    default: break;
  }
}

unsigned char mcp23s18_StartLCD(unsigned char flag, unsigned char crystal, unsigned short gpio_state) {
  unsigned char b = (unsigned char)ReadAddress(GPIOB_BANK0);
  SelectHalves(crystal, 1);
  if (global_event) b &= (unsigned char)~0x01;
  else b |= 0x01;
  b &= (unsigned char)~((1u << LCD_RW_in_port) | (1u << LCD_E_in_port));
  mcp23s18_WriteWord(GPIOB_BANK0, b);
  LCD_A0(flag ? 1 : 0);
  // Bit 3 goes high before the data byte reaches port A and low after it, so the byte is steady
  // when bit 3 falls. b is edited in RAM, which saves a second read of the port.
  b |= 0x08;
  mcp23s18_WriteWord(GPIOB_BANK0, b);
  mcp23s18_WriteWord(GPIOA_BANK0, (unsigned char)(gpio_state & 0xFF));
  SelectHalves(crystal, 0);
  mcp23s18_WriteWord(GPIOB_BANK0, (unsigned char)(b & 0xF7));
  return 0;
}

void mcp23s18_Init(void) {
  HardwareInit();
  mcp23s18_PORTS_Init();
  mcp23s18_WritePORTS(0xFFFF);
}
