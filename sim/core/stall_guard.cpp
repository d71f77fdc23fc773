// SIGPROF sampling of virtual time; report through dladdr of the interrupted PC.
#include "core/stall_guard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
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
// The CPU-time clock of the thread that runs the firmware, and its reading at
// the last sample; a sample counts when that thread ran a quarter of the
// sampling period since (the handler's own run, on it, is far less).
volatile sig_atomic_t g_thread_known = 0;
clockid_t g_thread_clock;
pthread_t g_thread;
int64_t g_thread_cpu_ns = -1;
constexpr int64_t kThreadRanNs = kSampleMicros * 1000 / 4;

// Whether the firmware's thread used the CPU since the last sample; true when
// its clock cannot be read.
bool firmware_thread_ran() {
  if (!g_thread_known) return true;
  timespec ts;
  if (clock_gettime(g_thread_clock, &ts) != 0) return true;
  const int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  const bool ran = g_thread_cpu_ns < 0 || ns - g_thread_cpu_ns >= kThreadRanNs;
  g_thread_cpu_ns = ns;
  return ran;
}

void on_sample(int, siginfo_t*, void* context) {
  if (!g_armed) return;
  Cpu* cpu = Cpu::current();
  if (cpu == nullptr || !cpu->on_fiber()) {
    g_strikes = 0;
    return;
  }
  const Time now = g_clock.now;
  const bool ran = firmware_thread_ran();
  if (now != g_last_now) {
    g_last_now = now;
    g_strikes = 0;
    return;
  }
  if (!ran) return;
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
  g_thread_cpu_ns = -1;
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
  // The copy's one thread is the firmware's, with a CPU clock of its own.
  if (g_thread_known) {
    g_thread_known = 0;
    runs_on_this_thread();
  }
  if (!g_armed) return;
  struct itimerval tv;
  tv.it_interval.tv_sec = 0;
  tv.it_interval.tv_usec = kSampleMicros;
  tv.it_value = tv.it_interval;
  setitimer(ITIMER_PROF, &tv, nullptr);
}

void StallGuard::on_stall(void (*give_back)()) { g_give_back = give_back; }

void StallGuard::runs_on_this_thread() {
  const pthread_t self = pthread_self();
  if (g_thread_known && pthread_equal(self, g_thread)) return;
  clockid_t clock;
  g_thread_known = 0;
  if (pthread_getcpuclockid(self, &clock) != 0) return;
  g_thread = self;
  g_thread_clock = clock;
  g_thread_cpu_ns = -1;
  g_thread_known = 1;
}

void StallGuard::disarm() {
  // Cleared before the timer stops, so a late signal does nothing.
  g_armed = 0;
  struct itimerval tv;
  std::memset(&tv, 0, sizeof tv);
  setitimer(ITIMER_PROF, &tv, nullptr);
}

}  // namespace sim
