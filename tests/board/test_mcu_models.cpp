// Timing of the timer and watchdog models under the clocks and settings the
// firmware can choose.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "main.h"
#include "mcu.h"

// Period of TIMER2's counter flag: peripheral clock / divider / (PSG + 1), and
// ARR + 1 counts a period, up to ARR or down to 0.
TEST(TimerModel, PeriodFollowsClockDividerPrescalerAndPeriod) {
  struct Case {
    bool pll;  // 32 MHz from the PLL, or 8 MHz from HSI after reset
    uint32_t brg, psg, arr, dir;
    double expect_us;
  } cases[] = {
      {true, TIMER_HCLKdiv4, 16, 941, TIMER_CntDir_Up, 2001.75},
      {true, TIMER_HCLKdiv1, 4, 400, TIMER_CntDir_Up, 62.65625},
      {true, TIMER_HCLKdiv8, 0, 99, TIMER_CntDir_Dn, 25.0},
      {false, TIMER_HCLKdiv1, 7, 999, TIMER_CntDir_Up, 1000.0},
  };
  for (const Case& k : cases) {
    Harness h;
    const bool pll = k.pll;
    h.start([pll] {
      if (pll) SystemInit();
    });
    std::vector<sim::Time> flags;
    h.call([&] {
      RST_CLK_PCLKcmd(RST_CLK_PCLK_TIMER2, ENABLE);
      TIMER_BRGInit(MCU_TIMER2, k.brg);
      TIMER_CntInitTypeDef c = {};
      c.TIMER_Prescaler = k.psg;
      c.TIMER_Period = k.arr;
      c.TIMER_CounterDirection = k.dir;
      if (k.dir == TIMER_CntDir_Dn) c.TIMER_IniCounter = k.arr;
      TIMER_CntInit(MCU_TIMER2, &c);
      TIMER_Cmd(MCU_TIMER2, ENABLE);
      // Poll the flag as a busy loop would and clear it each time.
      const uint32_t flag = k.dir == TIMER_CntDir_Dn ? TIMER_STATUS_CNT_ZERO : TIMER_STATUS_CNT_ARR;
      while (flags.size() < 12) {
        if (MCU_TIMER2->STATUS & flag) {
          flags.push_back(h.board.now());
          MCU_TIMER2->STATUS = flag;
        }
      }
    });
    const double us = sim::to_seconds(flags.back() - flags[1]) * 1e6 / static_cast<double>(flags.size() - 2);
    EXPECT_NEAR(us, k.expect_us, k.expect_us * 2e-4)
        << "divider " << k.brg << " prescaler " << k.psg << " period " << k.arr << " direction " << k.dir;
  }
}

// The watchdog's time-out is (RLR + 1) * (4 << PR) LSI periods after the last
// reload; without the access key the prescaler and reload keep their values.
TEST(WatchdogModel, TimeoutFollowsPrescalerReloadAndAccessKey) {
  struct Case {
    bool key;
    uint32_t pr, rlr;
    double expect_s;
  } cases[] = {
      {true, IWDG_Prescaler_64, 0xFFF, 6.5536},
      {true, IWDG_Prescaler_4, 99, 0.01},
      {true, IWDG_Prescaler_256, 0x7FF, 13.1072},
      {false, IWDG_Prescaler_256, 99, 0.4096},  // reset values: /4, 0xFFF
  };
  for (const Case& k : cases) {
    Harness h;
    sim::Time started = 0, reset_at = 0;
    h.board.cpu().on_reset([&](sim::ResetCause c) {
      if (c == sim::ResetCause::Watchdog && reset_at == 0) reset_at = h.board.now();
    });
    h.start();
    h.call([&] {
      RST_CLK_PCLKcmd(RST_CLK_PCLK_IWDG, ENABLE);
      if (k.key) IWDG_WriteAccessEnable();
      IWDG_SetPrescaler(k.pr);
      while (k.key && IWDG_GetFlagStatus(IWDG_FLAG_PVU) == SET) {}
      IWDG_SetReload(k.rlr);
      IWDG_Enable();
      started = h.board.now();
    });
    h.board.run_for(sim::seconds(14));
    ASSERT_NE(reset_at, 0u);
    EXPECT_NEAR(sim::to_seconds(reset_at - started), k.expect_s, 1e-4) << "PR " << k.pr << " RLR " << k.rlr;
  }
}
