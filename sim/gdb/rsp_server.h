// gdb's remote serial protocol on a TCP port of 127.0.0.1, for one gdb at a
// time: a second one is told that the board already has a debugger and
// closed, at once and without waiting on it. The target runs only while gdb
// has it continue or step; meanwhile a helper thread watches the socket for
// gdb's interrupt (Ctrl-C) and for a client that goes away. What a client
// sends is read only as the session can handle it, into bounded memory.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "gdb/rsp_packet.h"
#include "gdb/rsp_session.h"
#include "gdb/target.h"

namespace sim::gdb {

class Server {
 public:
  enum class End {
    Detached,      // gdb detached: the board runs on
    Killed,        // gdb asked to end the run
    Exited,        // the board's run ended, and gdb was told
    Disconnected,  // gdb went away without detaching
    Ended,         // end_session() closed the connection: the program ends
  };

  Server() = default;
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1:port, or on any free port for 0; false with a reason.
  bool listen(int port, std::string& error);
  int port() const { return port_; }
  // Where gdb connects, for the person starting the board.
  std::string where() const { return "127.0.0.1:" + std::to_string(port_); }

  // Blocks until a gdb connects; false when the listening socket fails.
  bool wait_for_client();
  // Whether a gdb is waiting to be served, without blocking: a board that
  // runs on after a detach can look at each slice and halt for it.
  bool client_waiting();

  // Serves one client (waiting for it if none is accepted yet) until the
  // session ends. The target is halted throughout, except while it resumes
  // for gdb. Breakpoints gdb left in are removed before it returns.
  End serve(Target& target);

  // From another thread: the session that serve() holds, or the wait for a
  // gdb, ends; the connection is closed (gdb says the remote end closed it)
  // and serve() returns Ended, now or when it is next called.
  void end_session();

 private:
  // A second client: told at once, its sending side shut, and its socket
  // kept only until it closes or a short linger ends, so that a request it
  // sent meanwhile does not turn the close into a reset that could cut the
  // reply off.
  struct Refused {
    int fd;
    std::chrono::steady_clock::time_point until;
  };

  bool accept_client();
  void refuse_waiting();
  void close_refused();
  // Waits until the client or `other` (a pipe) has something to read,
  // refusing other clients and letting refused ones go meanwhile. Bit 1: the
  // client, bit 2: `other`; -1 when the wait itself fails.
  int wait_for_input(int other);
  bool send_all(const std::string& bytes);
  bool send_packet(const std::string& payload);
  // Runs the target with the socket watched; false when the client went away.
  bool run_target(Session& session, ResumeMode mode, Session::End& end);
  End finish(Session& session, End end);

  bool ending() const;

  int listener_ = -1, client_ = -1, port_ = 0;
  int end_pipe_[2] = {-1, -1};  // end_session() writes, serve() polls
  PacketReader reader_{Session::kPacketSize};
  std::string last_sent_;
  std::vector<Refused> refused_;
};

}  // namespace sim::gdb
