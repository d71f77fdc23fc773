// Line settings as every reader of them takes them (the command line's
// --uart-line, the scenario step uart_line:, the page): the speed, then data
// bits, parity and stop bits, the parity's letter in either case, the speed
// alone for 8N1; anything else refused whole.
#include <gtest/gtest.h>

#include <string>

#include "core/serial.h"

namespace {

TEST(LineSettings, TheFormsTaken) {
  using sim::Parity;
  struct Case {
    const char* text;
    uint32_t baud;
    int data_bits;
    Parity parity;
    int stop_bits;
  } cases[] = {
      {"115200,8N1", 115200, 8, Parity::None, 1},
      {"9600,7E2", 9600, 7, Parity::Even, 2},
      {"57600,8M1", 57600, 8, Parity::Mark, 1},
      {"300,5S2", 300, 5, Parity::Space, 2},
      {"09600,8O1", 9600, 8, Parity::Odd, 1},
      // The letter in either case, and the speed alone for 8N1.
      {"9600,8n1", 9600, 8, Parity::None, 1},
      {"19200,7o2", 19200, 7, Parity::Odd, 2},
      {"9600,8e1", 9600, 8, Parity::Even, 1},
      {"9600", 9600, 8, Parity::None, 1},
      {"4000000", 4000000, 8, Parity::None, 1},
      {"50", 50, 8, Parity::None, 1},
  };
  for (const Case& c : cases) {
    uint32_t baud = 0;
    sim::SerialFormat f;
    ASSERT_TRUE(sim::parse_line_settings(c.text, baud, f)) << c.text;
    EXPECT_EQ(baud, c.baud) << c.text;
    EXPECT_EQ(f.data_bits, c.data_bits) << c.text;
    EXPECT_EQ(f.parity, c.parity) << c.text;
    EXPECT_EQ(f.stop_bits, c.stop_bits) << c.text;
    EXPECT_EQ(f.bit_time, (sim::kUnitsPerSecond + c.baud / 2) / c.baud) << c.text;
  }
}

TEST(LineSettings, AnythingElseIsRefusedWhole) {
  for (const char* text : {"", "9600,", ",8N1", "9600,8N", "9600,8N1x", "9600,8X1", "9600,9N1", "9600,4N1", "9600,8N3",
                           "49", "4000001", " 9600", "9600 ", "9600, 8N1", "+9600", "9600bd", "99999999999999999999"}) {
    uint32_t baud = 0;
    sim::SerialFormat f;
    EXPECT_FALSE(sim::parse_line_settings(text, baud, f)) << "'" << text << "'";
  }
}

}  // namespace
