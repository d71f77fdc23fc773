// The sockets of the gdb server, and the loop that turns its bytes into
// packets for the session and the session's replies into bytes.
#include "gdb/rsp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

namespace sim::gdb {

namespace {

// What a second gdb is told, as an error reply to the first packet it sends
// (gdb prints the text) and readable as it is with a plain TCP client.
const char kBusy[] = "vboard: the board already has a debugger attached; detach it first";

constexpr int kLingerMs = 100;

// Refused clients: how long each is kept after its reply at most, how many
// are kept at once (past that the oldest goes first), and how many are taken
// in one go before the attached gdb's own bytes are looked at again.
constexpr auto kRefusedLinger = std::chrono::milliseconds(500);
constexpr size_t kMaxRefused = 64;
constexpr int kRefusalsPerWake = 16;
// Connections that wait to be taken: a burst of second clients gets in and
// is refused at once rather than held back by the system.
constexpr int kBacklog = 64;

// While the core runs, gdb sends nothing but its interrupt. Anything else
// that comes meanwhile is answered after the stop, but only this many
// events of it: the rest is read, scanned for the interrupt and dropped.
constexpr size_t kWaitingWhileRunning = 16;

int poll_retrying(pollfd* fds, nfds_t n, int timeout_ms) {
  for (;;) {
    const int r = ::poll(fds, n, timeout_ms);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Reads what the peer has sent, waiting a little for its next bytes at most
// `waits` times, until it closes.
void drain(int fd, int waits) {
  char buf[512];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || waits-- == 0) return;
    pollfd p{fd, POLLIN, 0};
    if (poll_retrying(&p, 1, kLingerMs) <= 0) return;
  }
}

// The last reply is on its way: the connection ends after it. What the peer
// sent is read first, and its own close awaited a little, so that closing
// with bytes unread does not turn into a reset that could cut the reply off.
void close_after_reply(int fd) {
  ::shutdown(fd, SHUT_WR);
  drain(fd, 1);
  ::close(fd);
}

}  // namespace

Server::~Server() {
  close_refused();
  if (client_ >= 0) ::close(client_);
  if (listener_ >= 0) ::close(listener_);
  for (int fd : end_pipe_)
    if (fd >= 0) ::close(fd);
}

void Server::end_session() {
  if (end_pipe_[1] >= 0) (void)!::write(end_pipe_[1], "x", 1);
}

// end_session() was called: its byte stays in the pipe, so that every later
// serve() ends too.
bool Server::ending() const {
  pollfd p{end_pipe_[0], POLLIN, 0};
  return end_pipe_[0] >= 0 && poll_retrying(&p, 1, 0) > 0;
}

bool Server::listen(int port, std::string& error) {
  const std::string where = "cannot listen for gdb on 127.0.0.1:" + std::to_string(port) + ": ";
  if (port < 0 || port > 65535) {
    error = where + "not a port number";
    return false;
  }
  if (listener_ >= 0) ::close(listener_);
  if (end_pipe_[0] < 0 && ::pipe2(end_pipe_, O_CLOEXEC) != 0) {
    error = where + std::strerror(errno);
    return false;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int yes = 1;
  if (listener_ >= 0) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, kBacklog) != 0) {
    error = where + std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return false;
  }
  // Port 0 is any free port: the one the system gave.
  socklen_t len = sizeof a;
  port_ = ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : port;
  return true;
}

bool Server::wait_for_client() {
  while (client_ < 0) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {end_pipe_[0], POLLIN, 0}};
    if (listener_ < 0 || poll_retrying(p, 2, -1) < 0 || p[1].revents != 0) return false;
    accept_client();
  }
  return true;
}

bool Server::client_waiting() {
  if (client_ >= 0) return true;
  pollfd p{listener_, POLLIN, 0};
  return listener_ >= 0 && poll_retrying(&p, 1, 0) > 0 && accept_client();
}

bool Server::accept_client() {
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_ < 0) return false;
  // Each packet on its own, at once: stepping is one small packet after another.
  const int yes = 1;
  ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  reader_ = PacketReader(Session::kPacketSize);
  last_sent_.clear();
  return true;
}

void Server::refuse_waiting() {
  // The acknowledgement of gdb's first packet and an error with text, which
  // gdb prints, then the end of the connection. gdb sends that packet as it
  // connects and takes what is waiting as the answer, so the reply goes at
  // once, without waiting for the packet.
  static const std::string msg = "+" + frame(std::string("E.") + kBusy) + "\n" + kBusy + "\n";
  const auto until = std::chrono::steady_clock::now() + kRefusedLinger;
  for (int i = 0; i < kRefusalsPerWake; i++) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // A new socket's buffer takes these few bytes whole, without waiting.
    (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    if (refused_.size() == kMaxRefused) {
      ::close(refused_.front().fd);
      refused_.erase(refused_.begin());
    }
    refused_.push_back({fd, until});
  }
}

