// The thumb engine as gdb's target; see gdb_target.h.
#include "thumb/gdb_target.h"

#include "core/nvic.h"
#include "core/vtime.h"
#include "mcu_map.h"

namespace sim::thumb {

using gdb::BreakKind;
using gdb::BreakResult;
using gdb::ResumeMode;
using gdb::StopKind;
using gdb::StopReason;

bool GdbTarget::read_register(int n, uint32_t& value) {
  if (n >= 0 && n < gdb::kCoreRegisterCount) {
    value = engine_.reg(n);
    return true;
  }
  switch (n) {
    case gdb::kMsp: value = engine_.reg(gdb::kSp); return true;  // thread mode runs on the main stack
    case gdb::kPsp: value = 0; return true;                      // never in use
    case gdb::kPrimask: value = engine_.primask() ? 1 : 0; return true;
    default: return false;
  }
}

bool GdbTarget::write_register(int n, uint32_t value) {
  if (n == gdb::kPc) {
    engine_.set_reg(n, value & ~1u);
    return true;
  }
  if (n == gdb::kSp || n == gdb::kMsp) {
    engine_.set_reg(gdb::kSp, value & ~3u);
    return true;
  }
  if (n >= 0 && n < gdb::kCoreRegisterCount) {
    engine_.set_reg(n, value);
    return true;
  }
  if (n == gdb::kPrimask) {
    engine_.set_primask((value & 1u) != 0);
    return true;
  }
  return false;  // PSP: the core has no process stack
}

bool GdbTarget::read_memory(uint32_t addr, std::span<uint8_t> out) {
  if (out.empty()) return true;
  if (uint64_t{addr} + out.size() > (uint64_t{1} << 32)) return false;
  return engine_.read_memory(addr, out.data(), static_cast<uint32_t>(out.size()));
}

bool GdbTarget::write_memory(uint32_t addr, std::span<const uint8_t> data) {
  if (data.empty()) return true;
  if (uint64_t{addr} + data.size() > (uint64_t{1} << 32)) return false;
  return engine_.write_memory(addr, data.data(), static_cast<uint32_t>(data.size()));
}

// Watchpoints cover the RAM, where the firmware's variables are; the
// registers of the peripheral window are read and written through the
// platform operations, which no watch sees.
BreakResult GdbTarget::insert_breakpoint(BreakKind kind, uint32_t addr, uint32_t length) {
  if (kind >= BreakKind::WriteWatch) {
    const uint64_t end = uint64_t{addr} + length;
    if (length == 0 || addr < ThumbEngine::kRamBase || end > uint64_t{ThumbEngine::kRamBase} + ThumbEngine::kRamSize)
      return BreakResult::Failed;
    breakpoints_.insert(kind, addr, length);
    return BreakResult::Ok;
  }
  if (kind != BreakKind::Software && kind != BreakKind::Hardware) return BreakResult::Unsupported;
  if ((addr & 1u) != 0 || length < 2 || length > 4) return BreakResult::Failed;
  breakpoints_.insert(kind, addr, length);
  return BreakResult::Ok;
}

BreakResult GdbTarget::remove_breakpoint(BreakKind kind, uint32_t addr, uint32_t length) {
  if (kind > BreakKind::AccessWatch) return BreakResult::Unsupported;
  breakpoints_.remove(kind, addr, length);
  return BreakResult::Ok;
}

StopReason GdbTarget::resume(ResumeMode mode, const gdb::StopRequest& stop) {
  mode_ = mode;
  stop_ = &stop;
  insns_at_resume_ = engine_.instructions();
  pc_at_resume_ = engine_.reg(gdb::kPc);
  faults_at_resume_ = engine_.faults().size();
  stopped_ = false;
  reason_ = StopReason{};
  watched_ = false;
  engine_.set_debug_hook([this](uint32_t pc) { return on_insn(pc); });
  if (breakpoints_.has_watchpoints()) {
    engine_.set_watch_hook([this](uint32_t addr, uint32_t size, bool write) {
      if (watched_) return;
      if (const auto* w = breakpoints_.watches(addr, size, write)) {
        watched_ = true;
        reason_.kind = StopKind::Watchpoint;
        reason_.watch = std::get<0>(*w);
        reason_.data_address = std::max(addr, std::get<1>(*w));
      }
    });
  }
  if (mode == ResumeMode::Step) engine_.single_step();
  else engine_.resume();
  const bool ran = runner_ && runner_();
  engine_.set_debug_hook(nullptr);
  engine_.set_watch_hook(nullptr);
  stop_ = nullptr;
  if (!ran) {
    StopReason r;
    r.kind = StopKind::Exited;
    if (exit_message_) r.message = exit_message_();
    return r;
  }
  return reason_;
}

// A BKPT instruction at pc.
bool GdbTarget::bkpt_at(uint32_t pc) {
  uint8_t code[2];
  return engine_.read_memory(pc, code, 2) && code[1] == 0xBE;
}

// Before each instruction while gdb has the core run. The instruction it
// resumed at runs first even with a breakpoint on it; a fault stops the core
// at the first instruction of its handler. A BKPT instruction halts the core
// on it, each time it is reached (gdb moves on with `set $pc = $pc + 2`), as
// a Cortex-M0 with its debugger attached does; without gdb it is a HardFault.
bool GdbTarget::on_insn(uint32_t pc) {
  if (faulted()) {
    reason_.kind = StopKind::Fault;
    reason_.message = engine_.faults().back().text();
  } else if (watched_) {
    // The instruction that made the access has run, as a Cortex-M0's data
    // watchpoint halts the core after it: the reason is set already.
  } else if (bkpt_at(pc)) {
    reason_.kind = StopKind::Breakpoint;
  } else if (engine_.instructions() == insns_at_resume_ && pc == pc_at_resume_) {
    return false;
  } else if (breakpoints_.breaks_at(pc)) {
    reason_.kind = StopKind::Breakpoint;
  } else if (stop_ != nullptr && stop_->requested()) {
    reason_.kind = StopKind::Interrupted;
  } else {
    return false;
  }
  stopped_ = true;
  return true;
}

bool GdbTarget::after_slice() {
  if (stopped_) return true;
  if (engine_.halted()) {
    // The engine's own halt: the step is done (and it may have been watched).
    if (!watched_) reason_.kind = StopKind::Step;
  } else if (faulted()) {
    // A fault that ran no instruction after it: a lockup.
    reason_.kind = StopKind::Fault;
  } else if (stop_ != nullptr && stop_->requested()) {
    // The core waits for an interrupt, or is locked up.
    reason_.kind = StopKind::Interrupted;
  } else {
    return false;
  }
  if (faulted()) {
    reason_.kind = StopKind::Fault;
    reason_.message = engine_.faults().back().text();
  }
  engine_.halt();
  stopped_ = true;
  return true;
}

// The board's reset button, while gdb holds the core: the peripherals and
// the core reset at once, and the core waits at the reset handler's first
// instruction for gdb to run it.
bool GdbTarget::reset() {
  engine_.cpu().request_reset(ResetCause::External);
  return true;
}

std::string GdbTarget::virtual_time() const { return format_time(engine_.cpu().now()); }

// The chip's flash (erased and programmed in 4 KiB pages), its RAM, the
// peripheral window and the system control space (the NVIC, SysTick, SCB),
// both reached through the MCU's models.
std::vector<gdb::MemoryRegion> GdbTarget::memory_map() const {
  using gdb::MemoryRegion;
  return {
      {MemoryRegion::Type::Flash, chip::kFlashBase, chip::kFlashSize, 0x1000},
      {MemoryRegion::Type::Ram, chip::kRamBase, chip::kRamSize},
      {MemoryRegion::Type::Ram, MCU_PERIPH_BASE, MCU_PERIPH_COUNT * MCU_PERIPH_WINDOW},
      {MemoryRegion::Type::Ram, Nvic::kBase, Nvic::kSize},
  };
}

}  // namespace sim::thumb
