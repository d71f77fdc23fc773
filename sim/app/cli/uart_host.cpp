// Standard I/O, pseudo-terminal and TCP attachments of the UART.
#include "app/cli/uart_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// Reads at most `max` bytes that are ready on fd; `closed` tells whether the
// other end has gone.
std::string read_fd(int fd, size_t max, bool& closed) {
  std::string out;
  char buf[512];
  closed = false;
  while (out.size() < max) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) {
      closed = true;
      break;
    }
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - out.size()));
    if (n <= 0) {
      closed = n == 0 || (errno != EAGAIN && errno != EINTR);
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void write_fd(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // a reader that is gone or not keeping up loses the rest
    done += static_cast<size_t>(n);
  }
}

class StdioHost : public UartHost {
 public:
  void write(const std::string& bytes) override { write_fd(STDOUT_FILENO, bytes); }
  std::string read_available(size_t max) override {
    bool closed;
    return read_fd(STDIN_FILENO, max, closed);
  }
  std::string where() const override { return "standard input and output"; }
};

class PtyHost : public UartHost {
 public:
  bool start(std::string& error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
      return false;
    }
    path_ = ptsname(master_);
    // Keep the terminal raw and open on our side, so that a client may come and go.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ >= 0) {
      termios t;
      tcgetattr(slave_, &t);
      cfmakeraw(&t);
      tcsetattr(slave_, TCSANOW, &t);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  ~PtyHost() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  void write(const std::string& bytes) override { write_fd(master_, bytes); }
  std::string read_available(size_t max) override {
    bool closed;
    return read_fd(master_, max, closed);
  }
  std::string where() const override { return path_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

// One client at a time. Its bytes are read only as the line takes them, so a
// client that sends faster than the line's speed is held back by TCP's flow
// control; when it goes, what it sent that the line has not taken is dropped.
class TcpHost : public UartHost {
 public:
  bool start(int port, std::string& error) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
    // A backlog of a few, so that a second client is refused at once rather than left retrying.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0) {
      error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
      return false;
    }
    fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) | O_NONBLOCK);
    // Port 0 is any free port, the one the system gave.
    socklen_t len = sizeof a;
    port_ = getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : port;
    signal(SIGPIPE, SIG_IGN);
    return true;
  }
  ~TcpHost() override {
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
  }
  void write(const std::string& bytes) override {
    accept_client();
    if (client_ >= 0) write_fd(client_, bytes);
  }
  std::string read_available(size_t max) override {
    // A client that has closed or shut down its sending side is gone, even
    // with bytes still in the socket buffer: those are dropped with it.
    if (client_ >= 0) {
      pollfd p{client_, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && p.revents & (POLLRDHUP | POLLHUP | POLLERR)) drop_client();
    }
    accept_client();
    // Only while a client is served: one that arrives just after accept_client
    // found none is the next client, not another.
    if (client_ < 0) return {};
    refuse_others();
    bool closed;
    std::string s = read_fd(client_, max, closed);
    if (closed) {
      drop_client();
      s.clear();
    }
    return s;
  }
  bool client_left() override {
    const bool left = left_;
    left_ = false;
    return left;
  }
  std::string where() const override { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void accept_client() {
    if (client_ >= 0) return;
    client_ = accept(listener_, nullptr, nullptr);
    if (client_ >= 0) fcntl(client_, F_SETFL, fcntl(client_, F_GETFL) | O_NONBLOCK);
  }
  void drop_client() {
    ::close(client_);
    client_ = -1;
    left_ = true;
  }
  // The board's UART is one serial port: a client that comes while another is
  // served is told so and closed, rather than left waiting in silence.
  void refuse_others() {
    static const std::string kBusy = "vboard: the board's UART already has a client\r\n";
    for (;;) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      write_fd(fd, kBusy);
      shutdown(fd, SHUT_WR);
      // Whatever it sent already is read, so that closing sends no reset that
      // could cut the message off.
      char buf[512];
      for (int i = 0; i < 8 && ::read(fd, buf, sizeof buf) > 0; i++) {}
      ::close(fd);
    }
  }
  int listener_ = -1, client_ = -1, port_ = 0;
  bool left_ = false;
};

}  // namespace

std::unique_ptr<UartHost> UartHost::open(const std::string& spec, std::string& error) {
  if (spec == "stdio") return std::make_unique<StdioHost>();
  if (spec == "pty") {
    auto p = std::make_unique<PtyHost>();
    if (!p->start(error)) return nullptr;
    return p;
  }
  if (spec.rfind("tcp:", 0) == 0) {
    const std::string num = spec.substr(4);
    char* end = nullptr;
    const long port = std::strtol(num.c_str(), &end, 10);
    if (num.empty() || *end != 0 || port < 0 || port > 65535) {
      error = "bad TCP port '" + num + "' (0-65535, 0 for any free one)";
      return nullptr;
    }
    auto t = std::make_unique<TcpHost>();
    if (!t->start(static_cast<int>(port), error)) return nullptr;
    return t;
  }
  error = "bad --uart '" + spec + "' (stdio, pty or tcp:PORT)";
  return nullptr;
}

}  // namespace sim
