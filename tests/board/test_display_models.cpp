// Models behind the display, driven the way firmware would drive them: SSP1's
// clock mode and pin functions, the expander's register map and sequential
// mode, and the LCD controller's counters, start line, on/off and reset.
#include <gtest/gtest.h>

#include <vector>

#include "disp.h"
#include "harness.h"
#include "itmr.h"
#include "main.h"
#include "mcp23s18.h"
#include "mcu.h"
#include "mt12864j_drv.h"

namespace {
struct Models : ::testing::Test {
  void SetUp() override {
    h.start([] {
      SystemInit();
      itmr_Init();
      mcp23s18_Init();
      disp_HardwareInit();
    });
    h.call([] {});
  }
  // One chip-select frame of raw bytes.
  void frame(std::vector<uint8_t> bytes) {
    h.call([&] {
      PORT_WriteBit(MCU_PORTA, PORT_Pin_1, Bit_RESET);
      for (uint8_t b : bytes) SendAndRcvByte(b);
      PORT_WriteBit(MCU_PORTA, PORT_Pin_1, Bit_SET);
    });
  }
  sim::Mcp23s18& expander() { return h.board.expander(); }
  Harness h;
};
}  // namespace

TEST(ExpanderModel, PowerOnValues) {
  Harness h;
  h.start();
  h.call([] {});
  for (uint8_t addr = 0; addr < 0x16; addr++) {
    const uint8_t want = addr <= IODIRB_BANK0 ? 0xFF : 0x00;
    if (addr == GPIOA_BANK0 || addr == GPIOB_BANK0) continue;  // pin levels
    EXPECT_EQ(h.board.expander().reg(addr), want) << "register 0x" << std::hex << int(addr);
  }
}

TEST_F(Models, SequentialAndByteModeMoveTheAddressPointer) {
  EXPECT_EQ(expander().reg(IOCONA_BANK0), IOCON_RSVD0);
  // Sequential: the pointer steps from OLATA to OLATB.
  frame({0x40, OLATA_BANK0, 0x11, 0x22});
  EXPECT_EQ(expander().reg(OLATA_BANK0), 0x11);
  EXPECT_EQ(expander().reg(OLATB_BANK0), 0x22);
  // Byte mode: the pointer toggles within the A/B pair.
  frame({0x40, IOCONA_BANK0, IOCON_RSVD0 | IOCON_SEQOP});
  EXPECT_EQ(expander().reg(IOCONB_BANK0), IOCON_RSVD0 | IOCON_SEQOP) << "IOCON is one register at two addresses";
  frame({0x40, OLATA_BANK0, 0xAA, 0x55, 0x33});
  EXPECT_EQ(expander().reg(OLATA_BANK0), 0x33);
  EXPECT_EQ(expander().reg(OLATB_BANK0), 0x55);
  // A foreign opcode is ignored.
  frame({0x42, OLATA_BANK0, 0x00});
  EXPECT_EQ(expander().reg(OLATA_BANK0), 0x33);
}

TEST_F(Models, OutputsAreOpenDrainAndGpioReadsPins) {
  // Port A is output: a 0 pulls low, a 1 lets the board's pull-up win.
  h.call([] { mcp23s18_WriteWord(GPIOA_BANK0, 0x0F); });
  for (int i = 0; i < 8; i++) EXPECT_EQ(h.board.expander_pin(i).level(), i < 4) << "GPA" << i;
  EXPECT_EQ(expander().reg(GPIOA_BANK0), 0x0F);
  // An outside driver pulling a released line low shows in GPIO, not in OLAT.
  sim::Net& gpa0 = h.board.expander_pin(0);
  gpa0.drive(gpa0.add_driver("probe"), sim::Drive::Low);
  unsigned short gpioa = 0;
  h.call([&] { gpioa = ReadAddress(GPIOA_BANK0); });
  EXPECT_EQ(gpioa, 0x0E);
  EXPECT_EQ(expander().reg(OLATA_BANK0), 0x0F);
}

TEST_F(Models, AnotherClockModeGarblesWhatTheExpanderSees) {
  h.board.spi_log().enable(true);
  h.call([] {
    SSP_InitTypeDef ssp;
    SSP_StructInit(&ssp);
    ssp.SSP_CPSDVSR = 6;
    ssp.SSP_SPH = SSP_SPH_2Edge;  // mode 1: data changes on the rising edge the expander samples
    ssp.SSP_HardwareFlowControl = SSP_HardwareFlowControl_SSE;
    SSP_Init(MCU_SSP1, &ssp);
    mcp23s18_WriteWord(OLATA_BANK0, 0x5A);
  });
  const auto& f = h.board.spi_log().frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f[0].out, (std::vector<uint8_t>{0x40, OLATA_BANK0, 0x5A}));
  EXPECT_NE(expander().reg(OLATA_BANK0), 0x5A);
}

