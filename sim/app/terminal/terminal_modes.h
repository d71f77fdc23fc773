// The terminal as the live view takes it: its size, and its modes given back
// as they were, also from a signal handler (a firmware stall ends the program
// from one).
#pragma once
#include <termios.h>

#include <string>

namespace sim {

// Whether --show has its terminal: standard input and standard output both
// one; false with the line that says which is not (a redirected output would
// get the drawing's escape sequences, a redirected input no keys to quit).
bool show_has_terminal(std::string& why);

// The terminal's size in characters; without a terminal on standard output,
// $COLUMNS and $LINES, or room for the full-size picture.
void terminal_size(int& cols, int& rows);

// Gives the terminal back as it was before the live view took it: the modes
// back, no pointer reports, the whole screen scrolling, the cursor on a fresh
// bottom line; only what a signal handler may do.
void give_the_terminal_back();
// The terminal's modes as they were, for give_the_terminal_back.
void remember_terminal(const termios& before);
void forget_terminal();

}  // namespace sim
