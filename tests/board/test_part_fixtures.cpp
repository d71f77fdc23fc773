// The expander model and the SPI frame log driven from their pins by a bare
// SPI master of the test's own, not through the firmware's driver or the SSP
// model, so that a fault of the model and one of the driver cannot agree and
// hide each other. The same frames go through the models' whole-word paths,
// which must answer and record the same.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/net.h"
#include "core/scheduler.h"
#include "harness.h"
#include "parts/mcp23s18_model.h"
#include "parts/spi_monitor.h"

namespace {

// The expander with the board's pull-ups on its pins and a mode-0 master on
// its bus: the master puts a bit on MOSI, samples MISO, raises the clock (the
// expander takes the bit), lowers it (the expander shifts its next bit out).
struct ExpanderOnItsPins {
  ExpanderOnItsPins() {
    for (int bit = 0; bit < 16; bit++) {
      pins[bit] = std::make_unique<sim::Net>("GP" + std::to_string(bit));
      pins[bit]->drive(pins[bit]->add_driver("pull-up"), sim::Drive::PullUp);
      gp[bit] = pins[bit].get();
    }
    cs_driver = cs.add_driver("master");
    sck_driver = sck.add_driver("master");
    mosi_driver = mosi.add_driver("master");
    cs.drive(cs_driver, sim::Drive::High);
    sck.drive(sck_driver, sim::Drive::Low);
    mosi.drive(mosi_driver, sim::Drive::Low);
    expander = std::make_unique<sim::Mcp23s18>(sim::SpiBus{cs, sck, mosi, miso}, gp);
    expander->power_on_reset();
  }

  static sim::Drive level(bool high) { return high ? sim::Drive::High : sim::Drive::Low; }

  // Clocks the top `bits` bits of a byte out edge by edge; what MISO showed.
  uint8_t clock_bits(uint8_t byte, int bits) {
    uint8_t got = 0;
    for (int bit = 7; bit >= 8 - bits; bit--) {
      mosi.drive(mosi_driver, level((byte >> bit) & 1u));
      got = static_cast<uint8_t>(got << 1 | (miso.level() ? 1 : 0));
      sck.drive(sck_driver, sim::Drive::High);
      sck.drive(sck_driver, sim::Drive::Low);
    }
    return got;
  }

  // One chip-select frame; what came back on MISO, byte by byte. Whole words
  // go to the expander and the log as the SSP hands them over; `then_bits`
  // more bits of 0xA5 are clocked edge by edge before the frame ends.
  std::vector<uint8_t> frame(const std::vector<uint8_t>& out, bool whole_words, int then_bits = 0) {
    std::vector<uint8_t> in;
    cs.drive(cs_driver, sim::Drive::Low);
    for (uint8_t byte : out) {
      if (whole_words) {
        in.push_back(expander->spi_word(byte));
        if (log) log->spi_word_seen(byte, in.back());
        continue;
      }
      in.push_back(clock_bits(byte, 8));
    }
    if (then_bits) clock_bits(0xA5, then_bits);
    mosi.drive(mosi_driver, sim::Drive::Low);
    cs.drive(cs_driver, sim::Drive::High);
    return in;
  }

  // The SPI frame log on the same bus, recording.
  void attach_log() {
    log = std::make_unique<sim::SpiMonitor>(cpu, sim::SpiBus{cs, sck, mosi, miso});
    log->enable(true);
  }

  uint16_t pin_levels() const {
    uint16_t v = 0;
    for (int bit = 0; bit < 16; bit++) v = static_cast<uint16_t>(v | (pins[bit]->level() ? 1u << bit : 0u));
    return v;
  }

  sim::Net cs{"CS"}, sck{"SCK"}, mosi{"MOSI"}, miso{"MISO"};
  sim::DriverId cs_driver, sck_driver, mosi_driver;
  std::array<std::unique_ptr<sim::Net>, 16> pins;
  std::array<sim::Net*, 16> gp{};
  std::unique_ptr<sim::Mcp23s18> expander;
  sim::Scheduler scheduler;
  sim::Cpu cpu{scheduler};
  std::unique_ptr<sim::SpiMonitor> log;
};

struct Frame {
  std::vector<uint8_t> out;
  std::vector<uint8_t> in;  // expected on MISO; empty: not checked
};

}  // namespace

