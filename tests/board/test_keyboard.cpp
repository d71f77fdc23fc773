// The PS/2 keyboard path: the keyboard model's frames on PA0/PA2, the capture
// interrupt counting edges, and the scan-code decoder in keyboard_GetKey.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "harness.h"
#include "itmr.h"
#include "keyboard.h"
#include "main.h"

namespace {

// A board running the keyboard receiver alone; `collect` polls keyboard_GetKey
// as the console does until the keyboard has sent everything, plus a margin.
class KeyboardBoard {
 public:
  explicit KeyboardBoard(uint32_t clock_hz = 12500) {
    h.board.keyboard().set_clock_hz(clock_hz);
    h.start([] {
      SystemInit();
      itmr_Init();
      keyboard_Init();
    });
    h.call([] {});
  }
  std::vector<unsigned> collect() {
    std::vector<unsigned> keys;
    h.call([&] {
      unsigned quiet_since = itmr_GetTick();
      while (!itmr_IsTime(quiet_since, 50)) {
        if (h.board.keyboard().busy()) quiet_since = itmr_GetTick();
        const unsigned char k = keyboard_GetKey();
        if (k != 0) keys.push_back(k);
      }
    });
    return keys;
  }
  std::vector<unsigned> send(const std::vector<uint8_t>& bytes) {
    h.board.keyboard().send_bytes(bytes);
    return collect();
  }
  Harness h;
};

std::vector<unsigned> chars(const std::string& s) { return std::vector<unsigned>(s.begin(), s.end()); }

}  // namespace

TEST(Ps2Decoder, ScanCodeSequencesGiveTheirKeys) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<unsigned> keys;
  };
  const Case cases[] = {
      {"letter, release swallowed", {0x1C, 0xF0, 0x1C}, {'a'}},
      {"left Shift", {0x12, 0x1C, 0xF0, 0x1C, 0xF0, 0x12, 0x1C, 0xF0, 0x1C}, {'A', 'a'}},
      {"right Shift", {0x59, 0x1E, 0xF0, 0x1E, 0xF0, 0x59}, {'@'}},
      {"digit and numeric pad", {0x16, 0xF0, 0x16, 0x69, 0xF0, 0x69}, {'1', '1'}},
      {"Enter, Esc, Backspace", {0x5A, 0xF0, 0x5A, 0x76, 0xF0, 0x76, 0x66, 0xF0, 0x66}, {KEY_ENTER, KEY_ESC, 0x08}},
      {"extended arrows", {0xE0, 0x75, 0xE0, 0xF0, 0x75, 0xE0, 0x6B, 0xE0, 0xF0, 0x6B}, {KEY_UP, KEY_LEFT}},
      {"extended Enter and slash", {0xE0, 0x5A, 0xE0, 0xF0, 0x5A, 0xE0, 0x4A, 0xE0, 0xF0, 0x4A}, {KEY_ENTER, '/'}},
      // An extended code the decoder does not know comes back as its own byte.
      {"unmapped extended code", {0xE0, 0x1F, 0xE0, 0xF0, 0x1F}, {0x1F}},
      {"unmapped key gives nothing", {0x05, 0xF0, 0x05, 0x1C, 0xF0, 0x1C}, {'a'}},
      // 0x00 (the keyboard's overrun code) reads as "no byte".
      {"zero byte is never a key", {0x00, 0x1C, 0xF0, 0x1C}, {'a'}},
  };
  for (const Case& c : cases) {
    KeyboardBoard kb;
    EXPECT_EQ(kb.send(c.bytes), c.keys) << c.what;
  }
}

TEST(Ps2Decoder, TypedTextArrivesWholeAtBothEndsOfTheClockRange) {
  const std::string text = "Hello, World 0123456789 (the quick brown fox)";
  for (uint32_t hz : {10000u, 16700u}) {
    KeyboardBoard kb(hz);
    ASSERT_TRUE(kb.h.board.keyboard().type(text));
    EXPECT_EQ(kb.collect(), chars(text)) << hz << " Hz";
  }
}

TEST(Ps2Decoder, NoByteUntilAFrameIsComplete) {
  KeyboardBoard kb;
  kb.h.board.keyboard().drop_next_edge();  // the first frame arrives with ten edges
  kb.h.board.keyboard().send_bytes({0x1C});
  EXPECT_TRUE(kb.collect().empty());
}

TEST(Ps2Decoder, ALostEdgeMisframesTheBytesThatFollow) {
  // Without resynchronisation, the frame boundary stays shifted by one edge.
  KeyboardBoard kb;
  kb.h.board.keyboard().drop_next_edge();
  ASSERT_TRUE(kb.h.board.keyboard().type("aaaa"));
  EXPECT_NE(kb.collect(), chars("aaaa"));
}

TEST(Ps2Keyboard, HostInhibitHoldsBackOrAbortsAFrameAndItIsSentAgain) {
  // The host holds the clock low before the frame, or in its middle; either
  // way the bytes follow whole once it lets go. Frames are read off the lines
  // here with a time-out, as a host that resynchronises would.
  for (sim::Time inhibit_at : {sim::Time(0), sim::micros(400)}) {
    KeyboardBoard kb;
    sim::Net& clock = kb.h.board.pin("PA0");
    sim::Net& data = kb.h.board.pin("PA2");
    const int host = clock.add_driver("test host");
    bool inhibiting = false;
    sim::Scheduler& s = kb.h.board.scheduler();
    const sim::Time t0 = kb.h.board.now();
    s.schedule_at(t0 + inhibit_at, [&] { clock.drive(host, sim::Drive::Low), inhibiting = true; });
    s.schedule_at(t0 + inhibit_at + sim::millis(5), [&] { clock.drive(host, sim::Drive::None), inhibiting = false; });
    kb.h.board.run_for(sim::micros(10));
    std::vector<int> bits;
    std::vector<unsigned> bytes;
    int aborted = 0;
    sim::Time last = 0;
    clock.listen([&](bool level) {
      if (level || inhibiting) return;
      const sim::Time now = kb.h.board.now();
      if (now - last > sim::micros(200)) aborted += bits.empty() ? 0 : 1, bits.clear();
      last = now;
      bits.push_back(data.level() ? 1 : 0);
      if (bits.size() == 11) {
        unsigned b = 0;
        for (int i = 0; i < 8; i++) b |= static_cast<unsigned>(bits[1 + i]) << i;
        bytes.push_back(b);
        bits.clear();
      }
    });
    kb.h.board.keyboard().send_bytes({0x1C, 0xF0, 0x1C});
    kb.h.board.run_for(sim::millis(300));
    EXPECT_EQ(bytes, (std::vector<unsigned>{0x1C, 0xF0, 0x1C})) << "inhibit at " << inhibit_at;
    EXPECT_EQ(aborted, inhibit_at != 0 ? 1 : 0) << "inhibit at " << inhibit_at;
  }
}
