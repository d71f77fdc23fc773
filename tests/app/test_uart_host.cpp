// The board's UART as vboard attaches it to the PC: one TCP client at a time,
// and input taken only as fast as the virtual line carries it. The program is
// run as a user runs it; the line's own framing is tested with the board.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "app/cli/uart_host.h"

namespace {

using Clock = std::chrono::steady_clock;
// Only a net under a test that would otherwise hang: nothing is timed.
constexpr auto kPatience = std::chrono::seconds(60);
const char kStatusLine[] = "2013.6.11 14:30:";
const char kRefusal[] = "vboard: the board's UART already has a client\r\n";

// vboard run with the UART on `uart`; its standard input is a pipe we hold
// (the line's input for "stdio"), its standard output goes nowhere.
struct Vboard {
  pid_t pid = -1;
  int in = -1, err = -1;
  explicit Vboard(const std::string& uart) {
    signal(SIGPIPE, SIG_IGN);  // a write to a closed socket or pipe fails instead
    int in_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(err_pipe) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in_pipe[0], STDIN_FILENO);
      dup2(err_pipe[1], STDERR_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      execl(VBOARD_PATH, "vboard", "run", "--uart", uart.c_str(), "--for", "600s", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(in_pipe[0]);
    ::close(err_pipe[1]);
    in = in_pipe[1];
    err = err_pipe[0];
  }
  ~Vboard() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (in >= 0) ::close(in);
    if (err >= 0) ::close(err);
  }
  // What vboard says to connect to: the pseudo-terminal's path or 127.0.0.1:PORT.
  std::string where() const {
    std::string text;
    const auto until = Clock::now() + kPatience;
    while (text.find("UART is on ") == std::string::npos || text.back() != '\n') {
      pollfd p{err, POLLIN, 0};
      if (Clock::now() > until) return {};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(err, &c, 1) != 1) return {};
      text += c;
    }
    const size_t at = text.find("UART is on ") + 11;
    return text.substr(at, text.size() - at - 1);
  }
  // The most memory the process has had resident, in kB.
  long peak_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    long kb = -1;
    while (status >> word)
      if (word == "VmHWM:") status >> kb;
    return kb;
  }
  // The peak once the program is loaded and its board runs: the loader's
  // pages (the instruction-set libraries are large) are not growth.
  long settled_peak_kb() const {
    long last = peak_kb();
    const auto until = Clock::now() + kPatience;
    for (int still = 0; still < 3 && Clock::now() < until;) {
      ::poll(nullptr, 0, 100);
      const long now = peak_kb();
      still = now == last ? still + 1 : 0;
      last = now;
    }
    return last;
  }
};

int tcp_connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads from fd into got until it holds text, the other end closes, or patience runs out.
void read_until(int fd, std::string& got, const std::string& text) {
  const auto until = Clock::now() + kPatience;
  while (got.find(text) == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Writes 50 MB of 'x' as fast as fd takes it; stops early once fd has taken
// nothing for a second (the reader holds us back). Returns the bytes written.
size_t flood(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string chunk(64 * 1024, 'x');
  size_t total = 0;
  const auto until = Clock::now() + std::chrono::seconds(3);
  while (total < 50u * 1024 * 1024 && Clock::now() < until) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    if (n < 0 && errno != EAGAIN) break;
    if (::poll(&p, 1, 1000) <= 0) break;
  }
  return total;
}

int port_of(const std::string& where) { return std::stoi(where.substr(where.rfind(':') + 1)); }

}  // namespace

// A second TCP client is told the UART is taken and closed; the first is
// served throughout.
TEST(UartOnTcp, ASecondClientIsRefusedAndTheFirstKeepsWorking) {
  Vboard vboard("tcp:0");
  const std::string where = vboard.where();
  ASSERT_FALSE(where.empty());
  const int first = tcp_connect(port_of(where));
  ASSERT_GE(first, 0);
  std::string got;
  read_until(first, got, kStatusLine);
  ASSERT_NE(got.find(kStatusLine), std::string::npos) << got;

  const int second = tcp_connect(port_of(where));
  ASSERT_GE(second, 0);
  std::string refused;
  read_until(second, refused, "\n");
  ::close(second);
  EXPECT_EQ(refused, kRefusal);

  ASSERT_EQ(::write(first, "connect\n", 8), 8);
  read_until(first, got, "hello: >");
  EXPECT_NE(got.find("hello: >"), std::string::npos) << got;
  ::close(first);
}

