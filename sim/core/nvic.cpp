// Interrupt controller registers and line bookkeeping.
#include "core/nvic.h"

#include <cstddef>

#include "core_cm0.h"

namespace sim {

namespace {
constexpr uint32_t kLineMask = (1u << Nvic::kLines) - 1;
constexpr uint32_t kPrioMask = 0xC0C0C0C0u;  // two implemented bits per byte
enum Reg : int {
  kIser,
  kIcer,
  kIspr,
  kIcpr,
  kIpr0,
  kIpr1,
  kIpr2,
  kIpr3,
  kIpr4,
  kIpr5,
  kIpr6,
  kIpr7,
  kShpr2,
  kShpr3,
  kRegCount
};
// Offsets from kBase; the firmware's records are at their own bases in it.
constexpr size_t kNvicAt = MCU_NVIC_BASE - Nvic::kBase, kScbAt = MCU_SCB_BASE - Nvic::kBase;
#define NVIC_AT(field, offset) RegOffset(kNvicAt + offsetof(NVIC_Regs, field), offset)
#define SCB_AT(field, offset) RegOffset(kScbAt + offsetof(SCB_Regs, field), offset)
constexpr RegDef kNvicRegs[] = {
    {kIser, "ISER", NVIC_AT(ISER, 0x100), Access::W1S, 0, kLineMask, 0},
    {kIcer, "ICER", NVIC_AT(ICER, 0x180), Access::W1C, 0, kLineMask, 0},
    {kIspr, "ISPR", NVIC_AT(ISPR, 0x200), Access::W1S, 0, kLineMask, 1},
    {kIcpr, "ICPR", NVIC_AT(ICPR, 0x280), Access::W1C, 0, kLineMask, 1},
    {kIpr0, "IPR0", NVIC_AT(IP[0], 0x400), Access::RW, 0, kPrioMask},
    {kIpr1, "IPR1", NVIC_AT(IP[1], 0x404), Access::RW, 0, kPrioMask},
    {kIpr2, "IPR2", NVIC_AT(IP[2], 0x408), Access::RW, 0, kPrioMask},
    {kIpr3, "IPR3", NVIC_AT(IP[3], 0x40C), Access::RW, 0, kPrioMask},
    {kIpr4, "IPR4", NVIC_AT(IP[4], 0x410), Access::RW, 0, kPrioMask},
    {kIpr5, "IPR5", NVIC_AT(IP[5], 0x414), Access::RW, 0, kPrioMask},
    {kIpr6, "IPR6", NVIC_AT(IP[6], 0x418), Access::RW, 0, 0x00C0C0C0u},  // line 23 does not exist
    {kIpr7, "IPR7", NVIC_AT(IP[7], 0x41C), Access::RO, 0, 0},
    {kShpr2, "SHPR2", SCB_AT(SHP[0], 0xD1C), Access::RW, 0, 0xC0000000u},
    {kShpr3, "SHPR3", SCB_AT(SHP[1], 0xD20), Access::RW, 0, 0xC0C00000u},
};
#undef NVIC_AT
#undef SCB_AT
static_assert(in_enum_order(kNvicRegs, kRegCount), "the register table is out of step with its enum");
// Nvic::write's own way to the enable's views follows these entries.
static_assert(kNvicRegs[kIser].offset == 0x100 && kNvicRegs[kIser].access == Access::W1S &&
                  kNvicRegs[kIser].writable == kLineMask && kNvicRegs[kIser].unmodelled == 0 &&
                  kNvicRegs[kIcer].offset == 0x180 && kNvicRegs[kIcer].access == Access::W1C &&
                  kNvicRegs[kIcer].writable == kLineMask && kNvicRegs[kIcer].unmodelled == 0 &&
                  kNvicRegs[kIser].slot == kNvicRegs[kIcer].slot,
              "the NVIC's enable views are not what Nvic::write expects");
}  // namespace

Nvic::Nvic(std::function<void()> on_change) : regs_("NVIC", kNvicRegs), on_change_(std::move(on_change)) {
  reg_enable_set_ = regs_.find(0x100);
  reg_pending_set_ = regs_.find(0x200);
  reg_prio0_ = regs_.find(0x400);
  enable_ = &regs_.slot(reg_enable_set_);
  pending_ = &regs_.slot(reg_pending_set_);
}

void Nvic::reset() {
  regs_.reset();
  lines_ = 0;
  active_ = 0;
}

uint32_t Nvic::read(uint32_t addr) const {
  int r = regs_.lookup(addr - kBase, false);
  return r < 0 ? 0 : regs_.read(r);
}

void Nvic::write(uint32_t addr, uint32_t value) {
  if (write_observer_) write_observer_(addr - kBase, value);
  // The enable's set and clear views, written around every access to data an
  // interrupt shares: their rules (write 1 to set, write 1 to clear) at once.
  switch (addr - kBase) {
    case 0x100: *enable_ |= value & kLineMask; break;
    case 0x180: *enable_ &= ~(value & kLineMask); break;
    default: {
      const int r = regs_.lookup(addr - kBase, true);
      if (r < 0) return;
      regs_.write(r, value);
    }
  }
  repend_raised();
  on_change_();
}

int Nvic::priority(int irq) const {
  return static_cast<int>((regs_.slot(reg_prio0_ + irq / 4) >> ((irq % 4) * 8 + 6)) & 3u);
}

void Nvic::set_pending(int irq) {
  regs_.slot(reg_pending_set_) |= 1u << irq;
  on_change_();
}

// A request still raised keeps its line pending, unless its handler is running.
void Nvic::repend_raised() { regs_.slot(reg_pending_set_) |= lines_ & ~active_; }

void Nvic::set_line(int irq, bool level) {
  const uint32_t bit = 1u << irq;
  if (((lines_ & bit) != 0) == level) return;
  if (level) {
    lines_ |= bit;
    // While the handler runs, the level is only noted in lines_; leave() pends it.
    if (!(active_ & bit)) set_pending(irq);
  } else {
    lines_ &= ~bit;
  }
}

int Nvic::most_urgent(uint32_t ready, int exec_priority) const {
  int best = -1, best_prio = exec_priority;
  for (int irq = 0; ready != 0; irq++, ready >>= 1) {
    if (!(ready & 1u)) continue;
    int p = priority(irq);
    // Strictly less, so of two lines with equal priority the lower number, met first, stays.
    if (p < best_prio) {
      best = irq;
      best_prio = p;
    }
  }
  return best;
}

void Nvic::enter(int irq) {
  regs_.slot(reg_pending_set_) &= ~(1u << irq);
  active_ |= 1u << irq;
}

void Nvic::leave(int irq) {
  // Must come before repend_raised(), which leaves out active lines.
  active_ &= ~(1u << irq);
  repend_raised();
}

}  // namespace sim
