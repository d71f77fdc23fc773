// The CPU engine. The firmware runs natively on its own fiber (Boost.Context on
// an mmap'd stack with a guard page). Virtual time advances at every basic block
// of the firmware, through the compiler's trace-pc hook, and at every platform
// call. At those points the engine runs due events and takes pending interrupts
// under NVIC rules, calling the firmware's own handlers from its vector table on
// the same stack, as the core's exception entry would. A reset abandons the
// fiber, restores the firmware's static data and starts again at the reset entry.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/nvic.h"
#include "core/scheduler.h"
#include "core/vtime.h"

namespace sim {

// The hook's fast path is a lookup, one add and one compare against these.
// With a table of the image's cycles per block (block_costs.h), the hook
// charges the entry of its own return address, when that lies within
// [cost_base, cost_base + cost_span); elsewhere, and without a table, the
// estimate per block.
struct HotClock {
  Time now = 0;
  Time limit = kNever;
  Time block_cost = 0;  // units charged per firmware basic block (the estimate)
  uintptr_t cost_base = 0;
  uintptr_t cost_span = 0;          // 0: no table
  const uint32_t* costs = nullptr;  // units, per byte from cost_base
};
extern HotClock g_clock;

// The firmware's callee-saved registers at the timing hook, as the hook
// found them (x86-64): with the stack and the firmware's data, what its
// code carries from one block to the next.
struct HookRegs {
  uint64_t rbx, rbp, r12, r13, r14, r15;
  bool operator==(const HookRegs&) const = default;
};

// Per exception number (16 + line for the lines): cycles and instructions
// from the handler's first instruction (on the native engine, its first
// block) to its return, without those of the handlers that preempted it. The
// native engine counts no instructions.
struct HandlerStats {
  uint64_t runs = 0;
  uint64_t cycles_max = 0, cycles_total = 0;
  uint64_t insns_max = 0, insns_total = 0;
  std::vector<uint32_t> cycle_samples;  // for the typical figure (the median), the first 100000
  void add(uint64_t cycles, uint64_t insns);
};

// External: the reset button, the MCU's reset pin pulled low.
enum class ResetCause : uint8_t { PowerOn = 1, Watchdog = 2, External = 3 };
const char* reset_cause_name(ResetCause c);

class Cpu {
 public:
  // An instruction-set engine that runs the firmware in place of the fiber
  // (the thumb engine, on the Cortex-M0 image). The core's time, events,
  // interrupt controller and resets stay the Cpu's; the engine runs code and
  // enters and leaves exceptions itself, at instruction boundaries.
  class Engine {
   public:
    virtual ~Engine() = default;
    // The core's reset: registers from the vector table, the RAM cleared.
    virtual void reset() = 0;
    // Runs the image until stop() is asked (the clock reached the slice's
    // end, a reset is due or an interrupt can be taken).
    virtual void run() = 0;
    // Asked from inside run(): come back before the next instruction.
    virtual void stop() = 0;
    // A debugger holds the core: run() came back for it, and the board's
    // time stands still (run_until returns early) until it lets go.
    virtual bool held() const { return false; }
  };

  static constexpr int kThreadPriority = 4;
  static constexpr uint32_t kBlockCycles = 4;       // a basic block, without a table of the image's cycles
  static constexpr uint32_t kExceptionCycles = 16;  // entry stacking, and again for return

  explicit Cpu(Scheduler& scheduler);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  static Cpu* current() { return current_; }

  // The image's cycles per block, from the table beside the firmware library
  // (on by default when there is one that belongs to it), or the estimate of
  // kBlockCycles per block (null).
  void use_block_costs(const struct BlockCostTable* table);
  // Every block of the firmware, as it runs: its hook site (the hook's return
  // address) and the stack pointer there; for a profile of the native build.
  // Forces the slow path at every block while set.
  void observe_blocks(std::function<void(uintptr_t site, uintptr_t sp)> fn);

  // Block coverage: from now on, the first run of each block of the firmware
  // whose hook site (the hook's return address, as loaded) is in `sites` is
  // noted in blocks_run() (per site of covered_sites(), the same sites
  // sorted), until the next
  // call (an empty list stops it). Until a site has run, its entry in the
  // hook's table of charges holds kFirstRun on top of its charge, which
  // takes the hook to first_run_only() however far away its limit is; that
  // takes the mark off again, notes the site and, with the clock short of its
  // limit, returns to the block as if nothing had happened. Each site thus
  // costs one trip through the slow path, and nothing after that: the hook
  // charges every block as it would without coverage, and reaches the slow
  // path at the same points.
  void cover_blocks(std::vector<uintptr_t> sites);
  const std::vector<uintptr_t>& covered_sites() const { return cover_sites_; }
  const std::vector<uint8_t>& blocks_run() const { return cover_run_; }
  // From the hook, before its slow path: true when only a site's first run
  // brought it there (a site of cover_blocks()), and it is to return at once.
  bool first_run_only(uintptr_t site) {
    if (__builtin_expect(cover_unseen_ == 0, 1)) return false;
    return note_first_run(site);
  }
  static constexpr uint32_t kFirstRun = 1u << 31;  // units: 16.8 s of virtual time

