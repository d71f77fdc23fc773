// The thumb engine: the Cortex-M0 image run on Unicorn's Cortex-M0 model, on
// the board's own time, scheduler and interrupt controller. Each instruction
// is charged its Cortex-M0 cycles before it runs; supervisor calls reach the
// platform operations; the peripheral window and the system control space are
// the MCU's models. Exception entry and return are the board's, as the core
// does them: the eight-word frame (with the stack realigned to 8 bytes),
// EXC_RETURN, NVIC priorities, tail-chaining and 16 cycles each way. An access
// outside mapped memory, an unaligned access, an undefined instruction, a PC
// outside the code memories, a clear Thumb bit (an even reset vector, branch
// target or stacked xPSR) and a platform operation's refused argument raise a
// HardFault, reported with the PC and its symbol (on a strict board a refused
// argument fails the run instead); a fault in the HardFault
// handler, or with no room for its frame, locks the core up. The platform
// port's stubs make their call from the code hook, before the stub's first
// instruction (Unicorn runs MOV R8, R8 in place of their SVC, and leaves its
// translated code no more for them); idle passes of thread mode are skipped
// (set_idle_skip). Left out: PSP and the unprivileged mode, SysTick, WFE and
// sleep-on-exit.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "mcu/mcu_model.h"
#include "thumb/elf_image.h"
#include "thumb/image_check.h"
#include "thumb/platform_calls.h"
#include "thumb/timing.h"

struct uc_struct;

namespace sim::thumb {

// What a HardFault report says.
struct Fault {
  Time time = 0;
  uint32_t pc = 0;
  std::string where;    // "console_Work+0x12", or "" outside every symbol
  std::string what;     // "unaligned access (ldr r0, [r1])"
  bool lockup = false;  // a fault inside the HardFault handler: the core stops
  std::string text() const;
};

// Every instruction as it runs, for a profile of the image: its address and
// cycles (a taken conditional branch's extra two come as a call of their own,
// `extra`, with the branch's address, before the next instruction's), and the
// exceptions entered and returned from.
class InsnObserver {
 public:
  virtual ~InsnObserver() = default;
  virtual void insn(uint32_t pc, uint32_t cycles, bool extra) = 0;
  virtual void exception_entered() = 0;
  virtual void exception_returned() = 0;
  virtual void reset() = 0;
};

class ThumbEngine final : public Cpu::Engine, public ImageMemory {
 public:
  static constexpr uint32_t kFlashBase = chip::kFlashBase, kFlashSize = chip::kFlashSize;
  static constexpr uint32_t kRamBase = chip::kRamBase, kRamSize = chip::kRamSize;
  static constexpr uint32_t kEntryCycles = 16, kReturnCycles = 16, kTailChainCycles = 6;
  static constexpr uint32_t kStackPaint = 0xDEADBEEFu;

  // Loads and checks the image (image_check.h) and attaches to the board's
  // core; null with a one-line reason, "--image FILE: ...".
  // The core's board side: its clock, its resets.
  Cpu& cpu() { return cpu_; }
  const Cpu& cpu() const { return cpu_; }
  static std::unique_ptr<ThumbEngine> create(Cpu& cpu, Mcu& mcu, const std::string& elf_path, std::string& error);
  ThumbEngine(Cpu& cpu, Mcu& mcu, ElfImage image);
  ~ThumbEngine() override;
  ThumbEngine(const ThumbEngine&) = delete;
  ThumbEngine& operator=(const ThumbEngine&) = delete;

  // Cpu::Engine
  void reset() override;
  void run() override;
  void stop() override;
  bool held() const override { return halted_; }

  // ImageMemory
  unsigned char* host(uint32_t addr, uint32_t size, bool writable) override;

