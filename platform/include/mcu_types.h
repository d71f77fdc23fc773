// Basic types of the MCU platform layer: switch, flag and result values that
// the peripheral operations take and return, and the interrupt line numbers.
#pragma once
#include <stdint.h>

enum FunctionalState : uint32_t { DISABLE = 0, ENABLE = 1 };
enum FlagStatus : uint32_t { RESET = 0, SET = 1 };
typedef FlagStatus ITStatus;
enum ErrorStatus : uint32_t { ERROR = 0, SUCCESS = 1 };
enum BitAction : uint32_t { Bit_RESET = 0, Bit_SET = 1 };

// Cortex-M0 system exceptions (negative) and the MCU's interrupt lines.
enum IRQn_Type : int32_t {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  SVCall_IRQn = -5,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  DMA_IRQn = 0,
  UART1_IRQn = 1,
  UART2_IRQn = 2,
  SSP1_IRQn = 3,
  POWER_IRQn = 4,
  WWDG_IRQn = 5,
  TIMER1_IRQn = 6,
  TIMER2_IRQn = 7,
  ADC_IRQn = 8,
  COMPARATOR_IRQn = 9,
  BACKUP_IRQn = 10,
  EXT_INT1_IRQn = 11,
  EXT_INT2_IRQn = 12,
  EXT_INT3_IRQn = 13,
  ADCIU_CH1_IRQn = 14,
  ADCIU_CH8_IRQn = 21,
  ADCIU_IRQn = 22,
};

// Number of MCU interrupt lines and of vector table entries (16 core entries first).
#define MCU_IRQ_COUNT 23
#define MCU_VECTOR_COUNT (16 + MCU_IRQ_COUNT)
