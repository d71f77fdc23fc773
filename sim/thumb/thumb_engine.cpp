// The thumb engine on Unicorn: the chip's memory map and Unicorn's hooks on
// it, the image in the flash with the platform port's stubs found, the core's
// registers, the run loop between Unicorn's runs (interrupts taken, faults
// raised, a debugger's stop and step), and the path every instruction takes
// before it runs: its Cortex-M0 cycles charged, a conditional branch's way
// settled, PRIMASK and the stack pointer settled, coverage's marks, and a
// stub's supervisor call made into the platform operation. Reset, exceptions
// and faults are in exceptions.cpp, register accesses and a debugger's access
// to memory in bus.cpp, idle passes and the status-poll round in
// idle_passes.cpp.
#include "thumb/thumb_engine.h"

#include <unicorn/unicorn.h>

#include <cstring>

#include "core/strict.h"
#include "thumb/engine_internal.h"

namespace sim::thumb {

namespace {
constexpr uint32_t kExcReturnMin = 0xFFFFFFF0u;
constexpr int kRegIds[17] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                             UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                             UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                             UC_ARM_REG_PC,  UC_ARM_REG_XPSR};
}  // namespace

std::unique_ptr<ThumbEngine> ThumbEngine::create(Cpu& cpu, Mcu& mcu, const std::string& elf_path, std::string& error) {
  ElfImage image;
  std::string why;
  if (!load_image(elf_path, image, why)) {
    error = "--image " + elf_path + ": " + why;
    return nullptr;
  }
  return std::make_unique<ThumbEngine>(cpu, mcu, std::move(image));
}

ThumbEngine::ThumbEngine(Cpu& cpu, Mcu& mcu, ElfImage image)
    : cpu_(cpu),
      mcu_(mcu),
      image_(std::move(image)),
      flash_(kFlashSize),
      unicorn_flash_(kFlashSize),
      ram_(kRamSize),
      flash_timing_(kFlashSize / 2),
      stub_(kFlashSize / 2) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "start Unicorn");
  // Unicorn's M-profile mode always makes a Cortex-M33; without it the
  // Cortex-M0 model is taken as asked: ARMv6-M decoding, and unaligned
  // accesses trap.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "choose the Cortex-M0");
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, unicorn_flash_.data()),
        "map the flash");
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "map the RAM");
  check(uc_mmio_map(uc_, MCU_PERIPH_BASE, MCU_PERIPH_COUNT * MCU_PERIPH_WINDOW, mmio_read, this, mmio_write, this),
        "map the peripheral window");
  check(uc_mmio_map(uc_, kScsBase, kScsSize, scs_read, this, scs_write, this), "map the system control space");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(code_hook), this, 1, 0), "hook the code");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intr_hook), this, 1, 0), "hook the exceptions");
  check(
      uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(unmapped_hook), this, 1, 0),
      "hook the bus faults");
  // The flash holds what is loaded there; RAM starts empty at every reset
  // (a segment loaded into RAM is the start-up code's to fill).
  for (const Segment& s : image_.segments()) {
    if (!s.bytes.empty() && chip::in_flash(s.addr, s.bytes.size()))
      std::memcpy(flash_.data() + (s.addr - kFlashBase), s.bytes.data(), s.bytes.size());
  }
  std::memcpy(unicorn_flash_.data(), flash_.data(), kFlashSize);
  find_stubs();
  // load_image() has checked these; an image built otherwise gets no stack
  // paint, and DMA_Init faults without a table.
  uint32_t lo = 0, hi = 0;
  if (image_.find("_sstack", lo) && image_.find("_estack", hi) && lo <= hi && chip::in_ram(lo, hi - lo) &&
      lo % 4 == 0 && hi % 4 == 0) {
    stack_lo_ = lo;
    stack_hi_ = hi;
  }
  uint32_t table = 0;
  image_.find("DMA_ControlTable", table);
  mcu_.map_ram(ram_.data(), kRamSize, host(table, chip::kDmaTableSize, true));
  cpu_.attach_engine(this);
}

ThumbEngine::~ThumbEngine() {
  if (uc_ != nullptr) uc_close(uc_);
}

unsigned char* ThumbEngine::host(uint32_t addr, uint32_t size, bool writable) {
  if (size == 0) size = 1;
  if (addr >= kRamBase && addr - kRamBase <= kRamSize && size <= kRamSize - (addr - kRamBase))
    return ram_.data() + (addr - kRamBase);
  if (!writable && addr >= kFlashBase && addr - kFlashBase <= kFlashSize && size <= kFlashSize - (addr - kFlashBase))
    return flash_.data() + (addr - kFlashBase);
  return nullptr;
}

