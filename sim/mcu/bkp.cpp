// Backup registers, LSI and real-time counter; the backup file's contents.
#include "mcu/bkp.h"

#include <cstdio>
#include <sstream>

#include "core/cpu.h"
#include "mcu.h"

namespace sim {

namespace {
using enum Bkp::Reg;
constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr uint32_t kControlWritable = 0x001F803Cu;  // RTC select, enable, reset, LSI on and trim
// The counter, its prescaler count and the status are made from time when
// read; the LSI's ready flag is read with the control register.
constexpr RegDef kRegs[] = {
    {kReg00, "REG_00", SIM_AT(BKP_Regs, REG_00, 0x00), Access::RW, 0, kAll},
    {kReg01, "REG_01", SIM_AT(BKP_Regs, REG_01, 0x04), Access::RW, 0, kAll},
    {kReg02, "REG_02", SIM_AT(BKP_Regs, REG_02, 0x08), Access::RW, 0, kAll},
    {kReg03, "REG_03", SIM_AT(BKP_Regs, REG_03, 0x0C), Access::RW, 0, kAll},
    {kReg04, "REG_04", SIM_AT(BKP_Regs, REG_04, 0x10), Access::RW, 0, kAll},
    {kReg05, "REG_05", SIM_AT(BKP_Regs, REG_05, 0x14), Access::RW, 0, kAll},
    {kReg06, "REG_06", SIM_AT(BKP_Regs, REG_06, 0x18), Access::RW, 0, kAll},
    {kReg07, "REG_07", SIM_AT(BKP_Regs, REG_07, 0x1C), Access::RW, 0, kAll},
    {kReg08, "REG_08", SIM_AT(BKP_Regs, REG_08, 0x20), Access::RW, 0, kAll},
    {kReg09, "REG_09", SIM_AT(BKP_Regs, REG_09, 0x24), Access::RW, 0, kAll},
    {kReg0A, "REG_0A", SIM_AT(BKP_Regs, REG_0A, 0x28), Access::RW, 0, kAll},
    {kReg0B, "REG_0B", SIM_AT(BKP_Regs, REG_0B, 0x2C), Access::RW, 0, kAll},
    {kReg0C, "REG_0C", SIM_AT(BKP_Regs, REG_0C, 0x30), Access::RW, 0, kAll},
    {kReg0D, "REG_0D", SIM_AT(BKP_Regs, REG_0D, 0x34), Access::RW, 0, kAll},
    {kReg0E, "REG_0E", SIM_AT(BKP_Regs, REG_0E, 0x38), Access::RW, 0, kAll},
    {kReg0F, "REG_0F", SIM_AT(BKP_Regs, REG_0F, 0x3C), Access::RW, BKP_REG_0F_LSI_ON, kControlWritable},
    {kCnt, "RTC_CNT", SIM_AT(BKP_Regs, RTC_CNT, 0x40), Access::RW, 0, kAll},
    {kDiv, "RTC_DIV", SIM_AT(BKP_Regs, RTC_DIV, 0x44), Access::RO, 0, 0},
    {kPrl, "RTC_PRL", SIM_AT(BKP_Regs, RTC_PRL, 0x48), Access::RW, 0, 0xFFFFFu},
    {kAlrm, "RTC_ALRM", SIM_AT(BKP_Regs, RTC_ALRM, 0x4C), Access::RW, 0, kAll},
    {kCs, "RTC_CS", SIM_AT(BKP_Regs, RTC_CS, 0x50), Access::RO, 0, 0},
};
static_assert(in_enum_order(kRegs, Bkp::kRegCount), "the register table is out of step with its enum");
// One LSI cycle is 25 us, so a write to the counter block keeps its flag up for 75 us.
constexpr Time kLsiPeriod = kUnitsPerSecond / Bkp::kLsiHz;
constexpr Time kWriteTime = 3 * kLsiPeriod;
}  // namespace

// The registers get their first values from power_on(), as reset() leaves this peripheral
// untouched.
Bkp::Bkp(Cpu& cpu) : cpu_(cpu), regs_("BKP", kRegs) { power_on(); }

// Clears the registers in the bank directly, so the change callback is not called for the general
// registers.
void Bkp::power_on() {
  regs_.reset();
  base_time_ = cpu_.now();
  write_until_ = 0;
}

// Takes n from 0 to 14. Storing the value already there makes no callback, which spares a needless
// save; otherwise the callback runs after the store and sees the new value.
void Bkp::set_general(int n, uint32_t v) {
  uint32_t& reg = regs_.slot(kReg00 + n);
  if (reg == v) return;
  reg = v;
  if (on_general_) on_general_();
}

// All four conditions are needed: enabled, not held in reset, LSI selected and LSI running. If one
// fails, the counter stands still at its stored value.
bool Bkp::counting() const {
  const uint32_t control = regs_.slot(kReg0F);
  return (control & BKP_REG_0F_RTC_EN) && !(control & BKP_REG_0F_RTC_RESET) &&
         ((control >> BKP_REG_0F_RTC_SEL_SHIFT) & 3u) == BKP_RTC_LSIclk && (control & BKP_REG_0F_LSI_ON);
}

// A prescaler of 0 counts as 1, which also keeps the divisions by this time valid. RTC_PRL = 40000
// gives one step a second.
Time Bkp::step_time() const { return kLsiPeriod * (regs_.slot(kPrl) == 0 ? 1 : regs_.slot(kPrl)); }

// No event drives the counter; it is worked out when asked for. With a stored count of 100,
// RTC_PRL = 40000 and 2.5 s since base_time_, it gives 102. The sum wraps at 32 bits.
uint32_t Bkp::counter() const {
  if (!counting()) return regs_.slot(kCnt);
  return regs_.slot(kCnt) + static_cast<uint32_t>((cpu_.now() - base_time_) / step_time());
}

// Counts made so far become the base, e.g. before the rate or the value changes.
void Bkp::rebase() {
  // The count must be taken before base_time_ moves, or the steps since the old base would be
  // lost. A step only partly done is dropped.
  regs_.slot(kCnt) = counter();
  base_time_ = cpu_.now();
}

// Only the flag is delayed: the written value holds at once, and a further write starts the three
// cycles anew.
void Bkp::start_write() { write_until_ = cpu_.now() + kWriteTime; }

uint32_t Bkp::read(uint32_t offset) {
  const int r = regs_.lookup(offset, false);
  if (r < 0) return 0;
  switch (r) {
    case kReg0F: {
      const uint32_t control = regs_.slot(kReg0F);
      // The ready flag is added to the value read and never stored; it follows the LSI's on bit
      // without a start-up delay.
      return control | ((control & BKP_REG_0F_LSI_ON) ? BKP_REG_0F_LSI_RDY : 0);
    }
    case kCnt: return counter();
    // LSI cycles since the last step, counting up from 0: 2.5 s after the base with RTC_PRL =
    // 40000, this reads 20000.
    case kDiv: return counting() ? static_cast<uint32_t>(((cpu_.now() - base_time_) % step_time()) / kLsiPeriod) : 0;
    case kCs: {
      const uint32_t alarm = regs_.slot(kAlrm);
      // Both flags are worked out at each read. The alarm flag stays up as long as the counter is
      // at or past the alarm, and an alarm of 0 means none is set.
      return (cpu_.now() < write_until_ ? BKP_RTC_CS_WEC : 0) | (counter() >= alarm && alarm ? BKP_RTC_CS_ALRF : 0);
    }
    default: return regs_.read(r);
  }
}

void Bkp::write(uint32_t offset, uint32_t value) {
  const int r = regs_.lookup(offset, true);
  if (r < 0) return;
  // The general registers come first in the enum, so the index is also the register number
  // set_general() wants. Going through it makes the change callback run.
  if (r < kGeneralRegs) {
    set_general(r, value);
    return;
  }
  switch (r) {
    case kReg0F: {
      // Must come before the new control value: counter() looks at the control bits, so counts
      // made up to now would vanish if this write stops the counter, and false ones would appear
      // if it starts it.
      rebase();
      const bool was_reset = regs_.slot(kReg0F) & BKP_REG_0F_RTC_RESET;
      regs_.write(r, value);
      // Only the step from 0 to 1 clears the block. Writing the control register again with the
      // reset bit still set leaves the counter, prescaler and alarm as they are.
      if ((regs_.slot(kReg0F) & BKP_REG_0F_RTC_RESET) && !was_reset) {
        // The counter block back to its reset state.
        regs_.slot(kCnt) = 0;
        regs_.slot(kPrl) = regs_.slot(kAlrm) = 0;
        write_until_ = 0;
      }
      base_time_ = cpu_.now();
      break;
    }
    case kCnt:
    case kPrl:
      // For RTC_PRL this settles the past counts at the old rate; for RTC_CNT it makes the new
      // value count from now.
      rebase();
      regs_.write(r, value);
      start_write();
      break;
    case kAlrm:
      // The alarm has no part in the count, so no rebase is needed.
      regs_.write(r, value);
      start_write();
      break;
    default: break;  // RTC_DIV and RTC_CS are read only
  }
}

// Writes all 15 registers, zeros included, in the form read_backup_text() accepts, such as "REG_0A
// 0x000000FF".
std::string backup_text(const BackupRegs& regs) {
  std::string text = "# backup registers of the virtual demo board\n";
  char line[32];
  for (int i = 0; i < Bkp::kGeneralRegs; i++) {
    std::snprintf(line, sizeof line, "REG_%02X 0x%08X\n", i, regs[i]);
    text += line;
  }
  return text;
}

int read_backup_text(const std::string& text, BackupRegs& regs) {
  std::istringstream in(text);
  BackupRegs out{};
  std::array<bool, Bkp::kGeneralRegs> seen{};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines are counted too, so the number returned is the line's place in the
    // file.
    number++;
    if (line.empty() || line[0] == '#') continue;
    unsigned reg = 0, value = 0;
    int used = 0;
    // %n gives the length matched, and comparing it with the line's size refuses trailing text,
    // even a space. REG_0F is refused as 15 is out of range, and that test must stand before
    // seen[reg] is read.
    if (std::sscanf(line.c_str(), "REG_%2X 0x%8X%n", &reg, &value, &used) != 2 ||
        used != static_cast<int>(line.size()) || reg >= Bkp::kGeneralRegs || seen[reg]) {
      return number;
    }
    seen[reg] = true;
    out[reg] = value;
  }
  // Copied only when every line has passed, so a bad file cannot leave regs half filled.
  regs = out;
  return 0;
}

}  // namespace sim
