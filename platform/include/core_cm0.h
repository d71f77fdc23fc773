// Cortex-M0 core interfaces: the intrinsics the firmware uses and the interrupt
// controller (NVIC) with its enable, disable and priority operations.
// The NVIC operations write the controller's registers, as on the chip: set and
// clear registers take 1 bits, and a priority is the top two bits of a byte field.
#pragma once
#include "mcu_map.h"
#include "mcu_types.h"

struct NVIC_Regs {
  IoReg ISER;           // +0x000 write 1: enable a line; read: enabled lines
  IoReg reserved0[31];
  IoReg ICER;           // +0x080 write 1: disable a line; read: enabled lines
  IoReg reserved1[31];
  IoReg ISPR;           // +0x100 write 1: set pending; read: pending lines
  IoReg reserved2[31];
  IoReg ICPR;           // +0x180 write 1: clear pending; read: pending lines
  IoReg reserved3[95];
  IoReg IP[8];          // +0x300 one byte per line, top two bits implemented
};

struct SCB_Regs {
  IoReg CPUID;          // +0x00
  IoReg ICSR;           // +0x04
  IoReg reserved0;
  IoReg AIRCR;          // +0x0C
  IoReg SCR;            // +0x10
  IoReg CCR;            // +0x14
  IoReg reserved1;
  IoReg SHP[2];         // +0x1C, +0x20 system handler priorities (SVCall; PendSV, SysTick)
};

#define NVIC ((NVIC_Regs*)MCU_NVIC_BASE)
#define SCB ((SCB_Regs*)MCU_SCB_BASE)

// Two priority bits: 0 is the most urgent of the four levels.
#define NVIC_PRIO_BITS 2

#if defined(__arm__)
static inline void __NOP(void) { __asm volatile("nop"); }
static inline void __WFI(void) { __asm volatile("wfi"); }
static inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
static inline uint32_t __get_PRIMASK(void) {
  uint32_t r;
  __asm volatile("mrs %0, primask" : "=r"(r));
  return r;
}
static inline void __set_PRIMASK(uint32_t m) { __asm volatile("msr primask, %0" ::"r"(m) : "memory"); }
// Calibrated busy-wait of passes + 1 loop passes, each 32 core cycles:
// 28 NOPs, SUBS (1 cycle) and a taken BCS (3 cycles). The last pass exits.
static inline void __delay_loop(unsigned int passes) {
  __asm volatile(
      "1:\n"
      ".rept 28\n nop\n .endr\n"
      "sub %0, #1\n"  /* SUBS in the divided syntax of inline assembly */
      "bcs 1b\n"
      : "+l"(passes)
      :
      : "cc");
}
#else
// On the virtual board every intrinsic is a call into the CPU model, which
// charges its cycles and may take a pending interrupt there.
extern "C" void __NOP(void);
extern "C" void __WFI(void);
extern "C" void __disable_irq(void);
extern "C" void __enable_irq(void);
extern "C" uint32_t __get_PRIMASK(void);
extern "C" void __set_PRIMASK(uint32_t primask);
extern "C" void __delay_loop(unsigned int passes);
#endif

static inline void NVIC_EnableIRQ(IRQn_Type irq) { NVIC->ISER = 1u << ((uint32_t)irq & 31u); }
static inline void NVIC_DisableIRQ(IRQn_Type irq) { NVIC->ICER = 1u << ((uint32_t)irq & 31u); }
static inline void NVIC_SetPendingIRQ(IRQn_Type irq) { NVIC->ISPR = 1u << ((uint32_t)irq & 31u); }
static inline void NVIC_ClearPendingIRQ(IRQn_Type irq) { NVIC->ICPR = 1u << ((uint32_t)irq & 31u); }

static inline void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
  const uint32_t shift = ((uint32_t)irq & 3u) * 8u;
  const uint32_t field = ((priority << (8u - NVIC_PRIO_BITS)) & 0xFFu) << shift;
  if ((int32_t)irq < 0) {
    IoReg& reg = SCB->SHP[((((uint32_t)irq) & 0xFu) - 8u) >> 2];
    reg = (reg & ~(0xFFu << shift)) | field;
  } else {
    IoReg& reg = NVIC->IP[(uint32_t)irq >> 2];
    reg = (reg & ~(0xFFu << shift)) | field;
  }
}
