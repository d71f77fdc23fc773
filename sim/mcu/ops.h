// Shared pieces of the platform operations' implementations on the virtual board:
// the cycle cost of each operation, taken from the one list of operations, and
// register access through the bus, as the chip's driver library would do it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/strict.h"
#include "mcu.h"
#include "mcu/mcu_model.h"

namespace sim::op_cycles {
#define PLATFORM_OP(number, cycles, ret, name, params) constexpr uint32_t name = cycles;
#include "platform_ops.def"
#undef PLATFORM_OP
}  // namespace sim::op_cycles

namespace sim {

// Charges the operation's cycles and yields the MCU.
#define OP_ENTER(name)                     \
  ::sim::Mcu& mcu = ::sim::Mcu::current(); \
  mcu.cpu().spend(::sim::op_cycles::name); \
  const ::sim::AfterCall after_call_(mcu.cpu(), __builtin_return_address(0))

// The calling block's cycles after the call (Cpu::after_call), charged when
// the operation returns.
struct AfterCall {
  Cpu& cpu;
  Time units;
  AfterCall(Cpu& c, const void* return_address) : cpu(c), units(Cpu::after_call(return_address)) {}
  ~AfterCall() {
    if (units != 0) cpu.spend_time(units);
  }
  AfterCall(const AfterCall&) = delete;
  AfterCall& operator=(const AfterCall&) = delete;
};

// Where a refused argument goes. With none set the program stops with the
// message: on the native engine it is the firmware's own bug, at its call.
// The thumb engine sets one around each of the image's calls, which makes it
// the image's HardFault and does not return. On a strict board the native
// firmware's run fails there instead, and the firmware is left at its call.
inline void (*g_refused_argument)(const char* message) = nullptr;

[[noreturn]] inline void bad_argument(const char* op, const char* what, uintptr_t value) {
  char message[160];
  std::snprintf(message, sizeof message, "%s called with %s 0x%lx", op, what, static_cast<unsigned long>(value));
  if (g_refused_argument != nullptr) g_refused_argument(message);
  if (strict_refuse(std::string("a platform call refused its argument: ") + message)) {
    Cpu* cpu = Cpu::current();
    if (cpu != nullptr && cpu->run_stopped() && cpu->on_fiber() && !cpu->has_engine()) cpu->abandon_stopped();
  } else {
    std::fprintf(stderr, "vboard: %s\n", message);
  }
  std::abort();
}

inline uintptr_t addr_of(const volatile void* p) { return reinterpret_cast<uintptr_t>(p); }

inline void modify(Mcu& mcu, uintptr_t reg, uint32_t clear, uint32_t set) {
  mcu.write32(reg, (mcu.read32(reg) & ~clear) | set);
}

}  // namespace sim
