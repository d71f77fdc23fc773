// The thumb engine on Unicorn: memory map, hooks, exceptions and faults.
#include "thumb/thumb_engine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/strict.h"

namespace sim::thumb {

namespace {
constexpr uint32_t kScsBase = 0xE000E000u, kScsSize = 0x1000u;
constexpr uint32_t kExcReturnMin = 0xFFFFFFF0u;
constexpr uint32_t kThumbBit = 1u << 24;  // xPSR's T: clear, the core cannot execute
constexpr int kHardFault = 3;
constexpr int kRegIds[17] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4, UC_ARM_REG_R5,
                             UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

// Idle passes: how long after a probe that found no fixed point the next one
// may start (doubling while they fail, up to the longest), how many
// instructions a pass may take, and how many times the state at the pass's
// first instruction may still change (a first pass, a counter) before the
// probe gives up.
constexpr Time kProbeShortest = micros(4), kProbeLongest = millis(2);
constexpr uint32_t kProbeInsns = 2048;
constexpr int kProbePasses = 4;

const char* const kThumbClear =
    "execution with the Thumb bit of xPSR clear (an even reset vector, exception vector, branch target or stacked xPSR)";

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) {
    std::fprintf(stderr, "vboard: the thumb engine cannot %s: %s\n", what, uc_strerror(e));
    std::abort();
  }
}
}  // namespace

std::string Fault::text() const {
  std::string s = std::string(lockup ? "lockup" : "HardFault") + " at " + hex(pc);
  if (!where.empty()) s += " (" + where + ")";
  return s + ": " + what;
}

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
    : cpu_(cpu), mcu_(mcu), image_(std::move(image)), flash_(kFlashSize), unicorn_flash_(kFlashSize),
      ram_(kRamSize), flash_timing_(kFlashSize / 2), stub_(kFlashSize / 2) {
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
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(unmapped_hook), this, 1,
                    0),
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

void ThumbEngine::stop() {
  stop_requested_ = true;
  attention_ = true;
  g_clock.limit = g_clock.now;
}

void ThumbEngine::set_debug_hook(std::function<bool(uint32_t)> fn) {
  debug_hook_ = std::move(fn);
  refresh_attention();
}

void ThumbEngine::set_watch_hook(std::function<void(uint32_t, uint32_t, bool)> fn) {
  watch_hook_ = std::move(fn);
  if (watch_hook_ && ram_hook_ == 0) {
    check(uc_hook_add(uc_, &ram_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(ram_hook), this,
                      kRamBase, kRamBase + kRamSize - 1),
          "watch the RAM");
  } else if (!watch_hook_ && ram_hook_ != 0) {
    uc_hook_del(uc_, ram_hook_);
    ram_hook_ = 0;
  }
}

void ThumbEngine::ram_hook(uc_struct*, int type, uint64_t addr, int size, int64_t, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  if (e->watch_hook_) e->watch_hook_(static_cast<uint32_t>(addr), static_cast<uint32_t>(size), type == UC_MEM_WRITE);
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
        case UC_ERR_FETCH_UNMAPPED: case UC_ERR_FETCH_PROT:
          what = "instruction fetch from " + hex(at) + ", outside the code memory";
          break;
        case UC_ERR_READ_UNMAPPED: case UC_ERR_WRITE_UNMAPPED: case UC_ERR_READ_PROT: case UC_ERR_WRITE_PROT:
          what = std::string(unmapped_write_ ? "write to " : "read from ") + hex(static_cast<uint32_t>(unmapped_addr_)) +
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
  scratch_timing_ = code != nullptr ? timing_.decode(code, host(addr, 4, false) != nullptr ? 4 : 2, addr) : InsnTiming{};
  if (scratch_timing_.size == 0) scratch_timing_.cycles = 1;
  return scratch_timing_;
}

