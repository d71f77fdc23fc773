// The gdb server on its socket, with a client of the test's own in gdb's
// place: acknowledgements and retransmission, the interrupt byte while the
// core runs, a second client refused, and a client that goes away in the
// middle of a packet or of a run; what a client floods in, and many second
// clients, cost the session only bounded memory and no waiting. The fake core
// runs on the server's thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_target.h"
#include "gdb/rsp_packet.h"
#include "gdb/rsp_server.h"

namespace sim::gdb {
namespace {

using testing::FakeTarget;

// Only a net under a test that would otherwise hang: nothing is timed.
constexpr int kPatienceMs = 60000;
// Where the server must not be held up by other clients: the answer must
// come, and this only keeps a server that waits on them from looking served.
constexpr int kAnswerGuardMs = 5000;

class Client {
 public:
  // Connects, or with `wait` false only starts connecting (the connection
  // completes whenever the server's system takes it).
  explicit Client(int port, bool wait = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | (wait ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || (!wait && errno == EINPROGRESS);
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Exactly n bytes, or fewer when the server closes first or nothing comes
  // for patience_ms.
  std::string read(size_t n, int patience_ms = kPatienceMs) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, patience_ms) <= 0) break;
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      closed_by_server_ = got == 0;
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  std::string read_to_end() { return read(1 << 20); }
  // The last read ended because the server closed the connection.
  bool closed_by_server() const { return closed_by_server_; }
  // Sends whole copies of `chunk`, at least `total` bytes in all, as fast as
  // the server takes them; stops early once it has taken nothing for a while
  // (a server that stopped reading). Returns the bytes sent.
  size_t flood(const std::string& chunk, size_t total) {
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    size_t sent = 0, at = 0;  // at: how much of the current copy is sent
    while (sent < total || at != 0) {
      const ssize_t n = ::send(fd_, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        at = (at + static_cast<size_t>(n)) % chunk.size();
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, kAnswerGuardMs) <= 0) break;
    }
    ::fcntl(fd_, F_SETFL, flags);
    return sent;
  }
  // As gdb closes its end once it has the last reply it wanted.
  void done_sending() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false, closed_by_server_ = false;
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

// The most memory this process has had resident, in kB; reset_peak() starts
// the count again from what is resident now, where the system allows it.
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  long kb = -1;
  while (status >> word)
    if (word == "VmHWM:") status >> kb;
  return kb;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const std::string kStoppedInSpin = reply("T020d:00040020;0e:ffffffff;0f:04000008;thread:1;");

// While the core runs, gdb sends only its interrupt: whatever else comes is
// read and scanned for it, and kept only within a bound, so that the stop
// comes and the board's memory stays small however much a client sends.
TEST(RspServer, AFloodWhileTheCoreRunsIsScannedNotKept) {
  const std::string too_long(Session::kPacketSize + 1000, 'a');
  const struct {
    const char* name;
    std::string chunk;
  } kFloods[] = {
      {"acknowledgements", std::string(64 * 1024, '+')},
      {"acknowledgements and line noise", "+x+\r+\n+ +" + std::string(10, 'z')},
      {"frames with bad checksums, empty and over-long packets",
       [&] {
         std::string chunk;
         for (int i = 0; i < 4000; i++) chunk += "$qC#00$#00";
         return chunk + "$" + too_long + "#00" + frame(too_long);
       }()},
  };
  for (const auto& f : kFloods) {
    SCOPED_TRACE(f.name);
    Served s;
    s.target.spin_pc = FakeTarget::kCodeBase + 4;
    s.start();
    Client gdb(s.server.port());
    gdb.send(frame("c"));
    ASSERT_EQ(gdb.read(1), "+");
    reset_peak();
    [[maybe_unused]] const long before = peak_kb();
    const size_t sent = gdb.flood(f.chunk, 8u << 20);
    EXPECT_GE(sent, 8u << 20);
    gdb.send("\x03");
    EXPECT_EQ(gdb.read(kStoppedInSpin.size()), kStoppedInSpin);
    // Kept as events, these 8 MB would take 50 to 350 MB. (Under the
    // address sanitizer, whose quarantine keeps freed memory, the resident
    // size says nothing: there the flood only has to be survived.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peak_kb() - before, 32 * 1024) << sent << " bytes sent, " << before << " kB before";
#endif
    // What was kept of the flood is answered after the stop, then the kill.
    gdb.send(frame("k"));
    gdb.done_sending();
    gdb.read_to_end();
    EXPECT_TRUE(gdb.closed_by_server());
    EXPECT_EQ(s.wait(), Server::End::Killed);
  }
}

// gdb never sends more than the PacketSize the server announces: a longer
// packet is refused whole, and what it would write stays unwritten.
TEST(RspServer, APacketOverTheAnnouncedSizeIsRefused) {
  Served s;
  s.start();
  Client gdb(s.server.port());
  gdb.send(frame("QStartNoAckMode"));
  ASSERT_EQ(gdb.read(1 + kOk.size()), "+" + kOk);
  gdb.send(frame("qSupported"));
  const std::string supported = gdb.read(reply("PacketSize=1000;qXfer:features:read+;QStartNoAckMode+").size());
  const size_t at = supported.find("PacketSize=");
  ASSERT_NE(at, std::string::npos) << supported;
  const size_t announced = std::stoul(supported.substr(at + 11), nullptr, 16);
  // A binary write of 'w's to the start of the code memory, the packet
  // `size` bytes long. (The longest runs past the fake core's 4 KiB, which
  // the core would refuse with E02 if the packet reached it.)
  const auto write_of_size = [](size_t size) {
    const size_t data = size - 14;  // after "X8000000,LLLL:"
    char head[16];
    std::snprintf(head, sizeof head, "X8000000,%04zx:", data);
    return std::string(head) + std::string(data, 'w');
  };
  const struct {
    size_t size;
    std::string reply;
  } kCases[] = {{announced, "OK"}, {announced + 1, "E01"}, {announced + 60, "E01"}};
  for (const auto& c : kCases) {
    const std::string packet = write_of_size(c.size);
    ASSERT_EQ(packet.size(), c.size);
    s.target.code.assign(FakeTarget::kCodeSize, 0);
    gdb.send(frame(packet));
    EXPECT_EQ(gdb.read(reply(c.reply).size()), reply(c.reply)) << c.size;
    EXPECT_EQ(s.target.code[0], c.reply == "OK" ? 'w' : 0) << c.size;
  }
  gdb.send(frame("D"));
  EXPECT_EQ(gdb.read(kOk.size()), kOk);
  EXPECT_EQ(s.wait(), Server::End::Detached);
}

// Second clients that connect and say nothing: each is refused and closed by
// the server, and the attached gdb is answered meanwhile, whether the core
// is halted or running.
TEST(RspServer, ManyIdleSecondClientsAreRefusedWithoutHoldingUpTheFirst) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "halted");
    Served s;
    s.target.spin_pc = FakeTarget::kCodeBase + 4;
    s.start();
    Client gdb(s.server.port());
    gdb.send(frame("qC"));
    ASSERT_EQ(gdb.read(1 + 7), "+" + reply("QC1"));
    if (running) {
      gdb.send(frame("c"));
      ASSERT_EQ(gdb.read(1), "+");
    }
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 50; i++) {
      idle.push_back(std::make_unique<Client>(s.server.port(), false));
      ASSERT_TRUE(idle.back()->connected()) << i;
    }
    if (running) {
      gdb.send("\x03");
      EXPECT_EQ(gdb.read(kStoppedInSpin.size(), kAnswerGuardMs), kStoppedInSpin);
    } else {
      gdb.send(frame("qC"));
      EXPECT_EQ(gdb.read(1 + 7, kAnswerGuardMs), "+" + reply("QC1"));
    }
    for (size_t i = 0; i < idle.size(); i++) {
      EXPECT_NE(idle[i]->read_to_end().find("the board already has a debugger attached"), std::string::npos) << i;
      EXPECT_TRUE(idle[i]->closed_by_server()) << i;
    }
    gdb.send(frame("qC"));
    EXPECT_EQ(gdb.read(1 + 7), "+" + reply("QC1"));
    gdb.close();
    EXPECT_EQ(s.wait(), Server::End::Disconnected);
  }
}

