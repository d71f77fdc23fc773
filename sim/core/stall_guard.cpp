// SIGPROF sampling of virtual time; report through dladdr of the interrupted PC.
#include "core/stall_guard.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/cpu.h"

namespace sim {

namespace {

constexpr long kSampleMicros = 50000;
volatile sig_atomic_t g_armed = 0;
int g_strikes_needed = 40;
int g_strikes = 0;
Time g_last_now = kNever;
void (*g_give_back)() = nullptr;

void on_sample(int, siginfo_t*, void* context) {
  if (!g_armed) return;
  Cpu* cpu = Cpu::current();
  if (cpu == nullptr || !cpu->on_fiber()) {
    g_strikes = 0;
    return;
  }
  const Time now = g_clock.now;
  if (now != g_last_now) {
    g_last_now = now;
    g_strikes = 0;
    return;
  }
  if (++g_strikes < g_strikes_needed) return;

  void* pc = nullptr;
#if defined(__x86_64__)
  pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
#endif
  if (g_give_back != nullptr) g_give_back();
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  dladdr(pc, &info);
  char msg[512];
  const long offset = info.dli_saddr ? static_cast<char*>(pc) - static_cast<char*>(info.dli_saddr) : 0;
  int n = std::snprintf(msg, sizeof msg,
                        "vboard: firmware stalled: virtual time stopped at %s while the firmware runs at %p "
                        "(%s+0x%lx in %s)\n",
                        format_time(now).c_str(), pc, info.dli_sname ? info.dli_sname : "?", offset,
                        info.dli_fname ? info.dli_fname : "?");
  if (n > 0) {
    ssize_t ignored = write(STDERR_FILENO, msg, static_cast<size_t>(n) < sizeof msg ? n : sizeof msg - 1);
    (void)ignored;
  }
  _exit(3);
}

}  // namespace

void StallGuard::arm(double seconds) {
  g_strikes_needed = static_cast<int>(seconds * 1e6 / kSampleMicros);
  if (g_strikes_needed < 2) g_strikes_needed = 2;
  g_strikes = 0;
  g_last_now = kNever;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_sample;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPROF, &sa, nullptr);
  struct itimerval tv;
  tv.it_interval.tv_sec = 0;
  tv.it_interval.tv_usec = kSampleMicros;
  tv.it_value = tv.it_interval;
  setitimer(ITIMER_PROF, &tv, nullptr);
  g_armed = 1;
}

void StallGuard::after_fork() {
  if (!g_armed) return;
  struct itimerval tv;
  tv.it_interval.tv_sec = 0;
  tv.it_interval.tv_usec = kSampleMicros;
  tv.it_value = tv.it_interval;
  setitimer(ITIMER_PROF, &tv, nullptr);
}

void StallGuard::on_stall(void (*give_back)()) { g_give_back = give_back; }

void StallGuard::disarm() {
  g_armed = 0;
  struct itimerval tv;
  std::memset(&tv, 0, sizeof tv);
  setitimer(ITIMER_PROF, &tv, nullptr);
}

}  // namespace sim
