// What the board records outside itself: the VCD file of its pins and the
// backup file that keeps the backup registers across runs, as a battery would;
// and the check of what it reads from outside before it is built.
#include <array>
#include <cstdio>
#include <utility>

#include "board/backup_file.h"
#include "board/board.h"
#include "core/serial.h"

namespace sim {

bool Board::check_options(const BoardOptions& options, std::string& error) {
  if (!options.backup_path.empty()) {
    std::string target;
    bool exists = false;
    if (!find_backup_file(options.backup_path, target, exists, error)) return false;
    std::array<uint32_t, Bkp::kGeneralRegs> regs;
    if (exists && !load_backup_file(options.backup_path, regs, exists, error)) return false;
  }
  uint32_t baud;
  SerialFormat format;
  if (!parse_line_settings(options.uart_line, baud, format)) {
    error = "bad line settings '" + options.uart_line + "' (" + kLineSettingsHint + ")";
    return false;
  }
  return true;
}

void Board::start_recording() {
  if (!options_.backup_path.empty()) mcu_.bkp.on_general_change([this] { save_backup_domain(true); });
  if (options_.vcd_path.empty()) return;
  VcdOptions vcd{options_.vcd_signals, options_.vcd_from, options_.vcd_to, options_.vcd_segment};
  vcd.scope = options_.vcd_scope;
  vcd_ = std::make_unique<VcdWriter>(cpu_, options_.vcd_path, std::move(vcd));
  for (char p = 'A'; p <= 'C'; p++)
    for (int n = 0; n < 16; n++) vcd_->trace(mcu_.pin(p, n), board_names_of(mcu_.pin(p, n).name()));
  for (auto& pin : expander_pins_) vcd_->trace(*pin, board_names_of(pin->name()));
  vcd_->start();
  for (const std::string& name : vcd_->unmatched())
    std::fprintf(stderr, "vboard: no VCD signal matches \"%s\"\n", name.c_str());
}

// At power-on the backup domain holds what the backup file says, or the preset
// date with its markers, or nothing. A backup file that cannot be used is
// refused here, before anything is written to it; the programs stop on it.
void Board::load_backup_domain() {
  backup_saving_ = false;
  if (!options_.backup_path.empty()) {
    BackupRegs regs{};
    bool exists = false;
    if (!load_backup_file(options_.backup_path, regs, exists, backup_error_)) return;
    for (int i = 0; i < Bkp::kGeneralRegs; i++) mcu_.bkp.set_general(i, regs[i]);
  }
  if (options_.preset_year != 0) {
    mcu_.bkp.set_general(1, 0x555A);
    mcu_.bkp.set_general(2, 0x4545);
    mcu_.bkp.set_general(3, static_cast<uint32_t>(options_.preset_year));
    mcu_.bkp.set_general(4, static_cast<uint32_t>(options_.preset_month));
    mcu_.bkp.set_general(5, static_cast<uint32_t>(options_.preset_day));
  }
  if (options_.backup_path.empty() || !backup_error_.empty()) return;
  // Saved once the whole domain is loaded, not register by register, and only
  // when it holds something (it was all zero before the load). A failure here is
  // left to the programs, which report backup_error() right after power-on.
  backup_saving_ = true;
  for (int i = 0; i < Bkp::kGeneralRegs; i++) {
    if (mcu_.bkp.general(i) != 0) {
      save_backup_domain(false);
      break;
    }
  }
}

// Every change of the registers saves the file. A save that fails (the folder
// removed, the disk full) is reported once and kept in backup_error(), and the
// board saves no more, rather than failing again at every change.
void Board::save_backup_domain(bool report) {
  if (!backup_saving_) return;
  BackupRegs regs;
  for (int i = 0; i < Bkp::kGeneralRegs; i++) regs[i] = mcu_.bkp.general(i);
  if (!save_backup_file(options_.backup_path, regs, backup_error_)) {
    backup_saving_ = false;
    if (report) std::fprintf(stderr, "vboard: %s\n", backup_error_.c_str());
  }
}

}  // namespace sim
