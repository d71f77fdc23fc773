// vboard serve's entry point: the web root found, the server's limits, the
// session's folder, the board's thread and the network's loop; see serve.h.
#include "app/serve/serve.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/serve/server.h"
#include "app/terminal/signals.h"

namespace sim {

namespace {

// The folder of the running program.
std::string program_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

// Whether gdb holds the board, looked at every 50 ms on the network's thread
// (the board's thread may be the one that is held).
class HoldWatch {
 public:
  HoldWatch(web::asio::io_context& io, PageSession& session) : timer_(io), session_(session) {}
  void start() {
    session_.watch_hold();
    timer_.expires_after(std::chrono::milliseconds(50));
    timer_.async_wait([this](const web::beast::error_code& ec) {
      if (!ec) start();
    });
  }

 private:
  web::asio::steady_timer timer_;
  PageSession& session_;
};

// A private folder for the session's VCD file, removed at the end.
struct SessionDir {
  std::string path;
  bool make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vboard-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return false;
    path = templ;
    return true;
  }
  ~SessionDir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

int serve(const ServeArgs& args) {
  std::string root = args.web_root.empty() ? program_dir() + "/../web" : args.web_root;
  char real[PATH_MAX];
  root = realpath(root.c_str(), real) != nullptr ? std::string(real) : std::string();
  if (!args.web_root.empty() && root.empty()) {
    std::fprintf(stderr, "vboard: --web-root %s: there is no such folder\n", args.web_root.c_str());
    return 2;
  }

  web::Limits limits;
  web::fit_caps(limits);
  std::string error;
  const char* test_limits = std::getenv("VBOARD_SERVE_LIMITS");
  if (test_limits != nullptr && !web::read_test_limits(test_limits, limits, error)) {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    return 2;
  }
  // The session's trace keeps its last minutes only, in two segments.
  ServeArgs session_args = args;
  session_args.board.vcd_segment = limits.vcd_window / 2;

  SessionDir dir;
  if (!dir.make()) {
    std::fprintf(stderr, "vboard: cannot make a folder for the session's VCD file\n");
    return 2;
  }
  web::asio::io_context io(1);
  PageSession session(session_args, dir.path + "/session.vcd");
  web::Server server(io, session, root, limits);
  if (!server.listen(args.port, error)) {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    return 2;
  }
  if (!session.start()) return 2;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  std::printf("vboard: the board is at %s\n", url.c_str());
  std::fflush(stdout);

  // Ctrl-C, SIGTERM and a hang-up end the board's loop, which ends the server's.
  signal(SIGPIPE, SIG_IGN);
  install_signals(args.show);
  session.set_address(url);
  session.set_sender([&server](std::shared_ptr<const std::string> msg) {
    web::asio::post(server.io(), [&server, msg] { server.send_all(msg); });
  });
  server.accept();
  HoldWatch hold_watch(io, session);
  hold_watch.start();
  int status = 0;
  std::thread board([&] {
    // The signals that end the program are the network thread's to take.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    status = session.run();
    io.stop();
  });
  io.run();
  session.stop();
  board.join();
  server.stop();
  return status;
}

}  // namespace sim
