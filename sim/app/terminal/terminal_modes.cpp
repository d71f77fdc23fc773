// The terminal's size and its modes given back; see terminal_modes.h.
#include "app/terminal/terminal_modes.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace sim {

namespace {
// Measures the terminal and restores it after the live view. remember_terminal fills the saved
// modes and raises the flag; give_the_terminal_back applies them only while it is up.
termios g_terminal_before{};
volatile sig_atomic_t g_terminal_taken = 0;
}  // namespace

bool show_has_terminal(std::string& why) {
  const bool in = isatty(STDIN_FILENO) != 0, out = isatty(STDOUT_FILENO) != 0;
  if (in && out) return true;
  const char* which = !in && !out ? "standard input and output are not one"
                      : !in       ? "standard input is not one"
                                  : "standard output is not one";
  why = std::string("--show draws the board in a terminal and reads its keys there, but ") + which +
        "; run it in a terminal, or leave --show out";
  return false;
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
  // atoi gives 0 for text without a leading number, so COLUMNS=abc yields 132 while a valid LINES
  // still counts.
  cols = c != nullptr && std::atoi(c) > 0 ? std::atoi(c) : 132;
  rows = r != nullptr && std::atoi(r) > 0 ? std::atoi(r) : 50;
}

void give_the_terminal_back() {
  static const char kReset[] = "\x1b[?1006l\x1b[?1003l\x1b[r\x1b[999;1H\n";
  // write and tcsetattr may be called from a signal handler, unlike stdio; the 1 subtracted leaves
  // out the terminating NUL.
  ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  (void)ignored;
  if (g_terminal_taken) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal_before);
}

void remember_terminal(const termios& before) {
  g_terminal_before = before;
  // Raised last, since a handler running between these lines would otherwise restore modes not yet
  // copied.
  g_terminal_taken = 1;
}
void forget_terminal() { g_terminal_taken = 0; }

}  // namespace sim
