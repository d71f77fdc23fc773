// The board's Cortex-M0 core as gdb's target: the thumb engine's registers,
// its memory by bus address (flash, RAM, and the peripheral window and the
// system control space through the MCU's models), breakpoints the engine
// checks before each instruction, and resume() run on the board's own slices.
// Watchpoints are not offered (gdb then watches by stepping).
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "gdb/target.h"
#include "thumb/thumb_engine.h"

namespace sim::thumb {

class GdbTarget final : public gdb::Target {
 public:
  // How resume() has the board run: from where it is, slice after slice,
  // asking after_slice() after each one, until that says the core stopped
  // (true) or the board's run ends first (false). The runner owns the run:
  // its slices, its inputs and outputs, the end of its time.
  using Runner = std::function<bool()>;

  explicit GdbTarget(ThumbEngine& engine) : engine_(engine) {}
  ~GdbTarget() override { engine_.set_debug_hook(nullptr); }
  GdbTarget(const GdbTarget&) = delete;
  GdbTarget& operator=(const GdbTarget&) = delete;

  void set_runner(Runner run) { runner_ = std::move(run); }
  // What gdb is told when the board's run ends under it ("the run ended at 20 s").
  void set_exit_message(std::function<std::string()> fn) { exit_message_ = std::move(fn); }

  bool read_register(int n, uint32_t& value) override;
  bool write_register(int n, uint32_t value) override;
  bool offers_system_registers() const override { return true; }
  bool read_memory(uint32_t addr, std::span<uint8_t> out) override;
  bool write_memory(uint32_t addr, std::span<const uint8_t> data) override;
  gdb::BreakResult insert_breakpoint(gdb::BreakKind kind, uint32_t addr, uint32_t length) override;
  gdb::BreakResult remove_breakpoint(gdb::BreakKind kind, uint32_t addr, uint32_t length) override;
  gdb::StopReason resume(gdb::ResumeMode mode, const gdb::StopRequest& stop) override;
  bool reset() override;
  std::string virtual_time() const override;
  std::vector<gdb::MemoryRegion> memory_map() const override;

  // For the runner, between slices: true when the core stopped for gdb (at a
  // breakpoint, after a step, at a fault, or for gdb's stop request), and
  // it stays halted until the next resume().
  bool after_slice();

 private:
  bool bkpt_at(uint32_t pc);
  bool on_insn(uint32_t pc);
  bool faulted() const { return engine_.faults().size() != faults_at_resume_; }

  ThumbEngine& engine_;
  Runner runner_;
  std::function<std::string()> exit_message_;
  gdb::BreakpointSet breakpoints_;

  // The resume under way.
  gdb::ResumeMode mode_ = gdb::ResumeMode::Continue;
  const gdb::StopRequest* stop_ = nullptr;
  uint64_t insns_at_resume_ = 0;
  uint32_t pc_at_resume_ = 0;
  size_t faults_at_resume_ = 0;
  bool stopped_ = false;
  bool watched_ = false;  // a watchpoint saw an access: the core stops before the next instruction
  gdb::StopReason reason_;
};

}  // namespace sim::thumb
