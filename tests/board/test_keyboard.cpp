// The PS/2 keyboard path: the keyboard model's frames on PA0/PA2, the capture
// interrupt counting edges, and the scan-code decoder in keyboard_GetKey.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "disp.h"
#include "harness.h"
#include "itmr.h"
#include "keyboard.h"
#include "main.h"
#include "mcp23s18.h"

namespace {

// A board running the keyboard receiver; `collect` polls keyboard_GetKey as
// the console does until the keyboard has sent everything, plus a margin. With
// `drawing`, every pass also redraws a whole text row on the LCD (about 23 ms
// over the SPI expander, like half the status line), so the capture interrupts
// arrive while the main loop is busy polling the SPI.
class KeyboardBoard {
 public:
  explicit KeyboardBoard(uint32_t clock_hz = 12500, bool drawing = false) : drawing_(drawing) {
    h.board.keyboard().set_clock_hz(clock_hz);
    h.start([drawing] {
      SystemInit();
      itmr_Init();
      if (drawing) {
        mcp23s18_Init();
        disp_Init();
      }
      keyboard_Init();
    });
    h.call([] {});
  }
  // `get` is keyboard_GetKey for key codes, or KB_GetByte for the raw bytes.
  std::vector<unsigned> collect(unsigned char (*get)(void) = keyboard_GetKey) {
    std::vector<unsigned> keys;
    h.call([&] {
      char row[] = "drawing 0           ";
      unsigned quiet_since = itmr_GetTick();
      while (!itmr_IsTime(quiet_since, 50)) {
        if (h.board.keyboard().busy()) quiet_since = itmr_GetTick();
        const unsigned char k = get();
        if (k != 0) keys.push_back(k);
        if (drawing_) {
          row[8] = static_cast<char>('0' + (row[8] - '0' + 1) % 10);
          disp_ShowStr(0, 3, row);
          passes++;
        }
      }
    });
    return keys;
  }
  std::vector<unsigned> send(const std::vector<uint8_t>& bytes) {
    h.board.keyboard().send_bytes(bytes);
    return collect();
  }
  Harness h;
  int passes = 0;

 private:
  bool drawing_;
};

// The parity bit of a PS/2 frame: set when the byte has an even number of ones.
bool odd_parity_bit(uint8_t b) { return __builtin_popcount(b) % 2 == 0; }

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
    KeyboardBoard kb(hz, true);
    ASSERT_TRUE(kb.h.board.keyboard().type(text));
    EXPECT_EQ(kb.collect(), chars(text)) << hz << " Hz";
    EXPECT_GT(kb.passes, 200) << "the main loop drew all along";
  }
}

TEST(Ps2Decoder, NoByteUntilAFrameIsComplete) {
  KeyboardBoard kb;
  kb.h.board.keyboard().drop_next_edge();  // the first frame arrives with ten edges
  kb.h.board.keyboard().send_bytes({0x1C});
  EXPECT_TRUE(kb.collect().empty());
}

TEST(Ps2Decoder, ALostEdgeMisframesTheBytesThatFollow) {
  // Without resynchronisation the frame boundary stays shifted by one edge:
  // with the first start bit lost, each byte is taken at the next frame's
  // start edge and reads as its own bits 1-7 with the parity bit on top; the
  // last frame never completes.
  const std::vector<uint8_t> sent = {0x1C, 0xF0, 0x1C, 0x16, 0xF0, 0x16};
  std::vector<unsigned> expected;
  for (size_t i = 0; i + 1 < sent.size(); i++) {
    expected.push_back((sent[i] >> 1) | (odd_parity_bit(sent[i]) ? 0x80u : 0u));
  }
  KeyboardBoard kb;
  kb.h.board.keyboard().drop_next_edge();
  kb.h.board.keyboard().send_bytes(sent);
  EXPECT_EQ(kb.collect(KB_GetByte), expected);
}

// Reads device-to-host frames off the lines, as a host that resynchronises
// after 200 us without a clock would; edges for which `ignore` holds are not
// the device's and are skipped. Counts frames cut off before their 11th bit.
class FrameReader {
 public:
  FrameReader(sim::Board& board, std::function<bool()> ignore) : board_(board), ignore_(std::move(ignore)) {
    sim::Net& data = board.pin("PA2");
    board.pin("PA0").listen([this, &data](bool level) {
      if (level || ignore_()) return;
      const sim::Time now = board_.now();
      if (now - last_ > sim::micros(200)) aborted += bits_.empty() ? 0 : 1, bits_.clear();
      last_ = now;
      bits_.push_back(data.level() ? 1 : 0);
      if (bits_.size() == 11) {
        unsigned b = 0;
        for (int i = 0; i < 8; i++) b |= static_cast<unsigned>(bits_[1 + i]) << i;
        bytes.push_back(b);
        bits_.clear();
      }
    });
  }
  std::vector<unsigned> bytes;
  int aborted = 0;