// The platform port's stubs, by the operations' names: each begins with
// SVC #number. Unicorn's copy of the flash gets MOV R8, R8 in its place (no
// effect, and no exception to leave the translated code for); the code hook
// makes the call before it runs, at the instant the SVC would make it, with
// the SVC's timing. The debugger, the operations and the timing read the
// flash as the image has it; only a load by the image itself from a stub's
// first halfword would read the stand-in, and the port's stubs are code alone.
void ThumbEngine::find_stubs() {
  constexpr uint16_t kStandIn = 0x46C0;  // mov r8, r8
  for (unsigned number = 0; number < 256; number++) {
    const char* name = platform_op_name(number);
    uint32_t addr = 0;
    if (name == nullptr || !image_.find(name, addr) || addr % 2 != 0 || !chip::in_flash(addr, 2)) continue;
    uint16_t insn = 0;
    std::memcpy(&insn, flash_.data() + (addr - kFlashBase), 2);
    if (insn != (0xDF00u | number)) continue;
    std::memcpy(unicorn_flash_.data() + (addr - kFlashBase), &kStandIn, 2);
    stub_[(addr - kFlashBase) / 2] = true;
    stub_arguments_[number] = static_cast<uint8_t>(platform_op_arguments(number));
  }
}

uint32_t ThumbEngine::reg(int n) const {
  uint32_t v = 0;
  uc_reg_read(uc_, kRegIds[n], &v);
  return v;
}

// Unicorn takes a written PC's bit 0 for the Thumb state: the PC goes in
// with xPSR's T bit there, so that it stays as it was.
void ThumbEngine::set_reg(int n, uint32_t value) {
  settle_sp();
  if (n == 15) value = (value & ~1u) | ((reg(16) & kThumbBit) != 0 ? 1u : 0u);
  uc_reg_write(uc_, kRegIds[n], &value);
}

bool ThumbEngine::primask() const {
  uint32_t v = 0;
  uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &v);
  return (v & 1u) != 0;
}

void ThumbEngine::set_primask(bool on) {
  const uint32_t v = on ? 1u : 0u;
  uc_reg_write(uc_, UC_ARM_REG_PRIMASK, &v);
  sync_primask();
}

void ThumbEngine::stop() {
  stop_requested_ = true;
  attention_ = true;
  g_clock.limit = g_clock.now;
}

void ThumbEngine::set_debug_hook(std::function<bool(uint32_t)> fn) {
  debug_hook_ = std::move(fn);
  refresh_attention();
}

// The core between instructions: interrupts are taken here, and Unicorn runs
// until a hook asks it to stop.
void ThumbEngine::run() {
  for (;;) {
    if (cpu_.reset_pending() || cpu_.slice_over() || halted_) {
      settle_sp();
      return;
    }
    if (locked_up_ || wfi_) {
      wait_for_event();
      continue;
    }
    const int irq = cpu_.takeable_irq();
    if (irq >= 0) {
      take_interrupt(irq);
      if (stepping_) end_step();
      continue;
    }
    stop_requested_ = false;
    trap_ = Trap::None;
    const uint32_t pc = reg(15);
    if (!can_start_at(pc)) continue;
    if (idle_skip_ && g_clock.now >= next_probe_at_ && idle_allowed()) arm_probe();
    const uc_err err = uc_emu_start(uc_, pc | 1u, 0, 0, 0);
    // Whatever stopped Unicorn (an interrupt, a fault, the slice's end) broke
    // the pass being watched.
    if (probe_.on) {
      if (probe_.snapshot) end_probe(false);
      else drop_probe();
    }
    if (cpu_.run_stopped()) continue;  // a strict board's refusal: nothing more happens
    if (trap_ == Trap::Fault) {
      set_reg(15, trap_pc_);
      raise_fault(trap_pc_, trap_what_);
      if (stepping_ && insns_ == step_insns_) end_step();
    } else if (trap_ == Trap::ExceptionReturn && !active_.empty()) {
      trap_ = Trap::None;
      exception_return(reg(15) | 1u);
    } else if (err == UC_ERR_FETCH_UNMAPPED && reg(15) >= (kExcReturnMin & ~1u) && !active_.empty()) {
      exception_return(reg(15) | 1u);
    } else if (err != UC_ERR_OK) {
      const uint32_t at = reg(15);
      std::string what;
      switch (err) {
        case UC_ERR_INSN_INVALID: {
          // A branch to an even address clears the Thumb bit, and Unicorn
          // then finds no Thumb instruction at its target.
          if ((reg(16) & kThumbBit) == 0) {
            what = kThumbClear;
            break;
          }
          const std::string text = insn_text(at);
          what = "undefined instruction" + (text.empty() ? std::string() : " (" + text + ")");
          break;
        }
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT: what = "instruction fetch from " + hex(at) + ", outside the code memory"; break;
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_PROT:
          what = std::string(unmapped_write_ ? "write to " : "read from ") +
                 hex(static_cast<uint32_t>(unmapped_addr_)) +
                 (err == UC_ERR_WRITE_PROT ? ", in the flash" : ", outside mapped memory");
          break;
        default: what = uc_strerror(err); break;
      }
      raise_fault(at, what);
      if (stepping_) end_step();
    }
  }
}

