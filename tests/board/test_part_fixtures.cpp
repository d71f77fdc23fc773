// The expander model driven from its pins by a bare SPI master of the test's
// own, not through the firmware's driver or the SSP model, so that a fault of
// the model and one of the driver cannot agree and hide each other. The same
// frames go through the model's whole-word path, which must answer the same.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "mcp23s18_model.h"
#include "net.h"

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

  // One chip-select frame; what came back on MISO, byte by byte.
  std::vector<uint8_t> frame(const std::vector<uint8_t>& out, bool whole_words) {
    std::vector<uint8_t> in;
    cs.drive(cs_driver, sim::Drive::Low);
    for (uint8_t byte : out) {
      if (whole_words) {
        in.push_back(expander->spi_word(byte));
        continue;
      }
      uint8_t got = 0;
      for (int bit = 7; bit >= 0; bit--) {
        mosi.drive(mosi_driver, level((byte >> bit) & 1u));
        got = static_cast<uint8_t>(got << 1 | (miso.level() ? 1 : 0));
        sck.drive(sck_driver, sim::Drive::High);
        sck.drive(sck_driver, sim::Drive::Low);
      }
      in.push_back(got);
    }
    mosi.drive(mosi_driver, sim::Drive::Low);
    cs.drive(cs_driver, sim::Drive::High);
    return in;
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
       {{{0x40, 0x0A, 0x20}, {}}, {{0x41, 0x00, 0, 0, 0}, {0, 0, 0xFF, 0xFF, 0xFF}}, {{0x41, 0x0A, 0, 0}, {0, 0, 0x20, 0x20}}},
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