// Bursts of second clients from several threads at once, each connecting
// and going again at once or after reading its refusal, while the attached
// gdb goes on asking: each of its requests is answered in the middle of them.
TEST(RspServer, BurstsOfReconnectsAreRefusedWhileTheFirstIsServed) {
  Served s;
  s.start();
  Client gdb(s.server.port());
  gdb.send(frame("QStartNoAckMode"));
  ASSERT_EQ(gdb.read(1 + kOk.size()), "+" + kOk);
  std::atomic<int> refusals = 0, bursting = 8;
  std::vector<std::thread> bursts;
  for (int t = 0; t < 8; t++)
    bursts.emplace_back([&] {
      for (int i = 0; i < 50; i++) {
        Client other(s.server.port());
        if (i % 2 == 0) continue;  // gone again at once
        other.send(frame("qSupported"));
        refusals += other.read_to_end().find("the board already has a debugger attached") != std::string::npos;
      }
      bursting--;
    });
  for (int i = 0; i < 20 || bursting > 0; i++) {
    gdb.send(frame("qC"));
    const std::string answer = gdb.read(7, kAnswerGuardMs);
    EXPECT_EQ(answer, reply("QC1")) << i;
    if (answer != reply("QC1")) break;
  }
  for (std::thread& b : bursts) b.join();
  EXPECT_EQ(refusals, 8 * 25);
  gdb.send(frame("qC"));
  EXPECT_EQ(gdb.read(7), reply("QC1"));
  gdb.close();
  EXPECT_EQ(s.wait(), Server::End::Disconnected);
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
