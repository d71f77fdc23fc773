// Idle passes of the native engine: a stretch of the firmware that touches
// nothing outside its own memory and comes back to the same block with the same
// registers, stack and data is skipped in whole passes (see Cpu::set_idle_skip).
#include <cstring>

#include "core/cpu.h"
#include "core/firmware_image.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define VB_ASAN 1
#else
#define VB_ASAN 0
#endif

namespace sim {

namespace {
// Idle passes: how long the firmware must have been left alone before its
// state is compared (doubling while it is not, up to the longest), how many
// hooks a pass may take and how many passes may go by before the probe gives up.
constexpr Time kQuietShortest = micros(4), kQuietLongest = millis(1);
constexpr int kProbeHooks = 4096, kProbePasses = 4;

// Under the sanitizer, byte loops it leaves alone: the stack and the
// firmware's data hold the redzones it keeps between variables.
#if VB_ASAN
__attribute__((no_sanitize("address"))) void copy_bytes(unsigned char* dst, uintptr_t src, size_t n) {
  const volatile unsigned char* s = reinterpret_cast<const volatile unsigned char*>(src);
  for (size_t i = 0; i < n; i++) dst[i] = s[i];
}
__attribute__((no_sanitize("address"))) bool same_bytes(const unsigned char* a, uintptr_t b, size_t n) {
  const volatile unsigned char* s = reinterpret_cast<const volatile unsigned char*>(b);
  for (size_t i = 0; i < n; i++)
    if (a[i] != s[i]) return false;
  return true;
}
#else
void copy_bytes(unsigned char* dst, uintptr_t src, size_t n) {
  std::memcpy(dst, reinterpret_cast<const void*>(src), n);
}
bool same_bytes(const unsigned char* a, uintptr_t b, size_t n) {
  return std::memcmp(a, reinterpret_cast<const void*>(b), n) == 0;
}
#endif
}  // namespace

void Cpu::set_idle_skip(bool on) {
  if (engine_ != nullptr) on = false;
#if VB_ASAN
  // With the sanitizer's fake stack the firmware's locals live off the fiber's
  // stack, out of sight of the comparison: no skipping then.
  if (__asan_get_current_fake_stack() != nullptr) on = false;
#endif
#if !defined(__x86_64__)
  on = false;  // the hook hands over the registers on x86-64 only
#endif
  idle_skip_ = on;
  forget_idle();
}

void Cpu::forget_idle() {
  probe_.on = false;
  quiet_interval_ = kQuietShortest;
  quiet_check_at_ = idle_skip_ ? now() + quiet_interval_ : kNever;
  activity_at_check_ = activity_;
  irqs_at_check_ = irqs_taken_;
  events_at_check_ = events_run_;
}

// At a hook that the probe or the quiet check asked for. Looks whether the
// firmware was left alone since the last look; if so, watches it go round to
// the same block with the same stack depth, then compares everything it
// carries; equal, the passes until the next event are skipped.
void Cpu::idle_probe(uintptr_t pc, uintptr_t sp, const HookRegs& regs) {
  const Time now = g_clock.now;
  if (probe_.on) {
    if (activity_ != probe_.activity || irqs_taken_ != probe_.irqs || events_run_ != probe_.events) {
      end_probe(false);
    } else if (pc != probe_.pc || sp != probe_.sp) {
      if (++probe_.hooks > kProbeHooks) end_probe(false);
    } else if (same_as_snapshot(sp, regs)) {
      const Time pass = now - probe_.at;
      const Time next = std::min(sched_.next_time(), slice_end_);
      const bool interrupt = !primask_ && nvic_.best_takeable(exec_priority_) >= 0;
      if (pass > 0 && !interrupt && next > now) {
        // Every hook of a skipped pass is before the next event.
        const Time passes = (next - now - 1) / pass;
        g_clock.now += passes * pass;
        idle_skipped_ += passes * pass;
        if (passes > 0) idle_skips_++;
      }
      end_probe(true);
    } else if (++probe_.passes > kProbePasses) {
      end_probe(false);
    } else {
      take_snapshot(pc, sp, regs);  // still settling: a first pass, a counter
    }
    return;
  }
  if (now < quiet_check_at_) return;
  if (activity_ == activity_at_check_ && irqs_taken_ == irqs_at_check_ && events_run_ == events_at_check_) {
    take_snapshot(pc, sp, regs);
    probe_.on = true;
    return;
  }
  activity_at_check_ = activity_;
  irqs_at_check_ = irqs_taken_;
  events_at_check_ = events_run_;
  quiet_interval_ = std::min(quiet_interval_ * 2, kQuietLongest);
  quiet_check_at_ = now + quiet_interval_;
}

void Cpu::take_snapshot(uintptr_t pc, uintptr_t sp, const HookRegs& regs) {
  probe_.pc = pc;
  probe_.sp = sp;
  probe_.regs = regs;
  probe_.at = g_clock.now;
  probe_.activity = activity_;
  probe_.irqs = irqs_taken_;
  probe_.events = events_run_;
  probe_.hooks = 0;
  const FirmwareImage& image = firmware_image();
  probe_.data.resize(image.end() - image.begin());
  copy_bytes(probe_.data.data(), image.begin(), probe_.data.size());
  const uintptr_t top = reinterpret_cast<uintptr_t>(stack_lo_ + stack_size_);
  probe_.stack.resize(top - sp);
  copy_bytes(probe_.stack.data(), sp, probe_.stack.size());
}

bool Cpu::same_as_snapshot(uintptr_t sp, const HookRegs& regs) const {
  const FirmwareImage& image = firmware_image();
  return regs == probe_.regs && same_bytes(probe_.stack.data(), sp, probe_.stack.size()) &&
         same_bytes(probe_.data.data(), image.begin(), probe_.data.size());
}

void Cpu::end_probe(bool skipped) {
  probe_.on = false;
  quiet_interval_ = skipped ? kQuietShortest : std::min(quiet_interval_ * 2, kQuietLongest);
  quiet_check_at_ = g_clock.now + quiet_interval_;
  activity_at_check_ = activity_;
  irqs_at_check_ = irqs_taken_;
  events_at_check_ = events_run_;
}

}  // namespace sim
