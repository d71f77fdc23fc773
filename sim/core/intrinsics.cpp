// The Cortex-M0 core's intrinsics as the native firmware calls them: NOP, WFI,
// PRIMASK and the calibrated delay loop, each charged as on the chip.
#include <cstdint>

#include "core/cpu.h"

namespace {
// Intrinsics called outside any board (a plain unit test) cost nothing.
inline sim::Cpu* cpu() { return sim::Cpu::current(); }
inline void charge(uint64_t cycles) {
  if (cpu() != nullptr) cpu()->spend(cycles);
}
}  // namespace

extern "C" void __NOP(void) { charge(1); }
extern "C" void __WFI(void) {
  if (cpu() != nullptr) cpu()->wait_for_interrupt();
}
extern "C" void __disable_irq(void) {
  charge(1);
  if (cpu() != nullptr) cpu()->set_primask(true);
}
extern "C" void __enable_irq(void) {
  charge(1);
  if (cpu() != nullptr) cpu()->set_primask(false);
}
extern "C" uint32_t __get_PRIMASK(void) {
  charge(1);
  return cpu() != nullptr && cpu()->primask() ? 1u : 0u;
}
extern "C" void __set_PRIMASK(uint32_t primask) {
  charge(1);
  if (cpu() != nullptr) cpu()->set_primask((primask & 1u) != 0);
}
// One pass of the firmware's delay loop is 32 cycles, as in the image.
extern "C" void __delay_loop(unsigned int passes) {
  if (cpu() != nullptr) cpu()->delay_passes(static_cast<uint64_t>(passes) + 1, 32);
}