// Before Unicorn runs from pc: what the core would fault on before it
// executes anything there. Unicorn itself always starts in the Thumb state,
// and would take a start at 0 for its end and run nothing at all.
bool ThumbEngine::can_start_at(uint32_t pc) {
  if ((reg(16) & kThumbBit) == 0) {
    raise_fault(pc, kThumbClear);
  } else if (chip::in_flash(pc, 2) || chip::in_ram(pc, 2)) {
    return true;
  } else if (pc >= (kExcReturnMin & ~1u) && !active_.empty()) {
    exception_return(pc | 1u);
    return false;
  } else {
    raise_fault(pc, "instruction fetch from " + hex(pc) + ", outside the code memory");
  }
  if (stepping_ && insns_ == step_insns_) end_step();
  return false;
}

// A step has run its instruction or entered its exception.
void ThumbEngine::end_step() {
  stepping_ = false;
  halted_ = true;
}

const InsnTiming& ThumbEngine::timing_at(uint32_t addr) {
  if (addr >= kFlashBase && addr - kFlashBase < kFlashSize) {
    InsnTiming& t = flash_timing_[(addr - kFlashBase) / 2];
    if (t.size == 0) {
      t = timing_.decode(flash_.data() + (addr - kFlashBase), kFlashBase + kFlashSize - addr, addr);
      if (t.size == 0) t.cycles = 1;  // not an instruction: it faults when it runs
      const uint8_t seen = covering_ ? cover_[(addr - kFlashBase) / 2] : 0;
      if (covering_ && !(seen & kRan)) t.flags |= InsnTiming::kNotRun;
      if (covering_ && (t.flags & InsnTiming::kCondBranch) && (seen & (kTaken | kNotTaken)) != (kTaken | kNotTaken))
        t.flags |= InsnTiming::kBranchOpen;
    }
    return t;
  }
  const unsigned char* code = host(addr, 2, false);
  scratch_timing_ =
      code != nullptr ? timing_.decode(code, host(addr, 4, false) != nullptr ? 4 : 2, addr) : InsnTiming{};
  if (scratch_timing_.size == 0) scratch_timing_.cycles = 1;
  return scratch_timing_;
}

// Before each instruction: what the last one left to settle (a taken
// branch's cycles, PRIMASK, the stack pointer), then the core's attention
// (events, interrupts, the slice's end), then the instruction's cycles.
// Most instructions find nothing else to settle than a conditional branch
// (and a stack pointer to note later), nobody watching and the clock short of
// its limit: they are charged here, inline, and everything else goes through
// on_insn_slow(), which does the rest of the same in full.
[[gnu::always_inline]] inline void ThumbEngine::on_insn(uint32_t addr) {
  if (branch_fallthrough_ != 0) {
    if (addr != branch_fallthrough_) {
      g_clock.now += 2 * cpu_.cycle();
      if (observer_ != nullptr) observer_->insn(branch_at_, 2, true);
    }
    if (__builtin_expect(open_branch_ != 0, 0)) {
      note_way((open_branch_ - kFlashBase) / 2, addr != branch_fallthrough_ ? kTaken : kNotTaken);
      open_branch_ = 0;
    }
    branch_fallthrough_ = 0;
  }
  const uint32_t off = addr - kFlashBase;
  if (__builtin_expect(!attention_ && g_clock.now < g_clock.limit && off < kFlashSize, 1)) {
    const InsnTiming& t = flash_timing_[off / 2];
    const uint8_t f = t.flags;
    if (__builtin_expect(t.size != 0 && (f & (kSlowFlags | InsnTiming::kNotRun)) == 0 &&
                             !(sync_sp_ && (f & InsnTiming::kStackWrite)),
                         1)) {
      g_clock.now += t.cycles * cpu_.cycle();
      insns_++;
      if (f != 0) {
        if (f & InsnTiming::kCondBranch) {
          branch_fallthrough_ = addr + t.size;
          if (f & InsnTiming::kBranchOpen) open_branch_ = addr;
        }
        if (f & InsnTiming::kStackDown) sync_sp_ = true;
        if (f & InsnTiming::kSvc) stub_call(addr);
      }
      return;
    }
  }
  on_insn_slow(addr);
}

