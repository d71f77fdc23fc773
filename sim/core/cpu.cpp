// CPU engine: fiber switching, interrupt entry and reset; the timing hook
// itself is in timing_hook.cpp, idle-pass skipping in idle_passes.cpp, the
// core's intrinsics in intrinsics.cpp.
#include "core/cpu.h"

#include <sys/mman.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <boost/context/detail/fcontext.hpp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/block_costs.h"
#include "core/firmware_image.h"
#include "core/stall_guard.h"
#include "mcu.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define VB_ASAN 1
#else
#define VB_ASAN 0
#endif

namespace ctx = boost::context::detail;

namespace sim {

HotClock g_clock;
Cpu* Cpu::current_ = nullptr;

const char* reset_cause_name(ResetCause c) {
  switch (c) {
    case ResetCause::PowerOn: return "power-on";
    case ResetCause::Watchdog: return "watchdog";
    case ResetCause::External: return "external";
  }
  return "?";
}

namespace {
constexpr size_t kStackSize = 1 << 20;  // host code of the models runs here too
void fiber_trampoline(ctx::transfer_t t) { static_cast<Cpu*>(t.data)->fiber_body(t.fctx); }

}  // namespace

Cpu::Cpu(Scheduler& scheduler) : sched_(scheduler), nvic_([this] { irq_changed(); }) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "vboard: only one CPU can run the firmware at a time\n");
    std::abort();
  }
  current_ = this;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  stack_map_size_ = kStackSize + page;
  stack_map_ = mmap(nullptr, stack_map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack_map_ == MAP_FAILED) {
    std::perror("vboard: fiber stack");
    std::abort();
  }
  mprotect(stack_map_, page, PROT_NONE);  // guard page below the stack
  stack_lo_ = static_cast<char*>(stack_map_) + page;
  stack_size_ = kStackSize;
  valgrind_stack_id_ = VALGRIND_STACK_REGISTER(stack_lo_, stack_lo_ + stack_size_);
  sched_.set_limit_watch(&g_clock.limit);
  firmware_image().ensure_snapshot();
  costs_ = installed_block_costs();
  set_core_hz(core_hz_);
}

Cpu::~Cpu() {
  sched_.set_limit_watch(nullptr);
  VALGRIND_STACK_DEREGISTER(valgrind_stack_id_);
  munmap(stack_map_, stack_map_size_);
  g_clock = HotClock{};
  current_ = nullptr;
}

void Cpu::set_core_hz(uint64_t hz) {
  core_hz_ = hz;
  cycle_ = period_of(hz);
  g_clock.block_cost = kBlockCycles * cycle_;
  install_costs();
}

void Cpu::use_block_costs(const BlockCostTable* table) {
  costs_ = table;
  install_costs();
}

// The table's cycles in units of the current clock, where the hook finds them.
// With block coverage the table spans every covered site too: those the
// table of the image's cycles leaves out cost the estimate per block there,
// as the hook charges them outside its table, and each site that has not run
// yet carries kFirstRun.
void Cpu::install_costs() {
  if (costs_ == nullptr && cover_sites_.empty()) {
    cost_units_.clear();
    g_clock.cost_base = 0;
    g_clock.cost_span = 0;
    g_clock.costs = nullptr;
    return;
  }
  uintptr_t base = costs_ != nullptr ? firmware_image().load_base() + costs_->first : cover_sites_.front();
  uintptr_t end = costs_ != nullptr ? base + costs_->cycles.size() : base;
  const uintptr_t table_base = base, table_end = end;
  if (!cover_sites_.empty()) {
    base = std::min(base, cover_sites_.front());
    end = std::max(end, cover_sites_.back() + 1);
  }
  cost_units_.assign(end - base, 0);
  // Rounded to the clock's resolution (a quarter cycle at 32 MHz), and never
  // nothing: a block takes time. Addresses the table does not list cost nothing
  // (every hook site is listed; a platform call's return address is listed when
  // the image spends cycles after the call, within the calling block).
  if (costs_ != nullptr) {
    for (size_t i = 0; i < costs_->cycles.size(); i++) {
      const uint64_t c256 = costs_->cycles[i];
      cost_units_[table_base - base + i] =
          c256 == 0 ? 0 : static_cast<uint32_t>(std::max<uint64_t>(1, (c256 * cycle_ + 128) / 256));
    }
  }
  for (size_t i = 0; i < cover_sites_.size(); i++) {
    const uintptr_t site = cover_sites_[i];
    uint32_t& units = cost_units_[site - base];
    if (site < table_base || site >= table_end) units = static_cast<uint32_t>(g_clock.block_cost);
    if (!cover_run_[i]) units |= kFirstRun;
  }
  g_clock.cost_base = base;
  g_clock.cost_span = cost_units_.size();
  g_clock.costs = cost_units_.data();
}

