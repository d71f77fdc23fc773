// A 16-pin port. Each pin is a net of the board that this model drives: as a
// port output from the latch (push-pull, or open-drain: low or released), by a
// peripheral when the pin is in one of its functions, and weakly through the
// pull-up or pull-down. An output whose driver speed is "off" drives nothing, and
// a pin in analog mode has no digital input or output. Reads see the resolved
// level of the net. The latch is written with port-wide writes or atomically
// per bit by PORT_WriteBit.
#pragma once
#include <array>
#include <string>

#include "core/net.h"
#include "mcu/peripheral.h"

namespace sim {

class Port : public Peripheral {
 public:
  // The registers, in the order of the register table.
  enum Reg : int { kRxtx, kOe, kFunc, kAnalog, kPull, kPd, kPwr, kGfen, kRegCount };
  Port(char letter, std::array<Net*, 16> pins);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  char letter() const { return letter_; }
  Net& pin(int n) { return *pins_[n]; }
  const Net& pin(int n) const { return *pins_[n]; }
  DriverId driver_of(int n) const { return drivers_[n]; }
  uint32_t func(int n) const { return setup_[n].func; }
  bool digital(int n) const { return setup_[n].digital; }
  bool output(int n) const { return setup_[n].output; }
  uint16_t latch() const { return static_cast<uint16_t>(regs_.slot(kRxtx)); }
  void write_latch_bits(uint16_t mask, bool set);
  uint16_t input_levels() const;

  // A peripheral's wish for a pin while the pin is in function `func`; the
  // same wish again (the SSP's clock at every word) costs a compare.
  void set_function_drive(int n, uint32_t func, Drive d) {
    if (function_drive_[n][func & 3u] != d) change_function_drive(n, func, d);
  }

 private:
  void change_function_drive(int n, uint32_t func, Drive d);
  void update_pin(int n);
  void update_all();
  // Each pin's set-up as the registers give it, kept current on every register
  // write, so that a peripheral's edge on a pin costs only the drive itself.
  struct PinSetup {
    bool digital = false, output = false, open_drain = false, driver_on = false;
    uint8_t func = 0;
    Drive pull = Drive::None;
  };
  void refresh_setup();
  std::array<PinSetup, 16> setup_{};
  uint16_t digital_ = 0;  // the pins with a digital input, as setup_ has them

  char letter_;
  std::array<Net*, 16> pins_;
  std::array<DriverId, 16> drivers_;
  std::array<std::array<Drive, 4>, 16> function_drive_{};
  RegBank regs_;
};

}  // namespace sim
