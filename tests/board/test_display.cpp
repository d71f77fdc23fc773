// The display path on the board: the expander's SPI traffic, the LCD driver's
// bus cycles, the font, the character display and the start-up pictures, all
// checked through the models of SSP1, the MCP23S18 and the LCD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board/lcd_view.h"
#include "disp.h"
#include "harness.h"
#include "intro.h"
#include "itmr.h"
#include "lcd_bus.h"
#include "main.h"
#include "mcp23s18.h"
#include "mcu.h"
#include "mt12864j_drv.h"

#ifndef GOLDEN_DIR
#define GOLDEN_DIR "tests/golden"
#endif

namespace {

// A board whose firmware has set up the clock, the tick, the expander and the
// LCD (reset, on, clear), ready for display calls.
struct Display : ::testing::Test {
  // The empty call separates the firmware's start from the enabling of the SPI log. The log comes
  // on last, so that the traffic of setting up the expander and clearing the LCD stays out of the
  // frame counts the tests compare exactly.
  void SetUp() override {
    h.start([] {
      SystemInit();
      itmr_Init();
      mcp23s18_Init();
      disp_Init();
    });
    h.call([] {});
    log().enable(true);
  }
  sim::SpiMonitor& log() { return h.board.spi_log(); }
  // Clears the log, runs `fn` on the firmware side and groups the frames that came out into LCD
  // bus cycles. A frame that fits no cycle fails the test here, so a caller that only compares the
  // number of cycles also learns that nothing else went over the bus.
  std::vector<BusCycle> cycles_of(std::function<void()> fn) {
    log().clear();
    h.call(std::move(fn));
    size_t stray = 0;
    auto c = bus_cycles(log().frames(), &stray);
    EXPECT_EQ(stray, 0u) << "frames outside LCD bus cycles";
    return c;
  }
  sim::LcdFrame frame() { return h.board.lcd_frame(); }
  Harness h;
};

// Looks at the picture as shown, not at the LCD's memory. A half that is switched off shows no
// pixels either, so blankness alone doesn't prove that the memory was cleared.
bool column_blank(const sim::LcdFrame& f, int x) {
  for (int y = 0; y < 64; y++)
    if (f.pixel(x, y)) return false;
  return true;
}

}  // namespace

TEST_F(Display, BusCycleIsFiveFramesWithTheLinesBetweenThem) {
  struct Change {
    sim::Time t;
    std::string pin;
    bool level;
  };
  // Pin changes are stamped with the board's time, the same clock as the frames' start and end,
  // which lets the checks below place each change in the gap between two frames.
  std::vector<Change> changes;
  for (const char* pin : {"PA3", "PA4", "PA11"})
    h.board.pin(pin).listen([&, pin](bool level) { changes.push_back({h.board.now(), pin, level}); });
  // With 1 here the bus cycle writes the backlight bit as 0, which is what `expect_b` counts on.
  global_event = 1;
  log().clear();
  h.call([] { mcp23s18_StartLCD(1, 0, 0xA5); });
  const auto& f = log().frames();
  ASSERT_EQ(f.size(), 5u);
  // The first two bytes received were clocked in while the opcode and the register address went
  // out, so the port's value is the third. A read of 0x8F, for instance, gives 0x82 for
  // `expect_b`: bits 0, 2 and 3 are cleared and the others must come back as they were read.
  const uint8_t b = f[0].in[2];
  const uint8_t expect_b = static_cast<uint8_t>(b & ~0x0D);  // backlight off, RW and E low
  EXPECT_EQ(f[0].out, (std::vector<uint8_t>{0x41, 0x13, 0x00}));
  EXPECT_EQ(f[1].out, (std::vector<uint8_t>{0x40, 0x13, expect_b}));
  // Bit 3 of port B is E. It rises in this frame, the data goes to port A in the next, and E falls
  // in the fifth, so the data byte is put out while E is high.
  EXPECT_EQ(f[2].out, (std::vector<uint8_t>{0x40, 0x13, static_cast<uint8_t>(expect_b | 0x08)}));
  EXPECT_EQ(f[3].out, (std::vector<uint8_t>{0x40, 0x12, 0xA5}));
  EXPECT_EQ(f[4].out, (std::vector<uint8_t>{0x40, 0x13, expect_b}));
  // Left select up between frames 1 and 2, A0 between 2 and 3, select down between 4 and 5.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].pin, "PA3");
  EXPECT_TRUE(changes[0].level);
  EXPECT_GT(changes[0].t, f[0].end);
  EXPECT_LT(changes[0].t, f[1].start);
  EXPECT_EQ(changes[1].pin, "PA11");
  EXPECT_GT(changes[1].t, f[1].end);
  EXPECT_LT(changes[1].t, f[2].start);
  // The select line falls before the frame that lowers E, so at that moment E is still high.
  EXPECT_EQ(changes[2].pin, "PA3");
  EXPECT_FALSE(changes[2].level);
  EXPECT_GT(changes[2].t, f[3].end);
  EXPECT_LT(changes[2].t, f[4].start);
}