TEST(ExpanderOnItsPins, RegistersPinsAndReadsFromTheBus) {
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    uint16_t pins;  // the pin levels after the frames
  } cases[] = {
      {"power-on: all inputs, pulled up", {{{0x41, 0x00, 0, 0}, {0, 0, 0xFF, 0xFF}}}, 0xFFFF},
      {"port A as outputs, open drain: a 1 lets the pull-up win",
       {{{0x40, 0x00, 0x00}, {}}, {{0x40, 0x12, 0xA5}, {}}, {{0x41, 0x12, 0}, {0, 0, 0xA5}}},
       0xFFA5},
      {"sequential write of OLATA and OLATB, then read back",
       {{{0x40, 0x00, 0x00, 0x00}, {}}, {{0x40, 0x14, 0x3C, 0x0F}, {}}, {{0x41, 0x14, 0, 0}, {0, 0, 0x3C, 0x0F}}},
       0x0F3C},
      {"byte mode: the pointer stays on its pair, A and B in turn",
       {{{0x40, 0x0A, 0x20}, {}},
        {{0x41, 0x00, 0, 0, 0}, {0, 0, 0xFF, 0xFF, 0xFF}},
        {{0x41, 0x0A, 0, 0}, {0, 0, 0x20, 0x20}}},
       0xFFFF},
      {"another opcode: the frame is ignored", {{{0x42, 0x00, 0x00}, {}}, {{0x41, 0x00, 0}, {0, 0, 0xFF}}}, 0xFFFF},
      {"IPOL inverts what GPIO reads", {{{0x40, 0x02, 0xFF}, {}}, {{0x41, 0x12, 0}, {0, 0, 0x00}}}, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> answers[2];
    uint16_t levels[2];
    for (int whole = 0; whole < 2; whole++) {
      ExpanderOnItsPins x;
      for (const Frame& f : c.frames) {
        answers[whole].push_back(x.frame(f.out, whole == 1));
        if (!f.in.empty()) {
          EXPECT_EQ(answers[whole].back(), f.in) << (whole ? "whole words" : "bit by bit");
        }
      }
      levels[whole] = x.pin_levels();
      EXPECT_EQ(levels[whole], c.pins) << (whole ? "whole words" : "bit by bit");
    }
    EXPECT_EQ(answers[0], answers[1]) << "whole words answer what the edges give";
  }
}

// The log takes the bytes on both lines at the rising clock edges, whole bytes
// only, and counts every edge; a whole word handed over in the middle of a
// byte continues it.
TEST(SpiLogOnItsPins, RecordsBothLinesByteByByteEitherWay) {
  std::vector<sim::SpiFrame> frames[2];
  for (int whole = 0; whole < 2; whole++) {
    SCOPED_TRACE(whole ? "whole words" : "bit by bit");
    ExpanderOnItsPins x;
    x.attach_log();
    x.frame({0x40, 0x00, 0x00}, whole == 1);     // port A as outputs
    x.frame({0x41, 0x12, 0x00}, whole == 1, 4);  // GPIOA read back, then half a byte
    // Four bits edge by edge, then a whole word: one byte of the two halves.
    x.cs.drive(x.cs_driver, sim::Drive::Low);
    x.clock_bits(0x90, 4);
    if (whole) {
      x.log->spi_word_seen(0x3C, 0x00);
    } else {
      x.clock_bits(0x3C, 8);
    }
    x.cs.drive(x.cs_driver, sim::Drive::High);
    frames[whole] = x.log->frames();
    ASSERT_EQ(frames[whole].size(), 3u);
    EXPECT_EQ(frames[whole][0].out, (std::vector<uint8_t>{0x40, 0x00, 0x00}));
    EXPECT_EQ(frames[whole][0].in, (std::vector<uint8_t>{0x00, 0x00, 0x00}));
    EXPECT_EQ(frames[whole][1].out, (std::vector<uint8_t>{0x41, 0x12, 0x00}));
    EXPECT_EQ(frames[whole][1].in, (std::vector<uint8_t>{0x00, 0x00, 0x00}))
        << "the outputs hold OLATA = 0 after the write";
    EXPECT_EQ(frames[whole][1].bits, 28);
    EXPECT_EQ(frames[whole][2].out, (std::vector<uint8_t>{0x93}));
    EXPECT_EQ(frames[whole][2].bits, 12);
  }
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(describe(frames[0][i]), describe(frames[1][i])) << "frame " << i;
}

