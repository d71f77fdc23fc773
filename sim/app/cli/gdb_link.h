// gdb attached to the board that runs the Cortex-M0 image: the gdb server on
// a thread of its own, the board's run (vboard run's loop, a scenario's
// steps) on the program's. They take turns: the board runs while gdb has it
// continue or step, and after gdb detached; while gdb holds it, the board's
// thread waits, and its virtual time stands still. The board is held at reset
// until the first gdb connects; after a detach, a gdb that connects halts it
// at the end of the slice it is in. vboard serve's board is held so too, and
// the pages are told while gdb holds it (app/serve/debugger.h).
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/serve/debugger.h"
#include "board/board.h"
#include "gdb/rsp_server.h"
#include "thumb/gdb_target.h"

namespace sim {

class GdbLink final : public BoardDebugger {
 public:
  // The board runs the image on the thumb engine.
  explicit GdbLink(Board& board);
  ~GdbLink() override;
  GdbLink(const GdbLink&) = delete;
  GdbLink& operator=(const GdbLink&) = delete;

  // Listens on 127.0.0.1:port (0: any free port); false with a reason.
  bool listen(int port, std::string& error);
  // From here on the board's run goes through gdb: the core is held at reset
  // (before its first instruction) until a gdb connects and has it run.
  // Says on standard error where gdb connects. give_up() is asked while gdb
  // holds the board: true (the program was interrupted) closes gdb's
  // connection and ends the run, which run_until() reports with RunEnded.
  void start(std::function<bool()> give_up);
  // After start(), the board's run_until() throws RunEnded once gdb ended the run (its kill).
  // The board's run has ended: a gdb running it is told so, and the
  // server's thread ends.
  void finish() override;
  // Whether gdb holds the board now: halted for it, or held at reset for the
  // first gdb to connect.
  bool holds() override;
  // Between slices of a board that runs none (a page paused it): gdb's stop
  // request, or a gdb waiting to attach, is taken as after a slice.
  void between_slices() override;

 private:
  void run_until(Time t);
  // After a slice, or between two: gdb gets the board when the core stopped
  // for it or a gdb is waiting to attach.
  void look_for_gdb();
  // Waits while gdb has the board; throws RunEnded when the run is to end.
  void wait_turn(std::unique_lock<std::mutex>& lock);
  void wait_for_board(std::unique_lock<std::mutex>& lock);
  void hand_to_gdb();
  bool run_for_gdb();
  void serve_clients();

  Board& board_;
  thumb::GdbTarget target_;
  gdb::Server server_;
  std::function<bool()> give_up_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable turn_;
  // Under mutex_: whose turn it is, and what gdb is doing.
  bool gdb_has_board_ = false;  // the board's thread waits
  bool attached_ = false;       // a session is on, or about to be: the server is the gdb thread's
  bool hold_ = false;           // the core halts for the next gdb at the end of this slice
  bool running_for_gdb_ = false;
  bool ended_ = false, killed_ = false, interrupted_ = false;
};

}  // namespace sim