  Nvic& nvic() { return nvic_; }
  Scheduler& scheduler() { return sched_; }
  Time now() const { return on_fiber_ ? g_clock.now : now_; }
  bool on_fiber() const { return on_fiber_; }

  // Core clock; every cycle the firmware spends is charged at this rate.
  void set_core_hz(uint64_t hz);
  uint64_t core_hz() const { return core_hz_; }
  Time cycle() const { return cycle_; }

  // Called by the peripherals' reset handling: on_reset runs after the firmware's
  // statics are restored and the NVIC is reset, before the reset entry starts.
  void on_reset(std::function<void(ResetCause)> fn) { reset_listeners_.push_back(std::move(fn)); }
  void on_irq_entry(std::function<void(int irq)> fn) { irq_listeners_.push_back(std::move(fn)); }
  // The handlers the native engine ran, by exception number (an engine keeps its own).
  const std::map<int, HandlerStats>& handler_stats() const { return stats_; }

  // Powers the chip on. A test may start it at its own entry instead of the
  // reset vector; later resets always go through the reset vector.
  void power_on(std::function<void()> entry = nullptr);
  // Requested by a model (the watchdog): carried out at the next hook.
  void request_reset(ResetCause cause);
  uint32_t reset_count() const { return reset_count_; }

  // Runs the firmware until virtual time reaches t.
  void run_until(Time t);
  // Stops the run for good (a strict board's refusal): the code running now
  // goes no further than its next hook, platform call or register access on
  // the native engine (its fiber is left there, as at a reset) and its next
  // instruction on an engine, and from then on run_until() returns at once,
  // with time standing still.
  void stop_run();
  bool run_stopped() const { return stopped_; }
  // Leaves a native firmware stopped by stop_run() where it is now, never to
  // come back; only on the native engine's fiber.
  [[noreturn]] void abandon_stopped();

  // Firmware side, on the fiber.
  void spend(uint64_t cycles) {
    activity_++;
    g_clock.now += cycles * cycle_;
    if (g_clock.now >= g_clock.limit) slow_path();
  }
  // What the calling block spends after a platform call returns, when the
  // table says (the call's return address in the firmware library): the
  // operation then sees the time the image's supervisor call sees.
  // What the timing hook charges the block at `site` (its return address).
  static Time block_units(uintptr_t site) {
    const uintptr_t at = site - g_clock.cost_base;
    return at < g_clock.cost_span ? g_clock.costs[at] : g_clock.block_cost;
  }
  static Time after_call(const void* return_address) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(return_address) - g_clock.cost_base;
    return at < g_clock.cost_span ? g_clock.costs[at] : 0;
  }
  void spend_time(Time t) {
    g_clock.now += t;
    if (g_clock.now >= g_clock.limit) slow_path();
  }
  // A register access of the firmware, which costs nothing of its own.
  void note_access() { activity_++; }
  void slow_path();
  // The timing hook's way into the slow path, with where the firmware is: the
  // block that called it, the stack pointer there and its registers.
  void hook_slow_path(uintptr_t pc, uintptr_t sp, const HookRegs& regs);

  // Idle passes: a stretch of the firmware that touches nothing outside its
  // own memory (no platform call, register access or intrinsic) and comes
  // back to the same block with the same registers, stack and data has
  // reached a fixed point: until the next event or interrupt it can only go
  // round again, so its passes are skipped in whole, up to the last one that
  // ends before the next event. The rest runs as always, so every event,
  // interrupt and access happens at the same time as without skipping.
  void set_idle_skip(bool on);
  uint64_t idle_skips() const { return idle_skips_; }
  Time idle_time_skipped() const { return idle_skipped_; }
  void irq_changed();
  void wait_for_interrupt();
  void delay_passes(uint64_t passes, uint32_t cycles_per_pass);
  bool primask() const { return primask_; }
  void set_primask(bool masked);

