// A debugger that holds the board of vboard serve from outside the page: gdb
// on the Cortex-M0 image through its remote port (app/cli/gdb_link.h). The
// board's runs go through it, and while it holds the board the board's thread
// waits in them; the page session asks it whether it holds the board, to tell
// the pages. Leaves out the host's gdb on the native engine, which the page
// session sees on the board's thread itself.
#pragma once

namespace sim {

class BoardDebugger {
 public:
  virtual ~BoardDebugger() = default;
  // From any thread: whether the debugger holds the board now (halted at a
  // breakpoint, after a step or a stop request, or waiting for a debugger to
  // connect), so that the board's thread waits for it.
  virtual bool holds() = 0;
  // The board's thread, between two slices when it runs none (the pages keep
  // the board paused): a stop the debugger asked for, or a debugger waiting to
  // connect, takes the board here as it would after a slice; returns once the
  // debugger lets the board go. Throws RunEnded when the debugger ends the run.
  virtual void between_slices() = 0;
  // The board's thread: the board's run has ended; a debugger running it is
  // told so.
  virtual void finish() = 0;
};

}  // namespace sim
