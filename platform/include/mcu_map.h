// The MCU's memory map and how register records are reached.
// On the Cortex-M0 image a register is a volatile word at its bus address; in the
// virtual board build it is a proxy whose every read and write goes to the
// simulated bus, so that the models see each access with its register semantics.
#pragma once
#include <stdint.h>

#if defined(__arm__)
typedef volatile uint32_t IoReg;
#else
extern "C" uint32_t mmio_read32(uintptr_t addr);
extern "C" void mmio_write32(uintptr_t addr, uint32_t value);

// A register inside a record laid over a peripheral's address window. It holds no
// data: its own address is the bus address of the register.
class IoReg {
 public:
  IoReg() = delete;
  IoReg(const IoReg&) = delete;
  operator uint32_t() const { return mmio_read32(addr()); }
  IoReg& operator=(uint32_t v) { mmio_write32(addr(), v); return *this; }
  IoReg& operator=(const IoReg& other) { return *this = static_cast<uint32_t>(other); }
  IoReg& operator|=(uint32_t v) { return *this = (static_cast<uint32_t>(*this) | v); }
  IoReg& operator&=(uint32_t v) { return *this = (static_cast<uint32_t>(*this) & v); }
  IoReg& operator^=(uint32_t v) { return *this = (static_cast<uint32_t>(*this) ^ v); }

 private:
  uintptr_t addr() const { return reinterpret_cast<uintptr_t>(this); }
  uint32_t placeholder_;
};
static_assert(sizeof(IoReg) == 4, "a register proxy must be one word wide");
#endif

// Peripheral windows: 32 KiB each from 0x40000000, in this order. The clock gate
// bit of a peripheral (RST_CLK_PCLK_xxx) is its window index.
#define MCU_PERIPH_BASE 0x40000000u
#define MCU_PERIPH_WINDOW 0x8000u
#define MCU_PERIPH_ADDR(index) (MCU_PERIPH_BASE + (index) * MCU_PERIPH_WINDOW)

#define MCU_SSP1_INDEX 0
#define MCU_UART1_INDEX 1
#define MCU_UART2_INDEX 2
#define MCU_RST_CLK_INDEX 3
#define MCU_DMA_INDEX 4
#define MCU_IWDG_INDEX 5
#define MCU_WWDG_INDEX 6
#define MCU_POWER_INDEX 7
#define MCU_TIMER1_INDEX 8
#define MCU_TIMER2_INDEX 9
#define MCU_ADC_INDEX 10
#define MCU_COMP_INDEX 11
#define MCU_BKP_INDEX 12
#define MCU_PORTA_INDEX 13
#define MCU_PORTB_INDEX 14
#define MCU_PORTC_INDEX 15
#define MCU_DAC_INDEX 16
#define MCU_PERIPH_COUNT 17

// Cortex-M0 system control space.
#define MCU_NVIC_BASE 0xE000E100u
#define MCU_SCB_BASE 0xE000ED00u
