// Clock tree arithmetic and the oscillator start-up events.
#include "mcu/rst_clk.h"

#include <cstdio>

#include "core/cpu.h"
#include "mcu.h"

namespace sim {

namespace {
// Models the clock controller: register writes set up the clock tree, and the *_hz functions work
// out each frequency from the registers on demand. Only the readiness of the crystal and the PLL
// is state of its own, set by scheduled events and cleared by writes or reset. A source that is
// not ready counts as 0 Hz, and that zero passes down the chain. After a write, a reset or a
// start-up event, changed() gives the core its new rate and then calls the listeners.
enum Reg : int {
  kStatus,
  kPll,
  kHs,
  kCpuClock,
  kPer1,
  kPerGates,
  kTimClock,
  kSspClock,
  kUartClock,
  kAdcClock,
  kRegCount
};
constexpr RegDef kRegs[] = {
    {kStatus, "CLOCK_STATUS", SIM_AT(RST_CLK_Regs, CLOCK_STATUS, 0x00), Access::RO, 0, 0},
    {kPll, "PLL_CONTROL", SIM_AT(RST_CLK_Regs, PLL_CONTROL, 0x04), Access::RW, 0, 0x00000F04u},
    {kHs, "HS_CONTROL", SIM_AT(RST_CLK_Regs, HS_CONTROL, 0x08), Access::RW, 0, 0x3u},
    {kCpuClock, "CPU_CLOCK", SIM_AT(RST_CLK_Regs, CPU_CLOCK, 0x0C), Access::RW, 0, 0x3F7u},
    {kPer1, "PER1_CLOCK", SIM_AT(RST_CLK_Regs, PER1_CLOCK, 0x10), Access::RW, 0, 0x3u},
    {kPerGates, "PER_CLOCK", SIM_AT(RST_CLK_Regs, PER_CLOCK, 0x14), Access::RW, RST_CLK_PCLK_RST_CLK | RST_CLK_PCLK_BKP,
     0x1FFFFu},
    {kTimClock, "TIM_CLOCK", SIM_AT(RST_CLK_Regs, TIM_CLOCK, 0x18), Access::RW, 0, 0x0300FFFFu},
    {kSspClock, "SSP_CLOCK", SIM_AT(RST_CLK_Regs, SSP_CLOCK, 0x1C), Access::RW, 0, 0x010000FFu},
    {kUartClock, "UART_CLOCK", SIM_AT(RST_CLK_Regs, UART_CLOCK, 0x20), Access::RW, 0, 0x0300FFFFu},
    {kAdcClock, "ADC_MCO_CLOCK", SIM_AT(RST_CLK_Regs, ADC_MCO_CLOCK, 0x24), Access::RW, 0, 0x3FFFu},
};
static_assert(in_enum_order(kRegs, kRegCount), "the register table is out of step with its enum");
// The header repeats these indexes so that clocked() can be inline; a mismatch would make it test
// the wrong register or window.
static_assert(kPerGates == RstClk::kPerGatesReg && MCU_RST_CLK_INDEX == RstClk::kRstClkIndex);
constexpr Time kHseStartup = 1000 * (kUnitsPerSecond / 1000000);
constexpr Time kPllLock = 100 * (kUnitsPerSecond / 1000000);
}  // namespace

RstClk::RstClk(Cpu& cpu, bool hse_fails) : cpu_(cpu), hse_fails_(hse_fails), regs_("RST_CLK", kRegs) {}

void RstClk::reset() {
  // Pending events go first, or one from before the reset would later mark its source ready.
  cpu_.scheduler().cancel(hse_event_);
  cpu_.scheduler().cancel(pll_event_);
  regs_.reset();
  hse_ready_ = false;
  pll_ready_ = false;
  changed();
}

uint32_t RstClk::read(uint32_t offset) {
  int r = regs_.lookup(offset, false);
  if (r < 0) return 0;
  // The status is built from the two ready flags; the register bank's slot is not used.
  if (r == kStatus) return (hse_ready_ ? RST_CLK_STATUS_HSE_RDY : 0) | (pll_ready_ ? RST_CLK_STATUS_PLL_CPU_RDY : 0);
  return regs_.read(r);
}

void RstClk::write(uint32_t offset, uint32_t value) {
  int r = regs_.lookup(offset, true);
  if (r < 0) return;
  const uint32_t old = regs_.write(r, value);
  const uint32_t now = regs_.slot(r);
  // Acts only when the enable bit flips, so writing the same value again does not restart the
  // crystal.
  if (r == kHs && ((old ^ now) & RST_CLK_HS_HSE_ON)) {
    cpu_.scheduler().cancel(hse_event_);
    hse_ready_ = false;
    // With hse_fails_ set no event is scheduled, so firmware polling the ready bit never sees it
    // set.
    if ((now & RST_CLK_HS_HSE_ON) && !hse_fails_) {
      hse_event_ = cpu_.scheduler().schedule_at(cpu_.now() + kHseStartup, [this] {
        hse_ready_ = true;
        // A PLL fed by the crystal could not start locking before now. If both are switched on at
        // time 0, the crystal is ready at 1000 us and the PLL at 1100 us.
        relock();
        changed();
      });
    }
  }
  // The PLL locks anew after it is switched on, or its multiplier or input changes.
  const bool pll_input_changed =
      (r == kCpuClock && ((old ^ now) & RST_CLK_CPU_C1_SEL_MASK)) || (r == kHs && ((old ^ now) & RST_CLK_HS_HSE_ON));
  if ((r == kPll && old != now) || pll_input_changed) {
    // Cleared before relock(), which returns early while the PLL is marked ready.
    pll_ready_ = false;
    relock();
  }
  changed();
}

// Starts the lock time of the PLL if it is on, unlocked and its input runs.
void RstClk::relock() {
  // Cancelled before the checks, so a lock under way also ends when the PLL is switched off or
  // loses its input.
  cpu_.scheduler().cancel(pll_event_);
  if (pll_ready_ || !(regs_.slot(kPll) & RST_CLK_PLL_CPU_ON) || c1_hz() == 0) return;
  pll_event_ = cpu_.scheduler().schedule_at(cpu_.now() + kPllLock, [this] {
    pll_ready_ = true;
    changed();
  });
}

uint64_t RstClk::c1_hz() const {
  switch (regs_.slot(kCpuClock) & RST_CLK_CPU_C1_SEL_MASK) {
    case 0: return kHsiHz;
    case 1: return kHsiHz / 2;
    case 2: return hse_ready_ ? kHseHz : 0;
    default: return hse_ready_ ? kHseHz / 2 : 0;
  }
}

uint64_t RstClk::pll_hz() const {
  if (!pll_ready_ || !(regs_.slot(kPll) & RST_CLK_PLL_CPU_ON)) return 0;
  // The field holds the multiplier less one: 9 gives 10 * 8 MHz = 80 MHz, and the range is 1 to
  // 16.
  return c1_hz() * (((regs_.slot(kPll) >> RST_CLK_PLL_CPU_MUL_SHIFT) & 0xFu) + 1);
}

uint64_t RstClk::hclk_hz() const {
  const uint32_t cc = regs_.slot(kCpuClock);
  const uint64_t c2 = (cc & RST_CLK_CPU_C2_SEL_PLL) ? pll_hz() : c1_hz();
  const uint32_t div = (cc >> RST_CLK_CPU_C3_SEL_SHIFT) & 0xFu;
  const uint64_t c3 = div <= 8 ? c2 >> div : 0;
  switch ((cc >> RST_CLK_HCLK_SEL_SHIFT) & 3u) {
    // This choice ignores C1, C2 and the PLL. It is the one in force after reset, so the core then
    // has a running clock.
    case 0: return kHsiHz;
    case 1: return c3;
    case 2: return 0;  // no LSE crystal on the board
    default: return kLsiHz;
  }
}

uint64_t RstClk::per1_c2_hz() const {
  switch (regs_.slot(kPer1) & 3u) {
    case 0: return c1_hz();
    case 1: return pll_hz();
    case 2: return kLsiHz;
    default: return 0;
  }
}

uint64_t RstClk::timer_hz(int timer) const {
  const uint32_t tc = regs_.slot(kTimClock);
  const uint32_t en = timer == 1 ? RST_CLK_TIM1_CLK_EN : RST_CLK_TIM2_CLK_EN;
  if (!(tc & en)) return 0;
  const uint32_t brg = (tc >> (timer == 1 ? RST_CLK_TIM1_BRG_SHIFT : RST_CLK_TIM2_BRG_SHIFT)) & 0xFFu;
  // The field can hold up to 255, and shifting a 64-bit value by 64 or more is undefined; codes
  // from 32 up give 0 instead.
  return brg < 32 ? per1_c2_hz() >> brg : 0;
}

uint64_t RstClk::ssp_hz() const {
  const uint32_t sc = regs_.slot(kSspClock);
  if (!(sc & RST_CLK_SSP1_CLK_EN)) return 0;
  const uint32_t brg = (sc >> RST_CLK_SSP1_BRG_SHIFT) & 0xFFu;
  return brg < 32 ? per1_c2_hz() >> brg : 0;
}

// The UARTs are clocked from the core clock (HCLK) through their dividers.
uint64_t RstClk::uart_hz(int uart) const {
  const uint32_t uc = regs_.slot(kUartClock);
  const uint32_t en = uart == 1 ? RST_CLK_UART1_CLK_EN : RST_CLK_UART2_CLK_EN;
  if (!(uc & en)) return 0;
  const uint32_t brg = (uc >> (uart == 1 ? RST_CLK_UART1_BRG_SHIFT : RST_CLK_UART2_BRG_SHIFT)) & 0xFFu;
  // Uses the selected source's own figure, so while changed() holds the core on HSI because that
  // source is dead, the UARTs still get 0.
  return brg < 32 ? hclk_hz() >> brg : 0;
}

// The ADC clock: CPU_C1, USB_C1 (not fitted), CPU_C2 or USB_C2, through the
// C3 divider (codes 0-7 divide by 1, 8 + n by 2 << n).
uint64_t RstClk::adc_hz() const {
  const uint32_t ac = regs_.slot(kAdcClock);
  if (!(ac & RST_CLK_ADC_CLK_EN)) return 0;
  const uint32_t cc = regs_.slot(kCpuClock);
  uint64_t src = 0;
  switch ((ac >> RST_CLK_ADC_C1_SEL_SHIFT) & 3u) {
    case 0: src = c1_hz(); break;
    // The same CPU_C2 choice as in hclk_hz(), so the PLL select bit in CPU_CLOCK affects the ADC
    // too.
    case 2: src = (cc & RST_CLK_CPU_C2_SEL_PLL) ? pll_hz() : c1_hz(); break;
    default: break;
  }
  const uint32_t div = (ac >> RST_CLK_ADC_C3_SEL_SHIFT) & 0xFu;
  // Code 9 divides by 2 << 1 = 4, turning 8 MHz into 2 MHz; code 15 divides by 256.
  return div < 8 ? src : src / (2u << (div - 8));
}

void RstClk::changed() {
  uint64_t hz = hclk_hz();
  if (hz == 0) {
    // The core would stop; keep it on HSI and say so, once.
    if (!warned_dead_clock_) {
      std::fprintf(stderr, "vboard: the core clock was switched to a source that is not running\n");
      // Not cleared by reset(), so the message appears once in the life of the object.
      warned_dead_clock_ = true;
    }
    hz = kHsiHz;
  }
  if (hz != cpu_.core_hz()) cpu_.set_core_hz(hz);
  // Called even if the core rate is unchanged, since a timer, SSP or ADC clock may have moved. The
  // core rate is set first, so listeners see the new one.
  for (auto& fn : listeners_) fn();
}

}  // namespace sim