void Cpu::cover_blocks(std::vector<uintptr_t> sites) {
  std::sort(sites.begin(), sites.end());
  sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
  cover_sites_ = std::move(sites);
  cover_run_.assign(cover_sites_.size(), 0);
  cover_unseen_ = cover_sites_.size();
  install_costs();
  // Within kFirstRun of the clock, so that a first run reaches the slow path.
  if (cover_unseen_ > 0) g_clock.limit = std::min(g_clock.limit, g_clock.now + kFirstRun);
}

bool Cpu::note_first_run(uintptr_t site) {
  const uintptr_t at = site - g_clock.cost_base;
  if (at >= g_clock.cost_span || (cost_units_[at] & kFirstRun) == 0) return false;
  cost_units_[at] &= ~kFirstRun;
  g_clock.now -= kFirstRun;
  const auto it = std::lower_bound(cover_sites_.begin(), cover_sites_.end(), site);
  if (it != cover_sites_.end() && *it == site && !cover_run_[it - cover_sites_.begin()]) {
    cover_run_[it - cover_sites_.begin()] = 1;
    cover_unseen_--;
  }
  return g_clock.now < g_clock.limit;
}

void Cpu::observe_blocks(std::function<void(uintptr_t, uintptr_t)> fn) {
  block_observer_ = std::move(fn);
  if (block_observer_) g_clock.limit = 0;
}

void Cpu::power_on(std::function<void()> entry) {
  next_entry_ = std::move(entry);
  if (on_fiber_) {
    request_reset(ResetCause::PowerOn);
  } else {
    do_reset(ResetCause::PowerOn);
  }
}

void Cpu::request_reset(ResetCause cause) {
  if (!on_fiber_) {
    do_reset(cause);
    return;
  }
  reset_pending_ = true;
  pending_cause_ = cause;
  g_clock.limit = g_clock.now;
}

void Cpu::attach_engine(Engine* engine) {
  engine_ = engine;
  idle_skip_ = false;  // the skipping compares the native fiber's registers and stack
  forget_idle();
}

void Cpu::do_reset(ResetCause cause) {
  if (stopped_) return;  // a stopped run stays where it stopped
  reset_pending_ = false;
  forget_idle();
  reset_count_++;
  if (engine_ != nullptr) {
    nvic_.reset();
    primask_ = false;
    exec_priority_ = kThreadPriority;
    for (auto& fn : reset_listeners_) fn(cause);
    next_entry_ = nullptr;
    engine_->reset();
    return;
  }
  active_.clear();  // the handlers being run are abandoned with the fiber
  firmware_image().restore();
  nvic_.reset();
  primask_ = false;
  exec_priority_ = kThreadPriority;
  for (auto& fn : reset_listeners_) fn(cause);
  if (next_entry_) {
    entry_ = std::move(next_entry_);
    next_entry_ = nullptr;
  } else {
    entry_ = [] { firmware_image().vectors()[1](); };
  }
  start_fiber();
}