  // The engine, from before power-on to the end of the board.
  void attach_engine(Engine* engine);
  bool has_engine() const { return engine_ != nullptr; }
  // For an engine: what would preempt the code running now (-1: nothing),
  // and the bookkeeping of exception entry and return.
  int takeable_irq() const { return primask_ ? -1 : nvic_.best_takeable(exec_priority_); }
  // A reset is due, or the run was stopped: either way the code running now
  // is to be left.
  bool reset_pending() const { return reset_pending_; }
  bool slice_over() const { return g_clock.now >= slice_end_; }
  Time slice_end() const { return slice_end_; }
  // What has reached the core from outside its own memory so far: platform
  // calls, register accesses and intrinsics, interrupts taken and events run.
  // An engine's idle passes are those in which this stays the same.
  uint64_t outside_contacts() const { return activity_ + irqs_taken_ + events_run_; }
  int exec_priority() const { return exec_priority_; }
  void set_exec_priority(int priority) { exec_priority_ = priority; }
  void exception_entered(int irq);
  void update_limit_now() { update_limit(); }

  // First frame of a new fiber (internal).
  [[noreturn]] void fiber_body(void* main_ctx);

 private:
  void start_fiber();
  void enter_fiber();
  void leave_fiber(bool dying);
  void do_reset(ResetCause cause);
  void take(int irq);
  void update_limit(bool slice_start = false);
  void idle_probe(uintptr_t pc, uintptr_t sp, const HookRegs& regs);
  void take_snapshot(uintptr_t pc, uintptr_t sp, const HookRegs& regs);
  bool same_as_snapshot(uintptr_t sp, const HookRegs& regs) const;
  void end_probe(bool skipped);
  void forget_idle();
  void engine_slow_path();
  void run_engine_until(Time t);

  Engine* engine_ = nullptr;
  const struct BlockCostTable* costs_ = nullptr;
  Time block_start_ = kNever;  // in the slow path from a hook: where its block's time began
  std::vector<uint32_t> cost_units_;
  std::function<void(uintptr_t, uintptr_t)> block_observer_;
  void install_costs();
  bool note_first_run(uintptr_t site);
  // Block coverage (see cover_blocks): the sites, sorted, whether each has
  // run, and how many have not yet.
  std::vector<uintptr_t> cover_sites_;
  std::vector<uint8_t> cover_run_;
  size_t cover_unseen_ = 0;

  static Cpu* current_;
  Scheduler& sched_;
  Nvic nvic_;
  uint64_t core_hz_ = 8000000;
  Time cycle_ = 16;
  Time now_ = 0;  // time while off the fiber
  Time slice_end_ = 0;
  bool on_fiber_ = false;
  bool primask_ = false;
  int exec_priority_ = kThreadPriority;
  bool reset_pending_ = false;  // also set, for good, by stop_run()
  bool stopped_ = false;
  ResetCause pending_cause_ = ResetCause::PowerOn;
  uint32_t reset_count_ = 0;
  uint64_t irqs_taken_ = 0;
  // The handlers being run, innermost last: when each began (after its entry)
  // and the time of the handlers that preempted it.
  struct Active {
    Time started, nested;
  };
  std::vector<Active> active_;
  std::map<int, HandlerStats> stats_;
  uint64_t events_run_ = 0;

  // Idle passes (see set_idle_skip).
  bool idle_skip_ = false;
  uint64_t activity_ = 0;         // platform calls, register accesses and intrinsics so far
  Time quiet_check_at_ = kNever;  // when to look whether the firmware has been left alone
  Time quiet_interval_ = 0;
  uint64_t activity_at_check_ = 0, irqs_at_check_ = 0, events_at_check_ = 0;
  struct Probe {
    bool on = false;
    uintptr_t pc = 0, sp = 0;
    HookRegs regs{};
    Time at = 0;
    uint64_t activity = 0, irqs = 0, events = 0;
    int passes = 0, hooks = 0;
    std::vector<unsigned char> data, stack;
  } probe_;
  uint64_t idle_skips_ = 0;
  Time idle_skipped_ = 0;
  std::function<void()> entry_;
  std::function<void()> next_entry_;
  std::vector<std::function<void(ResetCause)>> reset_listeners_;
  std::vector<std::function<void(int)>> irq_listeners_;

  // Fiber.
  void* stack_map_ = nullptr;
  size_t stack_map_size_ = 0;
  char* stack_lo_ = nullptr;
  size_t stack_size_ = 0;
  unsigned valgrind_stack_id_ = 0;
  void* fiber_ctx_ = nullptr;
  void* main_ctx_ = nullptr;
  void* asan_fake_main_ = nullptr;
  void* asan_fake_fiber_ = nullptr;
  const void* main_stack_bottom_ = nullptr;
  size_t main_stack_size_ = 0;
};

}  // namespace sim
