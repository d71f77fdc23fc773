// Cortex-M0 interrupt controller: 23 lines, each enabled or not, pending or not,
// active or not, with a two-bit priority (0 most urgent). Lines are level
// requests from the peripherals: a raised line becomes pending, and one still
// raised when its handler returns is pending again. The registers sit at their
// architectural addresses; set and clear views share the same bits.
#pragma once
#include <cstdint>
#include <functional>

#include "core/regbank.h"

namespace sim {

class Nvic {
 public:
  static constexpr int kLines = 23;
  static constexpr uint32_t kBase = 0xE000E000;
  static constexpr uint32_t kSize = 0x1000;

  explicit Nvic(std::function<void()> on_change);
  void reset();

  // Bus side.
  static bool owns(uint32_t addr) { return addr >= kBase && addr < kBase + kSize; }
  uint32_t read(uint32_t addr) const;
  void write(uint32_t addr, uint32_t value);

  // Peripheral side: the level of a request line.
  void set_line(int irq, bool level);
  bool line(int irq) const { return (lines_ >> irq) & 1u; }

  bool enabled(int irq) const { return (bits(kEnable) >> irq) & 1u; }
  bool pending(int irq) const { return (bits(kPending) >> irq) & 1u; }
  bool active(int irq) const { return (active_ >> irq) & 1u; }
  int priority(int irq) const;
  void set_pending(int irq);

  // The most urgent enabled, pending line that would preempt the given execution
  // priority (lower is more urgent, 4 is thread mode); -1 when there is none.
  // Equal priorities are served lowest line number first.
  int best_takeable(int exec_priority) const {
    // Asked at every event: nothing ready is the common answer, found at once.
    const uint32_t ready = bits(kEnable) & bits(kPending) & ~active_;
    return ready == 0 ? -1 : most_urgent(ready, exec_priority);
  }
  bool any_enabled_pending() const { return (bits(kEnable) & bits(kPending)) != 0; }
  uint32_t enabled_pending() const { return bits(kEnable) & bits(kPending); }

  // Every write to the controller's registers (offset from the base, value),
  // for measurements: a line's enable cleared and set again is a lock.
  void observe_writes(std::function<void(uint32_t offset, uint32_t value)> fn) { write_observer_ = std::move(fn); }

  // CPU side: exception entry and return.
  void enter(int irq);
  void leave(int irq);

 private:
  enum Slot { kEnable = 0, kPending = 1 };
  uint32_t bits(Slot s) const { return s == kEnable ? *enable_ : *pending_; }
  int most_urgent(uint32_t ready, int exec_priority) const;
  void repend_raised();

  RegBank regs_;
  int reg_enable_set_, reg_pending_set_, reg_prio0_;
  // The enable and pending bits' slots in regs_, read at every event.
  uint32_t* enable_;
  uint32_t* pending_;
  uint32_t lines_ = 0;
  uint32_t active_ = 0;
  std::function<void()> on_change_;
  std::function<void(uint32_t, uint32_t)> write_observer_;
};

}  // namespace sim
