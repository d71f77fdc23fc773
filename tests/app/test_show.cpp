// vboard run --show and serve --show in real terminals: tmux windows (the
// picture fitted to the window, warnings under it, a resize, the 80 x 24
// layout and a window too small for it, the window closed; skipped where
// tmux is not installed) and pseudo-terminals of our own (a hang-up ends the
// run with the terminal's modes restored; --show without a terminal is
// refused). Every wait polls against a deadline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A tmux server of the test's own, so that nothing else's sessions are touched.
class Tmux {
 public:
  Tmux() : socket_("vboard-test-" + std::to_string(getpid())) {}
  ~Tmux() { run("kill-server"); }
  std::string run(const std::string& args) {
    const std::string cmd = "tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }
  // A detached session running `command` in a window of cols x rows; the pid of
  // the window's process.
  int start(const std::string& session, int cols, int rows, const std::string& command) {
    run("new-session -d -s " + session + " -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " '" +
        command + "'");
    return std::atoi(run("display -p -t " + session + " '#{pane_pid}'").c_str());
  }
  // The window's screen, one string per row.
  std::vector<std::string> screen(const std::string& session) {
    std::vector<std::string> rows;
    std::istringstream in(run("capture-pane -p -t " + session));
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }

 private:
  std::string socket_;
};

std::string quoted_vboard() { return std::string(VBOARD_PATH); }

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }
#define NEEDS_TMUX() \
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (tools/install-deps installs it)"

std::string dump(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

// Characters on a screen row (UTF-8 sequences count once).
size_t width(const std::string& row) {
  size_t n = 0;
  for (unsigned char c : row)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

// Polls until the screen has a row containing `text`; its index, or -1.
int wait_for_row(Tmux& tmux, const std::string& session, const std::string& text, std::vector<std::string>& rows,
                 int seconds = 30) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    rows = tmux.screen(session);
    for (size_t i = 0; i < rows.size(); i++)
      if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    usleep(50000);
  }
  return -1;
}

// A process is gone once it has exited: no longer there, or a zombie.
bool gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

bool wait_gone(int pid, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (gone(pid)) return true;
    usleep(20000);
  }
  return gone(pid);
}

}  // namespace

// The picture fits a 120-column window (quadrant blocks, 64 columns), the
// status with the last reset is right under it, a warning the board writes to
// stderr lands in the message area below that, a larger window gets the
// full-size picture and a tiny one a message with the size it needs.
TEST(Show, FitsTheTerminalWithWarningsUnderThePicture) {
  NEEDS_TMUX();
  Tmux tmux;
  // The PC's end at 9600 baud hears the board's 115200 as framing errors.
  const int pid = tmux.start("fit", 120, 40, quoted_vboard() + " run --show --uart-line 9600,8N1");
  ASSERT_GT(pid, 0);
  std::vector<std::string> rows;
  const int warning = wait_for_row(tmux, "fit", "framing error", rows);
  ASSERT_GE(warning, 0) << "no warning seen";
  const int status = wait_for_row(tmux, "fit", "LED2", rows, 1);
  EXPECT_EQ(status, 32) << "the status right under 32 rows of picture";
  for (int r = 0; r < 32 && r < static_cast<int>(rows.size()); r++) {
    EXPECT_LE(width(rows[r]), 64u) << "picture row " << r << ": " << rows[r];
    EXPECT_EQ(rows[r].find_first_of("abcdefghijklmnopqrstuvwxyz:"), std::string::npos)
        << "text over the picture, row " << r << ": " << rows[r];
  }
  EXPECT_GT(warning, status) << "the warning is under the status";
  EXPECT_GE(wait_for_row(tmux, "fit", "last reset: power-on at 0.000000 s (1 reset)", rows, 1), status);

  // The main menu's lines are wider than 64 half blocks.
  tmux.run("resize-window -t fit -x 200 -y 60");
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  size_t widest = 0;
  while (Clock::now() < deadline && widest <= 64) {
    rows = tmux.screen("fit");
    widest = 0;
    for (int r = 0; r < 32 && r < static_cast<int>(rows.size()); r++) widest = std::max(widest, width(rows[r]));
    usleep(50000);
  }
  EXPECT_GT(widest, 64u) << "the full-size picture after the resize";
  EXPECT_LE(widest, 128u);

  tmux.run("resize-window -t fit -x 50 -y 15");
  EXPECT_GE(wait_for_row(tmux, "fit", "needs at least 64 x", rows, 10), 0);
  tmux.run("kill-session -t fit");
  EXPECT_TRUE(wait_gone(pid, 5));
}