void Cpu::start_fiber() {
#if VB_ASAN
  ASAN_UNPOISON_MEMORY_REGION(stack_lo_, stack_size_);
#endif
  fiber_ctx_ = ctx::make_fcontext(stack_lo_ + stack_size_, stack_size_, fiber_trampoline);
}

// The fiber's first frame: runs the entry and, should it ever return, sleeps.
void Cpu::fiber_body(void* main_ctx) {
  main_ctx_ = main_ctx;
#if VB_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &main_stack_bottom_, &main_stack_size_);
#endif
  entry_();
  for (;;) wait_for_interrupt();
}

void Cpu::run_until(Time t) {
  if (stopped_) return;
  StallGuard::runs_on_this_thread();
  slice_end_ = t;
  if (engine_ != nullptr) {
    run_engine_until(t);
    return;
  }
  while (now_ < t && !stopped_) {
    if (reset_pending_) do_reset(pending_cause_);
    enter_fiber();
  }
  if (reset_pending_ && !stopped_) do_reset(pending_cause_);
}

// The engine runs on the program's own stack: "on the fiber" then means only
// that the firmware is running and the hot clock is the time.
void Cpu::run_engine_until(Time t) {
  while (now_ < t && !stopped_) {
    if (reset_pending_) do_reset(pending_cause_);
    g_clock.now = now_;
    on_fiber_ = true;
    update_limit(true);
    engine_->run();
    now_ = g_clock.now;
    on_fiber_ = false;
    g_clock.limit = kNever;
    if (engine_->held()) return;
  }
  if (reset_pending_ && !stopped_) do_reset(pending_cause_);
}

// The stop is a reset that never comes: everything that leaves the running
// code for a reset leaves it for this too, and nothing starts it again.
void Cpu::stop_run() {
  stopped_ = true;
  reset_pending_ = true;
  if (!on_fiber_) return;
  g_clock.limit = g_clock.now;
  if (engine_ != nullptr) engine_->stop();
}

void Cpu::abandon_stopped() {
  if (!stopped_ || !on_fiber_ || engine_ != nullptr) std::abort();
  leave_fiber(true);
  __builtin_unreachable();
}

// Due events run at their own times; whatever needs the core's attention
// (a reset, the slice's end, an interrupt it can take) stops the engine,
// which takes interrupts itself at the next instruction boundary.
void Cpu::engine_slow_path() {
  const Time cpu_now = g_clock.now;
  while (!reset_pending_ && sched_.run_one_due(cpu_now, &g_clock.now)) events_run_++;
  g_clock.now = cpu_now;
  update_limit();
  if (reset_pending_ || g_clock.now >= slice_end_ || takeable_irq() >= 0) engine_->stop();
}

void Cpu::exception_entered(int irq) {
  nvic_.enter(irq);
  exec_priority_ = nvic_.priority(irq);
  irqs_taken_++;
  for (auto& fn : irq_listeners_) fn(irq);
}

void Cpu::enter_fiber() {
  g_clock.now = now_;
  on_fiber_ = true;
  update_limit(true);
#if VB_ASAN
  __sanitizer_start_switch_fiber(&asan_fake_main_, stack_lo_, stack_size_);
#endif
  ctx::transfer_t t = ctx::jump_fcontext(fiber_ctx_, this);
#if VB_ASAN
  __sanitizer_finish_switch_fiber(asan_fake_main_, nullptr, nullptr);
#endif
  fiber_ctx_ = t.fctx;
}

void Cpu::leave_fiber(bool dying) {
  now_ = g_clock.now;
  on_fiber_ = false;
  // Between slices the program may do anything to the board: a probe starts afresh.
  probe_.on = false;
  g_clock.limit = kNever;
#if VB_ASAN
  __sanitizer_start_switch_fiber(dying ? nullptr : &asan_fake_fiber_, main_stack_bottom_, main_stack_size_);
#else
  (void)dying;
#endif
  ctx::transfer_t t = ctx::jump_fcontext(main_ctx_, nullptr);
#if VB_ASAN
  __sanitizer_finish_switch_fiber(asan_fake_fiber_, &main_stack_bottom_, &main_stack_size_);
#endif
  main_ctx_ = t.fctx;
  // Back on the fiber: enter_fiber has set the clock and the limit.
}

