// Backup domain: REG_00-REG_0E keep their contents across chip resets (they
// are cleared only when the board is powered on without a backup file), the
// LSI oscillator with its trim and ready flag, and the real-time counter. The
// counter block (counter, prescaler, alarm) counts one step per RTC_PRL cycles
// of its clock (the LSI, 40 kHz) while enabled; its reset puts it back to
// zero. Writes to the counter block take three LSI cycles, during which the
// write-in-progress flag is set. Only the LSI is modelled as an RTC clock.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/vtime.h"
#include "mcu/peripheral.h"

namespace sim {

class Cpu;

class Bkp : public Peripheral {
 public:
  static constexpr int kGeneralRegs = 15;  // REG_00 .. REG_0E
  static constexpr uint64_t kLsiHz = 40000;
  // The registers, in the order of the register table: the general ones first.
  enum Reg : int {
    kReg00,
    kReg01,
    kReg02,
    kReg03,
    kReg04,
    kReg05,
    kReg06,
    kReg07,
    kReg08,
    kReg09,
    kReg0A,
    kReg0B,
    kReg0C,
    kReg0D,
    kReg0E,
    kReg0F,
    kCnt,
    kDiv,
    kPrl,
    kAlrm,
    kCs,
    kRegCount
  };
  static_assert(kReg0F == kGeneralRegs);
  explicit Bkp(Cpu& cpu);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  // A chip reset: the backup domain keeps everything, the counter keeps counting.
  void reset() override {}
  // Power-on of a board without a battery: everything back to zero.
  void power_on();

  uint32_t general(int n) const { return regs_.slot(kReg00 + n); }
  void set_general(int n, uint32_t v);
  uint32_t counter() const;
  uint32_t trim() const { return (regs_.slot(kReg0F) >> 16) & 0x1Fu; }
  // Called after any change of a general register (for saving them).
  void on_general_change(std::function<void()> fn) { on_general_ = std::move(fn); }

 private:
  bool counting() const;
  Time step_time() const;
  void rebase();
  void start_write();

  Cpu& cpu_;
  // The counter's slot holds its count at base_time_, while it counts.
  RegBank regs_;
  Time base_time_ = 0;
  Time write_until_ = 0;
  std::function<void()> on_general_;
};

// The general registers as the backup file holds them: text, a comment line
// and one "REG_nn 0xXXXXXXXX" line each. The board reads and writes the file
// (board/backup_file.h); these only turn its contents into registers and back.
using BackupRegs = std::array<uint32_t, Bkp::kGeneralRegs>;
std::string backup_text(const BackupRegs& regs);
// The registers a file's contents give: empty lines and "#" comments aside,
// each line one register, at most once; one not given is 0. Returns 0, or the
// number of the first line that is not a register line, leaving regs alone.
int read_backup_text(const std::string& text, BackupRegs& regs);

}  // namespace sim
