// vboard serve: the board as a web page on 127.0.0.1. HTTP serves the page's
// files from the web root and the board's downloads; one WebSocket per page
// carries the page protocol (docs/page-protocol.md) to the board's thread.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/serve/debugger.h"
#include "board/board_options.h"

namespace sim {

class Board;

// vboard serve: the board in a web page on 127.0.0.1.
struct ServeArgs {
  BoardOptions board;
  int port = 8080;                 // 0: any free port
  std::string web_root;            // empty: the web folder beside the program's own
  bool show = false;               // the terminal view of the same board as well
  std::string speed = "realtime";  // realtime, fast (with factor), max or paused, at the start
  int factor = 1;
  int gdb_port = -1;  // with the thumb engine: gdb's port on 127.0.0.1 (0: any free one); -1: no gdb
  // The debugger that takes the board over once it is powered on (gdb on
  // gdb_port, which the program attaches); null when it could not, having
  // said why. None: the board runs as the pages have it.
  std::function<std::unique_ptr<BoardDebugger>(Board&)> attach = {};
};

// Runs until interrupted (or, with the terminal view, until the person quits
// there); the program's exit status: 2 when it cannot start.
int serve(const ServeArgs& args);

// The file under the web root that an HTTP request's target names: false with
// the status to answer (400 for a target that is not a path or holds a NUL or
// a broken escape, 404 for one that leaves the root, names a folder, ends in a
// slash or names nothing). The path part is percent-decoded; "." and ".." segments and empty
// segments are refused; "/" is index.html. The root is canonical.
bool resolve_web_path(const std::string& root, const std::string& target, std::string& file, int& status);

}  // namespace sim