// The instruction at addr as text, from the bytes there are (none outside
// flash and RAM, two at the end of one).
std::string ThumbEngine::insn_text(uint32_t addr) {
  const unsigned char* code = host(addr, 2, false);
  if (code == nullptr) return "";
  return timing_.text(code, host(addr, 4, false) != nullptr ? 4 : 2, addr);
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

void ThumbEngine::set_idle_skip(bool on) {
  idle_skip_ = on;
  probe_interval_ = kProbeShortest;
  next_probe_at_ = 0;
  drop_probe();
}

// Thread mode, running, and nobody looking at single instructions.
bool ThumbEngine::idle_allowed() const {
  return idle_skip_ && active_.empty() && !locked_up_ && !wfi_ && !halted_ && !stepping_ && !debug_hook_ &&
         !watch_hook_ && observer_ == nullptr;
}

// Every instruction goes through the slow path while the probe watches; the
// first one takes the snapshot.
void ThumbEngine::arm_probe() {
  probe_.on = true;
  probe_.snapshot = false;
  probe_.passes = 0;
  attention_ = true;
}

void ThumbEngine::drop_probe() {
  probe_.on = false;
  refresh_attention();
}

// After a fixed point the next chance to probe is taken at once (the passes
// after the next event are most likely idle again); after a failure it waits.
void ThumbEngine::end_probe(bool skipped) {
  if (skipped) {
    probe_interval_ = kProbeShortest;
    next_probe_at_ = g_clock.now;
  } else {
    next_probe_at_ = g_clock.now + probe_interval_;
    probe_interval_ = std::min(probe_interval_ * 2, kProbeLongest);
  }
  drop_probe();
}

void ThumbEngine::read_idle_regs(uint32_t* out) {
  static int ids[kIdleRegs] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,   UC_ARM_REG_R3,     UC_ARM_REG_R4,
                               UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,   UC_ARM_REG_R8,     UC_ARM_REG_R9,
                               UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12,  UC_ARM_REG_SP,     UC_ARM_REG_LR,
                               UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_CONTROL};
  void* ptrs[kIdleRegs];
  for (int i = 0; i < kIdleRegs; i++) ptrs[i] = &out[i];
  uc_reg_read_batch(uc_, ids, ptrs, kIdleRegs);
}

void ThumbEngine::take_snapshot(uint32_t addr) {
  probe_.snapshot = true;
  probe_.pc = addr;
  read_idle_regs(probe_.regs.data());
  probe_.at = g_clock.now;
  probe_.insns = insns_;
  probe_.contacts = contacts();
  probe_.watched = 0;
  probe_.ram.assign(ram_.begin(), ram_.end());
}

