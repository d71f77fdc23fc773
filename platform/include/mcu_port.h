// General-purpose ports A, B and C: per-pin direction, function, analog or
// digital mode, pull-up and pull-down, driver type, speed and input filter.
#pragma once
#include "mcu_map.h"
#include "mcu_types.h"

struct PORT_Regs {
  IoReg RXTX;     // +0x00 read: pin levels; write: output latch
  IoReg OE;       // +0x04 1 = output
  IoReg FUNC;     // +0x08 two bits per pin
  IoReg ANALOG;   // +0x0C 1 = digital
  IoReg PULL;     // +0x10 bits 0-15 pull-down, 16-31 pull-up
  IoReg PD;       // +0x14 bits 0-15 open-drain driver, 16-31 Schmitt trigger
  IoReg PWR;      // +0x18 two bits per pin: driver speed, 0 = driver off
  IoReg GFEN;     // +0x1C input filter
};
#define MCU_PORTA ((PORT_Regs*)MCU_PERIPH_ADDR(MCU_PORTA_INDEX))
#define MCU_PORTB ((PORT_Regs*)MCU_PERIPH_ADDR(MCU_PORTB_INDEX))
#define MCU_PORTC ((PORT_Regs*)MCU_PERIPH_ADDR(MCU_PORTC_INDEX))

#define PORT_Pin_0 0x0001u
#define PORT_Pin_1 0x0002u
#define PORT_Pin_2 0x0004u
#define PORT_Pin_3 0x0008u
#define PORT_Pin_4 0x0010u
#define PORT_Pin_5 0x0020u
#define PORT_Pin_6 0x0040u
#define PORT_Pin_7 0x0080u
#define PORT_Pin_8 0x0100u
#define PORT_Pin_9 0x0200u
#define PORT_Pin_10 0x0400u
#define PORT_Pin_11 0x0800u
#define PORT_Pin_12 0x1000u
#define PORT_Pin_13 0x2000u
#define PORT_Pin_14 0x4000u
#define PORT_Pin_15 0x8000u
#define PORT_Pin_All 0xFFFFu

enum PORT_OE_TypeDef : uint32_t { PORT_OE_IN = 0, PORT_OE_OUT = 1 };
enum PORT_PULL_UP_TypeDef : uint32_t { PORT_PULL_UP_OFF = 0, PORT_PULL_UP_ON = 1 };
enum PORT_PULL_DOWN_TypeDef : uint32_t { PORT_PULL_DOWN_OFF = 0, PORT_PULL_DOWN_ON = 1 };
enum PORT_PD_SHM_TypeDef : uint32_t { PORT_PD_SHM_OFF = 0, PORT_PD_SHM_ON = 1 };
enum PORT_PD_TypeDef : uint32_t { PORT_PD_DRIVER = 0, PORT_PD_OPEN = 1 };
enum PORT_GFEN_TypeDef : uint32_t { PORT_GFEN_OFF = 0, PORT_GFEN_ON = 1 };
enum PORT_FUNC_TypeDef : uint32_t {
  PORT_FUNC_PORT = 0, PORT_FUNC_MAIN = 1, PORT_FUNC_ALTER = 2, PORT_FUNC_OVERRID = 3
};
enum PORT_SPEED_TypeDef : uint32_t {
  PORT_OUTPUT_OFF = 0, PORT_SPEED_SLOW = 1, PORT_SPEED_FAST = 2, PORT_SPEED_MAXFAST = 3
};
enum PORT_MODE_TypeDef : uint32_t { PORT_MODE_ANALOG = 0, PORT_MODE_DIGITAL = 1 };

// Port settings for the pins in PORT_Pin. A zeroed record is every feature off.
struct PORT_InitTypeDef {
  uint16_t PORT_Pin;
  PORT_OE_TypeDef PORT_OE;
  PORT_PULL_UP_TypeDef PORT_PULL_UP;
  PORT_PULL_DOWN_TypeDef PORT_PULL_DOWN;
  PORT_PD_SHM_TypeDef PORT_PD_SHM;
  PORT_PD_TypeDef PORT_PD;
  PORT_GFEN_TypeDef PORT_GFEN;
  PORT_FUNC_TypeDef PORT_FUNC;
  PORT_SPEED_TypeDef PORT_SPEED;
  PORT_MODE_TypeDef PORT_MODE;
};
