// CPU engine: fiber switching, the timing hook, interrupt entry and reset.
#include "cpu.h"

#include <sys/mman.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <boost/context/detail/fcontext.hpp>
#include <cstdio>
#include <cstdlib>

#include "firmware_image.h"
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
  }
  return "?";
}

namespace {
constexpr size_t kStackSize = 1 << 20;  // host code of the models runs here too
void fiber_trampoline(ctx::transfer_t t) { static_cast<Cpu*>(t.data)->fiber_body(t.fctx); }
}  // namespace

Cpu::Cpu(Scheduler& scheduler)
    : sched_(scheduler), nvic_([this] { irq_changed(); }) {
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
  set_core_hz(core_hz_);
  firmware_image().ensure_snapshot();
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

void Cpu::do_reset(ResetCause cause) {
  reset_pending_ = false;
  reset_count_++;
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
  slice_end_ = t;
  while (now_ < t) {
    if (reset_pending_) do_reset(pending_cause_);
    enter_fiber();
  }
  if (reset_pending_) do_reset(pending_cause_);
}

void Cpu::enter_fiber() {
  g_clock.now = now_;
  on_fiber_ = true;
  update_limit();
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

void Cpu::update_limit() {
  Time limit = std::min(sched_.next_time(), slice_end_);
  if (reset_pending_ || (!primask_ && nvic_.best_takeable(exec_priority_) >= 0)) limit = g_clock.now;
  g_clock.limit = limit;
}

void Cpu::irq_changed() {
  if (on_fiber_) g_clock.limit = g_clock.now;
}

void Cpu::slow_path() {
  if (!on_fiber_) {
    // Firmware code called directly by a test, outside the board's run.
    g_clock.limit = kNever;
    return;
  }
  for (;;) {
    // The core may have run a little past an event (a block or a platform call
    // at a time); each event still happens at its own time.
    const Time cpu_now = g_clock.now;
    while (!reset_pending_ && sched_.run_one_due(cpu_now, &g_clock.now)) {
    }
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

void Cpu::take(int irq) {
  g_clock.now += kExceptionCycles * cycle_;
  nvic_.enter(irq);
  const int saved = exec_priority_;
  exec_priority_ = nvic_.priority(irq);
  irqs_taken_++;
  for (auto& fn : irq_listeners_) fn(irq);
  FirmwareImage::Handler handler = firmware_image().vectors()[16 + irq];
  update_limit();
  if (handler != nullptr) handler();
  exec_priority_ = saved;
  nvic_.leave(irq);
  g_clock.now += kExceptionCycles * cycle_;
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
  Time remaining = passes * cycles_per_pass * cycle_;
  while (remaining > 0) {
    Time room = g_clock.limit > g_clock.now ? g_clock.limit - g_clock.now : 0;
    Time step = std::min(room, remaining);
    g_clock.now += step;
    remaining -= step;
    if (g_clock.now >= g_clock.limit) slow_path();
  }
}

}  // namespace sim

// The hook the compiler puts into every basic block of the firmware. A
// program that runs no firmware and has a coverage runtime of its own (a fuzz
// target, under libFuzzer) leaves it out.
#ifndef VBOARD_NO_TIMING_HOOK
extern "C" void __sanitizer_cov_trace_pc(void) {
  sim::g_clock.now += sim::g_clock.block_cost;
  if (__builtin_expect(sim::g_clock.now >= sim::g_clock.limit, 0)) sim::Cpu::current()->slow_path();
}
#endif

namespace {
// Intrinsics called outside any board (a plain unit test) cost nothing.
inline sim::Cpu* cpu() { return sim::Cpu::current(); }
inline void charge(uint64_t cycles) {
  if (cpu() != nullptr) cpu()->spend(cycles);
}
}  // namespace

extern "C" void __NOP(void) { charge(1); }
extern "C" void __WFI(void) {
  if (cpu() != nullptr) cpu()->wait_for_interrupt();
}
extern "C" void __disable_irq(void) {
  charge(1);
  if (cpu() != nullptr) cpu()->set_primask(true);
}
extern "C" void __enable_irq(void) {
  charge(1);
  if (cpu() != nullptr) cpu()->set_primask(false);
}
extern "C" uint32_t __get_PRIMASK(void) {
  charge(1);
  return cpu() != nullptr && cpu()->primask() ? 1u : 0u;
}
extern "C" void __set_PRIMASK(uint32_t primask) {
  charge(1);
  if (cpu() != nullptr) cpu()->set_primask((primask & 1u) != 0);
}
// One pass of the firmware's delay loop is 32 cycles, as in the image.
extern "C" void __delay_loop(unsigned int passes) {
  if (cpu() != nullptr) cpu()->delay_passes(static_cast<uint64_t>(passes) + 1, 32);
}
