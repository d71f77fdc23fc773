// The 12-bit ADC: converter 1 (the second one's registers exist, unmodelled),
// its configuration, result and status registers, and the ADC clock in the
// clock controller (ADC_MCO_CLOCK). A conversion result asks the DMA
// controller's ADC channel for a transfer.
#pragma once
#include "mcu_map.h"
#include "mcu_types.h"

struct ADC_Regs {
  IoReg ADC1_CFG;      // +0x00 configuration; GO starts a single conversion
  IoReg ADC2_CFG;      // +0x04
  IoReg ADC1_H_LEVEL;  // +0x08 upper limit of the level control
  IoReg ADC2_H_LEVEL;  // +0x0C
  IoReg ADC1_L_LEVEL;  // +0x10 lower limit of the level control
  IoReg ADC2_L_LEVEL;  // +0x14
  IoReg ADC1_RESULT;   // +0x18 read only: result in bits 0-11, channel in bits 16-20
  IoReg ADC2_RESULT;   // +0x1C
  IoReg ADC1_STATUS;   // +0x20 flags (a 1 written clears one) and interrupt enables
  IoReg ADC2_STATUS;   // +0x24
  IoReg ADC1_CHSEL;    // +0x28 channels of the channel switching
  IoReg ADC2_CHSEL;    // +0x2C
};
#define MCU_ADC ((ADC_Regs*)MCU_PERIPH_ADDR(MCU_ADC_INDEX))

// ADC1_CFG fields
#define ADC_CFG_ADON (1u << 0)        // converter on
#define ADC_CFG_GO (1u << 1)          // start a conversion
#define ADC_CFG_CLKS (1u << 2)        // 1: the ADC clock of ADC_MCO_CLOCK, 0: the core clock
#define ADC_CFG_SAMPLE (1u << 3)      // 1: continuous conversion
#define ADC_CFG_CHS_SHIFT 4           // 5 bits: the channel
#define ADC_CFG_CHCH (1u << 9)        // channel switching over ADC1_CHSEL
#define ADC_CFG_RNGC (1u << 10)       // level control
#define ADC_CFG_M_REF (1u << 11)      // 1: external reference
#define ADC_CFG_DIVCLK_SHIFT 12       // 4 bits: the converter clock is its clock / 2^DIVCLK
#define ADC_CFG_SYNC_CONVER (1u << 16)
#define ADC_CFG_TS_EN (1u << 17)      // temperature sensor and reference on
#define ADC_CFG_TS_BUF_EN (1u << 18)
#define ADC_CFG_SEL_TS (1u << 19)     // convert the temperature sensor
#define ADC_CFG_SEL_VREF (1u << 20)   // convert the reference
#define ADC_CFG_TR_SHIFT 21           // 4 bits: reference trim
#define ADC_CFG_DELAY_GO_SHIFT 25     // 3 bits: converter clocks before each sampling
#define ADC_CFG_DELAY_ADC_SHIFT 28    // 4 bits: delay between the two converters

// ADC1_STATUS bits
#define ADC_STATUS_OVERWRITE (1u << 0)     // a result was replaced before it was read
#define ADC_STATUS_OUT_OF_RANGE (1u << 1)  // level control: a result outside the limits
#define ADC_STATUS_EOC (1u << 2)           // a result is ready; reading ADC1_RESULT clears it
#define ADC1_IT_OUT_OF_RANGE (1u << 3)     // interrupt enables
#define ADC1_IT_END_OF_CONVERSION (1u << 4)

// Input channels.
#define ADC_CH_ADC7 7u
#define ADC_CH_TEMP_SENSOR 31u

// ADC_MCO_CLOCK fields (clock controller)
#define RST_CLK_ADC_C1_SEL_SHIFT 0      // 2 bits: 0 CPU_C1, 1 USB_C1, 2 CPU_C2, 3 USB_C2
#define RST_CLK_ADCIU_C1_SEL_SHIFT 2
#define RST_CLK_ADC_C3_SEL_SHIFT 4      // 4 bits: 0-7 undivided, 8 + n divides by 2 << n
#define RST_CLK_ADCIU_C3_SEL_SHIFT 8
#define RST_CLK_ADCIU_CLK_EN (1u << 12)
#define RST_CLK_ADC_CLK_EN (1u << 13)
enum : uint32_t { RST_CLK_ADCclkCPU_C1 = 0, RST_CLK_ADCclkUSB_C1, RST_CLK_ADCclkCPU_C2, RST_CLK_ADCclkUSB_C2 };
enum : uint32_t { RST_CLK_ADCclkDIV1 = 0, RST_CLK_ADCclkDIV256 = 15 };