TEST_F(Display, BusCycleSelectsTheHalvesItIsAskedTo) {
  // The value 2 selects both halves, PA4 before PA3, and 3 selects neither. The bus cycle itself
  // still takes place for 3, so the expander is written although no half of the LCD takes the
  // byte.
  struct Case {
    unsigned char crystal;
    std::vector<std::string> raised;  // select lines raised, in order
  } cases[] = {{0, {"PA3"}}, {1, {"PA4"}}, {2, {"PA4", "PA3"}}, {3, {}}};
  std::vector<std::string> raised;
  for (const char* pin : {"PA3", "PA4"})
    h.board.pin(pin).listen([&raised, pin](bool level) {
      // Only rising edges are kept. The fall that ends each selection would otherwise double the
      // entries.
      if (level) raised.push_back(pin);
    });
  for (const Case& k : cases) {
    raised.clear();
    // The LCD's write counter runs on from case to case, so its value is taken before the call and
    // only the difference is compared.
    const uint64_t writes = h.board.lcd().writes();
    auto c = cycles_of([&] { mcp23s18_StartLCD(0, k.crystal, 0xB8); });
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(raised, k.raised) << "crystal " << int(k.crystal);
    EXPECT_EQ(h.board.lcd().writes() - writes, k.raised.size()) << "one write per selected half";
  }
}

TEST_F(Display, BacklightFollowsGlobalEventAtEachBusCycle) {
  sim::Net& led = h.board.expander_pin(8);
  // The sequence 1, 0, 1 makes the backlight change in both directions. Crystal 3 selects no half,
  // so these cycles reach the expander's pins without writing to the LCD.
  for (unsigned char ge : {1, 0, 1}) {
    global_event = ge;
    h.call([] { mcp23s18_StartLCD(0, 3, 0); });
    EXPECT_EQ(led.level(), ge == 0) << "global_event " << int(ge);
    EXPECT_TRUE(h.board.expander_pin(9).level()) << "reset keeps the level read";
    EXPECT_EQ(h.board.lcd_frame().backlight, ge == 0);
  }
  // A backlight change by pin lasts only until the next bus cycle.
  global_event = 1;
  // `disp_LedOn` sets the pin but leaves `global_event` at 1, so the next bus cycle switches the
  // backlight off again.
  h.call([] { disp_LedOn(); });
  EXPECT_TRUE(led.level());
  h.call([] { mcp23s18_StartLCD(0, 3, 0); });
  EXPECT_FALSE(led.level());
}

TEST_F(Display, WriteBitReadsBothPortsAndWritesOneRegister) {
  struct Case {
    // Pins 0 to 7 go to register 0x12 and 8 to 15 to 0x13. Pin 16 lies past the last one: port B
    // is still written, with the value just read.
    unsigned char pin, state;
    uint8_t reg;
  } cases[] = {{8, 1, 0x13}, {3, 0, 0x12}, {16, 1, 0x13}, {15, 0, 0x13}, {0, 1, 0x12}};
  for (const Case& k : cases) {
    log().clear();
    h.call([&] { mcp23s18_WriteBit(k.pin, k.state); });
    const auto& f = log().frames();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].out, (std::vector<uint8_t>{0x41, 0x13, 0x00}));
    EXPECT_EQ(f[1].out, (std::vector<uint8_t>{0x41, 0x12, 0x00}));
    // Port B was read first and forms the high byte. If B reads 0x82 and A reads 0xFF, the word is
    // 0x82FF; clearing pin 3 gives 0x82F7, and the low byte 0xF7 goes to register 0x12.
    const uint16_t ports = static_cast<uint16_t>(f[0].in[2] << 8 | f[1].in[2]);
    uint16_t expect = ports;
    if (k.pin < 16) expect = k.state ? (expect | (1u << k.pin)) : (expect & ~(1u << k.pin));
    const uint8_t value = k.reg == 0x13 ? static_cast<uint8_t>(expect >> 8) : static_cast<uint8_t>(expect);
    EXPECT_EQ(f[2].out, (std::vector<uint8_t>{0x40, k.reg, value})) << "pin " << int(k.pin);
  }
}

