// Watchdog keys, update flags and expiry.
#include "mcu/iwdg.h"

#include "core/cpu.h"
#include "mcu.h"

namespace sim {

namespace {
using enum Iwdg::Reg;
constexpr RegDef kRegs[] = {
    {kKr, "KR", SIM_AT(IWDG_Regs, KR, 0x00), Access::WO, 0, 0xFFFFu},
    {kPr, "PR", SIM_AT(IWDG_Regs, PR, 0x04), Access::RW, 0, 0x7u},
    {kRlr, "RLR", SIM_AT(IWDG_Regs, RLR, 0x08), Access::RW, 0xFFFu, 0xFFFu},
    {kSr, "SR", SIM_AT(IWDG_Regs, SR, 0x0C), Access::RO, 0, 0},
};
static_assert(in_enum_order(kRegs, Iwdg::kRegCount), "the register table is out of step with its enum");
constexpr Time kLsiPeriod = kUnitsPerSecond / Iwdg::kLsiHz;
// Five LSI periods of 25 us each make 125 us.
constexpr Time kUpdateTime = 5 * kLsiPeriod;
}  // namespace

Iwdg::Iwdg(Cpu& cpu) : cpu_(cpu), regs_("IWDG", kRegs) {}

// Cancelling the event stops the watchdog, so it cannot reset the chip again until the firmware
// writes the start key once more.
void Iwdg::reset() {
  cpu_.scheduler().cancel(expiry_);
  regs_.reset();
  access_ = false;
  running_ = false;
  deadline_ = 0;
  pvu_until_ = rvu_until_ = 0;
}

// A prescaler of 7 acts as 6. With RLR = 0xFFF, PR = 0 gives 4096 * 4 * 25 us = 409.6 ms, and PR =
// 6 gives about 26.2 s.
Time Iwdg::timeout() const {
  const uint32_t pr = regs_.slot(kPr) > 6 ? 6 : regs_.slot(kPr);
  return (static_cast<Time>(regs_.slot(kRlr)) + 1) * (4u << pr) * kLsiPeriod;
}

uint32_t Iwdg::read(uint32_t offset) {
  int r = regs_.lookup(offset, false);
  if (r < 0) return 0;
  if (r == kSr) {
    const Time now = cpu_.now();
    return (now < pvu_until_ ? IWDG_FLAG_PVU : 0) | (now < rvu_until_ ? IWDG_FLAG_RVU : 0);
  }
  return regs_.read(r);
}

void Iwdg::write(uint32_t offset, uint32_t value) {
  int r = regs_.lookup(offset, true);
  if (r < 0) return;
  const Time now = cpu_.now();
  switch (r) {
    case kKr:
      value &= 0xFFFFu;
      access_ = value == IWDG_KEY_WRITE_ACCESS;
      if (value == IWDG_KEY_RELOAD && on_reload_) on_reload_();
      if (value == IWDG_KEY_RELOAD && running_) reload();
      // The start key works only once: while running it does not even reload.
      if (value == IWDG_KEY_ENABLE && !running_) {
        running_ = true;
        reload();
      }
      break;
    case kPr:
      // A write is ignored while access is closed or while the last update of the same register is
      // in progress. An accepted one leaves the present deadline alone; timeout() brings it in at
      // the next reload.
      if (!access_ || now < pvu_until_) return;
      regs_.write(r, value);
      pvu_until_ = now + kUpdateTime;
      break;
    case kRlr:
      if (!access_ || now < rvu_until_) return;
      regs_.write(r, value);
      rvu_until_ = now + kUpdateTime;
      break;
    default: break;
  }
}

// A reload only moves the deadline; the one pending event checks it when it fires.
void Iwdg::reload() {
  deadline_ = cpu_.now() + timeout();
  // A shorter timeout can put the deadline before the armed event, which would then fire too late,
  // so it is armed anew. A later deadline needs nothing here.
  if (!cpu_.scheduler().pending(expiry_) || deadline_ < armed_at_) arm();
}

void Iwdg::arm() {
  cpu_.scheduler().cancel(expiry_);
  armed_at_ = deadline_;
  expiry_ = cpu_.scheduler().schedule_at(deadline_, [this] {
    // With the event armed for 100 ms and a reload moving the deadline to 160 ms, it fires at 100,
    // finds time left and arms itself for 160. Frequent reloads thus cost no scheduler work.
    if (cpu_.now() < deadline_) {
      arm();
      return;
    }
    cpu_.request_reset(ResetCause::Watchdog);
  });
}

}  // namespace sim
