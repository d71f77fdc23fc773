// Independent watchdog on the 40 kHz LSI. The key register takes 0x5555 (opens
// the prescaler and reload registers for writing; any other key closes them),
// 0xAAAA (reload) and 0xCCCC (start; nothing stops it but a reset). A prescaler
// or reload write keeps its update flag set for five LSI periods. Once started it
// counts from the reload value down at LSI / (4 << PR) and resets the chip when
// the count runs out: (RLR + 1) counts after the last reload.
#pragma once
#include <functional>

#include "core/scheduler.h"
#include "mcu/peripheral.h"

namespace sim {

class Cpu;

class Iwdg : public Peripheral {
 public:
  // The registers, in the order of the register table.
  enum Reg : int { kKr, kPr, kRlr, kSr, kRegCount };
  static constexpr uint64_t kLsiHz = 40000;
  explicit Iwdg(Cpu& cpu);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  bool running() const { return running_; }
  Time deadline() const { return deadline_; }
  Time timeout() const;
  // Called at every reload key the firmware writes (its main loop's pass
  // ends with one), running or not, for measurements.
  void on_reload(std::function<void()> fn) { on_reload_ = std::move(fn); }

 private:
  void reload();
  void arm();

  Cpu& cpu_;
  RegBank regs_;
  bool access_ = false;
  bool running_ = false;
  Time deadline_ = 0;
  Time armed_at_ = 0;
  Time pvu_until_ = 0, rvu_until_ = 0;
  Scheduler::EventId expiry_;
  std::function<void()> on_reload_;
};

}  // namespace sim
