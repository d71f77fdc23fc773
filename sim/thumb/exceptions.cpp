// The Cortex-M0 core's exceptions in the thumb engine: reset (the stack pointer
// and the reset vector from the vector table, RAM cleared and the stack
// painted), an SVC that Unicorn runs (the platform port's stubs make their
// call from the code hook instead), interrupt entry with the eight-word frame
// below an 8-byte aligned stack, EXC_RETURN and the frame unstacked,
// tail-chaining, the NVIC priority the core runs at, each handler's cycles and
// latency measured. The HardFault: what Unicorn stops on (an undefined
// instruction, an unaligned access, a bus fault, a clear Thumb bit) raised as
// the core raises it and reported with the PC and its symbol; a fault in the
// HardFault handler locks the core up.
#include "thumb/thumb_engine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "thumb/engine_internal.h"

namespace sim::thumb {

namespace {
constexpr int kHardFault = 3;
}  // namespace

std::string Fault::text() const {
  std::string s = std::string(lockup ? "lockup" : "HardFault") + " at " + hex(pc);
  if (!where.empty()) s += " (" + where + ")";
  return s + ": " + what;
}

// The instruction at addr as text, from the bytes there are (none outside
// flash and RAM, two at the end of one).
std::string ThumbEngine::insn_text(uint32_t addr) {
  const unsigned char* code = host(addr, 2, false);
  if (code == nullptr) return "";
  return timing_.text(code, host(addr, 4, false) != nullptr ? 4 : 2, addr);
}

void ThumbEngine::reset() {
  settle_sp();
  // What the last run left of the paint counts for the deepest stack.
  if (painted_ && stack_hi_ > stack_lo_) lowest_sp_ = std::min(lowest_sp_, painted_low_water());
  painted_ = true;
  std::fill(ram_.begin(), ram_.end(), 0);
  for (uint32_t a = stack_lo_; a + 4 <= stack_hi_; a += 4) std::memcpy(host(a, 4, true), &kStackPaint, 4);
  for (int n = 0; n < 13; n++) set_reg(n, 0);
  // The vector table's first two words: SP (its low bits read as zero) and
  // the reset vector, whose bit 0 is the Thumb bit. An even one faults at
  // the first instruction, as on the chip.
  uint32_t sp, pc;
  std::memcpy(&sp, flash_.data(), 4);
  std::memcpy(&pc, flash_.data() + 4, 4);
  set_reg(13, sp & ~3u);
  set_reg(14, 0xFFFFFFFFu);
  set_reg(16, (pc & 1u) != 0 ? kThumbBit : 0);
  set_reg(15, pc & ~1u);
  uint32_t zero = 0;
  uc_reg_write(uc_, UC_ARM_REG_PRIMASK, &zero);
  active_.clear();
  if (observer_ != nullptr) observer_->reset();
  pending_seen_ = 0;
  branch_fallthrough_ = 0;
  open_branch_ = 0;
  sync_primask_ = sync_sp_ = wfi_ = false;
  locked_up_ = false;
  stop_requested_ = false;
  trap_ = Trap::None;
  probe_.on = false;
  refresh_attention();
}

uint32_t ThumbEngine::painted_low_water() const {
  uint32_t low = stack_hi_;
  for (uint32_t a = stack_hi_; a >= stack_lo_ + 4; a -= 4) {
    uint32_t w;
    std::memcpy(&w, ram_.data() + (a - 4 - kRamBase), 4);
    if (w != kStackPaint) low = a - 4;
  }
  return low;
}

void ThumbEngine::intr_hook(uc_struct* uc, uint32_t intno, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  switch (intno) {
    case 2:  // EXCP_SWI: the supervisor call has run; PC is past it
      e->on_svc();
      return;
    case 8:  // EXCP_EXCEPTION_EXIT: a branch to EXC_RETURN that QEMU saw as one
      e->trap_ = Trap::ExceptionReturn;
      break;
    case 7: {  // EXCP_BKPT
      e->trap_ = Trap::Fault;
      e->trap_pc_ = e->reg(15);
      e->trap_what_ = "breakpoint instruction with no debugger attached";
      break;
    }
    case 4:
    case 3: {  // EXCP_DATA_ABORT, EXCP_PREFETCH_ABORT: the unaligned access traps here
      e->trap_ = Trap::Fault;
      e->trap_pc_ = e->reg(15);
      const std::string text = e->insn_text(e->trap_pc_);
      e->trap_what_ = std::string(intno == 4 ? "unaligned access" : "instruction fetch fault") +
                      (text.empty() ? "" : " (" + text + ")");
      break;
    }
    case 18: {  // EXCP_INVSTATE: execution with the Thumb bit clear
      e->trap_ = Trap::Fault;
      e->trap_pc_ = e->reg(15);
      e->trap_what_ = kThumbClear;
      break;
    }
    default: {
      e->trap_ = Trap::Fault;
      e->trap_pc_ = e->reg(15);
      e->trap_what_ = "processor exception " + std::to_string(intno);
      break;
    }
  }
  uc_emu_stop(uc);
}

// SVC #n, PC past it: operation n with r0-r3, its result in r0. The
// registers the call needs come in one read.
void ThumbEngine::on_svc() {
  static int ids[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_SP, UC_ARM_REG_PC};
  PlatformCall call;
  uint32_t sp = 0, next = 0;
  void* out[6] = {&call.args[0], &call.args[1], &call.args[2], &call.args[3], &sp, &next};
  uc_reg_read_batch(uc_, ids, out, 6);
  const uint32_t at = next - 2;
  uint16_t insn = 0;
  if (const unsigned char* p = host(at, 2, false)) std::memcpy(&insn, p, 2);
  platform_call(at, insn & 0xFFu, call, sp);
}

bool ThumbEngine::unmapped_hook(uc_struct*, int type, uint64_t addr, int, int64_t, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  e->unmapped_addr_ = addr;
  e->unmapped_write_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  return false;
}

void ThumbEngine::take_interrupt(int irq) { enter_exception(16 + irq, reg(15), false); }

int ThumbEngine::priority_of(int exc) const {
  if (exc == kHardFault) return -1;
  if (exc >= 16) return cpu_.nvic().priority(exc - 16);
  return 0;
}

void ThumbEngine::recompute_exec_priority() {
  int p = Cpu::kThreadPriority;
  for (const Active& a : active_) p = std::min(p, priority_of(a.exc));
  cpu_.set_exec_priority(p);
}

bool ThumbEngine::stack_word(uint32_t addr, uint32_t* read, const uint32_t* write) {
  unsigned char* p = addr % 4 == 0 ? host(addr, 4, true) : nullptr;
  if (p == nullptr) return false;
  if (read != nullptr) std::memcpy(read, p, 4);
  if (write != nullptr) std::memcpy(p, write, 4);
  return true;
}

// Exception entry: the frame r0-r3, r12, lr, the return address and xPSR
// below an 8-byte aligned SP (bit 9 of the stacked xPSR says a word was
// skipped for it), LR the EXC_RETURN, IPSR the exception, PC its vector.
// Tail-chained, the frame already there stays and LR keeps its EXC_RETURN.
void ThumbEngine::enter_exception(int exc, uint32_t return_pc, bool tail_chain) {
  settle_sp();
  const Time entered = g_clock.now;
  branch_fallthrough_ = 0;
  open_branch_ = 0;
  if (!tail_chain) {
    const uint32_t sp = reg(13);
    uint32_t xpsr = reg(16);
    uint32_t frame = (sp - 32) & ~7u;
    const bool realigned = ((sp - 32) & 4u) != 0;
    xpsr = (xpsr & ~(1u << 9)) | (realigned ? 1u << 9 : 0);
    const uint32_t words[8] = {reg(0), reg(1), reg(2), reg(3), reg(12), reg(14), return_pc & ~1u, xpsr};
    bool ok = true;
    for (int i = 0; i < 8 && ok; i++) ok = stack_word(frame + 4 * i, nullptr, &words[i]);
    if (!ok) {
      locked_up_ = true;
      Fault f{g_clock.now, return_pc, image_.describe(return_pc),
              "the exception frame for exception " + std::to_string(exc) + " at " + hex(frame) + " is outside RAM",
              true};
      faults_.push_back(f);
      if (fault_listener_) fault_listener_(f);
      else std::fprintf(stderr, "vboard: %s\n", f.text().c_str());
      return;
    }
    set_reg(13, frame);
    if (frame < lowest_sp_) lowest_sp_ = frame;
    set_reg(14, current_exception() == 0 ? 0xFFFFFFF9u : 0xFFFFFFF1u);
    g_clock.now += kEntryCycles * cpu_.cycle();
  } else {
    g_clock.now += kTailChainCycles * cpu_.cycle();
  }
  // The handler runs in the Thumb state its vector's bit 0 says: an even
  // vector faults at the handler's first instruction.
  uint32_t vector = 0;
  std::memcpy(&vector, flash_.data() + 4 * exc, 4);
  const uint32_t xpsr = reg(16);
  set_reg(16, (xpsr & ~(0x3Fu | kThumbBit)) | static_cast<uint32_t>(exc) | ((vector & 1u) != 0 ? kThumbBit : 0));
  set_reg(15, vector & ~1u);
  Active a{exc, cpu_.exec_priority(), g_clock.now, insns_};
  a.nested_time = 0;
  (void)entered;
  active_.push_back(a);
  active_.back().started = g_clock.now;
  if (observer_ != nullptr) observer_->exception_entered();
  max_nesting_ = std::max(max_nesting_, static_cast<int>(active_.size()));
  if (exc >= 16) {
    const int irq = exc - 16;
    cpu_.exception_entered(irq);
    if (pending_seen_ & (1u << irq)) {
      const uint64_t latency = (g_clock.now - pending_since_[irq]) / cpu_.cycle();
      if (latency > max_latency_) {
        max_latency_ = latency;
        max_latency_exc_ = exc;
      }
      pending_seen_ &= ~(1u << irq);
    }
  }
  recompute_exec_priority();
  cpu_.update_limit_now();
}

void ThumbEngine::exception_return(uint32_t exc_return) {
  settle_sp();
  const Active a = active_.back();
  active_.pop_back();
  if (observer_ != nullptr) observer_->exception_returned();
  const Time body = g_clock.now - a.started - a.nested_time;
  const uint64_t insns = insns_ - a.insns_at_start - a.nested_insns;
  stats_[a.exc].add(body / cpu_.cycle(), insns);
  if (a.exc >= 16) cpu_.nvic().leave(a.exc - 16);
  else if (a.exc == kHardFault) locked_up_ = false;
  recompute_exec_priority();
  const Time began = a.started - kEntryCycles * cpu_.cycle();
  // Tail-chaining: a pending exception that would preempt the code being
  // returned to is entered at once, on the frame already stacked.
  const int irq = cpu_.takeable_irq();
  if (irq >= 0) {
    const Time before = g_clock.now;
    set_reg(14, exc_return);
    enter_exception(16 + irq, 0, true);
    if (!active_.empty() && active_.size() >= 2) {
      Active& outer = active_[active_.size() - 2];
      outer.nested_time += before - began;
      outer.nested_insns += insns_ - a.insns_at_start;
    }
    return;
  }
  const uint32_t sp = reg(13);
  uint32_t w[8];
  for (int i = 0; i < 8; i++) {
    if (!stack_word(sp + 4 * i, &w[i], nullptr)) {
      raise_fault(exc_return, "exception return with the frame at " + hex(sp) + " outside RAM");
      return;
    }
  }
  for (int i = 0; i < 4; i++) set_reg(i, w[i]);
  set_reg(12, w[4]);
  set_reg(14, w[5]);
  set_reg(16, w[7] & ~(1u << 9));
  set_reg(13, sp + 32 + ((w[7] & (1u << 9)) ? 4 : 0));
  set_reg(15, w[6] & ~1u);
  g_clock.now += kReturnCycles * cpu_.cycle();
  branch_fallthrough_ = 0;
  open_branch_ = 0;
  if (!active_.empty()) {
    active_.back().nested_time += g_clock.now - began;
    active_.back().nested_insns += insns_ - a.insns_at_start;
  }
  cpu_.update_limit_now();
}

std::string ThumbEngine::place() const {
  auto named = [this](uint32_t addr) {
    const std::string symbol = image_.describe(addr);
    return hex(addr) + (symbol.empty() ? std::string() : " (" + symbol + ")");
  };
  std::string at;
  if (in_call_) {
    // A stub's call is made before its first instruction: LR is the caller's.
    const bool stub = call_at_ - kFlashBase < kFlashSize && stub_[(call_at_ - kFlashBase) / 2];
    at = "at " + named(call_at_);
    if (stub) at += ", called from " + named((reg(14) & ~1u) - 4);
  } else {
    at = "at " + named(reg(15));
  }
  return cpu_.scheduler().in_event() ? "in an event of the board, with the image " + at : at;
}

// A HardFault as the core raises it: its frame returns to the faulting
// instruction. A fault in the HardFault handler (or with no room for the
// frame) locks the core up until the next reset.
void ThumbEngine::raise_fault(uint32_t pc, const std::string& what) {
  trap_ = Trap::None;
  const bool lockup = current_exception() == kHardFault;
  Fault f{g_clock.now, pc, image_.describe(pc), what, lockup};
  faults_.push_back(f);
  if (fault_listener_) fault_listener_(f);
  else std::fprintf(stderr, "vboard: %s\n", f.text().c_str());
  if (lockup) {
    locked_up_ = true;
    return;
  }
  enter_exception(kHardFault, pc, false);
}

}  // namespace sim::thumb
