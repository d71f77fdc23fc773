// MCP23S18 I/O expander on SSP1: the LCD's data bus, strobe, read/write, reset
// and backlight lines, and the switch SW3. Every LCD transfer is one bus cycle
// of mcp23s18_StartLCD. No copy of the output latches is kept: operations that
// must keep other pins read the port back first.
#pragma once

#define ADDR_MCP23S18 0x20
#define MCP23S18WRADDR (ADDR_MCP23S18 << 1)
#define MCP23S18RDADDR ((ADDR_MCP23S18 << 1) | 1)
#define WRITE_CMD MCP23S18WRADDR
#define READ_CMD MCP23S18RDADDR

// Register addresses, power-on layout (BANK 0) and the other layout (BANK 1).
#define IODIRA_BANK0 0x00
#define IODIRB_BANK0 0x01
#define IPOLA_BANK0 0x02
#define IPOLB_BANK0 0x03
#define GPINTENA_BANK0 0x04
#define GPINTENB_BANK0 0x05
#define DEFVALA_BANK0 0x06
#define DEFVALB_BANK0 0x07
#define INTCONA_BANK0 0x08
#define INTCONB_BANK0 0x09
#define IOCONA_BANK0 0x0A
#define IOCONB_BANK0 0x0B
#define GPPUA_BANK0 0x0C
#define GPPUB_BANK0 0x0D
#define INTFA_BANK0 0x0E
#define INTFB_BANK0 0x0F
#define INTCAPA_BANK0 0x10
#define INTCAPB_BANK0 0x11
#define GPIOA_BANK0 0x12
#define GPIOB_BANK0 0x13
#define OLATA_BANK0 0x14
#define OLATB_BANK0 0x15

#define IODIRA_BANK1 0x00
#define IPOLA_BANK1 0x01
#define GPINTENA_BANK1 0x02
#define DEFVALA_BANK1 0x03
#define INTCONA_BANK1 0x04
#define IOCONA_BANK1 0x05
#define GPPUA_BANK1 0x06
#define INTFA_BANK1 0x07
#define INTCAPA_BANK1 0x08
#define GPIOA_BANK1 0x09
#define OLATA_BANK1 0x0A
#define IODIRB_BANK1 0x10
#define IPOLB_BANK1 0x11
#define GPINTENB_BANK1 0x12
#define DEFVALB_BANK1 0x13
#define INTCONB_BANK1 0x14
#define IOCONB_BANK1 0x15
#define GPPUB_BANK1 0x16
#define INTFB_BANK1 0x17
#define INTCAPB_BANK1 0x18
#define GPIOB_BANK1 0x19
#define OLATB_BANK1 0x1A

#define IOCON_BANK 0x80
#define IOCON_MIRROR 0x40
#define IOCON_SEQOP 0x20
#define IOCON_RSVD1 0x10
#define IOCON_RSVD0 0x08
#define IOCON_ODR 0x04
#define IOCON_INTPOL 0x02
#define IOCON_INTCC 0x01

// Pins as bit numbers of the port word: GPA0-GPA7 are bits 0-7, GPB0-GPB7 8-15.
#define LCD_LED 8
#define LCD_RES 9
#define LCD_RW 10
#define LCD_E 11
#define SW3 15
#define LCD_RW_in_port 2
#define LCD_E_in_port 3

// Backlight request: non-zero asks for the backlight off. Every LCD bus cycle applies it.
extern unsigned char global_event;

void mcp23s18_Init(void);
unsigned char SendAndRcvByte(unsigned char byte);
void mcp23s18_WriteWord(unsigned char addr, unsigned char data);
unsigned short ReadAddress(unsigned char addr);
unsigned short mcp23s18_PORTS_Init(void);
void mcp23s18_WritePORTS(unsigned short port_state);
unsigned short mcp23s18_ReadGPIO(void);
unsigned char mcp23s18_ReadSW3(void);
void mcp23s18_WriteBit(unsigned char gpio_pin, unsigned char gpio_state);
unsigned char mcp23s18_StartLCD(unsigned char flag, unsigned char crystal, unsigned short gpio_state);
