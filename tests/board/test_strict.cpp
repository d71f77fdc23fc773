// The strict board: each kind of refusal, made by a firmware of its own on the
// native engine and by a small Cortex-M0 image on the thumb engine, fails the
// run at once with one message naming the virtual time, the register or net,
// and the firmware's function; the firmware goes no further, the run ends with
// RunEnded, and the board stays stopped. Without strict, the same firmware
// runs on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../engine/engine_fw.h"
#include "board/board.h"
#include "mcu.h"

using namespace sim;

namespace {

struct Case {
  const char* kind;
  void (*native)();   // the engine firmware's function that does it
  const char* image;  // the image that does it at strict_here, or null
  const char* what;   // what the message says was done
  const char* native_where;
  const char* image_where;
  const char* plain;  // the report on stderr of a board that is not strict ("" for none)
};

const Case kCases[] = {
    {"no register", fw_strict_no_register, "strict_no_register.elf",
     "the firmware wrote to RST_CLK offset 0x28, where the model has no register", "in fw_strict_no_register",
     "(strict_here",
     "vboard: the firmware wrote to RST_CLK offset 0x28, where the model has no register (reported once)\n"},
    {"no peripheral", fw_strict_no_peripheral, nullptr,
     "the firmware wrote to UART2 offset 0x30 (0x40010030), where the board models no peripheral",
     "in fw_strict_no_peripheral", nullptr, ""},
    {"kept bits", fw_strict_kept_bits, "strict_kept_bits.elf",
     "the firmware set bits 0x4 of SSP1 CR1 (offset 0x04), which the model keeps but does not act on",
     "in fw_strict_kept_bits", "(strict_here",
     "vboard: the firmware set bits 0x4 of SSP1 CR1, which the model keeps but does not act on (reported once)\n"},
    {"net conflict", fw_strict_conflict, "strict_conflict.elf",
     "net PB1 is driven high (host serial port) and low (port B) at once", "in fw_strict_conflict", "(strict_here",
     "vboard: net PB1 is driven high and low at once\n"},
    {"bad argument", fw_strict_bad_argument, "strict_bad_argument.elf",
     "a platform call refused its argument: IWDG_SetReload called with reload value 0x1000",
     "in fw_strict_bad_argument", "(IWDG_SetReload), called from 0x",
     "vboard: HardFault at 0x0800001e (IWDG_SetReload): IWDG_SetReload called with reload value 0x1000\n"},
};

struct Outcome {
  std::optional<StrictFailure> failure;
  std::string ended;  // RunEnded's text, "" when the run was not ended
  std::string err;    // stderr
  Time stopped_at = 0, after_more = 0;
};

Outcome run(const Case& c, bool thumb, bool strict) {
  BoardOptions o;
  o.strict = strict;
  if (thumb) o.thumb_image = std::string(THUMB_TEST_IMAGES) + "/" + c.image;
  Outcome r;
  fw_log_len = 0;
  testing::internal::CaptureStderr();
  {
    Board b(o);
    EXPECT_EQ(b.engine_error(), "");
    if (thumb) b.power_on();
    else
      b.power_on([&c] {
        c.native();
        for (;;) __NOP();
      });
    try {
      b.run_for(millis(1));
    } catch (const RunEnded& e) {
      r.ended = e.why;
    }
    r.stopped_at = b.now();
    b.run_for(millis(1));  // a stopped board neither throws again nor moves
    r.after_more = b.now();
    r.failure = b.strict_failure();
  }
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(StrictBoard, EachRefusalStopsTheRunNamingTimeRegisterAndFunction) {
  for (const Case& c : kCases) {
    for (bool thumb : {false, true}) {
      if (thumb && c.image == nullptr) continue;
      SCOPED_TRACE(std::string(c.kind) + (thumb ? ", image" : ", native"));
      const Outcome r = run(c, thumb, true);
      ASSERT_TRUE(r.failure.has_value()) << r.err;
      const StrictFailure& f = *r.failure;
      EXPECT_NE(f.what.find(c.what), std::string::npos) << f.what;
      EXPECT_NE(f.where.find(thumb ? c.image_where : c.native_where), std::string::npos) << f.where;
      // Within the first instructions, and said once, on stderr and in RunEnded.
      EXPECT_GT(f.time, 0u);
      EXPECT_LT(f.time, micros(100));
      EXPECT_NE(f.text().find("at " + format_time(f.time) + ", "), std::string::npos) << f.text();
      EXPECT_EQ(r.ended, f.text());
      EXPECT_EQ(r.err, "vboard: " + f.text() + "\n");
      // The board stopped there: the firmware went no further, time stands still.
      if (!thumb) {
        EXPECT_EQ(fw_log_len, 0);
      }
      EXPECT_LT(r.stopped_at, millis(1));
      EXPECT_EQ(r.after_more, r.stopped_at);
    }
  }
}

// A board that is not strict keeps its reports on stderr, and the run goes on.
// (A refused argument of the native firmware stops the program there.)
TEST(StrictBoard, WithoutStrictTheRunGoesOn) {
  for (const Case& c : kCases) {
    for (bool thumb : {false, true}) {
      if ((thumb && c.image == nullptr) || (!thumb && c.native == fw_strict_bad_argument)) continue;
      SCOPED_TRACE(std::string(c.kind) + (thumb ? ", image" : ", native"));
      const Outcome r = run(c, thumb, false);
      EXPECT_FALSE(r.failure.has_value());
      EXPECT_EQ(r.ended, "");
      EXPECT_GE(r.after_more, millis(2));
      EXPECT_EQ(r.err, c.plain);
      if (!thumb) {
        EXPECT_EQ(fw_log_len, 1);
      }
    }
  }
}

}  // namespace

// Every bit a model keeps but does not act on, written by the program running
// the board between its runs: refused, naming the register and its offset.
struct Write {
  IoReg* reg;
  uint32_t value;
};
struct KeptBits {
  std::vector<Write> writes;  // the last one is refused
  const char* bits;           // "bits 0x4 of SSP1 CR1 (offset 0x04)"
};

TEST(StrictBoard, EachBitKeptButNotActedOnIsRefused) {
  const KeptBits kCases[] = {
      {{{&MCU_SSP1->CR1, SSP_CR1_MS}}, "bits 0x4 of SSP1 CR1 (offset 0x04)"},
      {{{&MCU_SSP1->IMSC, 0x1}}, "bits 0x1 of SSP1 IMSC (offset 0x14)"},
      {{{&MCU_SSP1->DMACR, SSP_DMA_TXE}}, "bits 0x2 of SSP1 DMACR (offset 0x24)"},
      {{{&MCU_UART1->CR, UART_CR_UARTEN | 0x80}}, "bits 0x80 of UART1 CR (offset 0x30)"},
      {{{&MCU_UART1->IMSC, UART_IT_RX | 0x1}}, "bits 0x1 of UART1 IMSC (offset 0x38)"},
      {{{&MCU_UART1->LCR_H, 0x1}}, "bits 0x1 of UART1 LCR_H (offset 0x2C)"},
      {{{&MCU_UART1->LCR_H, UART_LCR_H_FEN | (3u << UART_LCR_H_WLEN_SHIFT)}}, "bits 0x10 of UART1 LCR_H (offset 0x2C)"},
      {{{&MCU_TIMER1->CNTRL, TIMER_CNTRL_CNT_EN | TIMER_CNTRL_ARRB_EN}}, "bits 0x2 of TIMER1 CNTRL (offset 0x0C)"},
      {{{&MCU_TIMER2->CH_CNTRL[0], TIMER_CH_CNTRL_CAP | (3u << TIMER_CH_CNTRL_FLTR_SHIFT)}},
       "bits 0x30 of TIMER2 CH1_CNTRL (offset 0x20)"},
      {{{&MCU_TIMER1->CH_CNTRL[0], TIMER_CH_CNTRL_CAP | (1u << TIMER_CH_CNTRL_PSC_SHIFT)}},
       "bits 0x100 of TIMER1 CH1_CNTRL (offset 0x20)"},
      {{{&MCU_TIMER1->CH_CNTRL[3], TIMER_CH_CNTRL_CAP}}, "bits 0x1 of TIMER1 CH4_CNTRL (offset 0x2C)"},
      {{{&MCU_ADC->ADC1_CFG, ADC_CFG_ADON | ADC_CFG_CHCH}}, "bits 0x200 of ADC ADC1_CFG (offset 0x00)"},
      {{{&MCU_ADC->ADC1_CFG, ADC_CFG_RNGC}}, "bits 0x400 of ADC ADC1_CFG (offset 0x00)"},
      {{{&MCU_ADC->ADC1_CFG, ADC_CFG_SEL_VREF}}, "bits 0x100000 of ADC ADC1_CFG (offset 0x00)"},
      {{{&MCU_ADC->ADC2_CFG, ADC_CFG_ADON}}, "bits 0x1 of ADC ADC2_CFG (offset 0x04)"},
      // A frame format is refused when a word would go out in it.
      {{{&MCU_SSP1->CR0, uint32_t{SSP_FRF_SSI_TI} | SSP_WordLength8b},
        {&MCU_SSP1->CR1, SSP_CR1_SSE},
        {&MCU_SSP1->DR, 0x55}},
       "CR0's frame format 0x10"},
  };
  for (const KeptBits& c : kCases) {
    SCOPED_TRACE(c.bits);
    testing::internal::CaptureStderr();
    BoardOptions o;
    o.strict = true;
    Board b(o);
    b.power_on([] {
      for (;;) __NOP();
    });
    b.mcu().write32(reinterpret_cast<uintptr_t>(&MCU_RST_CLK->PER_CLOCK), 0x1FFFFu);  // every clock gate open
    for (const Write& w : c.writes) {
      EXPECT_FALSE(b.strict_failure().has_value());
      b.mcu().write32(reinterpret_cast<uintptr_t>(w.reg), w.value);
    }
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(b.strict_failure().has_value());
    EXPECT_NE(b.strict_failure()->what.find(c.bits), std::string::npos) << b.strict_failure()->what;
    EXPECT_NE(b.strict_failure()->what.find(", which the model keeps but does not act on"), std::string::npos);
    EXPECT_EQ(b.strict_failure()->where, "between the board's runs, by the program running it");
    EXPECT_THROW(b.run_for(millis(1)), RunEnded);
  }
}