TEST_F(Display, ReadsTakeTheThirdByteAndSw3) {
  for (bool level : {true, false, true}) {
    h.board.set_sw3(level);
    // Neither level reads as 9, so a result that was never stored can't pass for a switch
    // position.
    unsigned char sw = 9;
    h.call([&] {
      mcp23s18_WriteWord(OLATA_BANK0, 0x5A);  // leaves bytes in the bus's past
      sw = mcp23s18_ReadSW3();
    });
    EXPECT_EQ(sw, level ? 1 : 0);
  }
  unsigned short iodirb = 0;
  h.call([&] { iodirb = ReadAddress(IODIRB_BANK0); });
  // Only bit 7 is set, which makes GPB7 the one input of port B.
  EXPECT_EQ(iodirb, 0x80);
}

TEST_F(Display, DriverCostsAreFixed) {
  struct Case {
    const char* what;
    std::function<void()> fn;
    // Within a range, a column costs two cycles, and each half touched costs one more for its
    // page. Columns 60 to 69 lie on both halves, hence 2 + 20, while equal bounds leave just the
    // one page cycle. The 25 characters come to 2 + 256 + 294 = 552: columns from 128 on cost
    // nothing, as the two cases past the screen show.
    size_t cycles;
  } cases[] = {
      {"a character", [] { mt12864j_PrintChar(2, 30, 'A', 0); }, 14},
      {"a full clear", [] { mt12864j_SetEqData(0); }, 2070},
      {"a column past the screen", [] { mt12864j_WriteData(0xFF, 128); }, 0},
      {"column 255", [] { mt12864j_WriteData(0xFF, 255); }, 0},
      {"columns 60-69", [] { mt12864j_SetEqDataToPageAddr(1, 60, 70, 0xFF); }, 2 + 20},
      {"equal bounds", [] { mt12864j_SetEqDataToPageAddr(1, 10, 10, 0xFF); }, 1},
      {"start after stop", [] { mt12864j_SetEqDataToPageAddr(1, 11, 10, 0xFF); }, 0},
      {"25 characters", [] { mt12864j_PrintString(3, 0, (unsigned char*)"ABCDEFGHIJKLMNOPQRSTUVWXY", 0); },
       // clear up to column 132: page on both halves and 128 columns; then 21 characters
       2 + 2 * 128 + 21 * 14},
      {"an empty string", [] { mt12864j_PrintString(3, 40, (unsigned char*)"", 0); }, 1 + 2 * 6},
      {"one page of one half", [] { mt12864j_SetEqDataToPage(1, 5, 0); }, 1 + 128},
  };
  for (const Case& k : cases) EXPECT_EQ(cycles_of(k.fn).size(), k.cycles) << k.what;
}

TEST(DisplayInit, InitCostsTwoThousandSeventyTwoCyclesAfterTheResetWaits) {
  Harness h;
  h.start([] {
    SystemInit();
    itmr_Init();
    // The hardware is set up here without `disp_Init`, so that `mt12864j_Init` can run later with
    // the log on and be counted from its first frame.
    mcp23s18_Init();
    disp_HardwareInit();
  });
  h.call([] {});
  h.board.spi_log().enable(true);
  sim::Time took = 0;
  h.call([&] {
    // The time is read inside the call, on both sides of the init, so whatever the harness spends
    // around it isn't measured.
    const sim::Time t = h.board.now();
    mt12864j_Init();
    took = h.board.now() - t;
  });
  size_t stray = 0;
  const auto cycles = bus_cycles(h.board.spi_log().frames(), &stray);
  EXPECT_EQ(cycles.size(), 2072u);
  EXPECT_EQ(stray, 6u) << "two pin writes of the reset: two reads and one write each";
  // 1010 ticks of 0.00200175 s are about 2.02 s, the least the reset waits may take.
  EXPECT_GT(took, sim::seconds(1010 * 0.00200175));
  const sim::LcdFrame f = h.board.lcd_frame();
  // Both halves must be on before the blank columns below mean anything, since a half that is off
  // looks blank as well.
  EXPECT_TRUE(f.on[0] && f.on[1]);
  EXPECT_EQ(h.board.lcd().half(0).start_line, 0);
  for (int x = 0; x < 128; x++) ASSERT_TRUE(column_blank(f, x)) << x;
}

