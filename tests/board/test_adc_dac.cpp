// The analog input and the pulse output: ADC1 converting channel 7 into the
// DMA buffer and the DMA interrupt re-arming it, the averaging service, the
// DMA controller refusing records outside the firmware's memory, and the
// pulse output's timing and ramp.
#include <gtest/gtest.h>

#include <vector>

#include "adc.h"
#include "dac.h"
#include "harness.h"
#include "itmr.h"
#include "main.h"
#include "timcap.h"

TEST(AdcMillivolts, FollowTheFirmwaresScale) {
  const struct {
    uint32_t raw, mv;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {7, 5}, {1000, 787}, {2048, 1613}, {4095, 3226}};
  for (const auto& c : cases) EXPECT_EQ(adc_ToMillivolts(c.raw), c.mv) << c.raw;
  EXPECT_EQ(adc_GetMaxVal(), 4095u);
}

namespace {

// A board running the firmware's ADC set-up, with the analog input at `mv`.
struct AdcBoard {
  explicit AdcBoard(int mv) {
    h.board.set_analog_input_mv(mv);
    h.board.cpu().on_irq_entry([this](int irq) { dma_irqs += irq == DMA_IRQn; });
    h.start([] {
      SystemInit();
      itmr_Init();
      adc_Init();
    });
    h.call([] {});
  }
  uint16_t entry2() const { return ADCConvertedValue[2]; }
  Harness h;
  int dma_irqs = 0;
};

}  // namespace

TEST(AdcDma, TheBufferIsRefreshedOnlyAfterEachReadOfAResult) {
  AdcBoard b(1200);
  const uint16_t code1200 = static_cast<uint16_t>(sim::Adc::code_of(1200));
  uint16_t first = 1;
  b.h.call([&] { first = adc_result(); });
  EXPECT_EQ(first, 0) << "nothing converted yet";
  // The first cycle ends in the DMA interrupt, which re-arms the channel and
  // switches itself off; the channel then runs its two records and stops.
  b.h.board.run_for(sim::seconds(3));
  EXPECT_EQ(b.dma_irqs, 1);
  EXPECT_EQ(b.entry2(), code1200);
  EXPECT_FALSE(b.h.board.mcu().dma().enabled(DMA_Channel_ADC));
  const uint64_t transfers = b.h.board.mcu().dma().transfers();
  EXPECT_EQ(transfers, 30u) << "one cycle of ten, then both records again";

  b.h.board.set_analog_input_mv(2500);
  b.h.board.run_for(sim::seconds(2));
  EXPECT_EQ(b.entry2(), code1200) << "no refresh until a result is read";
  EXPECT_EQ(b.h.board.mcu().dma().transfers(), transfers);

  uint16_t mv = 0;
  b.h.call([&] { mv = adc_result(); });
  EXPECT_EQ(mv, adc_ToMillivolts(code1200)) << "the value of the last refresh";
  b.h.board.run_for(sim::seconds(2));
  EXPECT_EQ(b.dma_irqs, 2) << "the pending end of cycle, served once the interrupt is on again";
  EXPECT_EQ(b.entry2(), sim::Adc::code_of(2500));
  b.h.call([&] { mv = adc_result(); });
  EXPECT_EQ(mv, adc_ToMillivolts(sim::Adc::code_of(2500)));
}

TEST(AdcAveraging, OneAverageOf100ConversionsARun) {
  // The averaging service on single conversions, with adc_IRQ taking each
  // result as it comes and the DMA channel off.
  AdcBoard b(1650);
  std::vector<unsigned> runs_at, averages;
  b.h.call([&] {
    DMA_Cmd(DMA_Channel_ADC, DISABLE);
    const unsigned start = itmr_GetTick();
    while (averages.size() < 2) {
      uint32_t avg = 0;
      if (adc_Work(&avg)) {
        averages.push_back(avg);
        runs_at.push_back(itmr_GetTick() - start);
      }
      if (MCU_ADC->ADC1_STATUS & ADC_STATUS_EOC) adc_IRQ();
    }
  });
  const unsigned code = sim::Adc::code_of(1650);
  EXPECT_EQ(averages, (std::vector<unsigned>{code, code}));
  ASSERT_EQ(runs_at.size(), 2u);
  // A run starts more than 1000 ticks after the last one started, and lasts
  // 100 conversions of 37 ms (the converter's 976 Hz clock, 37 clocks each).
  EXPECT_GT(runs_at[1] - runs_at[0], 1000u);
  EXPECT_LT(runs_at[1] - runs_at[0], 100u * 37 / 2 + 50);
}

