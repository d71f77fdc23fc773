// What vboard run and vboard serve share before and around the board: the
// checks of everything the run needs from outside the board, and the board's
// options from the command line.
#pragma once
#include <memory>
#include <string>

#include "board.h"
#include "app/cli/command_line.h"
#include "app/cli/uart_host.h"

namespace sim {

// Everything the run needs from outside the board is checked before the board
// is built (it opens the VCD file), so that a refused run leaves nothing
// behind: the output paths, the backup file's contents, the line settings and
// the UART's other end (opened into host when args ask for one). False after
// printing the one-line reason.
bool check_before_the_board(const RunArgs& args, std::unique_ptr<UartHost>& host);

// The board as the command line sets it up: the crystal, the VCD file, the
// backup file, SA2, the PS/2 socket, the analog input, the line test
// connector and the reference path.
BoardOptions board_options_of(const RunArgs& args);
// The image the thumb engine runs: the one asked for, or the cm0 build's.
std::string thumb_image_path(const EngineChoice& e);

}  // namespace sim
