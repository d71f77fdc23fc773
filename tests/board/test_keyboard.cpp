// The PS/2 keyboard path: the keyboard model's frames on PA0/PA2, the capture
// interrupt taking them and queueing their bytes, and the scan-code decoder in
// keyboard_GetKey; and the line protocol the keyboard and the mouse share.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/lcd_view.h"
#include "console.h"
#include "disp.h"
#include "harness.h"
#include "itmr.h"
#include "keyboard.h"
#include "main.h"
#include "mcp23s18.h"
#include "ps2_host.h"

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

std::string lcd_row(sim::Board& board, int r) {
  return sim::LcdText(board.lcd_frame(), sim::Font::of_firmware()).row(r);
}

// Runs the board until an LCD row starts with `text`, for at most `limit`.
bool wait_row(sim::Board& board, int r, const std::string& text, sim::Time limit) {
  for (sim::Time end = board.now() + limit; board.now() < end; board.run_for(sim::millis(5)))
    if (lcd_row(board, r).rfind(text, 0) == 0) return true;
  return false;
}

// From power-on to the keyboard test, with the board's buttons.
void open_keyboard_test(sim::Board& board) {
  board.power_on();
  ASSERT_TRUE(wait_row(board, 6, "7 ", sim::seconds(10)));
  for (sim::Button b :
       {sim::Button::Down, sim::Button::Down, sim::Button::Down, sim::Button::Select, sim::Button::Select}) {
    board.run_for(sim::millis(600));  // the last screen's drawing done, as a person waits for it
    board.buttons().press(b, sim::millis(150));
  }
  ASSERT_TRUE(wait_row(board, 0, "Нажимайте клавиши", sim::seconds(1)));
}

// What the keyboard test shows on rows 1-6 after `keys`: a typewriter of 19
// columns that goes back to row 1 after the 115th key (the status line's row
// 7 is not compared).
std::vector<std::string> typewriter(const std::string& keys) {
  std::vector<std::string> rows(8, std::string(21, ' '));
  unsigned x = 0, y = 1;
  for (char c : keys) {
    if (y >= 7) y = 1;
    else if (x >= 19) x = 0, y++;
    rows[y][x++] = c;
  }
  return std::vector<std::string>(rows.begin() + 1, rows.begin() + 7);
}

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
      // An extended code the decoder has no key for gives nothing, whatever
      // its byte alone would mean.
      {"unmapped extended code", {0xE0, 0x1F, 0xE0, 0xF0, 0x1F, 0x1C, 0xF0, 0x1C}, {'a'}},
      {"Right Alt is not the up arrow", {0xE0, 0x11, 0xE0, 0xF0, 0x11, 0xE0, 0x75, 0xE0, 0xF0, 0x75}, {KEY_UP}},
      {"Right Ctrl, Home, End",
       {0xE0, 0x14, 0xE0, 0xF0, 0x14, 0xE0, 0x6C, 0xE0, 0xF0, 0x6C, 0xE0, 0x69, 0xE0, 0xF0, 0x69},
       {}},
      {"Home with Shift held", {0x12, 0xE0, 0x6C, 0xE0, 0xF0, 0x6C, 0x1C, 0xF0, 0x1C, 0xF0, 0x12}, {'A'}},
      // Either Shift key holds Shift on, each released on its own.
      {"both Shift keys, left released first",
       {0x12, 0x59, 0x1C, 0xF0, 0x12, 0x1C, 0xF0, 0x59, 0x1C, 0xF0, 0x1C},
       {'A', 'A', 'a'}},
      {"both Shift keys, right released first",
       {0x12, 0x59, 0xF0, 0x59, 0x1C, 0xF0, 0x12, 0x1C, 0xF0, 0x1C},
       {'A', 'a'}},
      {"a Shift key's repeat, then its release",
       {0x59, 0x59, 0x59, 0x1E, 0xF0, 0x1E, 0xF0, 0x59, 0x1E, 0xF0, 0x1E},
       {'@', '2'}},
      {"unmapped key gives nothing", {0x05, 0xF0, 0x05, 0x1C, 0xF0, 0x1C}, {'a'}},
      // 0x00 (the keyboard's overrun code) reads as "no byte".
      {"zero byte is never a key", {0x00, 0x1C, 0xF0, 0x1C}, {'a'}},
  };
  for (const Case& c : cases) {
    KeyboardBoard kb;
    EXPECT_EQ(kb.send(c.bytes), c.keys) << c.what;
  }
}

