// The wall clock's part in a run and the terminal's modes given back; see
// terminal_view.h.
#include "app/terminal/key_input.h"

#include <sys/ioctl.h>
#include <time.h>

#include <cstdlib>

namespace sim {

namespace {
volatile sig_atomic_t g_stop = 0, g_hangup = 0, g_resized = 0;
void on_signal(int sig) {
  g_stop = 1;
  if (sig == SIGHUP) g_hangup = 1;
}
void on_resize(int) { g_resized = 1; }

termios g_terminal_before{};
volatile sig_atomic_t g_terminal_taken = 0;
}  // namespace

double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void pace(double wall_start, Time virtual_now) {
  const double ahead = to_seconds(virtual_now) - (wall_seconds() - wall_start);
  if (ahead > 0) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ahead);
    ts.tv_nsec = static_cast<long>((ahead - static_cast<double>(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
  }
}

void install_signals(bool show) {
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  struct sigaction old {};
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
  g_resized = 0;
  return true;
}

void terminal_size(int& cols, int& rows) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
    return;
  }
  const char* c = std::getenv("COLUMNS");
  const char* r = std::getenv("LINES");
  cols = c != nullptr && std::atoi(c) > 0 ? std::atoi(c) : 132;
  rows = r != nullptr && std::atoi(r) > 0 ? std::atoi(r) : 50;
}

// The modes back, no pointer reports, the whole screen scrolling, the cursor
// on a fresh bottom line; only what a signal handler may do.
void give_the_terminal_back() {
  static const char kReset[] = "\x1b[?1006l\x1b[?1003l\x1b[r\x1b[999;1H\n";
  ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  (void)ignored;
  if (g_terminal_taken) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal_before);
}

void remember_terminal(const termios& before) {
  g_terminal_before = before;
  g_terminal_taken = 1;
}
void forget_terminal() { g_terminal_taken = 0; }

}  // namespace sim
