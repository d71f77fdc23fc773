// The PS/2 mouse: the model seen from the host's end of the lines, the
// firmware's start-up of it, and the firmware's packet receiver and cursor.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "itmr.h"
#include "main.h"
#include "mouse.h"
#include "ps2_host.h"

namespace {

sim::BoardOptions with_ps2(sim::Ps2Device device, bool sa2_encoder = false) {
  sim::BoardOptions o;
  o.ps2 = device;
  o.sa2_encoder = sa2_encoder;
  return o;
}

// A mouse in the socket, a test host on the lines, and a firmware that leaves
// the lines alone.
struct HostAndMouse {
  HostAndMouse() : h(with_ps2(sim::Ps2Device::Mouse)), host(h.board) {
    h.start([] { SystemInit(); });
    h.call([] {});
  }
  sim::Ps2Mouse& mouse() { return h.board.mouse(); }
  void requests(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
      EXPECT_TRUE(host.request(b)) << "request " << std::hex << unsigned(b) << " acknowledged";
      h.board.run_for(sim::millis(5));
    }
  }
  void settle() {
    while (mouse().busy()) h.board.run_for(sim::millis(1));
    h.board.run_for(sim::millis(5));
  }
  struct Packet {
    unsigned first;
    int x, y;  // the 9-bit movements, with their sign bits
  };
  // The packets read since the answers to the requests (`skip` bytes).
  std::vector<Packet> packets(size_t skip) const {
    std::vector<Packet> out;
    for (size_t i = skip; i + 2 < host.bytes.size(); i += 3) {
      const unsigned f = host.bytes[i];
      out.push_back({f, static_cast<int>(host.bytes[i + 1]) - ((f & 0x10) ? 256 : 0),
                     static_cast<int>(host.bytes[i + 2]) - ((f & 0x20) ? 256 : 0)});
    }
    return out;
  }
  Harness h;
  Ps2Host host;
};

}  // namespace

TEST(MouseModel, AnswersItsRequests) {
  struct Case {
    const char* what;
    std::vector<uint8_t> requests;
    std::vector<unsigned> replies;
  };
  const Case cases[] = {
      {"reset, then the self-test's result", {0xFF}, {0xFA, 0xAA, 0x00}},
      {"sample rate and resolution with their arguments", {0xF3, 0x0A, 0xE8, 0x01}, {0xFA, 0xFA, 0xFA, 0xFA}},
      {"a rate it does not have", {0xF3, 0x07}, {0xFA, 0xFE}},
      {"its ID, then the last byte once more", {0xF2, 0xFE}, {0xFA, 0x00, 0x00}},
      {"a request it does not know", {0xC5}, {0xFE}},
  };
  for (const Case& c : cases) {
    HostAndMouse m;
    m.requests(c.requests);
    m.h.board.run_for(sim::seconds(1));
    EXPECT_EQ(m.host.bytes, c.replies) << c.what;
  }
  HostAndMouse m;
  m.requests({0xF3, 0x0A, 0xE8, 0x01});
  EXPECT_EQ(m.mouse().sample_rate(), 10u);
  EXPECT_EQ(m.mouse().resolution(), 1);
}

TEST(MouseModel, StreamsOnlyOnceEnabledAndReportsAllOfAMovement) {
  HostAndMouse m;
  m.mouse().move(30, -8);
  m.mouse().set_button(sim::MouseButton::Left, true);
  m.settle();
  EXPECT_TRUE(m.host.bytes.empty()) << "nothing before 0xF4";

  m.requests({0xF4});
  m.mouse().move(30, -8);
  m.settle();
  int x = 0, y = 0;
  const auto moved = m.packets(1);
  for (const auto& p : moved) {
    EXPECT_EQ(p.first & 0x0F, 0x09u) << "bit 3 and the held left button";
    x += p.x;
    y += p.y;
  }
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, -8);
  // 300 counts a second at 100 samples a second: 3 counts a packet.
  EXPECT_EQ(moved.size(), 10u);

  // More than a 9-bit count in one sample: the overflow bit, and the rest in
  // the next packets.
  m.mouse().set_button(sim::MouseButton::Left, false);
  m.mouse().set_hand_speed(100000);
  m.mouse().move(600, 0);
  m.settle();
  const auto fast = m.packets(1 + 3 * moved.size());
  ASSERT_GE(fast.size(), 3u);
  EXPECT_EQ(fast[0].first, 0x48u) << "X overflow, no button";
  EXPECT_EQ(fast[0].x, 255);
  x = 0;
  for (const auto& p : fast) x += p.x;
  EXPECT_EQ(x, 600);
}