TEST(DmaController, ARecordOutsideTheFirmwaresMemoryStopsTheChannel) {
  // The ADC channel's record is rewritten to send its results to addresses
  // where no memory is: the channel stops with an error, and nothing is written.
  struct Case {
    const char* what;
    uint32_t dest;
  };
  const Case cases[] = {
      {"past the end of RAM", 0x2FFFFF00u}, {"flash", 0x08000100u}, {"an unmapped window", 0x60000000u}};
  for (const Case& c : cases) {
    AdcBoard b(1000);
    const uint32_t dest = c.dest;
    b.h.call([dest] {
      DMA_Cmd(DMA_Channel_ADC, DISABLE);
      DMA_ControlTable[DMA_Channel_ADC].DMA_DestEndAddr = dest;
      DMA_Cmd(DMA_Channel_ADC, ENABLE);
    });
    b.h.board.run_for(sim::millis(200));
    EXPECT_TRUE(b.h.board.mcu().dma().error()) << c.what;
    EXPECT_FALSE(b.h.board.mcu().dma().enabled(DMA_Channel_ADC)) << c.what;
    EXPECT_EQ(b.h.board.mcu().dma().transfers(), 0u) << c.what;
    EXPECT_EQ(b.entry2(), 0) << c.what;
  }
}

namespace {

// The pulse output running from the TIMER1 period interrupt, as the ADC/DAC
// screen runs it.
struct PulseBoard {
  PulseBoard() {
    h.start([] {
      SystemInit();
      itmr_Init();
      wnd_choose = 4;
      dac_Init();
    });
    h.call([] {});
  }
  // Steps the level up to `level` (more than 10 ticks between steps).
  void ramp_to(uint32_t level) {
    h.call([level] {
      while (dac_Work() != level) itmr_Delay(11);
    });
  }
  Harness h;
};

}  // namespace

TEST(PulseOutput, HighForLevelPlusOnePeriodsOfLevelPlus102) {
  // One period of the TIMER1 interrupt: 401 counts of 32 MHz / 5.
  const double step = 401.0 / 6.4e6;
  PulseBoard b;
  for (uint32_t level : {37u, 100u, 0u}) {
    b.ramp_to(level);
    b.h.board.run_for(sim::millis(30));
    sim::Time period = 0, high = 0;
    ASSERT_TRUE(b.h.board.pwm("PB13").last_period(period, high)) << level;
    EXPECT_NEAR(sim::to_seconds(period), (level + 102) * step, 1e-6) << level;
    EXPECT_NEAR(sim::to_seconds(high), (level + 1) * step, 1e-6) << level;
    EXPECT_EQ(b.h.board.pin("PB11").level(), b.h.board.pin("PB13").level());
  }
  // One step at most per call, and only after more than 10 ticks; level 100 is
  // followed by 0; after dac_DeInit the pulses stop and the ramp starts again.
  b.ramp_to(100);
  std::vector<uint32_t> levels;
  b.h.call([&] {
    itmr_Delay(11);
    levels.push_back(dac_Work());
    levels.push_back(dac_Work());
    itmr_Delay(11);
    levels.push_back(dac_Work());
    dac_DeInit();
    itmr_Delay(11);
    levels.push_back(dac_Work());
  });
  EXPECT_EQ(levels, (std::vector<uint32_t>{0, 0, 1, 1}));
  b.h.board.run_for(sim::millis(50));
  EXPECT_FALSE(b.h.board.pwm("PB13").running());
}