  const ElfImage& image() const { return image_; }
  // Registers r0-r12, sp, lr, pc (0-15) and xPSR (16). Writing the PC leaves
  // xPSR's Thumb bit as it is, as a debugger's write does on the chip.
  uint32_t reg(int n) const;
  void set_reg(int n, uint32_t value);
  // PRIMASK as the core holds it; setting it masks or unmasks the interrupts at once.
  bool primask() const;
  void set_primask(bool on);
  // The image's memory by bus address, as a debugger reads it: RAM, flash and
  // the registers of the peripheral window (reading those has their effects).
  bool read_memory(uint32_t addr, void* out, uint32_t size);
  bool write_memory(uint32_t addr, const void* data, uint32_t size);

  // Where the image is, for a report: the instruction running (in a
  // platform call, the call's stub and the instruction that called it), with
  // their symbols; for what an event of the board does, where the image was.
  std::string place() const;

  void on_fault(std::function<void(const Fault&)> fn) { fault_listener_ = std::move(fn); }
  const std::vector<Fault>& faults() const { return faults_; }
  bool locked_up() const { return locked_up_; }

  // Measurements: per exception number (16 + line for the lines).
  const std::map<int, HandlerStats>& handler_stats() const { return stats_; }
  uint64_t max_latency_cycles() const { return max_latency_; }
  int max_latency_exception() const { return max_latency_exc_; }
  uint32_t lowest_sp() const { return lowest_sp_; }
  uint32_t stack_bottom() const { return stack_lo_; }
  uint32_t stack_top() const { return stack_hi_; }
  // The lowest stack word no longer holding the paint written at reset.
  uint32_t painted_low_water() const;
  uint64_t instructions() const { return insns_; }
  // Null to stop observing. While observed every instruction takes the slow
  // path and every idle pass runs.
  void observe_insns(InsnObserver* observer) {
    observer_ = observer;
    refresh_attention();
  }
  int max_nesting() const { return max_nesting_; }

  // Coverage: from now on (until it is turned off), which instructions of the
  // flash run and which ways each conditional branch goes, per halfword of
  // flash from kFlashBase: kRan, kTaken, kNotTaken. Whole passes of idle
  // loops and rounds of a status poll that are skipped count as run (the
  // same instructions and branches ran in the pass before them). Each
  // instruction takes the slow path until it has run; a conditional branch
  // that has not yet gone both ways has its way noted where the next
  // instruction settles it, as its extra cycles are. No instruction is
  // charged otherwise.
  static constexpr uint8_t kRan = 1, kTaken = 2, kNotTaken = 4;
  void cover_code(bool on);
  const std::vector<uint8_t>& code_coverage() const { return cover_; }

  // Idle passes, as Cpu::set_idle_skip does them for the native engine: in
  // thread mode, a stretch of the image that makes no supervisor call and
  // no register access, takes no interrupt and sees no event, and comes back
  // to the same instruction with the same registers and the same RAM, has
  // reached a fixed point. Until the next event it can only go round again,
  // so its passes are skipped in whole, up to the last one that ends before
  // the next event, and their cycles and instructions are charged. The rest
  // runs as always: every event, interrupt and access happens at the same
  // virtual time as without skipping. Off until set (the board follows its
  // own idle-skip option), and never while a debugger's hook, a watch or a
  // step sees the instructions.
  void set_idle_skip(bool on);
  bool idle_skip() const { return idle_skip_; }
  uint64_t idle_skips() const { return idle_skips_; }
  Time idle_time_skipped() const { return idle_skipped_; }

  // A debugger's hold on the core: called before each instruction with its
  // address; returning true stops the engine there (run() returns with
  // halted() true, and time stands still until resume()).
  void set_debug_hook(std::function<bool(uint32_t pc)> fn);
  // A debugger's watch on memory: every data access an instruction of the
  // image makes to RAM, with its address, size and direction (not the
  // platform operations' own accesses, nor the stacking of an exception
  // frame). Null takes the hook away; without it RAM is accessed at full speed.
  void set_watch_hook(std::function<void(uint32_t addr, uint32_t size, bool write)> fn);
  bool halted() const { return halted_; }
  void resume() { halted_ = stepping_ = false; }
  // Holds the core where it is, from outside run() (between the board's
  // slices): a core waiting for an interrupt, or at reset before its first
  // instruction.
  void halt() { halted_ = true; }
  // Lets go of a halted core for exactly one instruction, or one exception
  // entry (an interrupt taken, a fault raised, a tail-chain), after which
  // run() halts again before the next instruction.
  void single_step();

