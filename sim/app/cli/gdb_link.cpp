// The board and gdb taking turns; see gdb_link.h.
#include "app/cli/gdb_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace sim {

namespace {
// gdb's stop request is seen between instructions; a core that waits for an
// interrupt (or is locked up) sees it at the end of its slice.
constexpr Time kSlice = millis(10);
}  // namespace

GdbLink::GdbLink(Board& board) : board_(board), target_(*board.thumb()) {
  target_.set_runner([this] { return run_for_gdb(); });
  target_.set_exit_message([this] { return "the board's run ended at " + format_time(board_.now()); });
}

GdbLink::~GdbLink() { finish(); }

bool GdbLink::listen(int port, std::string& error) { return server_.listen(port, error); }

void GdbLink::start(std::function<bool()> give_up) {
  give_up_ = std::move(give_up);
  hold_ = true;
  board_.thumb()->halt();
  board_.run_through([this](Time t) { run_until(t); });
  thread_ = std::thread([this] { serve_clients(); });
  std::fprintf(stderr, "vboard: the board waits for gdb on %s (target remote %s)\n", server_.where().c_str(),
               server_.where().c_str());
  std::fflush(stderr);
}

void GdbLink::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  turn_.notify_all();
  if (thread_.joinable()) thread_.join();
  board_.run_through(nullptr);
}

// The board's thread: the board runs in slices toward t, and after each one
// gdb gets it when it stopped for gdb or a gdb is waiting to attach.
void GdbLink::run_until(Time t) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wait_turn(lock);
    if (board_.now() >= t) return;
    lock.unlock();
    board_.cpu().run_until(std::min(t, board_.now() + kSlice));
    lock.lock();
    if (board_.strict_failure()) return;  // the board stops; run_until() says why
    look_for_gdb();
  }
}

void GdbLink::between_slices() {
  std::unique_lock<std::mutex> lock(mutex_);
  look_for_gdb();
  wait_turn(lock);
}

bool GdbLink::holds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return gdb_has_board_ && !ended_;
}

void GdbLink::look_for_gdb() {
  if (running_for_gdb_) {
    if (target_.after_slice()) hand_to_gdb();
  } else if (!attached_ && (hold_ || server_.client_waiting())) {
    hold_ = false;
    attached_ = true;
    board_.thumb()->halt();
    hand_to_gdb();
  }
}

void GdbLink::wait_turn(std::unique_lock<std::mutex>& lock) {
  wait_for_board(lock);
  if (killed_) throw RunEnded{"gdb ended the run"};
  if (interrupted_) throw RunEnded{"interrupted while gdb held the board"};
}

void GdbLink::wait_for_board(std::unique_lock<std::mutex>& lock) {
  while (gdb_has_board_) {
    turn_.wait_for(lock, std::chrono::milliseconds(200));
    if (gdb_has_board_ && !interrupted_ && give_up_ && give_up_()) {
      // The session is let go, and the run ends as an interrupted one does:
      // its VCD file, backup registers and report finished.
      interrupted_ = true;
      std::fprintf(stderr, "vboard: interrupted while gdb holds the board; gdb is let go\n");
      std::fflush(stderr);
      server_.end_session();
    }
  }
}

void GdbLink::hand_to_gdb() {
  running_for_gdb_ = false;
  gdb_has_board_ = true;
  turn_.notify_all();
}

// The gdb thread, inside the target's resume(): the board's thread runs the
// board until it stops for gdb (true) or the run ends (false).
bool GdbLink::run_for_gdb() {
  std::unique_lock<std::mutex> lock(mutex_);
  running_for_gdb_ = true;
  gdb_has_board_ = false;
  turn_.notify_all();
  turn_.wait(lock, [this] { return gdb_has_board_ || ended_; });
  running_for_gdb_ = false;
  return gdb_has_board_;
}

// The gdb thread: one session each time the board is handed over with no
// session on, until the run ends or gdb ends it.
void GdbLink::serve_clients() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    turn_.wait(lock, [this] { return gdb_has_board_ || ended_; });
    if (!gdb_has_board_) return;
    lock.unlock();
    const gdb::Server::End end = server_.serve(target_);
    lock.lock();
    attached_ = false;
    if (end == gdb::Server::End::Exited) return;
    if (end == gdb::Server::End::Ended) {  // the board's thread ends the run
      gdb_has_board_ = false;
      turn_.notify_all();
      return;
    }
    if (end == gdb::Server::End::Killed) {
      killed_ = true;
      std::fprintf(stderr, "vboard: gdb ended the run\n");
    } else {
      std::fprintf(stderr, "vboard: gdb %s; the board runs on\n",
                   end == gdb::Server::End::Detached ? "detached" : "went away");
    }
    std::fflush(stderr);
    board_.thumb()->resume();
    gdb_has_board_ = false;
    turn_.notify_all();
    if (killed_) return;
  }
}

}  // namespace sim
