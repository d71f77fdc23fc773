// The signals that end a run or change its terminal; see signals.h.
#include "app/terminal/signals.h"

#include <signal.h>

namespace sim {

namespace {
// Handlers only set flags, which the program polls through the functions below; sig_atomic_t keeps
// each store whole when a signal interrupts a read.
volatile sig_atomic_t g_stop = 0, g_hangup = 0, g_resized = 0;
void on_signal(int sig) {
  g_stop = 1;
  if (sig == SIGHUP) g_hangup = 1;
}
void on_resize(int) { g_resized = 1; }
}  // namespace

void install_signals(bool show) {
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  struct sigaction old {};
  // A null new action only queries the current one.
  if (sigaction(SIGHUP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) signal(SIGHUP, on_signal);
  if (show) {
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
  }
}

bool stop_requested() { return g_stop != 0; }
bool hung_up() { return g_hangup != 0; }
bool take_resize() {
  if (!g_resized) return false;
  // Cleared before returning, so a later change sets it again; changes between two calls count
  // once.
  g_resized = 0;
  return true;
}

}  // namespace sim