void Cpu::update_limit(bool slice_start) {
  Time limit = std::min(sched_.next_time(), slice_end_);
  if (idle_skip_) {
    // Only hooks look at the firmware (idle_probe runs before this there and
    // leaves the check ahead); reached from anywhere else (a platform call, a
    // delay, an interrupt, a new slice) with the check due, the firmware is
    // not being left alone.
    if (probe_.on ? activity_ != probe_.activity || irqs_taken_ != probe_.irqs || events_run_ != probe_.events
                  : quiet_check_at_ <= g_clock.now && !slice_start)
      end_probe(false);
    limit = probe_.on ? g_clock.now : std::min(limit, quiet_check_at_);
  }
  if (reset_pending_ || (!primask_ && nvic_.best_takeable(exec_priority_) >= 0)) limit = g_clock.now;
  if (block_observer_) limit = 0;  // every block through the slow path
  // A covered site's first run reaches the slow path only within kFirstRun of
  // the clock. The idle-pass check keeps the limit within a millisecond
  // anyway; without it a limit held back here comes to the slow path with
  // nothing due, which only sets it again.
  if (cover_unseen_ > 0) limit = std::min(limit, g_clock.now + kFirstRun);
  g_clock.limit = limit;
}

// A change of the NVIC's lines or registers, or PRIMASK cleared: the running
// code stops at its next hook only when an interrupt can now be taken (pending,
// enabled, more urgent than the execution priority, PRIMASK clear). Any other
// change leaves nothing for the slow path to do before the limit already set:
// events keep their times, and what a change made takeable is taken at once.
void Cpu::irq_changed() {
  if (on_fiber_ && !primask_ && nvic_.best_takeable(exec_priority_) >= 0) g_clock.limit = g_clock.now;
}

void Cpu::slow_path() {
  if (engine_ != nullptr && on_fiber_) {
    engine_slow_path();
    return;
  }
  if (!on_fiber_) {
    // Firmware code called directly by a test, outside the board's run.
    g_clock.limit = kNever;
    return;
  }
  for (;;) {
    // The core may have run a little past an event (a block or a platform call
    // at a time); each event still happens at its own time. An interrupt that
    // an event makes takeable within the block the hook has just charged is
    // taken at the event's time, and the rest of the block's time follows the
    // handler, as the chip takes it between two of the block's instructions.
    // An interrupt already waiting when the block began (one that a platform
    // call just enabled or unmasked) is taken before it.
    const Time cpu_now = g_clock.now;
    bool inside = false;
    auto take_inside = [&](Time at) {
      while (!reset_pending_ && sched_.run_one_due(at, &g_clock.now)) events_run_++;
      block_start_ = kNever;
      if (reset_pending_) return;
      g_clock.now = at;
      const int irq = nvic_.best_takeable(exec_priority_);
      if (irq >= 0) take(irq);
      g_clock.now += cpu_now - at;
      inside = true;
    };
    if (block_start_ != kNever) {
      while (!reset_pending_ && sched_.run_one_due(block_start_, &g_clock.now)) events_run_++;
      if (!reset_pending_ && !primask_ && nvic_.best_takeable(exec_priority_) >= 0) take_inside(block_start_);
    }
    while (!inside && !reset_pending_ && sched_.run_one_due(cpu_now, &g_clock.now)) {
      events_run_++;
      if (block_start_ != kNever && !primask_ && nvic_.best_takeable(exec_priority_) >= 0)
        take_inside(std::max(g_clock.now, block_start_));
    }
    if (inside) continue;
    g_clock.now = cpu_now;
    if (reset_pending_) leave_fiber(true);  // never comes back: the fiber is discarded
    if (g_clock.now >= slice_end_) {
      leave_fiber(false);
      continue;
    }
    if (!primask_) {
      int irq = nvic_.best_takeable(exec_priority_);
      if (irq >= 0) {
        take(irq);
        continue;
      }
    }
    break;
  }
  update_limit();
}