namespace {

// The firmware's side: mouse_Initialize, then the receiver on wnd_choose 2.
struct MouseBoard {
  explicit MouseBoard(const sim::BoardOptions& options = with_ps2(sim::Ps2Device::Mouse)) : h(options) {
    h.start([] {
      SystemInit();
      itmr_Init();
    });
    h.call([] {});
  }
  // Starts the mouse; the virtual time it took in `took`.
  bool initialize(sim::Time& took) {
    bool ok = false;
    const sim::Time t0 = h.board.now();
    h.call([&] {
      ok = mouse_Initialize();
      wnd_choose = 2;
    });
    took = h.board.now() - t0;
    return ok;
  }
  void packet(const std::vector<uint8_t>& bytes) {
    h.board.mouse().send_bytes(bytes);
    while (h.board.mouse().busy()) h.board.run_for(sim::millis(1));
    h.board.run_for(sim::millis(1));
  }
  Harness h;
};

}  // namespace

TEST(MouseStartUp, SendsItsSixRequestsAndTheMouseTakesEach) {
  MouseBoard b;
  sim::Time took = 0;
  EXPECT_TRUE(b.initialize(took));
  EXPECT_EQ(b.h.board.mouse().received_commands(), (std::vector<uint8_t>{0xFF, 0xF4, 0xF3, 0x0A, 0xE8, 0x01}));
  EXPECT_TRUE(b.h.board.mouse().reporting());
  EXPECT_EQ(b.h.board.mouse().sample_rate(), 10u);
  EXPECT_EQ(b.h.board.mouse().resolution(), 1);
  EXPECT_GT(took, sim::millis(1200)) << "100 ticks after each request";
  EXPECT_LT(took, sim::millis(1300));
}

TEST(MouseStartUp, WithoutAWorkingMouseItFailsInBoundedTime) {
  struct Case {
    const char* what;
    sim::BoardOptions options;
    int hang_after_clocks;
  };
  const Case cases[] = {
      {"empty socket", with_ps2(sim::Ps2Device::None), -1},
      {"SA2 at the encoder", with_ps2(sim::Ps2Device::Mouse, true), -1},
      {"a mouse that stops clocking in the middle of the first byte", with_ps2(sim::Ps2Device::Mouse), 4},
  };
  for (const Case& c : cases) {
    MouseBoard b(c.options);
    if (c.hang_after_clocks >= 0) b.h.board.mouse().line().hang_after(c.hang_after_clocks);
    sim::Time took = 0;
    EXPECT_FALSE(b.initialize(took)) << c.what;
    EXPECT_LT(took, sim::millis(1300)) << c.what;
  }
}

TEST(MouseReceiver, EveryPacketMovesTheCursorWithinTheScreen) {
  // From the start position (10, 3) in pixels; columns are pixels / 6, rows
  // pixels / 8. The sign bits of the first byte are not used: the movement
  // bytes are signed 8-bit values.
  struct Step {
    std::vector<uint8_t> packet;
    unsigned x, y, L, R, M;
  };
  const Step steps[] = {
      {{0x08, 5, 0}, 2, 0, 0, 0, 0},      // 15
      {{0x08, 5, 0}, 3, 0, 0, 0, 0},      // 20: the same movement again moves again
      {{0x08, 0, 0}, 3, 0, 0, 0, 0},      // 20
      {{0x08, 5, 0}, 4, 0, 0, 0, 0},      // 25
      {{0x18, 0xE2, 0}, 0, 0, 0, 0, 0},   // -5: held at 0
      {{0x08, 100, 0}, 16, 0, 0, 0, 0},   // 100
      {{0x08, 127, 0}, 20, 0, 0, 0, 0},   // 227: held at 120
      {{0x08, 0, 100}, 20, 7, 0, 0, 0},   // y 103: held at 56
      {{0x29, 0, 0xF6}, 20, 5, 1, 0, 0},  // y 46, left button
      {{0x0A, 0, 0}, 20, 5, 0, 1, 0},    {{0x0C, 0, 0}, 20, 5, 0, 0, 1},
  };
  MouseBoard b;
  sim::Time took;
  ASSERT_TRUE(b.initialize(took));
  for (const Step& s : steps) {
    b.packet(s.packet);
    char waiting = 0;
    TMousePos p{};
    b.h.call([&] {
      waiting = mouse_GetState(nullptr);
      p = mouse_GetPos();
    });
    const unsigned got[] = {p.x, p.y, p.L, p.R, p.M};
    const unsigned want[] = {s.x, s.y, s.L, s.R, s.M};
    EXPECT_EQ(waiting, 1) << "packet " << std::hex << unsigned(s.packet[0]) << " " << unsigned(s.packet[1]);
    EXPECT_EQ(std::vector<unsigned>(got, got + 5), std::vector<unsigned>(want, want + 5))
        << "packet " << std::hex << unsigned(s.packet[0]) << " " << unsigned(s.packet[1]) << " "
        << unsigned(s.packet[2]);
  }
}

