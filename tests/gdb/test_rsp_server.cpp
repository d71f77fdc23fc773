// The gdb server on its socket, with a client of the test's own in gdb's
// place: acknowledgements and retransmission, the interrupt byte while the
// core runs, a second client refused, and a client that goes away in the
// middle of a packet or of a run. The fake core runs on the server's thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "fake_target.h"
#include "rsp_packet.h"
#include "rsp_server.h"

namespace sim::gdb {
namespace {

using testing::FakeTarget;

// Only a net under a test that would otherwise hang: nothing is timed.
constexpr int kPatienceMs = 60000;

class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Exactly n bytes, or fewer when the server closes first.
  std::string read(size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kPatienceMs) <= 0) break;
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  std::string read_to_end() { return read(1 << 20); }
  // As gdb closes its end once it has the last reply it wanted.
  void done_sending() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A fake core served on a free port, on a thread of its own.
struct Served {
  FakeTarget target;
  Server server;
  std::thread thread;
  Server::End end = Server::End::Disconnected;

  Served() {
    std::string error;
    EXPECT_TRUE(server.listen(0, error)) << error;
  }
  void start() {
    thread = std::thread([this] { end = server.serve(target); });
  }
  Server::End wait() {
    thread.join();
    return end;
  }
  ~Served() {
    if (thread.joinable()) thread.join();
  }
};

std::string reply(const std::string& payload) { return frame(payload); }
const std::string kOk = frame("OK");

TEST(RspServer, AcknowledgesRetransmitsAndStopsAcknowledgingWhenAsked) {
  Served s;
  s.start();
  Client gdb(s.server.port());
  ASSERT_TRUE(gdb.connected());
  const std::string qc = reply("QC1");
  gdb.send("+" + frame("qC"));
  EXPECT_EQ(gdb.read(1 + qc.size()), "+" + qc);
  gdb.send("-");  // the reply came garbled: sent again
  EXPECT_EQ(gdb.read(qc.size()), qc);
  gdb.send("$qC#00");  // a garbled request: asked again
  EXPECT_EQ(gdb.read(1), "-");
  gdb.send(frame(std::string(2 * Session::kPacketSize, 'm')));
  EXPECT_EQ(gdb.read(1 + 7), "+" + reply("E01"));
  gdb.send(frame("QStartNoAckMode"));
  EXPECT_EQ(gdb.read(1 + kOk.size()), "+" + kOk);
  gdb.send(frame("qC"));
  EXPECT_EQ(gdb.read(qc.size()), qc);
  gdb.send(frame("D"));
  EXPECT_EQ(gdb.read(kOk.size()), kOk);
  gdb.done_sending();
  EXPECT_EQ(gdb.read_to_end(), "");
  EXPECT_EQ(s.wait(), Server::End::Detached);
}

TEST(RspServer, GdbsInterruptStopsTheRunningCoreAndASecondGdbIsRefusedMeanwhile) {
  Served s;
  s.target.spin_pc = FakeTarget::kCodeBase + 4;
  s.start();
  Client gdb(s.server.port());
  gdb.send(frame("c"));
  EXPECT_EQ(gdb.read(1), "+");
  Client other(s.server.port());
  other.send(frame("qSupported"));
  other.done_sending();
  EXPECT_NE(other.read_to_end().find("the board already has a debugger attached"), std::string::npos);
  gdb.send("\x03");
  const std::string stopped = reply("T020d:00040020;0e:ffffffff;0f:04000008;thread:1;");
  EXPECT_EQ(gdb.read(stopped.size()), stopped);
  // The interrupt right behind the packet, in the same segment.
  gdb.send(frame("c") + "\x03");
  EXPECT_EQ(gdb.read(1 + stopped.size()), "+" + stopped);
  gdb.send(frame("k"));
  gdb.done_sending();
  EXPECT_EQ(gdb.read_to_end(), "+");
  EXPECT_EQ(s.wait(), Server::End::Killed);
}

TEST(RspServer, ASecondGdbIsRefusedWhileTheFirstHoldsTheCore) {
  Served s;
  s.start();
  Client gdb(s.server.port());
  gdb.send(frame("qC"));
  EXPECT_EQ(gdb.read(1 + 7), "+" + reply("QC1"));
  Client other(s.server.port());
  other.send(frame("qSupported"));
  other.done_sending();
  const std::string refused = other.read_to_end();
  EXPECT_EQ(refused.substr(0, 3), "+$E");
  EXPECT_NE(refused.find("the board already has a debugger attached"), std::string::npos);
  gdb.send(frame("qC"));
  EXPECT_EQ(gdb.read(1 + 7), "+" + reply("QC1"));
  gdb.close();
  EXPECT_EQ(s.wait(), Server::End::Disconnected);
}

TEST(RspServer, AClientThatGoesAwayEndsTheSessionAndLeavesNoBreakpoints) {
  for (bool running : {false, true}) {
    Served s;
    s.target.spin_pc = FakeTarget::kCodeBase + 4;
    s.start();
    Client gdb(s.server.port());
    gdb.send(frame("Z0,8000010,2"));
    EXPECT_EQ(gdb.read(1 + kOk.size()), "+" + kOk);
    if (running) {
      gdb.send(frame("c"));
      EXPECT_EQ(gdb.read(1), "+");
    } else {
      gdb.send("$m8000000,");  // cut off in the middle
    }
    gdb.close();
    EXPECT_EQ(s.wait(), Server::End::Disconnected) << running;
    EXPECT_EQ(s.target.inserted, 0) << running;
  }
}

TEST(RspServer, TheEndOfTheRunIsTheEndOfTheSession) {
  Served s;
  s.start();
  Client gdb(s.server.port());
  gdb.send(frame("c"));
  const std::string ended = "+" + frame("O7468652072756e20656e6465640a") + frame("W00");
  EXPECT_EQ(gdb.read(ended.size()), ended);
  gdb.done_sending();
  EXPECT_EQ(gdb.read_to_end(), "");
  EXPECT_EQ(s.wait(), Server::End::Exited);
}

TEST(RspServer, AGdbThatComesAfterADetachIsServedNext) {
  Served s;
  s.start();
  {
    Client first(s.server.port());
    first.send(frame("s"));
    EXPECT_EQ(first.read(1), "+");
    first.read(reply("T050d:00040020;0e:ffffffff;0f:02000008;thread:1;").size());
    first.send(frame("D"));
    EXPECT_EQ(first.read(1 + kOk.size()), "+" + kOk);
    first.done_sending();
    EXPECT_EQ(first.read_to_end(), "");
    EXPECT_EQ(s.wait(), Server::End::Detached);
  }
  EXPECT_FALSE(s.server.client_waiting());
  Client second(s.server.port());
  EXPECT_TRUE(s.server.client_waiting());
  s.start();
  second.send(frame("p0f"));
  EXPECT_EQ(second.read(1 + 12), "+" + reply("02000008"));
  second.send(frame("D"));
  EXPECT_EQ(second.read(1 + kOk.size()), "+" + kOk);
  second.done_sending();
  EXPECT_EQ(second.read_to_end(), "");
  EXPECT_EQ(s.wait(), Server::End::Detached);
}

TEST(RspServer, ListensOnlyWhereItCan) {
  Server first, second;
  std::string error;
  ASSERT_TRUE(first.listen(0, error));
  EXPECT_FALSE(second.listen(first.port(), error));
  EXPECT_NE(error.find("cannot listen for gdb on 127.0.0.1:" + std::to_string(first.port())), std::string::npos);
  EXPECT_FALSE(second.listen(70000, error));
  EXPECT_EQ(error, "cannot listen for gdb on 127.0.0.1:70000: not a port number");
}

}  // namespace
}  // namespace sim::gdb