// At each instruction boundary while the probe is on: watches the image go
// round to the snapshot's instruction with the same stack pointer, then
// compares everything it carries; the same, the passes until the next event
// are skipped.
void ThumbEngine::idle_probe(uint32_t addr) {
  if (!idle_allowed() || (probe_.snapshot && contacts() != probe_.contacts)) {
    end_probe(false);
    return;
  }
  if (!probe_.snapshot) {
    take_snapshot(addr);
    return;
  }
  std::array<uint32_t, kIdleRegs> regs;
  const bool back = addr == probe_.pc;
  if (back) read_idle_regs(regs.data());
  if (!back || regs[13] != probe_.regs[13]) {  // elsewhere, or the same code at another depth
    if (++probe_.watched > kProbeInsns) end_probe(false);
    return;
  }
  if (regs == probe_.regs && std::memcmp(ram_.data(), probe_.ram.data(), ram_.size()) == 0) {
    const Time now = g_clock.now;
    const Time pass = now - probe_.at;
    const Time next = std::min(cpu_.scheduler().next_time(), cpu_.slice_end());
    if (pass > 0 && next > now && cpu_.takeable_irq() < 0 && !cpu_.reset_pending()) {
      // Every instruction of a skipped pass is before the next event.
      const Time passes = (next - now - 1) / pass;
      if (passes > 0) {
        g_clock.now += passes * pass;
        insns_ += passes * (insns_ - probe_.insns);
        idle_skipped_ += passes * pass;
        idle_skips_++;
      }
    }
    end_probe(true);
  } else if (++probe_.passes > kProbePasses) {
    end_probe(false);
  } else {
    take_snapshot(addr);  // still settling: a first pass, a counter
  }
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

uint16_t ThumbEngine::flash_half(uint32_t addr) const {
  if (addr - kFlashBase + 2 > kFlashSize) return 0;
  return static_cast<uint16_t>(flash_[addr - kFlashBase] | (flash_[addr - kFlashBase + 1] << 8));
}

// The firmware's status poll, `while (SSP_GetFlagStatus(SSP, FLAG) != SET) {}`,
// as the image has it, recognised instruction by instruction around this call:
//   T:    movs r1, #FLAG      T+2:  movs r0, rN       T+4: bl <the stub>
//   T+8:  cmp r0, #1          T+10: bne T             the stub: svc; bx lr
// with FLAG and rN this call's arguments. While the status stays clear, a
// round changes nothing but the time (the same registers come back, the flags
// the next cmp sets are dead until then), so whole rounds that end before the
// core's next attention (an event, an interrupt, the slice's end) are gone
// round here: each charges its instructions' cycles and count, then the
// operation itself runs again, as at its supervisor call. Only where idle
// passes may be skipped (thread mode, nobody watching single instructions,
// not the reference path).
void ThumbEngine::go_round_status_poll(uint32_t at, unsigned number, PlatformCall& call, uint32_t sp) {
  if (attention_ || !idle_allowed() || g_clock.now >= g_clock.limit) return;
  const uint32_t lr = reg(14) & ~1u;
  const uint16_t cmp = flash_half(lr), bne = flash_half(lr + 2);
  if (cmp != 0x2801 || (bne & 0xFF00) != 0xD100) return;
  const uint32_t t = lr + 2 + 4 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bne & 0xFF)) * 2);
  if (t + 8 != lr || flash_half(at + 2) != 0x4770) return;
  const uint16_t movs_r1 = flash_half(t), movs_r0 = flash_half(t + 2);
  if ((movs_r1 & 0xFF00) != 0x2100 || (movs_r1 & 0xFF) != call.args[1]) return;
  if ((movs_r0 & 0xFFC7) != 0x0000 || reg((movs_r0 >> 3) & 7) != call.args[0]) return;
  const uint16_t bl_hi = flash_half(t + 4), bl_lo = flash_half(t + 6);
  if ((bl_hi & 0xF800) != 0xF000 || (bl_lo & 0xD000) != 0xD000) return;
  const uint32_t s_bit = (bl_hi >> 10) & 1, j1 = (bl_lo >> 13) & 1, j2 = (bl_lo >> 11) & 1;
  uint32_t off = (s_bit << 24) | ((!(j1 ^ s_bit)) << 23) | ((!(j2 ^ s_bit)) << 22) | ((bl_hi & 0x3FFu) << 12) |
                 ((bl_lo & 0x7FFu) << 1);
  if (s_bit) off |= 0xFE000000u;
  if (t + 8 + off != at) return;
  // One round's instructions, from the stub's return to its next call.
  Time round = 0;
  for (uint32_t a : {at + 2, lr, lr + 2, t, t + 2, t + 4, at}) round += timing_at(a).cycles * cpu_.cycle();
  round += 2 * cpu_.cycle();  // the bne taken
  bool noted = !covering_;
  while (call.result == 0 && g_clock.now + round < g_clock.limit) {
    if (!noted) {
      noted = true;
      for (uint32_t a : {at + 2, lr, lr + 2, t, t + 2, t + 4, at}) note_run(a);
      note_way((lr + 2 - kFlashBase) / 2, kTaken);  // the bne
    }
    g_clock.now += round;
    insns_ += 7;
    call.result = 0;
    platform_call(at, number, call, sp);
    if (stop_requested_ || attention_ || trap_ != Trap::None) return;
  }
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
    case 4: case 3: {  // EXCP_DATA_ABORT, EXCP_PREFETCH_ABORT: the unaligned access traps here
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

bool ThumbEngine::unmapped_hook(uc_struct*, int type, uint64_t addr, int, int64_t, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  e->unmapped_addr_ = addr;
  e->unmapped_write_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  return false;
}

// Register accesses. Words go to the models as they are; a byte or halfword
// is taken from the word's read, and written into it (reported once per
// register, since the models' registers are words).
uint32_t ThumbEngine::bus_read(uint32_t addr, unsigned size) {
  const uint32_t word = mcu_.read32(addr & ~3u);
  if (size == 4) return word;
  return (word >> (8 * (addr & 3u))) & ((1u << (8 * size)) - 1);
}

void ThumbEngine::bus_write(uint32_t addr, unsigned size, uint32_t value) {
  if (size == 4) {
    mcu_.write32(addr, value);
    return;
  }
  const uint32_t key = addr & ~3u;
  if (subword_reported_ != key) {
    subword_reported_ = key;
    std::fprintf(stderr, "vboard: a %u-byte write to the register at %s is made a word write\n", size,
                 hex(key).c_str());
  }
  const uint32_t shift = 8 * (addr & 3u), mask = ((1u << (8 * size)) - 1) << shift;
  const uint32_t word = mcu_.read32(key);
  mcu_.write32(key, (word & ~mask) | ((value << shift) & mask));
}

uint64_t ThumbEngine::mmio_read(uc_struct*, uint64_t offset, unsigned size, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  e->svc_and_bus_++;
  e->in_access_ = true;
  const uint32_t v = e->bus_read(MCU_PERIPH_BASE + static_cast<uint32_t>(offset), size);
  e->in_access_ = false;
  return v;
}

void ThumbEngine::mmio_write(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  e->svc_and_bus_++;
  e->in_access_ = true;
  e->bus_write(MCU_PERIPH_BASE + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
  e->in_access_ = false;
}

uint64_t ThumbEngine::scs_read(uc_struct*, uint64_t offset, unsigned size, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  e->svc_and_bus_++;
  return e->bus_read(kScsBase + static_cast<uint32_t>(offset), size);
}

void ThumbEngine::scs_write(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  e->svc_and_bus_++;
  e->bus_write(kScsBase + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
}

bool ThumbEngine::read_memory(uint32_t addr, void* out, uint32_t size) {
  if (const unsigned char* p = host(addr, size, false)) {
    std::memcpy(out, p, size);
    return true;
  }
  return uc_mem_read(uc_, addr, out, size) == UC_ERR_OK;
}

bool ThumbEngine::write_memory(uint32_t addr, const void* data, uint32_t size) {
  if (addr >= kFlashBase && addr - kFlashBase < kFlashSize && size <= kFlashSize - (addr - kFlashBase)) {
    // A debugger's write into the code (a software breakpoint, a patch).
    std::memcpy(flash_.data() + (addr - kFlashBase), data, size);
    std::memcpy(unicorn_flash_.data() + (addr - kFlashBase), data, size);
    for (uint32_t a = addr & ~1u; a < addr + size; a += 2) {
      flash_timing_[(a - kFlashBase) / 2] = InsnTiming{};
      stub_[(a - kFlashBase) / 2] = false;  // Unicorn now runs what was written
    }
    uc_ctl_remove_cache(uc_, addr, addr + size);
    return true;
  }
  if (unsigned char* p = host(addr, size, true)) {
    std::memcpy(p, data, size);
    return true;
  }
  return uc_mem_write(uc_, addr, data, size) == UC_ERR_OK;
}

}  // namespace sim::thumb
