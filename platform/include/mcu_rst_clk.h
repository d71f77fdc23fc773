// Clock controller: oscillators, CPU PLL, core clock selection and prescaler,
// the peripheral clock source and the peripheral clock gates.
#pragma once
#include "mcu_map.h"
#include "mcu_types.h"

struct RST_CLK_Regs {
  IoReg CLOCK_STATUS;   // +0x00 read only: oscillator and PLL ready flags
  IoReg PLL_CONTROL;    // +0x04 PLL on, multiplier
  IoReg HS_CONTROL;     // +0x08 external oscillator on / bypass
  IoReg CPU_CLOCK;      // +0x0C CPU_C1 source, PLL use, prescaler, HCLK source
  IoReg PER1_CLOCK;     // +0x10 peripheral clock (PER1_C2) source
  IoReg PER_CLOCK;      // +0x14 peripheral clock gates, one bit per peripheral window
  IoReg TIM_CLOCK;      // +0x18 timer clock dividers and enables
  IoReg SSP_CLOCK;      // +0x1C SSP clock divider and enable
  IoReg UART_CLOCK;     // +0x20 UART clock dividers and enables
  IoReg ADC_MCO_CLOCK;  // +0x24 ADC clock source, divider and enable (mcu_adc.h)
};
#define MCU_RST_CLK ((RST_CLK_Regs*)MCU_PERIPH_ADDR(MCU_RST_CLK_INDEX))

// CLOCK_STATUS bits
#define RST_CLK_STATUS_PLL_CPU_RDY (1u << 1)
#define RST_CLK_STATUS_HSE_RDY (1u << 2)
// PLL_CONTROL fields
#define RST_CLK_PLL_CPU_ON (1u << 2)
#define RST_CLK_PLL_CPU_MUL_SHIFT 8
// HS_CONTROL bits
#define RST_CLK_HS_HSE_ON (1u << 0)
#define RST_CLK_HS_HSE_BYP (1u << 1)
// CPU_CLOCK fields
#define RST_CLK_CPU_C1_SEL_MASK 0x3u
#define RST_CLK_CPU_C2_SEL_PLL (1u << 2)
#define RST_CLK_CPU_C3_SEL_SHIFT 4
#define RST_CLK_HCLK_SEL_SHIFT 8
// TIM_CLOCK fields
#define RST_CLK_TIM1_BRG_SHIFT 0
#define RST_CLK_TIM2_BRG_SHIFT 8
#define RST_CLK_TIM1_CLK_EN (1u << 24)
#define RST_CLK_TIM2_CLK_EN (1u << 25)
// SSP_CLOCK fields
#define RST_CLK_SSP1_BRG_SHIFT 0
#define RST_CLK_SSP1_CLK_EN (1u << 24)
// UART_CLOCK fields
#define RST_CLK_UART1_BRG_SHIFT 0
#define RST_CLK_UART2_BRG_SHIFT 8
#define RST_CLK_UART1_CLK_EN (1u << 24)
#define RST_CLK_UART2_CLK_EN (1u << 25)

// Board clock constants.
#define HSI_Value 8000000u
#define HSE_Value 8000000u
#define LSI_Value 40000u
// Bounded polls of the ready flags.
#define HSEonTimeOut 0x0600u
#define PLLCPUonTimeOut 0x0600u

enum : uint32_t { RST_CLK_HSE_OFF = 0, RST_CLK_HSE_ON = 1, RST_CLK_HSE_Bypass = 3 };

// PLL input: it is the CPU_C1 clock, taken from one of these sources.
enum : uint32_t {
  RST_CLK_CPU_PLLsrcHSIdiv1 = 0,
  RST_CLK_CPU_PLLsrcHSIdiv2 = 1,
  RST_CLK_CPU_PLLsrcHSEdiv1 = 2,
  RST_CLK_CPU_PLLsrcHSEdiv2 = 3,
};

// PLL multiplier: the value is the factor minus one.
enum : uint32_t {
  RST_CLK_CPU_PLLmul1 = 0, RST_CLK_CPU_PLLmul2, RST_CLK_CPU_PLLmul3, RST_CLK_CPU_PLLmul4,
  RST_CLK_CPU_PLLmul5, RST_CLK_CPU_PLLmul6, RST_CLK_CPU_PLLmul7, RST_CLK_CPU_PLLmul8,
  RST_CLK_CPU_PLLmul9, RST_CLK_CPU_PLLmul10, RST_CLK_CPU_PLLmul11, RST_CLK_CPU_PLLmul12,
  RST_CLK_CPU_PLLmul13, RST_CLK_CPU_PLLmul14, RST_CLK_CPU_PLLmul15, RST_CLK_CPU_PLLmul16,
};

// CPU_C3 prescaler: divides by 2^value.
enum : uint32_t {
  RST_CLK_CPUclkDIV1 = 0, RST_CLK_CPUclkDIV2, RST_CLK_CPUclkDIV4, RST_CLK_CPUclkDIV8,
  RST_CLK_CPUclkDIV16, RST_CLK_CPUclkDIV32, RST_CLK_CPUclkDIV64, RST_CLK_CPUclkDIV128,
  RST_CLK_CPUclkDIV256,
};

// Core clock (HCLK) source.
enum : uint32_t {
  RST_CLK_CPUclkHSI = 0,
  RST_CLK_CPUclkCPU_C3 = 1,
  RST_CLK_CPUclkLSE = 2,
  RST_CLK_CPUclkLSI = 3,
};

// Peripheral clock (timers, UART, SSP) source.
enum : uint32_t {
  RST_CLK_PER1_C2_CLK_SRC_CPU_C1 = 0,
  RST_CLK_PER1_C2_CLK_SRC_PLLCPU = 1,
  RST_CLK_PER1_C2_CLK_SRC_LSI = 2,
  RST_CLK_PER1_C2_CLK_SRC_LSE = 3,
};

// Peripheral clock gates.
#define RST_CLK_PCLK_SSP1 (1u << MCU_SSP1_INDEX)
#define RST_CLK_PCLK_UART1 (1u << MCU_UART1_INDEX)
#define RST_CLK_PCLK_UART2 (1u << MCU_UART2_INDEX)
#define RST_CLK_PCLK_RST_CLK (1u << MCU_RST_CLK_INDEX)
#define RST_CLK_PCLK_DMA (1u << MCU_DMA_INDEX)
#define RST_CLK_PCLK_IWDG (1u << MCU_IWDG_INDEX)
#define RST_CLK_PCLK_WWDG (1u << MCU_WWDG_INDEX)
#define RST_CLK_PCLK_POWER (1u << MCU_POWER_INDEX)
#define RST_CLK_PCLK_TIMER1 (1u << MCU_TIMER1_INDEX)
#define RST_CLK_PCLK_TIMER2 (1u << MCU_TIMER2_INDEX)
#define RST_CLK_PCLK_ADC (1u << MCU_ADC_INDEX)
#define RST_CLK_PCLK_BKP (1u << MCU_BKP_INDEX)
#define RST_CLK_PCLK_PORTA (1u << MCU_PORTA_INDEX)
#define RST_CLK_PCLK_PORTB (1u << MCU_PORTB_INDEX)
#define RST_CLK_PCLK_PORTC (1u << MCU_PORTC_INDEX)
#define RST_CLK_PCLK_DAC (1u << MCU_DAC_INDEX)
