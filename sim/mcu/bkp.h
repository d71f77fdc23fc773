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
  explicit Bkp(Cpu& cpu);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  // A chip reset: the backup domain keeps everything, the counter keeps counting.
  void reset() override {}
  // Power-on of a board without a battery: everything back to zero.
  void power_on();

  uint32_t general(int n) const { return general_[n]; }
  void set_general(int n, uint32_t v);
  uint32_t counter() const;
  uint32_t trim() const { return (control_ >> 16) & 0x1Fu; }
  // Called after any change of a general register (for saving them).
  void on_general_change(std::function<void()> fn) { on_general_ = std::move(fn); }

 private:
  bool counting() const;
  Time step_time() const;
  void rebase();
  void start_write();

  Cpu& cpu_;
  std::array<uint32_t, kGeneralRegs> general_{};
  uint32_t control_ = 0;
  uint32_t prl_ = 0, alarm_ = 0;
  uint32_t base_count_ = 0;
  Time base_time_ = 0;
  Time write_until_ = 0;
  std::function<void()> on_general_;
};

// The general backup registers in a text file, one "REG_nn 0xXXXXXXXX" line each.
// Only a regular file, or a name not used yet in an existing folder, can be the
// backup file; a symlink is followed to its target. find_backup_file says where
// the contents live (target) and whether that file exists yet; it refuses an
// empty name, a missing folder and anything else (directory, device, FIFO,
// socket) without opening it, with a one-line error.
bool find_backup_file(const std::string& path, std::string& target, bool& exists, std::string& error);
// Reads the file; one that does not exist yet gives exists = false and leaves regs alone.
bool load_backup_file(const std::string& path, std::array<uint32_t, Bkp::kGeneralRegs>& regs, bool& exists,
                      std::string& error);
// Replaces the target in one step: a temporary file in its folder, renamed over it.
bool save_backup_file(const std::string& path, const std::array<uint32_t, Bkp::kGeneralRegs>& regs,
                      std::string& error);

}  // namespace sim