void ThumbEngine::code_hook(uc_struct*, uint64_t addr, uint32_t, void* self) {
  static_cast<ThumbEngine*>(self)->on_insn(static_cast<uint32_t>(addr));
}

void ThumbEngine::refresh_attention() {
  attention_ = sync_primask_ || stop_requested_ || stepping_ || static_cast<bool>(debug_hook_) || probe_.on ||
               observer_ != nullptr;
}

void ThumbEngine::cover_code(bool on) {
  covering_ = on;
  open_branch_ = 0;
  if (on) cover_.assign(kFlashSize / 2, 0);
  // What is decoded already has not run since; what is decoded later gets
  // the same marks then (timing_at).
  for (InsnTiming& t : flash_timing_) {
    t.flags &= static_cast<uint8_t>(~kCoverFlags);
    if (!on || t.size == 0) continue;
    t.flags |= InsnTiming::kNotRun;
    if (t.flags & InsnTiming::kCondBranch) t.flags |= InsnTiming::kBranchOpen;
  }
}

// An instruction of the flash has run (or is gone round with its pass).
void ThumbEngine::note_run(uint32_t addr) {
  const uint32_t half = (addr - kFlashBase) / 2;
  if (!covering_ || half >= kFlashSize / 2) return;
  cover_[half] |= kRan;
  flash_timing_[half].flags &= static_cast<uint8_t>(~InsnTiming::kNotRun);
}

// A way of a conditional branch that has not yet gone both ways: once both
// are seen, it runs as without coverage.
void ThumbEngine::note_way(uint32_t half, uint8_t way) {
  cover_[half] |= way;
  if ((cover_[half] & (kTaken | kNotTaken)) == (kTaken | kNotTaken))
    flash_timing_[half].flags &= static_cast<uint8_t>(~InsnTiming::kBranchOpen);
}

// The rest of on_insn(), after a conditional branch has been settled.
void ThumbEngine::on_insn_slow(uint32_t addr) {
  if (sync_primask_) {
    sync_primask_ = false;
    sync_primask();
  }
  settle_sp();
  if ((stepping_ && insns_ != step_insns_) || (debug_hook_ && debug_hook_(addr))) {
    stepping_ = false;
    halted_ = true;
    stop_requested_ = true;
    attention_ = true;
    uc_emu_stop(uc_);
    return;
  }
  bool attended = false;
  if (g_clock.now >= g_clock.limit || stop_requested_) {
    if (!stop_requested_) {
      cpu_.slow_path();
      note_pending();
      attended = true;
    }
    if (stop_requested_) {
      attention_ = true;
      uc_emu_stop(uc_);
      return;
    }
  }
  // The state at this boundary, with everything before it settled, is what
  // an idle probe compares.
  if (probe_.on) {
    idle_probe(addr);
  } else if (attended && idle_skip_ && g_clock.now >= next_probe_at_ && idle_allowed()) {
    arm_probe();
    idle_probe(addr);
  }
  const InsnTiming& t = timing_at(addr);
  g_clock.now += t.cycles * cpu_.cycle();
  insns_++;
  if (observer_ != nullptr) observer_->insn(addr, t.cycles, false);
  if (t.flags & InsnTiming::kNotRun) note_run(addr);
  if (t.flags != 0) {
    if (t.flags & InsnTiming::kCondBranch) {
      branch_fallthrough_ = addr + t.size;
      branch_at_ = addr;
      if (t.flags & InsnTiming::kBranchOpen) open_branch_ = addr;
    }
    if (t.flags & InsnTiming::kPrimask) {
      sync_primask_ = true;
      g_clock.limit = g_clock.now;  // an interrupt it unmasks is taken right after it
    }
    if (t.flags & InsnTiming::kStackDown) sync_sp_ = true;
    if (t.flags & InsnTiming::kWfi) wfi_ = true;
  }
  refresh_attention();
  if (t.flags & InsnTiming::kSvc) stub_call(addr);
}