 private:
  struct Active {
    int exc;
    int saved_priority;
    Time started;
    uint64_t insns_at_start;
    Time nested_time = 0;
    uint64_t nested_insns = 0;
  };

  static void code_hook(uc_struct* uc, uint64_t addr, uint32_t size, void* self);
  static void ram_hook(uc_struct* uc, int type, uint64_t addr, int size, int64_t value, void* self);
  static void intr_hook(uc_struct* uc, uint32_t intno, void* self);
  static bool unmapped_hook(uc_struct* uc, int type, uint64_t addr, int size, int64_t value, void* self);
  static uint64_t mmio_read(uc_struct* uc, uint64_t offset, unsigned size, void* self);
  static void mmio_write(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t scs_read(uc_struct* uc, uint64_t offset, unsigned size, void* self);
  static void scs_write(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value, void* self);

  void on_insn(uint32_t addr);
  void on_insn_slow(uint32_t addr);
  void note_run(uint32_t addr);
  void note_way(uint32_t half, uint8_t way);
  void refresh_attention();
  bool idle_allowed() const;
  void arm_probe();
  void idle_probe(uint32_t addr);
  void take_snapshot(uint32_t addr);
  void read_idle_regs(uint32_t* out);
  void end_probe(bool skipped);
  void drop_probe();
  uint64_t contacts() const { return cpu_.outside_contacts() + svc_and_bus_; }
  bool can_start_at(uint32_t pc);
  const InsnTiming& timing_at(uint32_t addr);
  std::string insn_text(uint32_t addr);
  void on_svc();
  void find_stubs();
  [[gnu::noinline]] void stub_call(uint32_t addr);
  void platform_call(uint32_t at, unsigned number, PlatformCall& call, uint32_t sp);
  void go_round_status_poll(uint32_t at, unsigned number, PlatformCall& call, uint32_t sp);
  uint16_t flash_half(uint32_t addr) const;
  void take_interrupt(int irq);
  void enter_exception(int exc, uint32_t return_pc, bool tail_chain);
  void exception_return(uint32_t exc_return);
  void raise_fault(uint32_t pc, const std::string& what);
  void wait_for_event();
  void note_pending();
  void note_sp(uint32_t sp);
  void settle_sp();
  uint32_t bus_read(uint32_t addr, unsigned size);
  void bus_write(uint32_t addr, unsigned size, uint32_t value);
  bool stack_word(uint32_t addr, uint32_t* read, const uint32_t* write);
  void sync_primask();
  void end_step();
  int current_exception() const { return active_.empty() ? 0 : active_.back().exc; }
  int priority_of(int exc) const;
  void recompute_exec_priority();

  Cpu& cpu_;
  Mcu& mcu_;
  ElfImage image_;
  Timing timing_;
  uc_struct* uc_ = nullptr;
  // The flash as the image has it, and Unicorn's copy, which runs the
  // platform port's stubs without their SVC (see find_stubs).
  std::vector<unsigned char> flash_, unicorn_flash_, ram_;
  std::vector<InsnTiming> flash_timing_;
  std::vector<bool> stub_;                     // per halfword of flash: a stub's call, made by the code hook
  std::array<uint8_t, 256> stub_arguments_{};  // per operation: how many of r0-r3 its stub hands over
  InsnTiming scratch_timing_;

  // Set while the next instruction boundary needs more than its cycles
  // charged and a conditional branch settled: PRIMASK to look at after the
  // last instruction, a stop asked, an idle probe, or someone who sees every
  // instruction (a debugger's hook, a step). The inline path of on_insn()
  // looks at this and the clock's limit only; refresh_attention() sets it
  // again from all of those. Anything else that must see every instruction
  // with its address and cycles joins them there (and idle_allowed(), since
  // skipped passes run no instructions), so that on_insn_slow() sees each.
  bool attention_ = false;
  // The instructions the slow path takes: what they leave to settle.
  static constexpr uint8_t kSlowFlags = InsnTiming::kPrimask | InsnTiming::kWfi;
  // Coverage's marks (see cover_code): an instruction not yet run takes the
  // slow path; a conditional branch with a way not yet seen is noted when settled.
  static constexpr uint8_t kCoverFlags = InsnTiming::kNotRun | InsnTiming::kBranchOpen;
  bool covering_ = false;
  std::vector<uint8_t> cover_;  // per halfword of flash: kRan, kTaken, kNotTaken
  uint32_t open_branch_ = 0;    // a conditional branch that has not gone both ways, run last
  bool stop_requested_ = false;
  bool in_access_ = false;  // inside a register access of an instruction
  bool in_call_ = false;    // inside a platform call, made at call_at_
  uint32_t call_at_ = 0;
  uint32_t branch_fallthrough_ = 0;  // after a conditional branch: where not taking it goes
  bool sync_primask_ = false;
  // The stack pointer an instruction that may lower it left, not yet noted
  // for the lowest SP: it stays as it is until the next instruction that
  // writes SP or an exception, so it is read before those (settle_sp).
  bool sync_sp_ = false;
  bool wfi_ = false;
  bool locked_up_ = false;
  bool halted_ = false;
  bool stepping_ = false;
  uint64_t step_insns_ = 0;  // instructions() when the step began
  uint64_t insns_ = 0;
  InsnObserver* observer_ = nullptr;
  uint32_t branch_at_ = 0;  // the conditional branch branch_fallthrough_ belongs to

  // What made the last run of Unicorn stop, besides a stop request.
  enum class Trap { None, Fault, ExceptionReturn } trap_ = Trap::None;
  std::string trap_what_;
  uint32_t trap_pc_ = 0;
  uint64_t unmapped_addr_ = 0;
  bool unmapped_write_ = false;

  std::vector<Active> active_;
  std::array<Time, 32> pending_since_{};
  uint32_t pending_seen_ = 0;
  std::map<int, HandlerStats> stats_;
  uint64_t max_latency_ = 0;
  int max_latency_exc_ = 0;
  int max_nesting_ = 0;
  uint32_t lowest_sp_ = 0xFFFFFFFFu;
  uint32_t stack_lo_ = 0, stack_hi_ = 0;
  bool painted_ = false;  // the stack holds the paint of an earlier reset
  uint32_t subword_reported_ = 0;

  // Idle passes (see set_idle_skip).
  static constexpr int kIdleRegs = 18;  // r0-r12, SP, LR, xPSR, PRIMASK, CONTROL
  bool idle_skip_ = false;
  uint64_t svc_and_bus_ = 0;  // the image's supervisor calls and register accesses so far
  Time next_probe_at_ = 0;    // no probe starts before this
  Time probe_interval_ = 0;   // how long after a probe that failed
  struct Probe {
    bool on = false;        // watching the image go round
    bool snapshot = false;  // with its state at pc taken
    uint32_t pc = 0;
    std::array<uint32_t, kIdleRegs> regs{};
    Time at = 0;
    uint64_t insns = 0, contacts = 0;
    int passes = 0;        // snapshots taken again while the loop settles
    uint32_t watched = 0;  // instructions since the snapshot
    std::vector<unsigned char> ram;
  } probe_;
  uint64_t idle_skips_ = 0;
  Time idle_skipped_ = 0;

  std::vector<Fault> faults_;
  std::function<void(const Fault&)> fault_listener_;
  std::function<bool(uint32_t)> debug_hook_;
  std::function<void(uint32_t, uint32_t, bool)> watch_hook_;
  size_t ram_hook_ = 0;  // Unicorn's uc_hook, added only while watch_hook_ is set
};

}  // namespace sim::thumb