void Server::close_refused() {
  for (const Refused& r : refused_) {
    char buf[512];
    while (::recv(r.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {}
    ::close(r.fd);
  }
  refused_.clear();
}

int Server::wait_for_input(int other) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    std::array<pollfd, 3 + kMaxRefused> fds;
    fds[0] = {client_, POLLIN, 0};
    fds[1] = {listener_, POLLIN, 0};
    fds[2] = {other, POLLIN, 0};
    size_t n = 3;
    Clock::time_point first_until = Clock::time_point::max();
    for (const Refused& r : refused_) {
      fds[n++] = {r.fd, POLLIN, 0};
      first_until = std::min(first_until, r.until);
    }
    int timeout_ms = -1;
    if (!refused_.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(first_until - Clock::now()).count();
      timeout_ms = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    if (poll_retrying(fds.data(), n, timeout_ms) < 0) return -1;
    // A refused client's bytes are read and dropped, one buffer a turn; it
    // goes when it closes or its linger ends.
    const auto now = Clock::now();
    for (size_t i = 0; i < refused_.size(); i++) {
      Refused& r = refused_[i];
      bool gone = now >= r.until;
      if (fds[3 + i].revents != 0) {
        char buf[4096];
        const ssize_t got = ::recv(r.fd, buf, sizeof buf, MSG_DONTWAIT);
        gone = gone || got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      }
      if (gone) {
        ::close(r.fd);
        r.fd = -1;
      }
    }
    std::erase_if(refused_, [](const Refused& r) { return r.fd < 0; });
    if (fds[1].revents & POLLIN) refuse_waiting();
    const int ready = (fds[0].revents != 0 ? 1 : 0) | (fds[2].revents != 0 ? 2 : 0);
    if (ready != 0) return ready;
  }
}

bool Server::send_all(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Server::send_packet(const std::string& payload) {
  last_sent_ = frame(payload);
  return send_all(last_sent_);
}

Server::End Server::serve(Target& target) {
  if (ending()) {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
    return End::Ended;
  }
  if (client_ < 0 && !wait_for_client()) return ending() ? End::Ended : End::Disconnected;
  Session session(target);
  char buf[4096];
  for (;;) {
    while (reader_.has_event()) {
      const PacketReader::Event e = reader_.pop();
      bool sent = true;
      switch (e.type) {
        case PacketReader::Type::Ack:
        case PacketReader::Type::Interrupt:  // while halted: gdb has its stop already
          break;
        case PacketReader::Type::Nak:
          if (!last_sent_.empty()) sent = send_all(last_sent_);
          break;
        case PacketReader::Type::BadChecksum:
          if (session.ack_mode()) sent = send_all("-");
          break;
        case PacketReader::Type::TooLong: sent = (!session.ack_mode() || send_all("+")) && send_packet("E01"); break;
        case PacketReader::Type::Packet: {
          if (session.ack_mode()) sent = send_all("+");
          const Session::Outcome out = session.handle(e.payload);
          if (out.resume) {
            Session::End end = Session::End::None;
            if (!run_target(session, out.mode, end)) return finish(session, End::Disconnected);
            if (end == Session::End::Exited) return finish(session, End::Exited);
          } else {
            if (out.send_reply) sent = send_packet(out.reply) && sent;
            if (out.end == Session::End::Detached) return finish(session, End::Detached);
            if (out.end == Session::End::Killed) return finish(session, End::Killed);
          }
          break;
        }
      }
      if (!sent) return finish(session, End::Disconnected);
    }
    // Halted, the next bytes are read only once every event of the last
    // ones is handled: what waits stays within one read.
    const int ready = wait_for_input(end_pipe_[0]);
    if (ready < 0) return finish(session, End::Disconnected);
    if (ready & 2) return finish(session, End::Ended);
    const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return finish(session, End::Disconnected);
    reader_.feed({buf, static_cast<size_t>(n)});
  }
}

bool Server::run_target(Session& session, ResumeMode mode, Session::End& end) {
  StopRequest stop;
  // An interrupt that came in with the resuming packet, behind it.
  if (reader_.take_interrupts()) stop.request();
  bool gone = false;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return false;
  reader_.limit_waiting(kWaitingWhileRunning);
  // Until the target stops, only this thread touches the sockets and the reader.
  std::thread watcher([&] {
    char buf[4096];
    for (;;) {
      const int ready = wait_for_input(wake[0]);
      if (ready < 0 || (ready & 2)) return;
      const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        gone = true;
        stop.request();
        return;
      }
      reader_.feed({buf, static_cast<size_t>(n)});
      if (reader_.take_interrupts()) stop.request();
    }
  });
  const std::vector<std::string> replies = session.resume(mode, stop, end);
  (void)!::write(wake[1], "x", 1);
  watcher.join();
  reader_.limit_waiting(PacketReader::kNoLimit);
  ::close(wake[0]);
  ::close(wake[1]);
  if (gone) return false;
  for (const std::string& r : replies)
    if (!send_packet(r)) return false;
  return true;
}

Server::End Server::finish(Session& session, End end) {
  session.remove_breakpoints();
  close_refused();
  close_after_reply(client_);
  client_ = -1;
  return end;
}

}  // namespace sim::gdb