TEST(Ps2Decoder, EightyKeysAtTheKeyboardsFullSpeedAllArriveInOrder) {
  // Keys back to back as fast as the line carries them (a frame every 0.93 ms
  // at 12.5 kHz, three frames a key), into the keyboard test while the status
  // line redraws: the main loop is away for about 83 ms at a time on the
  // chip's timing, and the queue of 256 bytes holds what comes meanwhile. (A
  // longer burst outruns the echo on the chip: each key takes about 2 ms to
  // draw, and the keys come every 2.8 ms.)
  std::string text;
  while (text.size() < 80) text += "The Quick Brown Fox (jumps) over 13 lazy dogs! ";
  text.resize(80);
  for (uint32_t hz : {10000u, 16700u}) {
    sim::BoardOptions options;
    options.ps2_clock_hz = hz;
    sim::Board board(options);
    open_keyboard_test(board);
    board.keyboard().set_typing(0, 0);
    ASSERT_TRUE(board.keyboard().type(text));
    while (board.keyboard().busy()) board.run_for(sim::millis(10));
    board.run_for(sim::seconds(2));  // the queue drained and echoed
    const std::vector<std::string> want = typewriter(text);
    for (int r = 1; r <= 6; r++) EXPECT_EQ(lcd_row(board, r), want[r - 1]) << hz << " Hz, row " << r;
  }
}

TEST(Ps2Decoder, NoByteUntilAFrameIsComplete) {
  KeyboardBoard kb;
  kb.h.board.keyboard().drop_edge();  // the only frame arrives with ten edges
  kb.h.board.keyboard().send_bytes({0x1C});
  EXPECT_TRUE(kb.collect().empty());
}

TEST(Ps2Decoder, ALostEdgeCostsExactlyOneByte) {
  // The first frame loses its start edge, a data edge, its parity or its stop
  // edge; the frames right behind it still arrive.
  const std::vector<uint8_t> sent = {0x1C, 0xF0, 0x1C, 0x16, 0xF0, 0x16};
  const std::vector<unsigned> rest(sent.begin() + 1, sent.end());
  for (int edge : {0, 4, 9, 10}) {
    KeyboardBoard kb;
    kb.h.board.keyboard().drop_edge(edge);
    kb.h.board.keyboard().send_bytes(sent);
    EXPECT_EQ(kb.collect(KB_GetByte), rest) << "edge " << edge << " of the first frame lost";
  }
}

TEST(Ps2Decoder, KeyboardInitForgetsWhatCameBefore) {
  // A Shift, an extended or a release prefix received before the lines went
  // to another device no longer counts once keyboard_Init has run.
  for (uint8_t before : {0x12, 0x59, 0xE0, 0xF0}) {
    KeyboardBoard kb;
    kb.send({before});
    kb.h.call([] { keyboard_Init(); });
    EXPECT_EQ(kb.send({0x1C, 0xF0, 0x1C}), std::vector<unsigned>{'a'}) << std::hex << unsigned(before);
  }
}

TEST(Ps2Decoder, AFrameCutOffByAnotherDeviceLeavesNoPhantom) {
  // The keyboard is switched away halfway through a Shift; the next key, a
  // moment later, comes out as itself.
  KeyboardBoard kb;
  kb.h.board.keyboard().send_bytes({0x12});
  kb.h.board.run_for(sim::micros(450));
  kb.h.board.set_sa2_encoder(true);
  kb.h.board.run_for(sim::millis(20));
  kb.h.board.set_sa2_encoder(false);
  EXPECT_EQ(kb.send({0x24, 0xF0, 0x24}), std::vector<unsigned>{'e'});
}

TEST(Ps2Line, HostInhibitHoldsBackOrAbortsAFrameAndItIsSentAgain) {
  // The host holds the clock low before the frame, or in its middle; either
  // way the bytes follow whole once it lets go.
  for (sim::Time inhibit_at : {sim::Time(0), sim::micros(400)}) {
    KeyboardBoard kb;
    Ps2Host host(kb.h.board);
    sim::Scheduler& s = kb.h.board.scheduler();
    const sim::Time t0 = kb.h.board.now();
    s.schedule_at(t0 + inhibit_at, [&] { host.inhibit(true); });
    s.schedule_at(t0 + inhibit_at + sim::millis(5), [&] { host.inhibit(false); });
    kb.h.board.run_for(sim::micros(10));
    kb.h.board.keyboard().send_bytes({0x1C, 0xF0, 0x1C});
    kb.h.board.run_for(sim::millis(300));
    EXPECT_EQ(host.bytes, (std::vector<unsigned>{0x1C, 0xF0, 0x1C})) << "inhibit at " << inhibit_at;
    EXPECT_EQ(host.aborted, inhibit_at != 0 ? 1 : 0) << "inhibit at " << inhibit_at;
  }
}

TEST(Ps2Line, HostRequestsAreClockedInAcknowledgedAndAnswered) {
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
    Ps2Host host(kb.h.board);
    EXPECT_TRUE(host.request(c.byte, c.good_parity)) << c.what << ": acknowledged";
    kb.h.board.run_for(sim::millis(300));
    EXPECT_EQ(host.bytes, c.reply) << c.what;
    EXPECT_EQ(kb.h.board.keyboard().received_commands(), c.taken) << c.what;
    EXPECT_TRUE(kb.h.board.pin("PA0").level() && kb.h.board.pin("PA2").level()) << c.what << ": both lines idle";
  }
}