// make run's view in the size most terminals open at, 80 x 24: the LCD in
// Braille (16 rows, 64 columns), two lines of status, the page's address and
// how to quit, and the keys reach the board. Too small for that, the address,
// the size needed and how to quit, each on its own row. Ctrl-C quits.
TEST(Show, ServeFitsEightyByTwentyFourAndSaysWhatASmallerTerminalNeeds) {
  NEEDS_TMUX();
  Tmux tmux;
  const int pid = tmux.start("small", 80, 24, quoted_vboard() + " serve --show --port 0");
  ASSERT_GT(pid, 0);
  std::vector<std::string> rows;
  ASSERT_EQ(wait_for_row(tmux, "small", "the page: http://127.0.0.1:", rows), 18) << dump(rows);
  EXPECT_NE(rows[18].find("Ctrl-C quits"), std::string::npos) << dump(rows);
  for (int r = 0; r < 16; r++) {
    EXPECT_EQ(width(rows[r]), 64u) << "picture row " << r << ":\n" << dump(rows);
    // Braille dots, U+2800 to U+28FF: E2 A0-A3 xx in UTF-8.
    for (size_t i = 0; i + 2 < rows[r].size(); i += 3)
      ASSERT_TRUE(static_cast<unsigned char>(rows[r][i]) == 0xE2 && (rows[r][i + 1] & 0xFC) == 0xA0)
          << "picture row " << r << ":\n"
          << dump(rows);
  }
  EXPECT_EQ(rows[16].rfind("[", 0), 0u) << "the virtual time first:\n" << dump(rows);
  EXPECT_NE(rows[16].find("LED 2"), std::string::npos) << dump(rows);
  EXPECT_NE(rows[17].find("reset: power-on at 0.000000 s"), std::string::npos) << dump(rows);
  tmux.run("send-keys -t small C-t");
  EXPECT_GE(wait_for_row(tmux, "small", "SA2: encoder", rows, 10), 16) << "Ctrl-T did not reach the board";

  tmux.run("resize-window -t small -x 50 -y 15");
  ASSERT_GE(wait_for_row(tmux, "small", "this terminal is 50 x 15", rows, 10), 0) << dump(rows);
  EXPECT_EQ(rows[0].rfind("the page: http://127.0.0.1:", 0), 0u) << dump(rows);
  EXPECT_NE(rows[1].find("needs at least 64 x 22"), std::string::npos) << dump(rows);
  EXPECT_EQ(rows[3], "Ctrl-C quits") << dump(rows);
  tmux.run("send-keys -t small C-c");
  EXPECT_TRUE(wait_gone(pid, 10)) << "Ctrl-C did not end it";
}

// A window closed under a running vboard: SIGHUP ends it, and with SIGHUP
// ignored (nohup) the end of its input does.
TEST(Show, EndsWhenItsTmuxWindowCloses) {
  NEEDS_TMUX();
  for (const char* prefix : {"exec ", "trap \"\" HUP; exec "}) {
    Tmux tmux;
    const int pid = tmux.start("gone", 200, 60, std::string(prefix) + quoted_vboard() + " run --show");
    ASSERT_GT(pid, 0) << prefix;
    std::vector<std::string> rows;
    ASSERT_GE(wait_for_row(tmux, "gone", "LED2", rows), 0) << prefix;
    tmux.run("kill-session -t gone");
    EXPECT_TRUE(wait_gone(pid, 5)) << prefix << ": still running";
    if (!gone(pid)) kill(pid, SIGKILL);
  }
}

