// The firmware core on the board: clocks, tick, heartbeat, watchdog, and the
// determinism of a whole run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "harness.h"
#include "itmr.h"
#include "led.h"
#include "main.h"
#include "mcu.h"
#include "wdt.h"

namespace {
// The callbacks that watch() installs fill this while the board runs, and the tests read it once
// run_for has returned. They hold a reference to it, so it must outlast the run.
struct Record {
  std::vector<sim::Time> timer2_irqs;
  std::vector<unsigned> led5_ticks;
  int buzzer_changes = 0;
  int resets = 0;
};

// Has to be called before power_on or start: the power-on reset is counted too, which is why an
// undisturbed run ends with resets at 1 and not 0.
void watch(sim::Board& board, Record& r) {
  board.cpu().on_irq_entry([&r, &board](int irq) {
    if (irq == TIMER2_IRQn) r.timer2_irqs.push_back(board.now());
  });
  board.on_event([&r](const sim::BoardEvent& e) {
    // Stamped with the firmware's own tick, not board time, so that differences between entries
    // come out in ticks.
    if (e.kind == sim::BoardEvent::Kind::Led && e.led == 5) r.led5_ticks.push_back(itmr_GetTick());
    if (e.kind == sim::BoardEvent::Kind::Buzzer) r.buzzer_changes++;
    if (e.kind == sim::BoardEvent::Kind::Reset) r.resets++;
  });
}
}  // namespace

// The tick on the whole firmware: it runs from the first second on.
TEST(CoreBoot, TickRate) {
  sim::Board board;
  Record r;
  watch(board, r);
  board.power_on();
  board.run_for(sim::seconds(20));

  EXPECT_EQ(board.cpu().core_hz(), 32000000u);
  // 20 s at 499.56 Hz would give about 9991 interrupts; the bound leaves some 90 of them, or 0.18
  // s, for start-up.
  ASSERT_GT(r.timer2_irqs.size(), 9900u);
  const double span = sim::to_seconds(r.timer2_irqs.back() - r.timer2_irqs.front());
  // N interrupts enclose N - 1 periods. Measuring from the first to the last keeps the start-up
  // time out of the rate.
  const double rate = (r.timer2_irqs.size() - 1) / span;
  EXPECT_NEAR(rate, 499.56, 499.56 * 0.001);

  EXPECT_EQ(r.buzzer_changes, 0);
  EXPECT_EQ(r.resets, 1) << "only the power-on reset";
  EXPECT_EQ(board.cpu().reset_count(), 1u);
}

// The heartbeat alone: LED 5 changes every 1001-1002 ticks. (On the whole
// firmware the UART interrupts toggle LED 5 too.)
TEST(CoreBoot, Heartbeat) {
  Harness h;
  Record r;
  watch(h.board, r);
  h.start([] {
    SystemInit();
    itmr_Init();
    led_Init();
    const unsigned t0 = itmr_GetTick();
    while (itmr_GetTick() - t0 < 8000) led_Work();
  });
  // The loop's 8000 ticks last about 16.0 s at 499.56 Hz, so 17 s covers them.
  h.board.run_for(sim::seconds(17));
  ASSERT_GE(r.led5_ticks.size(), 6u);
  for (size_t i = 1; i < r.led5_ticks.size(); i++) {
    const unsigned d = r.led5_ticks[i] - r.led5_ticks[i - 1];
    EXPECT_GE(d, 1001u);
    EXPECT_LE(d, 1002u);
  }
}

TEST(CoreBoot, MainLoopKeepsTheWatchdogQuiet) {
  sim::Board board;
  board.power_on();
  // Several times the 6.55 s timeout measured in the next test, so a loop that failed to feed the
  // watchdog would show as a second reset.
  board.run_for(sim::seconds(30));
  EXPECT_EQ(board.cpu().reset_count(), 1u);
  // Without this, a watchdog that was never started would pass the test as well.
  EXPECT_TRUE(board.mcu().iwdg.running());
}

TEST(CoreBoot, StoppedMainLoopEndsInAWatchdogResetAndARestart) {
  Harness h;
  Record r;
  watch(h.board, r);
  sim::Time started = 0, reset_at = 0;
  h.board.cpu().on_reset([&](sim::ResetCause c) {
    if (c == sim::ResetCause::Watchdog) reset_at = h.board.now();
  });
  h.start([&] {
    SystemInit();
    itmr_Init();
    led_Init();
    wdt_Init();
    // The timeout is measured from here, after wdt_Init; reset_at stays 0 unless a reset with the
    // watchdog as its cause comes.
    started = h.board.now();
    wdt_Test();
  });
  h.board.run_for(sim::seconds(8));
  ASSERT_NE(reset_at, 0u) << "no watchdog reset";
  EXPECT_NEAR(sim::to_seconds(reset_at - started), 6.55, 0.1);
  // The firmware starts again from its reset entry and, after the start-up
  // pictures, its heartbeat comes back.
  const size_t heartbeats_before = r.led5_ticks.size();
  h.board.run_for(sim::seconds(12));
  EXPECT_GT(r.led5_ticks.size(), heartbeats_before);
  EXPECT_EQ(h.board.cpu().core_hz(), 32000000u);
}

TEST(CoreBoot, FailingCrystalStopsInClockSetUp) {
  sim::BoardOptions options;
  options.hse_fails = true;
  sim::Board board(options);
  Record r;
  watch(board, r);
  int led_events = 0;
  board.on_event([&](const sim::BoardEvent& e) { led_events += e.kind == sim::BoardEvent::Kind::Led; });
  board.power_on();
  board.run_for(sim::seconds(3));
  EXPECT_TRUE(r.timer2_irqs.empty()) << "no tick";
  EXPECT_EQ(led_events, 0);
  EXPECT_EQ(board.cpu().core_hz(), 8000000u) << "still on the internal oscillator";
  EXPECT_EQ(board.cpu().reset_count(), 1u);
}

TEST(CoreBoot, SameRunTwiceGivesTheSameTrace) {
  auto trace = [](const std::string& path) {
    sim::BoardOptions options;
    options.vcd_path = path;
    {
      sim::Board board(options);
      board.power_on();
      // Through the LCD reset and its first clear: ticks, LED set-up and SPI bits.
      board.run_for(sim::seconds(2.2));
    }
    // The board has gone out of scope by now, so the trace is read after its writer has ended.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string base = ::testing::TempDir() + "/same_run_" + std::to_string(getpid());
  const std::string a = trace(base + "_a.vcd");
  const std::string b = trace(base + "_b.vcd");
  std::remove((base + "_a.vcd").c_str());
  std::remove((base + "_b.vcd").c_str());
  // Two missing or empty files would compare equal; the size and a known pin name show that
  // something was recorded.
  EXPECT_GT(a.size(), 100000u);
  EXPECT_NE(a.find("PA13"), std::string::npos);
  EXPECT_EQ(a, b);
}