// After an SVC's timing: the call, when it is a stub's (whose SVC Unicorn
// does not see). SP, then the arguments the operation takes.
namespace {
#define PLATFORM_OP(number, cycles, ret, name, params) constexpr unsigned kOp_##name = number;
#include "platform_ops.def"
#undef PLATFORM_OP
constexpr unsigned kSspGetFlagStatus = kOp_SSP_GetFlagStatus;
}  // namespace

void ThumbEngine::stub_call(uint32_t addr) {
  if (addr - kFlashBase >= kFlashSize || !stub_[(addr - kFlashBase) / 2]) return;
  const unsigned number = flash_[addr - kFlashBase];
  static int ids[5] = {UC_ARM_REG_SP, UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
  PlatformCall call;
  uint32_t sp = 0;
  void* out[5] = {&sp, &call.args[0], &call.args[1], &call.args[2], &call.args[3]};
  uc_reg_read_batch(uc_, ids, out, 1 + stub_arguments_[number]);
  platform_call(addr, number, call, sp);
  if (number == kSspGetFlagStatus && call.result == 0) go_round_status_poll(addr, number, call, sp);
}

// The supervisor call at `at` (run by the SVC, or by the code hook at a
// stub): the operation, and its result in r0.
void ThumbEngine::platform_call(uint32_t at, unsigned number, PlatformCall& call, uint32_t sp) {
  svc_and_bus_++;
  sync_sp_ = false;  // the same stack pointer
  note_sp(sp);
  in_call_ = true;
  call_at_ = at;
  const bool known = call_platform_op(number, *this, call);
  if (known && !call.fault.empty()) strict_refuse("a platform call refused its argument: " + call.fault);
  in_call_ = false;
  if (!known || !call.fault.empty()) {
    trap_ = Trap::Fault;
    trap_pc_ = at;
    trap_what_ = known ? call.fault : "supervisor call " + std::to_string(number) + " names no platform operation";
    // The operation did not run: the HardFault's frame returns to the call.
    // (The PC is set once Unicorn has stopped: a PC written in a hook has
    // Unicorn go on from there, past a stop request.)
    uc_emu_stop(uc_);
    return;
  }
  uc_reg_write(uc_, UC_ARM_REG_R0, &call.result);
}

void ThumbEngine::sync_primask() {
  uint32_t primask = 0;
  uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &primask);
  if (((primask & 1u) != 0) != cpu_.primask()) cpu_.set_primask((primask & 1u) != 0);
}

void ThumbEngine::note_sp(uint32_t sp) {
  if (sp < lowest_sp_ && sp >= kRamBase) lowest_sp_ = sp;
}

void ThumbEngine::settle_sp() {
  if (!sync_sp_) return;
  sync_sp_ = false;
  note_sp(reg(13));
}

// The first time the core sees a line pending and enabled: where its latency
// starts (a line pending while disabled waits for the firmware, not the core).
void ThumbEngine::note_pending() {
  const uint32_t ready = cpu_.nvic().enabled_pending() & ((1u << Nvic::kLines) - 1);
  for (uint32_t fresh = ready & ~pending_seen_; fresh != 0; fresh &= fresh - 1)
    pending_since_[__builtin_ctz(fresh)] = g_clock.now;
  pending_seen_ = ready;
}

// WFI, or a locked-up core: time runs on to the next event, until an
// interrupt is pending (WFI) or a reset comes (lockup).
void ThumbEngine::wait_for_event() {
  while (!cpu_.reset_pending() && !cpu_.slice_over()) {
    if (wfi_ && cpu_.nvic().any_enabled_pending()) {
      wfi_ = false;
      return;
    }
    if (g_clock.limit > g_clock.now) g_clock.now = g_clock.limit;
    stop_requested_ = false;
    cpu_.slow_path();
    note_pending();
  }
}

void ThumbEngine::single_step() {
  halted_ = false;
  stepping_ = true;
  step_insns_ = insns_;
  attention_ = true;
}

}  // namespace sim::thumb