namespace {

// The LCD module on the board, driven from its lines by the test's own bus
// master while the MCU and the expander leave them alone (after power-on the
// expander's pins are inputs and the MCU's pins drive nothing): every line set
// up a microsecond before the strobe edge that takes it, as the module wants.
struct LcdOnItsPins {
  LcdOnItsPins() {
    h.start();
    for (int i = 0; i < 8; i++) db[i].take(h.board.expander_pin(i));
    e.take(h.board.expander_pin(11));
    rw.take(h.board.expander_pin(10));
    res.take(h.board.expander_pin(9));
    a0.take(h.board.net("LCD_A0"));
    cs[0].take(h.board.net("LCD_CS1"));
    cs[1].take(h.board.net("LCD_CS2"));
    set(e, false);
    set(rw, false);
    set(res, true);
    h.board.run_for(sim::micros(1));
  }
  struct Line {
    sim::Net* net = nullptr;
    sim::DriverId driver;
    void take(sim::Net& n) {
      net = &n;
      driver = n.add_driver("test bus master");
    }
  };
  void set(Line& l, bool high) { l.net->drive(l.driver, high ? sim::Drive::High : sim::Drive::Low); }
  void put_byte(uint8_t byte) {
    for (int i = 0; i < 8; i++) set(db[i], (byte >> i) & 1u);
  }
  // One write cycle to the halves in `halves` (bit 0 left, bit 1 right).
  // `late` changes the data bus at the very instant of E's falling edge.
  void write(int halves, bool data, uint8_t byte, bool late = false, uint8_t late_byte = 0) {
    set(cs[0], halves & 1);
    set(cs[1], halves & 2);
    set(a0, data);
    put_byte(byte);
    h.board.run_for(sim::micros(1));
    set(e, true);
    h.board.run_for(sim::micros(1));
    set(e, false);
    if (late) put_byte(late_byte);
    h.board.run_for(sim::micros(1));
  }
  Harness h;
  Line db[8], e, rw, res, a0, cs[2];
};

}  // namespace

TEST(LcdOnItsPins, WritesLandWhereTheCountersSayAndOnlyOnTheFallingEdge) {
  LcdOnItsPins lcd;
  lcd.write(3, false, 0x3F);             // both halves on
  lcd.write(1, false, 0xB8 | 2);         // left half: page 2
  lcd.write(1, false, 0x40 | 5);         // column 5
  lcd.write(1, true, 0x81);              // rows 16 and 23 at x = 5
  lcd.write(1, true, 0xFF, true, 0x00);  // data changing with E's fall: the byte set up counts
  lcd.write(2, false, 0xB8 | 7);         // right half: page 7, column 63, the last one
  lcd.write(2, false, 0x40 | 63);
  lcd.write(2, true, 0x80);
  lcd.write(2, true, 0x01);  // the column wraps within the half, to x = 64
  const sim::LcdFrame f = lcd.h.board.lcd_frame();
  EXPECT_TRUE(f.on[0] && f.on[1]);
  EXPECT_EQ(f.column_byte(5, 2), 0x81);
  EXPECT_TRUE(f.pixel(5, 16) && f.pixel(5, 23) && !f.pixel(5, 17));
  EXPECT_EQ(f.column_byte(6, 2), 0xFF);
  EXPECT_EQ(lcd.h.board.lcd().half(0).column, 7);
  EXPECT_EQ(f.column_byte(127, 7), 0x80);
  EXPECT_EQ(f.column_byte(64, 7), 0x01);
  EXPECT_EQ(lcd.h.board.lcd().half(1).column, 1);
  int dark = 0;
  for (int y = 0; y < sim::LcdFrame::kHeight; y++)
    for (int x = 0; x < sim::LcdFrame::kWidth; x++) dark += f.pixel(x, y);
  EXPECT_EQ(dark, 2 + 8 + 1 + 1) << "nothing else was drawn";

  // Held in reset, the module takes no strobe and is off.
  lcd.set(lcd.res, false);
  lcd.h.board.run_for(sim::micros(1));
  lcd.write(3, false, 0x3F);
  EXPECT_FALSE(lcd.h.board.lcd_frame().on[0]);
}
