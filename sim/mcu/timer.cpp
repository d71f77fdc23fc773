// Timer counting, period flags, capture and interrupt request.
#include "mcu/timer.h"

#include "core/cpu.h"
#include "mcu.h"
#include "mcu/port.h"
#include "mcu/rst_clk.h"

namespace sim {

namespace {
using enum Timer::Reg;
// Kept but not acted on: the buffered period (CNTRL ARRB_EN: a new ARR takes
// effect at once), the capture filters and prescalers (CH_CNTRL FLTR, PSC:
// every edge is captured), and capture on channels 2-4, whose pins are not
// modelled.
constexpr uint32_t kChFilterPrescaler = (0xFu << TIMER_CH_CNTRL_FLTR_SHIFT) | (3u << TIMER_CH_CNTRL_PSC_SHIFT);
constexpr uint32_t kChUnmodelled = TIMER_CH_CNTRL_CAP | kChFilterPrescaler;
constexpr RegDef kRegs[] = {
    {kCnt, "CNT", SIM_AT(TIMER_Regs, CNT, 0x00), Access::RW, 0, 0xFFFFu},
    {kPsg, "PSG", SIM_AT(TIMER_Regs, PSG, 0x04), Access::RW, 0, 0xFFFFu},
    {kArr, "ARR", SIM_AT(TIMER_Regs, ARR, 0x08), Access::RW, 0, 0xFFFFu},
    {kCntrl, "CNTRL", SIM_AT(TIMER_Regs, CNTRL, 0x0C), Access::RW, 0, 0x0FFBu, -1, TIMER_CNTRL_ARRB_EN},
    {kCcr1, "CCR1", SIM_AT(TIMER_Regs, CCR[0], 0x10), Access::RW, 0, 0xFFFFu},
    {kCcr2, "CCR2", SIM_AT(TIMER_Regs, CCR[1], 0x14), Access::RW, 0, 0xFFFFu},
    {kCcr3, "CCR3", SIM_AT(TIMER_Regs, CCR[2], 0x18), Access::RW, 0, 0xFFFFu},
    {kCcr4, "CCR4", SIM_AT(TIMER_Regs, CCR[3], 0x1C), Access::RW, 0, 0xFFFFu},
    {kCh1, "CH1_CNTRL", SIM_AT(TIMER_Regs, CH_CNTRL[0], 0x20), Access::RW, 0, 0x3FFu, -1, kChFilterPrescaler},
    {kCh2, "CH2_CNTRL", SIM_AT(TIMER_Regs, CH_CNTRL[1], 0x24), Access::RW, 0, 0x3FFu, -1, kChUnmodelled},
    {kCh3, "CH3_CNTRL", SIM_AT(TIMER_Regs, CH_CNTRL[2], 0x28), Access::RW, 0, 0x3FFu, -1, kChUnmodelled},
    {kCh4, "CH4_CNTRL", SIM_AT(TIMER_Regs, CH_CNTRL[3], 0x2C), Access::RW, 0, 0x3FFu, -1, kChUnmodelled},
    {kStatus, "STATUS", SIM_AT(TIMER_Regs, STATUS, 0x30), Access::W1C, 0, TIMER_STATUS_ALL},
    {kIe, "IE", SIM_AT(TIMER_Regs, IE, 0x34), Access::RW, 0, TIMER_STATUS_ALL},
};
static_assert(in_enum_order(kRegs, Timer::kRegCount), "the register table is out of step with its enum");
}  // namespace

Timer::Timer(int number, int irq, Cpu& cpu, RstClk& clk)
    : number_(number), irq_(irq), cpu_(cpu), clk_(clk), regs_("TIMER" + std::to_string(number), kRegs) {}

// Port, pin and function are stored before the listener is added, so an edge finds them already
// set.
void Timer::connect_channel1(Port& port, int pin, uint32_t function) {
  ch1_port_ = &port;
  ch1_pin_ = pin;
  ch1_function_ = function;
  port.pin(pin).listen([this](bool level) { on_channel1_edge(level); });
}

// The pending event is cancelled first, so a period flag from before the reset cannot appear after
// it.
void Timer::reset() {
  cpu_.scheduler().cancel(period_event_);
  regs_.reset();
  base_cnt_ = 0;
  base_time_ = cpu_.now();
  counting_ = false;
  period_ = 0;
  captures_ = 0;
  update_irq();
}

// Mode values 2 and 3 count events; 0 and 1 count the clock.
bool Timer::event_mode() const { return ((regs_.slot(kCntrl) >> TIMER_CNTRL_CNT_MODE_SHIFT) & 3u) >= 2; }

// A stopped clock counts as not running, so count_period() is not used with a rate of 0 when
// period_ is set.
bool Timer::running() const {
  return (regs_.slot(kCntrl) & TIMER_CNTRL_CNT_EN) && !event_mode() && clk_.timer_hz(number_) != 0;
}

// PSG divides by its value plus one: 0 gives every clock, 9 every tenth.
Time Timer::count_period() const { return period_of(clk_.timer_hz(number_)) * (regs_.slot(kPsg) + 1); }

// While counting, the value is the base plus the whole periods elapsed since base_time_; otherwise
// the CNT slot itself is the counter.
uint32_t Timer::counter() const {
  if (!counting_) return regs_.slot(kCnt);
  const uint64_t counts = (cpu_.now() - base_time_) / period_;
  const uint32_t arr = regs_.slot(kArr);
  const bool down = regs_.slot(kCntrl) & TIMER_CNTRL_DIR;
  const uint64_t span = static_cast<uint64_t>(arr) + 1;
  if (down) {
    // ARR, ARR-1, ..., 0, ARR, ...
    const uint64_t from_top = (arr - (base_cnt_ > arr ? arr : base_cnt_)) + counts;
    // With ARR 9, base 3 and 5 counts, from_top is 6 + 5 = 11, and 9 - 11 % 10 gives 8 (2, 1, 0,
    // 9, 8).
    return static_cast<uint32_t>(arr - from_top % span);
  }
  if (base_cnt_ > arr) {
    // Above the period: runs up to 0xFFFF and wraps to 0 before reaching ARR.
    const uint64_t to_wrap = 0x10000u - base_cnt_;
    // With ARR 9 and base 0xFFFE, to_wrap is 2: one count gives 0xFFFF, five give 3.
    if (counts < to_wrap) return static_cast<uint32_t>(base_cnt_ + counts);
    return static_cast<uint32_t>((counts - to_wrap) % span);
  }
  return static_cast<uint32_t>((base_cnt_ + counts) % span);
}

// Takes the counter's present value as the new base, e.g. before a change of rate.
void Timer::rebase() {
  // This must come before the base fields change: period_ still holds the old rate, even if the
  // clock controller already reports a new one.
  const uint32_t c = counter();
  base_cnt_ = c;
  regs_.slot(kCnt) = c;
  base_time_ = cpu_.now();
  counting_ = running();
  period_ = counting_ ? count_period() : 0;
}

void Timer::reschedule() {
  // Cancelling first keeps at most one period event pending.
  cpu_.scheduler().cancel(period_event_);
  if (!counting_) return;
  const uint32_t arr = regs_.slot(kArr);
  const uint32_t c = counter();
  const bool down = regs_.slot(kCntrl) & TIMER_CNTRL_DIR;
  uint64_t counts;
  // A counter already at its end value has a full lap of ARR + 1 counts to go. Above ARR it must
  // wrap first: from 0xFFFE with ARR 9 that is 2 + 9 = 11 counts.
  if (down) counts = c == 0 ? static_cast<uint64_t>(arr) + 1 : c;
  else if (c < arr) counts = arr - c;
  else if (c == arr) counts = static_cast<uint64_t>(arr) + 1;
  else counts = 0x10000u - c + arr;
  // The counter changes on count-clock boundaries measured from base_time_.
  const Time period = period_;
  // Rounding down to whole counts keeps the event in step with counter(). With base 1000, period
  // 100 and now 1250, three counts end at 1500, not 1550.
  const Time elapsed = (cpu_.now() - base_time_) / period * period;
  const Time at = base_time_ + elapsed + counts * period;
  period_event_ = cpu_.scheduler().schedule_at(at, [this] { on_period_event(); });
}

void Timer::on_period_event() {
  const bool down = regs_.slot(kCntrl) & TIMER_CNTRL_DIR;
  set_flags(down ? TIMER_STATUS_CNT_ZERO : TIMER_STATUS_CNT_ARR);
  // The counter now stands at its end value, so the next event falls one full lap later.
  reschedule();
}

void Timer::on_channel1_edge(bool level) {
  if (ch1_port_ == nullptr) return;
  if (ch1_port_->func(ch1_pin_) != ch1_function_ || !ch1_port_->digital(ch1_pin_)) return;
  if (!(regs_.slot(kCntrl) & TIMER_CNTRL_CNT_EN) || clk_.timer_hz(number_) == 0) return;
  const uint32_t ch = regs_.slot(kCh1);
  if (!(ch & TIMER_CH_CNTRL_CAP)) return;
  const uint32_t edge = (ch >> TIMER_CH_CNTRL_EDGE_SHIFT) & 1u;
  const bool falling = edge == TIMER_CH_EvSrc_NE;
  // The level is the one after the edge, so a high level means a rising edge.
  if (level == falling) return;  // not the selected edge
  captures_++;
  if (event_mode() && ((regs_.slot(kCntrl) >> TIMER_CNTRL_EVENT_SEL_SHIFT) & 0xFu) == TIMER_EvSrc_CH1) {
    // In the event modes counting_ is false, so the slot is the live counter and is stepped
    // directly. With ARR 3 the edges give 1, 2, 3, 0, and the flag is set on reaching 3.
    uint32_t& cnt = regs_.slot(kCnt);
    cnt = cnt >= regs_.slot(kArr) ? 0 : cnt + 1;
    if (cnt == regs_.slot(kArr)) set_flags(TIMER_STATUS_CNT_ARR);
  }
  // Captured after the event count, so CCR1 includes the edge that caused it.
  regs_.slot(kCcr1) = counter();
  set_flags(TIMER_STATUS_CCR_CAP_CH1);
}

void Timer::set_flags(uint32_t flags) {
  regs_.slot(kStatus) |= flags;
  update_irq();
}

// The request is a level worked out afresh from STATUS and IE, so it must be called after a change
// to either.
void Timer::update_irq() { cpu_.nvic().set_line(irq_, (regs_.slot(kStatus) & regs_.slot(kIe)) != 0); }

uint32_t Timer::read(uint32_t offset) {
  int r = regs_.lookup(offset, false);
  if (r < 0) return 0;
  // The CNT slot holds only the last base while the clock is being counted, so the value is
  // computed.
  if (r == kCnt) return counter();
  return regs_.read(r);
}

void Timer::write(uint32_t offset, uint32_t value) {
  int r = regs_.lookup(offset, true);
  if (r < 0) return;
  const bool counting_regs = r == kCnt || r == kPsg || r == kArr || r == kCntrl;
  // Counts so far are settled under the old settings before the write; afterwards they would be
  // computed with the new ARR, direction or rate.
  if (counting_regs) rebase();
  regs_.write(r, value);
  if (counting_regs) {
    // A CNT write replaces the base here; for PSG, ARR and CNTRL the slot still holds the value
    // rebase() stored.
    base_cnt_ = regs_.slot(kCnt);
    base_time_ = cpu_.now();
    counting_ = running();
    period_ = counting_ ? count_period() : 0;
    reschedule();
  }
  update_irq();
}

void Timer::clock_changed() {
  // Counts made at the old rate are kept; the new rate applies from now.
  rebase();
  reschedule();
}

}  // namespace sim
