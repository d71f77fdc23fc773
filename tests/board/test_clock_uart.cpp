// The clock's calendar, the counter roll-over, the UART driver's queues and the
// backup file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "board/lcd_view.h"
#include "harness.h"
#include "itmr.h"
#include "led.h"
#include "main.h"
#include "mcu.h"
#include "rtc.h"
#include "uart.h"

// Checks the calendar, the clock's counter, the UART queues, the backup file and the time entry
// screen. The calendar cases call rtc_NextDay directly, without a board. The two fixtures start a
// Harness with the set-up their tests need; firmware functions then run inside h.call, and run_for
// moves virtual time on between calls. The last two tests power a sim::Board themselves and judge
// it from outside, by its registers, its file and its LCD picture.
TEST(Calendar, OneDayForwardByTheClocksRules) {
  // 2100 counts as a leap year here just like 2016, with no exception for centuries. Months 0 and
  // 13 do not roll over: their 31st becomes a 32nd.
  struct Case {
    TTime from, to;
  } cases[] = {
      {{2013, 2, 28, 0, 0, 0, 0}, {2013, 3, 1, 0, 0, 0, 0}},    {{2016, 2, 28, 0, 0, 0, 0}, {2016, 2, 29, 0, 0, 0, 0}},
      {{2016, 2, 29, 0, 0, 0, 0}, {2016, 3, 1, 0, 0, 0, 0}},    {{2100, 2, 28, 0, 0, 0, 0}, {2100, 2, 29, 0, 0, 0, 0}},
      {{2013, 4, 30, 0, 0, 0, 0}, {2013, 5, 1, 0, 0, 0, 0}},    {{2013, 1, 31, 0, 0, 0, 0}, {2013, 2, 1, 0, 0, 0, 0}},
      {{2013, 12, 31, 0, 0, 0, 0}, {2014, 1, 1, 0, 0, 0, 0}},   {{2013, 6, 11, 0, 0, 0, 0}, {2013, 6, 12, 0, 0, 0, 0}},
      {{2013, 11, 30, 0, 0, 0, 0}, {2013, 12, 1, 0, 0, 0, 0}},  {{2013, 0, 31, 0, 0, 0, 0}, {2013, 0, 32, 0, 0, 0, 0}},
      {{2013, 13, 31, 0, 0, 0, 0}, {2013, 13, 32, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    TTime t = k.from;
    rtc_NextDay(&t);
    EXPECT_EQ(t.year, k.to.year) << k.from.date << "." << k.from.month << "." << k.from.year;
    EXPECT_EQ(t.month, k.to.month) << k.from.date << "." << k.from.month << "." << k.from.year;
    EXPECT_EQ(t.date, k.to.date) << k.from.date << "." << k.from.month << "." << k.from.year;
  }
}

namespace {
struct Clock : ::testing::Test {
  void SetUp() override {
    h.start([] {
      SystemInit();
      itmr_Init();
      rtc_Init();
    });
    h.call([] {});
  }
  Harness h;
};
}  // namespace

TEST_F(Clock, DaysInMonthFollowTheClocksYear) {
  struct Case {
    unsigned short year;
    unsigned char month, days;
  } cases[] = {{2013, 2, 28},  {2016, 2, 29}, {2013, 1, 31}, {2013, 4, 30},
               {2013, 12, 31}, {2013, 0, 30}, {2013, 13, 30}};
  for (const Case& k : cases) {
    unsigned char days = 0;
    h.call([&] {
      // rtc_GetDayInMonth takes only a month, so the year has to be set in the clock first: month
      // 2 gives 28 days with 2013 and 29 with 2016.
      TTime t{k.year, 1, 1, 0, 0, 0, 0};
      rtc_TimeSet(&t);
      days = rtc_GetDayInMonth(k.month);
    });
    EXPECT_EQ(days, k.days) << int(k.month) << "/" << k.year;
  }
}

TEST_F(Clock, SeveralDaysRollOverAtOnce) {
  TTime got{};
  uint32_t counter = 0;
  h.call([&] {
    TTime t{2013, 12, 30, 0, 0, 0, 0};
    rtc_TimeSet(&t);
    // 172805 seconds are two days and five seconds past midnight: the date must step twice, from
    // 30 to 31 December and on to 1 January 2014, with 5 s left over.
    BKP_RTC_SetCounter(86400u * 2 + 5);
    BKP_RTC_WaitForUpdate();
    got = rtc_GetTime();
    counter = BKP_RTC_GetCounter();
  });
  EXPECT_EQ(got.year, 2014);
  EXPECT_EQ(got.month, 1);
  EXPECT_EQ(got.date, 1);
  EXPECT_EQ(got.hour, 0);
  EXPECT_EQ(got.min, 0);
  EXPECT_EQ(got.sec, 5);
  EXPECT_EQ(counter, 5u);
  EXPECT_EQ(h.board.mcu().bkp.general(3), 2014u);
  EXPECT_EQ(h.board.mcu().bkp.general(5), 1u);
}

TEST_F(Clock, MidnightComesOneStepAfterTheLastSecond) {
  TTime before{}, after{};
  h.call([&] {
    TTime t{2013, 6, 11, 23, 59, 59, 0};
    rtc_TimeSet(&t);
    before = rtc_GetTime();
  });
  // 23 * 3600 + 59 * 60 + 59 = 86399, the last count of the day; one more makes 86400, which must
  // read as 00:00:00 on the 12th.
  EXPECT_EQ(h.board.mcu().bkp.counter(), 86399u);
  h.board.run_for(sim::seconds(0.8));  // one counter step: 32000 LSI cycles at 40 kHz
  h.call([&] { after = rtc_GetTime(); });
  EXPECT_EQ(before.sec, 59);
  EXPECT_EQ(after.date, 12);
  EXPECT_EQ(after.hour, 0);
  EXPECT_EQ(after.min, 0);
  EXPECT_EQ(after.sec, 0);
}

namespace {
struct UartQueues : ::testing::Test {
  void SetUp() override {
    h.start([] {
      SystemInit();
      itmr_Init();
      led_Init();
      uart_Init(115200, UART_WordLength8b, UART_StopBits1, UART_Parity_No);
    });
    h.call([] {});
  }
  Harness h;
};
}  // namespace

TEST_F(UartQueues, FirstByteDirectThenFiveHundredTwelveQueued) {
  std::vector<bool> results;
  bool str_result = true;
  h.call([&] {
    __disable_irq();  // no transmit interrupt between the bytes
    // With the interrupt held off nothing drains: byte 1 goes straight out, bytes 2 to 513 fill
    // the 512 places of the queue and byte 514 finds it full.
    for (int i = 0; i < 514; i++) results.push_back(uart_SendByte(static_cast<char>('a' + i % 26)));
    str_result = uart_SendStr("xyz");
    __enable_irq();
  });
  ASSERT_EQ(results.size(), 514u);
  for (int i = 0; i < 513; i++) EXPECT_TRUE(results[i]) << "byte " << i + 1;
  EXPECT_FALSE(results[513]) << "the 514th byte is refused";
  EXPECT_FALSE(str_result) << "a full queue stops a string at its first byte";
  // The queue drains through the transmit interrupt: 513 bytes reach the PC.
  h.board.run_for(sim::millis(60));
  // 513 bytes of ten bits each at 115200 baud take about 44.5 ms, so 60 ms are enough to empty the
  // queue.
  const std::string& got = h.board.uart_line().received();
  ASSERT_EQ(got.size(), 513u);
  EXPECT_EQ(got.substr(0, 3), "abc");
  // The last byte accepted has index 512, and 512 % 26 = 18 makes it 's'; nothing of the refused
  // "xyz" may follow it.
  EXPECT_EQ(got.back(), static_cast<char>('a' + 512 % 26));
}

TEST_F(UartQueues, StringsAndBuffersAndReceiving) {
  bool empty = true, buf = false, got = true;
  char b = 'q';
  h.call([&] {
    empty = uart_SendStr("");
    buf = uart_SendBuf("xy", 0);
    // b starts as 'q' so that a read from an empty queue can be seen to leave the caller's byte
    // alone.
    got = uart_GetByte(&b);
  });
  EXPECT_FALSE(empty);
  EXPECT_TRUE(buf);
  EXPECT_FALSE(got);
  EXPECT_EQ(b, 'q');
  h.board.uart_line().send("hi");
  h.board.run_for(sim::millis(2));
  std::string in;
  h.call([&] {
    char c;
    while (uart_GetByte(&c)) in += c;
  });
  EXPECT_EQ(in, "hi");
  EXPECT_EQ(h.board.uart_line().line_errors(), 0u);
}

TEST(BackupFile, KeepsTheDateAcrossRunsAndRefusesAMalformedFile) {
  // The process id keeps test programs running side by side from sharing a file; removing an old
  // one makes the first board start without saved registers.
  const std::string path = ::testing::TempDir() + "/backup_" + std::to_string(getpid()) + ".txt";
  std::remove(path.c_str());
  {
    sim::BoardOptions options;
    options.backup_path = path;
    sim::Board board(options);
    board.power_on();
    board.run_for(sim::seconds(10));  // start-up writes the markers and the start date
    ASSERT_TRUE(board.backup_error().empty()) << board.backup_error();
  }
  {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("REG_01 0x0000555A"), std::string::npos) << all;
    EXPECT_NE(all.find("REG_03 0x000007DD"), std::string::npos) << all;
  }
  {
    // No run_for here: the registers must hold the saved values straight after power_on, before
    // start-up has had time to write them.
    sim::BoardOptions options;
    options.backup_path = path;
    sim::Board board(options);
    board.power_on();
    EXPECT_EQ(board.mcu().bkp.general(1), 0x555Au) << "loaded at power-on";
    EXPECT_EQ(board.mcu().bkp.general(5), 11u);
  }
  {
    std::ofstream out(path);
    out << "REG_01 0x555A\nnot a register\n";
  }
  sim::BoardOptions options;
  options.backup_path = path;
  sim::Board board(options);
  board.power_on();
  EXPECT_NE(board.backup_error().find(":2:"), std::string::npos) << board.backup_error();
  std::remove(path.c_str());
}

// The time entry screen's current field blinks: redrawn every 501 ticks,
// alternately normal and inverted, the first inverted drawing about 2 s after
// the screen opens.
TEST(TimeEntry, CurrentFieldBlinks) {
  sim::Board board;
  board.power_on();
  board.run_for(sim::seconds(11));
  board.buttons().press(sim::Button::Select, sim::millis(150));
  const sim::Font font = sim::Font::of_firmware();
  // Wait for the screen, and note when it was drawn.
  sim::Time opened = 0;
  // The screen has until 13 s to appear, two seconds after the press; if it does not, opened stays
  // 0 and the assertion after the loop stops the test.
  while (board.now() < sim::seconds(13)) {
    board.run_for(sim::millis(5));
    if (sim::LcdText(board.lcd_frame(), font).row(2).find("14:30") != std::string::npos) {
      opened = board.now();
      break;
    }
  }
  ASSERT_NE(opened, 0u);
  std::vector<std::pair<double, bool>> changes;
  bool inverted = false;
  while (board.now() < opened + sim::seconds(5)) {
    board.run_for(sim::millis(10));
    const sim::LcdText t(board.lcd_frame(), font);
    // Both cells must be inverted, so a field caught half redrawn still counts as normal.
    const bool now_inv = t.cell(9, 1).inverted && t.cell(10, 1).inverted;
    if (now_inv != inverted) {
      changes.push_back({sim::to_seconds(board.now() - opened), now_inv});
      inverted = now_inv;
    }
    EXPECT_FALSE(t.cell(12, 1).inverted) << "only the current field blinks";
  }
  ASSERT_GE(changes.size(), 3u);
  EXPECT_TRUE(changes[0].second);
  // 1002 ticks from the opening; `opened` is when the drawing of the screen ended, up to 0.25 s later.
  EXPECT_NEAR(changes[0].first, 2.0, 0.25);
  // 501 ticks of 2 ms are 1.002 s; the tolerance leaves room for looking only every 10 ms.
  EXPECT_NEAR(changes[1].first - changes[0].first, 1.0, 0.1);
}