TEST_F(Display, StringsAndCellsLandWhereTheGridSays) {
  h.call([] {
    disp_ShowStr(0, 0, (char*)"20 characters here!!");
    // From cell 15 only six characters fit in the 21 cells, so the row reads up to '5'. The '6'
    // would start at column 21 * 6 = 126, where two columns are left.
    disp_ShowStr(15, 2, (char*)"0123456789");
    disp_ShowCharEx(4, 5, ' ', 1);
  });
  const sim::Font font = sim::Font::of_firmware();
  ASSERT_TRUE(font.ok());
  sim::LcdText text(h.board.lcd_frame(), font);
  EXPECT_EQ(text.row(0), "20 characters here!! ");
  EXPECT_EQ(text.row(2), "               012345");
  EXPECT_TRUE(text.cell(4, 5).inverted);
  // The seventh character of the cut string shows its first two columns only.
  const sim::LcdFrame f = h.board.lcd_frame();
  EXPECT_EQ(f.column_byte(126, 2), mt12864j_font['6' * 6 + 0]);
  EXPECT_EQ(f.column_byte(127, 2), mt12864j_font['6' * 6 + 1]);

  // An empty string blanks the line up to column 125 and leaves 126 and 127.
  h.call([] {
    // The line is filled first, so that a column the empty string blanked can be told from one it
    // left alone. The stop column is exclusive, and the page comes first here, whereas
    // `disp_ShowStr` takes the cell's column first.
    mt12864j_SetEqDataToPageAddr(7, 0, 128, 0xFF);
    disp_ShowStr(0, 7, (char*)"");
  });
  const sim::LcdFrame g = h.board.lcd_frame();
  for (int x = 0; x < 126; x++) ASSERT_EQ(g.column_byte(x, 7), 0) << x;
  EXPECT_EQ(g.column_byte(126, 7), 0xFF);
  EXPECT_EQ(g.column_byte(127, 7), 0xFF);
}

TEST_F(Display, EveryPrintableCodeReadsBackThroughTheLcdText) {
  const sim::Font font = sim::Font::of_firmware();
  ASSERT_TRUE(font.ok());
  std::vector<int> codes;
  for (int c = 1; c < 256; c++)
    if (c <= 6 || (c >= 0x21 && c <= 0x7E) || c == 0xA8 || c == 0xB8 || c >= 0xC0) codes.push_back(c);
  for (unsigned char inverted : {0, 1}) {
    // A screen holds 21 * 8 = 168 cells and the list has 166 codes, so one pass of this loop shows
    // them all; more codes would go on to another screen. Entry 25 lands in column 4 of row 1.
    for (size_t i = 0; i < codes.size(); i += 21 * 8) {
      h.call([&] {
        for (size_t j = 0; j < 21 * 8 && i + j < codes.size(); j++)
          disp_ShowCharEx(static_cast<unsigned short>(j % 21), static_cast<unsigned short>(j / 21),
                          static_cast<unsigned char>(codes[i + j]), inverted);
      });
      sim::LcdText text(h.board.lcd_frame(), font);
      for (size_t j = 0; j < 21 * 8 && i + j < codes.size(); j++) {
        const sim::LcdCell& cell = text.cell(static_cast<int>(j % 21), static_cast<int>(j / 21));
        bool found = false;
        // Glyphs of the same shape, such as Latin A and 0xC0, can't be told apart on the screen,
        // so the cell offers several codes and it is enough that the one drawn is among them.
        for (uint8_t c : cell.codes) found |= c == codes[i + j];
        EXPECT_TRUE(found) << "code 0x" << std::hex << codes[i + j] << (inverted ? " inverted" : "");
        EXPECT_EQ(cell.inverted, inverted != 0);
      }
    }
  }
}