void HandlerStats::add(uint64_t cycles, uint64_t insns) {
  runs++;
  cycles_max = std::max(cycles_max, cycles);
  cycles_total += cycles;
  insns_max = std::max(insns_max, insns);
  insns_total += insns;
  if (cycle_samples.size() < 100000) cycle_samples.push_back(static_cast<uint32_t>(cycles));
}

void Cpu::take(int irq) {
  const Time began = g_clock.now;
  g_clock.now += kExceptionCycles * cycle_;
  nvic_.enter(irq);
  const int saved = exec_priority_;
  exec_priority_ = nvic_.priority(irq);
  irqs_taken_++;
  for (auto& fn : irq_listeners_) fn(irq);
  FirmwareImage::Handler handler = firmware_image().vectors()[16 + irq];
  update_limit();
  if (handler != nullptr) {
    active_.push_back({g_clock.now, 0});
    handler();
    const Active a = active_.back();
    active_.pop_back();
    stats_[16 + irq].add((g_clock.now - a.started - a.nested) / cycle_, 0);
  }
  exec_priority_ = saved;
  nvic_.leave(irq);
  g_clock.now += kExceptionCycles * cycle_;
  if (!active_.empty()) active_.back().nested += g_clock.now - began;
}

void Cpu::set_primask(bool masked) {
  primask_ = masked;
  if (!masked) irq_changed();
}

// WFI: sleeps until an interrupt has been taken or one is pending (even masked).
void Cpu::wait_for_interrupt() {
  spend(1);
  const uint64_t taken = irqs_taken_;
  while (irqs_taken_ == taken && !nvic_.any_enabled_pending() && !reset_pending_) {
    Time wake = std::min(sched_.next_time(), slice_end_);
    if (wake > g_clock.now) g_clock.now = wake;
    slow_path();
  }
}

// A calibrated busy-wait: the whole wait is charged, and interrupts and events
// still happen at their exact times inside it.
void Cpu::delay_passes(uint64_t passes, uint32_t cycles_per_pass) {
  activity_++;
  Time remaining = passes * cycles_per_pass * cycle_;
  while (remaining > 0) {
    // (While blocks are observed the hook's limit stays at 0; the wait goes by
    // to the next event or interrupt all the same.)
    Time limit = g_clock.limit;
    if (block_observer_) {
      limit = std::min(sched_.next_time(), slice_end_);
      if (reset_pending_ || (!primask_ && nvic_.best_takeable(exec_priority_) >= 0)) limit = g_clock.now;
    }
    Time room = limit > g_clock.now ? limit - g_clock.now : 0;
    Time step = std::min(room, remaining);
    g_clock.now += step;
    remaining -= step;
    if (g_clock.now >= limit) slow_path();
  }
}

void Cpu::hook_slow_path(uintptr_t pc, uintptr_t sp, const HookRegs& regs) {
  if (block_observer_ && on_fiber_) block_observer_(pc, sp);
  const Time charged = g_clock.now;
  if (idle_skip_ && on_fiber_ && pc != 0 && !reset_pending_) idle_probe(pc, sp, regs);
  // Where the block the hook has just charged began (unless passes were
  // skipped meanwhile): nothing of it has run yet.
  if (on_fiber_ && engine_ == nullptr && pc != 0 && g_clock.now == charged) {
    const Time units = block_units(pc);
    block_start_ = charged - std::min(units, charged);
  }
  slow_path();
  block_start_ = kNever;
}

}  // namespace sim