namespace {

// vboard on a pseudo-terminal of ours, its controlling terminal: run --show,
// or the arguments given, with what the child does before (redirections).
struct PtyRun {
  int pid = -1, master = -1;
  std::string out;

  explicit PtyRun(bool ignore_hangup)
      : PtyRun({"run", "--show"}, [ignore_hangup] {
          if (ignore_hangup) signal(SIGHUP, SIG_IGN);
        }) {}
  PtyRun(const std::vector<std::string>& args, const std::function<void()>& in_child) {
    winsize ws{};
    ws.ws_col = 200;
    ws.ws_row = 60;
    std::vector<char*> argv{const_cast<char*>(VBOARD_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      in_child();
      execv(VBOARD_PATH, argv.data());
      _exit(127);
    }
  }
  ~PtyRun() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  // Reads what the program draws until it holds `text`.
  bool read_until(const std::string& text, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (out.find(text) == std::string::npos && Clock::now() < deadline) drain(100);
    return out.find(text) != std::string::npos;
  }
  void drain(int ms) {
    if (master < 0) {
      usleep(ms * 1000);
      return;
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, ms) > 0) {
      char buf[65536];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
  }
  // Waits for the program's end, reading what it still writes; its status.
  bool wait(int seconds, int& status) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      drain(20);
    }
    return false;
  }
};

}  // namespace

// A hang-up ends the run as Ctrl-D does: exit status 0, the terminal's modes
// given back. SIGHUP with the terminal still there; the terminal closed, with
// SIGHUP or (SIGHUP ignored) only the end of the input.
TEST(Show, HangUpEndsTheRunCleanly) {
  struct Case {
    const char* what;
    bool ignore_hangup;
    bool close_terminal;
  } cases[] = {{"SIGHUP", false, false}, {"terminal closed", false, true}, {"input ended", true, true}};
  for (const Case& k : cases) {
    PtyRun r(k.ignore_hangup);
    ASSERT_GT(r.pid, 0);
    ASSERT_TRUE(r.read_until("LED2", 20)) << k.what << ": " << r.out.size() << " bytes";
    termios raw{};
    tcgetattr(r.master, &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << k.what << ": raw while it runs";
    if (k.close_terminal) {
      close(r.master);
      r.master = -1;
    } else {
      kill(r.pid, SIGHUP);
    }
    int status = 0;
    ASSERT_TRUE(r.wait(10, status)) << k.what << ": still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << k.what << ": status " << status;
    if (!k.close_terminal) {
      termios after{};
      tcgetattr(r.master, &after);
      EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << k.what << ": modes back";
      EXPECT_NE(r.out.find("\x1b[r\x1b[60;1H\r\n"), std::string::npos) << "the whole screen scrolls again";
      EXPECT_NE(r.out.find("stopped"), std::string::npos);
    }
  }
}

// --show needs a terminal on both ends: with standard input or standard
// output redirected it is one line on standard error and exit status 2, not
// escape sequences into a file nor a board nobody can stop.
TEST(Show, WithoutATerminalIsOneLineAndStatusTwo) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool input, output;  // redirected from or to /dev/null
  } cases[] = {{"serve, input redirected", {"serve", "--show", "--port", "0"}, true, false},
               {"serve, output redirected", {"serve", "--show", "--port", "0"}, false, true},
               {"run, both redirected", {"run", "--show"}, true, true}};
  for (const Case& k : cases) {
    PtyRun r(k.args, [&k] {
      if (k.input) dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      if (k.output) dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
    });
    ASSERT_GT(r.pid, 0) << k.what;
    int status = 0;
    ASSERT_TRUE(r.wait(20, status)) << k.what << ": still running";
    r.drain(100);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << k.what << ": status " << status;
    EXPECT_EQ(r.out.find("\r\n"), r.out.size() - 2) << k.what << ": not one line: " << r.out;
    EXPECT_EQ(r.out.rfind("vboard: --show draws the board in a terminal", 0), 0u) << k.what << ": " << r.out;
  }
}
