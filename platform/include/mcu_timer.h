// General-purpose timers TIMER1 and TIMER2: clock divider, prescaler, period,
// counter mode and direction, channel capture, status flags and interrupts.
#pragma once
#include "mcu_map.h"
#include "mcu_types.h"

struct TIMER_Regs {
  IoReg CNT;          // +0x00 counter
  IoReg PSG;          // +0x04 prescaler: counter clock = timer clock / (PSG + 1)
  IoReg ARR;          // +0x08 period: the counter counts 0..ARR
  IoReg CNTRL;        // +0x0C control
  IoReg CCR[4];       // +0x10 capture / compare value of channels 1-4
  IoReg CH_CNTRL[4];  // +0x20 channel control of channels 1-4
  IoReg STATUS;       // +0x30 event flags; write 1 to clear
  IoReg IE;           // +0x34 interrupt enables, same bits as STATUS
};
#define MCU_TIMER1 ((TIMER_Regs*)MCU_PERIPH_ADDR(MCU_TIMER1_INDEX))
#define MCU_TIMER2 ((TIMER_Regs*)MCU_PERIPH_ADDR(MCU_TIMER2_INDEX))

// CNTRL fields
#define TIMER_CNTRL_CNT_EN (1u << 0)
#define TIMER_CNTRL_ARRB_EN (1u << 1)
#define TIMER_CNTRL_DIR (1u << 3)
#define TIMER_CNTRL_FDTS_SHIFT 4
#define TIMER_CNTRL_CNT_MODE_SHIFT 6
#define TIMER_CNTRL_EVENT_SEL_SHIFT 8
// CH_CNTRL fields
#define TIMER_CH_CNTRL_CAP (1u << 0)
#define TIMER_CH_CNTRL_EDGE_SHIFT 1
#define TIMER_CH_CNTRL_FLTR_SHIFT 4
#define TIMER_CH_CNTRL_PSC_SHIFT 8

// STATUS and IE bits
#define TIMER_STATUS_CNT_ZERO (1u << 0)
#define TIMER_STATUS_CNT_ARR (1u << 1)
#define TIMER_STATUS_ETR_RISING_EDGE (1u << 2)
#define TIMER_STATUS_ETR_FALLING_EDGE (1u << 3)
#define TIMER_STATUS_BRK (1u << 4)
#define TIMER_STATUS_CCR_CAP_CH1 (1u << 5)
#define TIMER_STATUS_CCR_CAP_CH2 (1u << 6)
#define TIMER_STATUS_CCR_CAP_CH3 (1u << 7)
#define TIMER_STATUS_CCR_CAP_CH4 (1u << 8)
#define TIMER_STATUS_ALL 0x1FFu

// Timer clock divider applied to the peripheral clock.
enum : uint32_t {
  TIMER_HCLKdiv1 = 0, TIMER_HCLKdiv2, TIMER_HCLKdiv4, TIMER_HCLKdiv8,
  TIMER_HCLKdiv16, TIMER_HCLKdiv32, TIMER_HCLKdiv64, TIMER_HCLKdiv128,
};

enum : uint32_t {
  TIMER_CntMode_ClkFixedDir = 0,   // counts the prescaled timer clock
  TIMER_CntMode_ClkChangeDir = 1,
  TIMER_CntMode_EvtFixedDir = 2,   // counts the events of TIMER_EventSource
  TIMER_CntMode_EvtChangeDir = 3,
};
enum : uint32_t { TIMER_CntDir_Up = 0, TIMER_CntDir_Dn = 1 };
enum : uint32_t {
  TIMER_EvSrc_None = 0, TIMER_EvSrc_CH1 = 1, TIMER_EvSrc_CH2 = 2,
  TIMER_EvSrc_CH3 = 3, TIMER_EvSrc_CH4 = 4, TIMER_EvSrc_ETR = 5,
};
enum : uint32_t {
  TIMER_FDTS_TIMER_CLK_div_1 = 0, TIMER_FDTS_TIMER_CLK_div_2, TIMER_FDTS_TIMER_CLK_div_3,
  TIMER_FDTS_TIMER_CLK_div_4,
};
enum : uint32_t { TIMER_ARR_Update_Immediately = 0, TIMER_ARR_Update_On_CNT_Overflow = 1 };
enum : uint32_t {
  TIMER_ETR_Prescaler_None = 0, TIMER_ETR_Prescaler_div_2, TIMER_ETR_Prescaler_div_4,
  TIMER_ETR_Prescaler_div_8,
};
enum : uint32_t { TIMER_ETRPolarity_NonInverted = 0, TIMER_ETRPolarity_Inverted = 1 };
enum : uint32_t { TIMER_BRKPolarity_NonInverted = 0, TIMER_BRKPolarity_Inverted = 1 };

enum : uint32_t { TIMER_CHANNEL1 = 0, TIMER_CHANNEL2, TIMER_CHANNEL3, TIMER_CHANNEL4 };
enum : uint32_t { TIMER_CH_MODE_PWM = 0, TIMER_CH_MODE_CAPTURE = 1 };
enum : uint32_t {
  TIMER_CH_EvSrc_PE = 0,   // rising edge of the channel input
  TIMER_CH_EvSrc_NE = 1,   // falling edge
};

struct TIMER_CntInitTypeDef {
  uint32_t TIMER_IniCounter;
  uint32_t TIMER_Prescaler;
  uint32_t TIMER_Period;
  uint32_t TIMER_CounterMode;
  uint32_t TIMER_CounterDirection;
  uint32_t TIMER_EventSource;
  uint32_t TIMER_FilterSampling;
  uint32_t TIMER_ARR_UpdateMode;
  uint32_t TIMER_ETR_FilterConf;
  uint32_t TIMER_ETR_Prescaler;
  uint32_t TIMER_ETR_Polarity;
  uint32_t TIMER_BRK_Polarity;
};

struct TIMER_ChnInitTypeDef {
  uint32_t TIMER_CH_Number;
  uint32_t TIMER_CH_Mode;
  uint32_t TIMER_CH_EventSource;
  uint32_t TIMER_CH_FilterConf;
  uint32_t TIMER_CH_Prescaler;
};