TEST(Font, BlankCodesColumnZeroAndDescenders) {
  // The codes whose glyphs use column 0. In the others that column is empty and serves as the gap
  // to the character before, so a glyph changed to use it has to be added here.
  const std::string wide = "\x5F\xC4\xC7\xDA\xE4\xEB\xFA";
  const std::string descenders = ",;_gjpqy\xC4\xD6\xD9\xE4\xF0\xF3\xF6\xF9";
  for (int c = 0; c < 256; c++) {
    const unsigned char* g = &mt12864j_font[c * 6];
    bool any = false, bit7 = false;
    for (int i = 0; i < 6; i++) {
      any |= g[i] != 0;
      bit7 |= (g[i] & 0x80) != 0;
    }
    const bool covered = (c >= 1 && c <= 6) || (c >= 0x21 && c <= 0x7E) || c == 0xA8 || c == 0xB8 || c >= 0xC0;
    EXPECT_EQ(any, covered) << "code 0x" << std::hex << c;
    // The cast is needed because the strings hold the codes as `char`, negative above 0x7F where
    // `char` is signed. Code 0 isn't found, since the strings end before their terminator.
    EXPECT_EQ(g[0] != 0, wide.find(static_cast<char>(c)) != std::string::npos) << "column 0 of 0x" << std::hex << c;
    EXPECT_EQ(bit7, descenders.find(static_cast<char>(c)) != std::string::npos) << "bit 7 of 0x" << std::hex << c;
  }
  // Twins share glyphs: Latin and Cyrillic of one shape, and zero with O.
  for (auto [a, b] : {std::pair{'A', '\xC0'}, {'O', '0'}, {'o', '\xEE'}, {'p', '\xF0'}, {'y', '\xF3'}})
    EXPECT_EQ(std::memcmp(&mt12864j_font[(unsigned char)a * 6], &mt12864j_font[(unsigned char)b * 6], 6), 0);
}

namespace {
// Compares sizes as well as pixels, and an unreadable golden image counts as a difference. On
// failure the actual picture is written to the temporary directory for comparison; an error in
// writing it is dropped, as the test has failed already.
void expect_golden(const sim::LcdFrame& f, const std::string& name) {
  int w = 0, h = 0, gw = 0, gh = 0;
  const std::vector<uint8_t> actual = sim::render_rgb(f, 4, w, h);
  std::vector<uint8_t> golden;
  std::string error;
  const std::string path = std::string(GOLDEN_DIR) + "/" + name;
  const bool read = sim::read_png(path, golden, gw, gh, error);
  const std::string out = ::testing::TempDir() + "/" + name;
  if (!read || gw != w || gh != h || golden != actual) {
    std::string ignored;
    sim::write_png(f, out, 4, ignored);
    ADD_FAILURE() << name << " differs from its golden image (" << (read ? "pixels" : error) << "); actual: " << out;
  }
}
}  // namespace

TEST_F(Display, StartUpPicturesAndTheBlankScreenAfterThem) {
  struct Case {
    unsigned char num;
    int first, last;
    const char* golden;
  } cases[] = {{0, 8, 111, "logo0.png"}, {1, 22, 97, "logo1.png"}};
  for (const Case& k : cases) {
    h.call([&] {
      // The screen is cleared first because the columns outside `first` to `last` are expected to
      // be blank, and the previous picture may have lit some of them.
      disp_ClearFull();
      ShowLogo(k.num);
    });
    const sim::LcdFrame f = h.board.lcd_frame();
    expect_golden(f, k.golden);
    for (int x = 0; x < 128; x++) {
      if (x < k.first || x > k.last) {
        EXPECT_TRUE(column_blank(f, x)) << "picture " << int(k.num) << " column " << x;
      }
    }
  }
  // Picture 0's frame touches both its edges.
  h.call([] {
    disp_ClearFull();
    ShowLogo(0);
  });
  EXPECT_FALSE(column_blank(h.board.lcd_frame(), 8));
  EXPECT_FALSE(column_blank(h.board.lcd_frame(), 111));
  // A picture number past the end draws nothing and does not clear.
  auto c = cycles_of([] { ShowLogo(2); });
  EXPECT_TRUE(c.empty());

  sim::Time took = 0;
  h.call([&] {
    const sim::Time t = h.board.now();
    intro_Init();
    took = h.board.now() - t;
  });
  expect_golden(h.board.lcd_frame(), "blank.png");
  for (int x = 0; x < 128; x++) ASSERT_TRUE(column_blank(h.board.lcd_frame(), x));
  // 3000 ticks of 0.00200175 s make about 6 s, the least the whole intro may take.
  EXPECT_GT(took, sim::seconds(3000 * 0.00200175));
}

