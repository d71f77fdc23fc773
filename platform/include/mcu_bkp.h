// Backup domain: general backup registers that keep their contents across chip
// resets, the low-speed internal oscillator (LSI) with its trim, and the
// real-time counter with its clock source, prescaler and alarm.
#pragma once
#include "mcu_map.h"
#include "mcu_types.h"

struct BKP_Regs {
  IoReg REG_00;
  IoReg REG_01;
  IoReg REG_02;
  IoReg REG_03;
  IoReg REG_04;
  IoReg REG_05;
  IoReg REG_06;
  IoReg REG_07;
  IoReg REG_08;
  IoReg REG_09;
  IoReg REG_0A;
  IoReg REG_0B;
  IoReg REG_0C;
  IoReg REG_0D;
  IoReg REG_0E;
  IoReg REG_0F;     // +0x3C control: real-time counter and LSI
  IoReg RTC_CNT;    // +0x40 counter
  IoReg RTC_DIV;    // +0x44 prescaler count (read only)
  IoReg RTC_PRL;    // +0x48 prescaler reload: LSI cycles per counter step
  IoReg RTC_ALRM;   // +0x4C alarm value
  IoReg RTC_CS;     // +0x50 status: flags, write in progress
};
#define MCU_BKP ((BKP_Regs*)MCU_PERIPH_ADDR(MCU_BKP_INDEX))

// REG_0F fields
#define BKP_REG_0F_RTC_SEL_SHIFT 2
#define BKP_REG_0F_RTC_EN (1u << 4)
#define BKP_REG_0F_RTC_RESET (1u << 5)
#define BKP_REG_0F_LSI_ON (1u << 15)
#define BKP_REG_0F_LSI_TRIM_SHIFT 16
#define BKP_REG_0F_LSI_RDY (1u << 21)
// RTC_CS bits
#define BKP_RTC_CS_SECF (1u << 1)
#define BKP_RTC_CS_ALRF (1u << 2)
#define BKP_RTC_CS_WEC (1u << 6)   // a write to the counter block is in progress

enum : uint32_t { BKP_RTC_LSEclk = 0, BKP_RTC_LSIclk = 1, BKP_RTC_HSIRTCclk = 2 };