// A sender faster than the line is held back by its pipe, terminal or socket:
// vboard's memory stays small however much it tries to send.
TEST(UartHosts, AFloodingSenderIsHeldBackNotBuffered) {
  for (const std::string uart : {"stdio", "pty", "tcp"}) {
    SCOPED_TRACE(uart);
    Vboard vboard(uart == "tcp" ? "tcp:0" : uart);
    int fd = vboard.in;
    if (uart != "stdio") {
      const std::string where = vboard.where();
      ASSERT_FALSE(where.empty());
      fd = uart == "tcp" ? tcp_connect(port_of(where)) : ::open(where.c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(fd, 0) << where;
    }
    if (uart == "pty") {
      termios t;
      tcgetattr(fd, &t);
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
    // About 5 MB when idle; a flood kept in memory would add up to 50 MB.
    // (Under the address sanitizer, whose quarantine keeps freed memory, the
    // resident size grows anyway and says nothing: there the flood only has
    // to be survived.)
#if !defined(__SANITIZE_ADDRESS__)
    const long before = vboard.settled_peak_kb();
    const size_t sent = flood(fd);
    EXPECT_LT(vboard.peak_kb() - before, 10 * 1024) << sent << " bytes sent, " << before << " kB before";
#else
    flood(fd);
#endif
    if (fd != vboard.in) ::close(fd);
  }
}

// A client that floods and closes (the board's output unread, so its end
// resets the connection) takes its unsent bytes with it: the next client's
// command reaches the board, not behind megabytes of the last one's.
TEST(UartOnTcp, WhatADepartedClientLeftUnsentIsDropped) {
  Vboard vboard("tcp:0");
  const std::string where = vboard.where();
  ASSERT_FALSE(where.empty());
  const int flooder = tcp_connect(port_of(where));
  ASSERT_GE(flooder, 0);
  const size_t sent = flood(flooder);
  ::close(flooder);

  // The next client: refused while vboard has not yet seen the flooder go, it
  // tries again; the board may also still be busy with the last bytes it got,
  // so the command is repeated until the board answers.
  std::string got;
  const auto until = Clock::now() + kPatience;
  while (got.find("hello: >") == std::string::npos && Clock::now() < until) {
    const int fd = tcp_connect(port_of(where));
    ASSERT_GE(fd, 0);
    got.clear();
    for (int i = 0; i < 5 && got.find("hello: >") == std::string::npos && got.find(kRefusal) == std::string::npos;
         i++) {
      if (::write(fd, "\nconnect\n", 9) != 9) break;
      const auto next = Clock::now() + std::chrono::seconds(1);
      while (Clock::now() < next && got.find("hello: >") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
    }
    ::close(fd);
  }
  EXPECT_NE(got.find("hello: >"), std::string::npos) << sent << " bytes sent by the flooder; then: " << got;
}

// On the host's side alone: it hands over no more than it is asked for, and a
// client whose close arrives behind bytes not yet taken leaves them unread.
TEST(UartOnTcp, AClientThatHasClosedIsGoneWithItsUnreadBytes) {
  std::string error;
  const std::unique_ptr<sim::UartHost> host = sim::UartHost::open("tcp:0", error);
  ASSERT_TRUE(host) << error;
  const int port = port_of(host->where());
  const int fd = tcp_connect(port);
  ASSERT_GE(fd, 0);
  const std::string bytes(10000, 'x');
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::string first;
  for (const auto until = Clock::now() + kPatience; first.empty() && Clock::now() < until;) {
    first = host->read_available(4);
  }
  EXPECT_EQ(first, "xxxx");

  // The close has reached the host's end once the other side has acknowledged it.
  shutdown(fd, SHUT_WR);
  tcp_info info{};
  for (const auto until = Clock::now() + kPatience; info.tcpi_state != TCP_FIN_WAIT2 && Clock::now() < until;) {
    socklen_t len = sizeof info;
    getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len);
  }
  ASSERT_EQ(info.tcpi_state, TCP_FIN_WAIT2);
  EXPECT_EQ(host->read_available(4), "");
  EXPECT_TRUE(host->client_left());
  EXPECT_FALSE(host->client_left()) << "once";
  ::close(fd);
}