 private:
  sim::Board& board_;
  std::function<bool()> ignore_;
  std::vector<int> bits_;
  sim::Time last_ = 0;
};

TEST(Ps2Keyboard, HostInhibitHoldsBackOrAbortsAFrameAndItIsSentAgain) {
  // The host holds the clock low before the frame, or in its middle; either
  // way the bytes follow whole once it lets go.
  for (sim::Time inhibit_at : {sim::Time(0), sim::micros(400)}) {
    KeyboardBoard kb;
    sim::Net& clock = kb.h.board.pin("PA0");
    const int host = clock.add_driver("test host");
    FrameReader reader(kb.h.board, [&] { return clock.driving(host) == sim::Drive::Low; });
    sim::Scheduler& s = kb.h.board.scheduler();
    const sim::Time t0 = kb.h.board.now();
    s.schedule_at(t0 + inhibit_at, [&] { clock.drive(host, sim::Drive::Low); });
    s.schedule_at(t0 + inhibit_at + sim::millis(5), [&] { clock.drive(host, sim::Drive::None); });
    kb.h.board.run_for(sim::micros(10));
    kb.h.board.keyboard().send_bytes({0x1C, 0xF0, 0x1C});
    kb.h.board.run_for(sim::millis(300));
    EXPECT_EQ(reader.bytes, (std::vector<unsigned>{0x1C, 0xF0, 0x1C})) << "inhibit at " << inhibit_at;
    EXPECT_EQ(reader.aborted, inhibit_at != 0 ? 1 : 0) << "inhibit at " << inhibit_at;
  }
}

TEST(Ps2Keyboard, HostRequestsAreClockedInAcknowledgedAndAnswered) {
  // The host's side of a request: clock low for 150 us, data low, clock let
  // go; then after each falling edge the device makes, the next bit (8 data
  // bits, parity, stop), and at the 11th edge the device's acknowledge is read.
  struct Case {
    const char* what;
    uint8_t byte;
    bool good_parity;
    std::vector<unsigned> reply;
    std::vector<uint8_t> taken;
  };
  const Case cases[] = {
      {"reset", 0xFF, true, {0xFA, 0xAA}, {0xFF}},
      {"set LEDs", 0xED, true, {0xFA}, {0xED}},
      {"wrong parity", 0xF4, false, {0xFE}, {}},
  };
  for (const Case& c : cases) {
    KeyboardBoard kb;
    sim::Net& clock = kb.h.board.pin("PA0");
    sim::Net& data = kb.h.board.pin("PA2");
    const int hc = clock.add_driver("test host");
    const int hd = data.add_driver("test host");
    bool sending = true;
    FrameReader reader(kb.h.board, [&] { return sending || clock.driving(hc) == sim::Drive::Low; });
    const bool parity = odd_parity_bit(c.byte) == c.good_parity;
    const unsigned frame = c.byte | (parity ? 1u << 8 : 0u) | 1u << 9;
    int bit = 0;
    bool acked = false;
    clock.listen([&](bool level) {
      if (level || !sending || clock.driving(hc) == sim::Drive::Low) return;
      if (bit < 10) {
        data.drive(hd, (frame >> bit) & 1 ? sim::Drive::None : sim::Drive::Low);
        bit++;
      } else {
        acked = !data.level();
        sending = false;
      }
    });
    sim::Scheduler& s = kb.h.board.scheduler();
    const sim::Time t0 = kb.h.board.now();
    s.schedule_at(t0, [&] { clock.drive(hc, sim::Drive::Low); });
    s.schedule_at(t0 + sim::micros(150), [&] { data.drive(hd, sim::Drive::Low); });
    s.schedule_at(t0 + sim::micros(170), [&] { clock.drive(hc, sim::Drive::None); });
    kb.h.board.run_for(sim::millis(300));
    EXPECT_FALSE(sending) << c.what << ": the device clocked " << bit << " bits";
    EXPECT_TRUE(acked) << c.what;
    EXPECT_EQ(reader.bytes, c.reply) << c.what;
    EXPECT_EQ(kb.h.board.keyboard().received_commands(), c.taken) << c.what;
    EXPECT_TRUE(clock.level() && data.level()) << c.what << ": both lines idle afterwards";
  }
}
