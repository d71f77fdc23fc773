// ADC1 conversions in virtual time.
#include "mcu/adc.h"

#include <algorithm>

#include "core/cpu.h"
#include "mcu.h"
#include "mcu/rst_clk.h"

namespace sim {

namespace {
using enum Adc::Reg;
// Kept but not acted on: channel switching, level control and the reference
// as the channel converted (ADC1_CFG CHCH, RNGC, SEL_VREF), and the second
// converter (ADC2_CFG ADON, GO).
constexpr uint32_t kCfg1Unmodelled = ADC_CFG_CHCH | ADC_CFG_RNGC | ADC_CFG_SEL_VREF;
constexpr uint32_t kCfg2Unmodelled = ADC_CFG_ADON | ADC_CFG_GO;
// Rows must stand in the order of Adc::Reg, since an enumerator is also the register's index in
// the bank. The result rows are read only for the firmware; complete() fills the first one through
// slot().
constexpr RegDef kRegs[] = {
    {kCfg1, "ADC1_CFG", SIM_AT(ADC_Regs, ADC1_CFG, 0x00), Access::RW, 0, 0xFFFFFFFFu, -1, kCfg1Unmodelled},
    {kCfg2, "ADC2_CFG", SIM_AT(ADC_Regs, ADC2_CFG, 0x04), Access::RW, 0, 0xFFFFFFFFu, -1, kCfg2Unmodelled},
    {kHigh1, "ADC1_H_LEVEL", SIM_AT(ADC_Regs, ADC1_H_LEVEL, 0x08), Access::RW, 0, 0xFFFu},
    {kHigh2, "ADC2_H_LEVEL", SIM_AT(ADC_Regs, ADC2_H_LEVEL, 0x0C), Access::RW, 0, 0xFFFu},
    {kLow1, "ADC1_L_LEVEL", SIM_AT(ADC_Regs, ADC1_L_LEVEL, 0x10), Access::RW, 0, 0xFFFu},
    {kLow2, "ADC2_L_LEVEL", SIM_AT(ADC_Regs, ADC2_L_LEVEL, 0x14), Access::RW, 0, 0xFFFu},
    {kResult1, "ADC1_RESULT", SIM_AT(ADC_Regs, ADC1_RESULT, 0x18), Access::RO, 0, 0},
    {kResult2, "ADC2_RESULT", SIM_AT(ADC_Regs, ADC2_RESULT, 0x1C), Access::RO, 0, 0},
    {kStatus1, "ADC1_STATUS", SIM_AT(ADC_Regs, ADC1_STATUS, 0x20), Access::RW, 0, 0x1Fu},
    {kStatus2, "ADC2_STATUS", SIM_AT(ADC_Regs, ADC2_STATUS, 0x24), Access::RW, 0, 0x1Fu},
    {kChsel1, "ADC1_CHSEL", SIM_AT(ADC_Regs, ADC1_CHSEL, 0x28), Access::RW, 0, 0xFFFFFFFFu},
    {kChsel2, "ADC2_CHSEL", SIM_AT(ADC_Regs, ADC2_CHSEL, 0x2C), Access::RW, 0, 0xFFFFFFFFu},
};
static_assert(in_enum_order(kRegs, Adc::kRegCount), "the register table is out of step with its enum");
// The status bits that a written 1 clears. The rest of the low five bits are interrupt enables, so
// write() has to treat the two groups apart.
constexpr uint32_t kFlags = ADC_STATUS_OVERWRITE | ADC_STATUS_OUT_OF_RANGE | ADC_STATUS_EOC;
constexpr uint32_t kConvertClocks = 28;
}  // namespace

Adc::Adc(Cpu& cpu, RstClk& clk) : cpu_(cpu), clk_(clk), regs_("ADC", kRegs) {}

// The pending event goes first, or a conversion begun before the reset would later store its
// result in the fresh registers. Input voltages and the conversion count are kept.
void Adc::reset() {
  cpu_.scheduler().cancel(event_);
  regs_.reset();
  update_irq();
}

// Adding half the reference rounds to the nearest code: 1650 mV gives (1650 * 4095 + 1650) / 3300
// = 2048, and 3300 mV gives 4095.
uint32_t Adc::code_of(int mv) {
  const int clamped = std::clamp(mv, 0, kReferenceMv);
  return static_cast<uint32_t>((clamped * 4095 + kReferenceMv / 2) / kReferenceMv);
}

void Adc::set_input_mv(int channel, int mv) { input_mv_[channel] = std::clamp(mv, 0, kReferenceMv); }

// With a source of 8 MHz, DIVCLK 3 and DELAY_GO 0, the converter runs at 1 MHz and takes 0 + 1 +
// 28 = 29 clocks, or 29 us. A stopped clock gives kNever.
Time Adc::conversion_time() const {
  const uint32_t cfg = regs_.slot(kCfg1);
  const uint64_t src = (cfg & ADC_CFG_CLKS) ? clk_.adc_hz() : clk_.hclk_hz();
  const uint32_t div = (cfg >> ADC_CFG_DIVCLK_SHIFT) & 0xFu;
  const uint64_t hz = src >> div;
  if (hz == 0) return kNever;
  const uint32_t clocks = ((cfg >> ADC_CFG_DELAY_GO_SHIFT) & 7u) + 1 + kConvertClocks;
  return period_of(hz) * clocks;
}

// A conversion is under way while the converter is on and has been started,
// by GO or by continuous mode.
void Adc::schedule() {
  Scheduler& s = cpu_.scheduler();
  const uint32_t cfg = regs_.slot(kCfg1);
  // Switching the converter off, or clearing both start bits, drops a conversion under way without
  // a result.
  if (!(cfg & ADC_CFG_ADON) || !(cfg & (ADC_CFG_GO | ADC_CFG_SAMPLE))) {
    s.cancel(event_);
    return;
  }
  // At most one event is pending, so writing the configuration in mid-conversion neither restarts
  // nor delays it.
  if (s.pending(event_)) return;
  const Time t = conversion_time();
  // Without a clock nothing is queued; clock_changed() comes back here when the clocks change.
  if (t == kNever) return;
  event_ = s.schedule_at(cpu_.now() + t, [this] { complete(); });
}

void Adc::complete() {
  uint32_t& cfg = regs_.slot(kCfg1);
  int channel = static_cast<int>((cfg >> ADC_CFG_CHS_SHIFT) & 0x1Fu);
  // The sensor select overrides the channel field, and the sensor's voltage is fixed here instead
  // of taken from input_mv_.
  if (cfg & ADC_CFG_SEL_TS) channel = ADC_CH_TEMP_SENSOR;
  int mv = input_mv_[channel];
  if (channel == static_cast<int>(ADC_CH_TEMP_SENSOR)) mv = (cfg & ADC_CFG_TS_EN) ? 1420 : 0;
  uint32_t& status = regs_.slot(kStatus1);
  // EOC still set means nobody read the last result, so this test must come before EOC is set
  // again.
  if (status & ADC_STATUS_EOC) status |= ADC_STATUS_OVERWRITE;
  status |= ADC_STATUS_EOC;
  // The channel number sits above the code: channel 7 at 1650 mV reads 0x00070800.
  regs_.slot(kResult1) = code_of(mv) | (static_cast<uint32_t>(channel) << 16);
  conversions_++;
  // GO must be cleared before schedule() runs below, so that a single conversion ends here and
  // only SAMPLE starts another.
  cfg &= ~ADC_CFG_GO;
  update_irq();
  // Runs once result and status are stored, because the DMA transfer it asks for may read the
  // result at once and so clear EOC.
  if (on_result_) on_result_();
  schedule();
}

// The interrupt line follows the status register, so every change to a flag or an enable has to be
// followed by this call.
void Adc::update_irq() {
  const uint32_t st = regs_.slot(kStatus1);
  const bool raised = ((st & ADC_STATUS_EOC) && (st & ADC1_IT_END_OF_CONVERSION)) ||
                      ((st & ADC_STATUS_OUT_OF_RANGE) && (st & ADC1_IT_OUT_OF_RANGE));
  cpu_.nvic().set_line(ADC_IRQn, raised);
}

uint32_t Adc::read(uint32_t offset) {
  int r = regs_.lookup(offset, false);
  if (r < 0) return 0;
  const uint32_t v = regs_.read(r);
  if (r == kResult1) {
    // Reading the result acknowledges it. This holds for DMA reads too, which come through the
    // same method.
    regs_.slot(kStatus1) &= ~ADC_STATUS_EOC;
    update_irq();
  }
  return v;
}

void Adc::write(uint32_t offset, uint32_t value) {
  int r = regs_.lookup(offset, true);
  if (r < 0) return;
  if (r == kStatus1) {
    // The flags clear where a 1 is written; the enables take the value.
    uint32_t& st = regs_.slot(kStatus1);
    // Writing only the EOC bit clears that flag, keeps the other flags and turns both interrupt
    // enables off.
    st = (st & kFlags & ~value) | (value & ~kFlags & 0x1Fu);
  } else {
    regs_.write(r, value);
  }
  update_irq();
  if (r == kCfg1) schedule();
}

void Adc::clock_changed() {
  // A conversion under way finishes at the old rate; the next one takes the new.
  schedule();
}

}  // namespace sim