TEST(MouseReceiver, PacketsThatWaitAddUpAndAnEmptyPollKeepsThePosition) {
  MouseBoard b;
  sim::Time took;
  ASSERT_TRUE(b.initialize(took));
  b.packet({0x08, 60, 0});  // x 70
  b.packet({0x09, 36, 0});  // x 106, the left button held
  TMousePos p{};
  char after = 1;
  b.h.call([&] {
    p = mouse_GetPos();
    after = mouse_GetState(nullptr);
  });
  EXPECT_EQ(p.x, 17u) << "both movements";
  EXPECT_EQ(p.L, 1) << "the newer packet's buttons";
  EXPECT_EQ(after, 0) << "consumed";
  b.h.call([&] { p = mouse_GetPos(); });
  EXPECT_EQ(p.x, 17u);
  EXPECT_EQ(p.y, 0u);
  EXPECT_EQ(p.L + p.R + p.M, 0) << "no packet: all buttons released";
}

TEST(MouseShutDown, ReportingOffAcknowledgedAndTheLinesLetGo) {
  // Started, then shut down while quiet or in the middle of a movement's
  // stream: the mouse takes 0xF5 and acknowledges it, and nothing moves on
  // the lines afterwards, though the hand goes on moving it.
  for (bool streaming : {false, true}) {
    MouseBoard b;
    sim::Time took;
    ASSERT_TRUE(b.initialize(took));
    sim::Ps2Mouse& mouse = b.h.board.mouse();
    if (streaming) {
      mouse.move(300, 200);
      b.h.board.run_for(sim::millis(250));
      ASSERT_TRUE(mouse.busy());
    }
    bool ok = false;
    const sim::Time t0 = b.h.board.now();
    b.h.call([&] { ok = mouse_DeInit(); });
    EXPECT_TRUE(ok) << "streaming " << streaming;
    EXPECT_LT(b.h.board.now() - t0, sim::millis(10)) << "streaming " << streaming;
    EXPECT_EQ(mouse.received_commands().back(), 0xF5) << "streaming " << streaming;
    EXPECT_FALSE(mouse.reporting());
    int clock_changes = 0;
    b.h.board.pin("PA0").listen([&](bool) { clock_changes++; });
    mouse.move(30, 20);
    mouse.click(sim::MouseButton::Left);
    b.h.board.run_for(sim::seconds(1));
    EXPECT_EQ(clock_changes, 0) << "streaming " << streaming;
    EXPECT_TRUE(b.h.board.pin("PA0").level());
    EXPECT_TRUE(b.h.board.pin("PA2").level());
  }
}

TEST(MouseShutDown, WithoutAWorkingMouseItFailsInBoundedTimeAndLetsGoOfTheLines) {
  struct Case {
    const char* what;
    sim::BoardOptions options;
    int hang_after_clocks;
  };
  const Case cases[] = {
      {"empty socket", with_ps2(sim::Ps2Device::None), -1},
      {"a mouse that stops clocking in the middle of the request", with_ps2(sim::Ps2Device::Mouse), 4},
      {"a mouse that stops clocking before its acknowledge", with_ps2(sim::Ps2Device::Mouse), 10},
  };
  for (const Case& c : cases) {
    MouseBoard b(c.options);
    if (c.hang_after_clocks >= 0) b.h.board.mouse().line().hang_after(c.hang_after_clocks);
    bool ok = true;
    const sim::Time t0 = b.h.board.now();
    b.h.call([&] { ok = mouse_DeInit(); });
    EXPECT_FALSE(ok) << c.what;
    EXPECT_LT(b.h.board.now() - t0, sim::millis(30)) << c.what;
    EXPECT_TRUE(b.h.board.pin("PA0").level()) << c.what;
    EXPECT_TRUE(b.h.board.pin("PA2").level()) << c.what;
  }
}