TEST_F(Models, NothingReachesTheExpanderWithoutTheSspPinFunction) {
  h.board.spi_log().enable(true);
  int clock_edges = 0;
  h.board.pin("PA13").listen([&](bool) { clock_edges++; });
  h.call([] {
    PORT_InitTypeDef port = {};
    port.PORT_Pin = PORT_Pin_13 | PORT_Pin_15;
    port.PORT_OE = PORT_OE_OUT;
    port.PORT_FUNC = PORT_FUNC_PORT;
    port.PORT_MODE = PORT_MODE_DIGITAL;
    port.PORT_SPEED = PORT_SPEED_MAXFAST;
    PORT_Init(MCU_PORTA, &port);
    mcp23s18_WriteWord(OLATA_BANK0, 0x5A);
  });
  EXPECT_EQ(clock_edges, 0);
  EXPECT_NE(expander().reg(OLATA_BANK0), 0x5A);
}

TEST_F(Models, SspWithoutItsClockIgnoresWrites) {
  FlagStatus rne = SET;
  const uint64_t sent = h.board.mcu().ssp1().words_sent();
  h.call([&] {
    RST_CLK_PCLKcmd(RST_CLK_PCLK_SSP1, DISABLE);
    SSP_SendData(MCU_SSP1, 0x41);
    for (int i = 0; i < 100; i++) __NOP();
    RST_CLK_PCLKcmd(RST_CLK_PCLK_SSP1, ENABLE);
    rne = SSP_GetFlagStatus(MCU_SSP1, SSP_FLAG_RNE);
  });
  EXPECT_EQ(rne, RESET);
  EXPECT_EQ(h.board.mcu().ssp1().words_sent(), sent);
  EXPECT_FALSE(h.board.mcu().ssp1().busy());
}

TEST_F(Models, ByteTakesOneAndAHalfMicroseconds) {
  sim::Time took = 0;
  h.call([&] {
    const sim::Time t = h.board.now();
    SSP_SendData(MCU_SSP1, 0x00);
    while (SSP_GetFlagStatus(MCU_SSP1, SSP_FLAG_RNE) != SET) {}
    took = h.board.now() - t;
    SSP_ReceiveData(MCU_SSP1);
  });
  EXPECT_EQ(h.board.mcu().ssp1().bit_time(), sim::kUnitsPerSecond / 32000000 * 6);
  EXPECT_GE(took, sim::micros(1) + sim::micros(1) / 2);
  EXPECT_LT(took, sim::micros(2));
}

TEST_F(Models, LcdCountersStartLineOnOffAndReset) {
  h.call([] {
    mt12864j_OnOffCtrl(1);
    mt12864j_SetPage(0, 0);
    mt12864j_SetAddr(63);
    mcp23s18_StartLCD(1, 0, 0x01);  // column 63
    mcp23s18_StartLCD(1, 0, 0x01);  // the counter wraps to column 0 of the same half
  });
  const sim::Mt12864j::Half& left = h.board.lcd().half(0);
  EXPECT_EQ(left.ram[0][63], 0x01);
  EXPECT_EQ(left.ram[0][0], 0x01);
  EXPECT_EQ(left.column, 1);
  sim::LcdFrame f = h.board.lcd_frame();
  EXPECT_TRUE(f.pixel(63, 0));
  EXPECT_TRUE(f.pixel(0, 0));
  EXPECT_FALSE(f.pixel(64, 0)) << "the right half is untouched";

  // The start line scrolls the picture: RAM row 0 is shown at row 64 - 8 = 56.
  h.call([] { mt12864j_SetStartLine(8); });
  f = h.board.lcd_frame();
  EXPECT_TRUE(f.pixel(0, 56));
  EXPECT_FALSE(f.pixel(0, 0));

  // A half that is off shows nothing.
  h.call([] { mcp23s18_StartLCD(0, 0, MT12864J_OFF); });
  f = h.board.lcd_frame();
  EXPECT_FALSE(f.on[0]);
  EXPECT_FALSE(f.pixel(0, 56));

  // The reset line switches the display off and sets the start line to 0.
  h.call([] {
    mt12864j_OnOffCtrl(1);
    mcp23s18_WriteBit(LCD_RES, 0);
    mcp23s18_WriteBit(LCD_RES, 1);
  });
  EXPECT_FALSE(h.board.lcd().half(0).on);
  EXPECT_FALSE(h.board.lcd().half(1).on);
  EXPECT_EQ(h.board.lcd().half(0).start_line, 0);
  EXPECT_EQ(h.board.lcd().half(0).ram[0][63], 0x01) << "reset leaves the memory";
}