TEST_F(Display, GridEdgeCases) {
  const sim::Font font = sim::Font::of_firmware();
  // Fill the screen with a letter, then clear a region.
  h.call([] {
    for (unsigned short y = 0; y < 8; y++)
      for (unsigned short x = 0; x < 21; x++) disp_ShowChar(x, y, 'X');
    // The last column and row are exclusive: cells up to column 19 and row 6 are cleared, and the
    // X's in column 20 and row 7 must survive.
    disp_ClearRegion(0, 0, 20, 7);
  });
  sim::LcdText text(h.board.lcd_frame(), font);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 21; x++) EXPECT_EQ(text.code(x, y), (x < 20 && y < 7) ? ' ' : 'X') << "cell " << x << "," << y;
  EXPECT_TRUE(cycles_of([] { disp_ClearRegion(3, 2, 0, 4); }).empty());

  // 99 is no possible cell, so an output the call doesn't set would show.
  int cx = 99, cy = 99;
  disp_CharPosition(-5, -9, &cx, &cy);
  // The expected cells match division by 6 and 8 that cuts toward zero: -5 / 6 is 0 but -9 / 8 is
  // -1, so a position slightly outside the screen can still give cell 0. At the far corner 125 / 6
  // is 20 and 63 / 8 is 7.
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(cy, -1);
  disp_CharPosition(125, 63, &cx, &cy);
  EXPECT_EQ(cx, 20);
  EXPECT_EQ(cy, 7);

  h.call([] {
    disp_ClearFull();
    mt12864j_PrintNum(0, 0, 0, 0);
    // The largest 32-bit value, with ten digits.
    mt12864j_PrintNum(1, 0, 4294967295u, 0);
    mt12864j_PrintNum(2, 0, 1020, 1);
    // Column 50 gets lit pixels first, so the zero expected at the end proves that the raw byte
    // was written over them.
    mt12864j_SetEqDataToPageAddr(3, 50, 51, 0xAA);
    mt12864j_Byte(3, 50, 0xFF);
  });
  sim::LcdText nums(h.board.lcd_frame(), font);
  // A lone zero is drawn like O: the cell matches both.
  const auto& zero = nums.cell(0, 0).codes;
  EXPECT_NE(std::find(zero.begin(), zero.end(), '0'), zero.end());
  EXPECT_EQ(nums.row(0).substr(1), std::string(20, ' '));
  EXPECT_EQ(nums.row(1), "4294967295" + std::string(11, ' '));
  // The brackets mark the inverted cells and take no cells themselves: four digits and 17 blanks
  // fill the row of 21.
  EXPECT_EQ(nums.row(2, true), "[1020]" + std::string(17, ' '));
  EXPECT_EQ(h.board.lcd_frame().column_byte(50, 3), 0x00) << "a raw 0xFF byte lights nothing";
}

TEST(LcdLines, SettersDriveTheirPinsOnlyOnceTheyAreOutputs) {
  Harness h;
  // Only the clock is set up, so port A has neither its own clock nor any outputs when the first
  // setters run.
  h.start([] { SystemInit(); });
  h.call([] {
    LCD_A0(1);
    LCD_CE0(1);
  });
  EXPECT_FALSE(h.board.pin("PA11").level()) << "still an input";
  EXPECT_FALSE(h.board.pin("PA3").level());
  h.call([] {
    disp_HardwareInit();
    // The values 2 and 7 show that a setter takes any nonzero argument as high, not only 1.
    LCD_A0(2);
    LCD_CE1(7);
  });
  EXPECT_TRUE(h.board.pin("PA11").level());
  EXPECT_TRUE(h.board.pin("PA4").level());
  EXPECT_FALSE(h.board.pin("PA3").level()) << "the earlier write found port A without its clock";
}
