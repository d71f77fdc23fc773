// vboard run: the board powered on and run for a while, printing what a
// person at it would notice (LEDs, the buzzer, resets, Ethernet settings)
// with virtual times, or drawn live in the terminal taking keys and the
// pointer; its UART to stdio, a pseudo-terminal or a TCP port, gdb on the
// image. Leaves out the parsing of its options (command_line.h).
#pragma once
#include <memory>

#include "app/cli/command_line.h"
#include "app/cli/uart_host.h"

namespace sim {

// Everything the run needs from outside the board is checked before the board
// is built (it opens the VCD file), so that a refused run leaves nothing
// behind: the output paths, what the board reads (Board::check_options) and
// the UART's other end (opened into host when args ask for one). False after
// printing the one-line reason.
bool check_before_the_board(const RunArgs& args, std::unique_ptr<UartHost>& host);

// Runs the board as args say; the program's exit status.
int run(const RunArgs& args);

}  // namespace sim
