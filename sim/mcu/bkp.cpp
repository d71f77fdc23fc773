// Backup registers, LSI and real-time counter; the backup file.
#include "bkp.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cpu.h"
#include "mcu.h"

namespace sim {

namespace {
constexpr uint32_t kReg0F = 0x3C, kCnt = 0x40, kDiv = 0x44, kPrl = 0x48, kAlrm = 0x4C, kCs = 0x50;
constexpr Time kLsiPeriod = kUnitsPerSecond / Bkp::kLsiHz;
constexpr Time kWriteTime = 3 * kLsiPeriod;
constexpr uint32_t kControlWritable = 0x001F803Cu;  // RTC select, enable, reset, LSI on and trim
}  // namespace

Bkp::Bkp(Cpu& cpu) : cpu_(cpu) { power_on(); }

void Bkp::power_on() {
  general_.fill(0);
  control_ = BKP_REG_0F_LSI_ON;
  prl_ = alarm_ = 0;
  base_count_ = 0;
  base_time_ = cpu_.now();
  write_until_ = 0;
}

void Bkp::set_general(int n, uint32_t v) {
  if (general_[n] == v) return;
  general_[n] = v;
  if (on_general_) on_general_();
}

bool Bkp::counting() const {
  return (control_ & BKP_REG_0F_RTC_EN) && !(control_ & BKP_REG_0F_RTC_RESET) &&
         ((control_ >> BKP_REG_0F_RTC_SEL_SHIFT) & 3u) == BKP_RTC_LSIclk && (control_ & BKP_REG_0F_LSI_ON);
}

Time Bkp::step_time() const { return kLsiPeriod * (prl_ == 0 ? 1 : prl_); }

uint32_t Bkp::counter() const {
  if (!counting()) return base_count_;
  return base_count_ + static_cast<uint32_t>((cpu_.now() - base_time_) / step_time());
}

// Counts made so far become the base, e.g. before the rate or the value changes.
void Bkp::rebase() {
  base_count_ = counter();
  base_time_ = cpu_.now();
}

void Bkp::start_write() { write_until_ = cpu_.now() + kWriteTime; }

uint32_t Bkp::read(uint32_t offset) {
  if (offset < 4u * kGeneralRegs) return general_[offset / 4];
  switch (offset) {
    case kReg0F: return control_ | ((control_ & BKP_REG_0F_LSI_ON) ? BKP_REG_0F_LSI_RDY : 0);
    case kCnt: return counter();
    case kDiv: return counting() ? static_cast<uint32_t>(((cpu_.now() - base_time_) % step_time()) / kLsiPeriod) : 0;
    case kPrl: return prl_;
    case kAlrm: return alarm_;
    case kCs: return (cpu_.now() < write_until_ ? BKP_RTC_CS_WEC : 0) | (counter() >= alarm_ && alarm_ ? BKP_RTC_CS_ALRF : 0);
    default: return 0;
  }
}

void Bkp::write(uint32_t offset, uint32_t value) {
  if (offset < 4u * kGeneralRegs) {
    set_general(static_cast<int>(offset / 4), value);
    return;
  }
  switch (offset) {
    case kReg0F: {
      rebase();
      const bool was_reset = control_ & BKP_REG_0F_RTC_RESET;
      control_ = value & kControlWritable;
      if ((control_ & BKP_REG_0F_RTC_RESET) && !was_reset) {
        // The counter block back to its reset state.
        base_count_ = 0;
        prl_ = alarm_ = 0;
        write_until_ = 0;
      }
      base_time_ = cpu_.now();
      break;
    }
    case kCnt:
      rebase();
      base_count_ = value;
      start_write();
      break;
    case kPrl:
      rebase();
      prl_ = value & 0xFFFFFu;
      start_write();
      break;
    case kAlrm:
      alarm_ = value;
      start_write();
      break;
    default:
      break;
  }
}

bool load_backup_file(const std::string& path, std::array<uint32_t, Bkp::kGeneralRegs>& regs, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the backup file " + path;
    return false;
  }
  std::array<uint32_t, Bkp::kGeneralRegs> out{};
  std::array<bool, Bkp::kGeneralRegs> seen{};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    if (line.empty() || line[0] == '#') continue;
    unsigned reg = 0, value = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "REG_%2X 0x%8X%n", &reg, &value, &used) != 2 || used != static_cast<int>(line.size()) ||
        reg >= Bkp::kGeneralRegs || seen[reg]) {
      error = path + ":" + std::to_string(number) + ": not a backup register line (\"REG_01 0x0000555A\")";
      return false;
    }
    seen[reg] = true;
    out[reg] = value;
  }
  regs = out;
  return true;
}

bool save_backup_file(const std::string& path, const std::array<uint32_t, Bkp::kGeneralRegs>& regs,
                      std::string& error) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) {
      error = "cannot write " + tmp;
      return false;
    }
    out << "# backup registers of the virtual demo board\n";
    char line[32];
    for (int i = 0; i < Bkp::kGeneralRegs; i++) {
      std::snprintf(line, sizeof line, "REG_%02X 0x%08X\n", i, regs[i]);
      out << line;
    }
    out.flush();
    if (!out) {
      error = "cannot write " + tmp;
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path;
    return false;
  }
  return true;
}

}  // namespace sim
