// MCP23S18 16-bit I/O expander as an SPI slave in mode 0 (data taken on the
// rising clock edge, shifted out on the falling one), selected by its chip
// select, low active, with the fixed opcodes 0x40 (write) and 0x41 (read). All
// 22 registers of the BANK 0 map (and the BANK 1 addressing) with the power-on
// values IODIR = 0xFF and all others 0. IOCON.SEQOP: with sequential operation
// the address pointer advances after each byte; without it, it stays, toggling
// between the A and B register of the pair in BANK 0. GPIO reads return the pin
// levels (inverted per IPOL); outputs are open-drain; GPPU adds weak pull-ups.
// It takes the bus edge by edge, or a whole word from the SSP when nothing
// else watches the lines. Interrupt-on-change and the INT pins are not modelled.
#pragma once
#include <array>
#include <cstdint>

#include "core/net.h"
#include "mcu/ssp.h"
#include "parts/spi_bus.h"

namespace sim {

class Mcp23s18 : public SpiWordSlave {
 public:
  static constexpr uint8_t kWriteOpcode = 0x40, kReadOpcode = 0x41;
  // On its bus: SI on the bus's MOSI, SO on its MISO.
  Mcp23s18(const SpiBus& bus, std::array<Net*, 16> gp);
  void power_on_reset();
  // Register by BANK 0 address, as the device holds it (GPIO: the pin levels).
  uint8_t reg(uint8_t bank0_addr) const;
  uint16_t latches() const { return static_cast<uint16_t>(regs_[kOlat][0] | regs_[kOlat][1] << 8); }
  DriverId so_driver() const { return so_driver_; }
  uint8_t spi_word(uint8_t mosi) override;

 private:
  enum Reg { kIodir, kIpol, kGpinten, kDefval, kIntcon, kIocon, kGppu, kIntf, kIntcap, kGpio, kOlat, kRegs };
  bool bank1() const { return regs_[kIocon][0] & 0x80; }
  bool decode(uint8_t addr, Reg& reg, int& port) const;
  uint8_t read_reg(uint8_t addr) const;
  void write_reg(uint8_t addr, uint8_t value);
  uint8_t next_addr(uint8_t addr) const;
  void update_pins();
  void update_port(int port);
  uint32_t applied_[2] = {~0u, ~0u};  // IODIR, OLAT and GPPU of each port as last applied to its pins
  void on_cs(bool level);
  void on_sck(bool level);
  void drive_so();
  void byte_done(uint8_t byte);

  Net& cs_;
  Net& sck_;
  Net& si_;
  Net& so_;
  std::array<Net*, 16> gp_;
  std::array<DriverId, 16> gp_drivers_;
  // What each port's pins are driven with now: low, pulled up, or else nothing.
  uint8_t low_[2] = {0, 0};
  uint8_t pull_[2] = {0, 0};
  DriverId so_driver_;
  uint8_t regs_[kRegs][2] = {};
  bool selected_ = false;
  Mode0Shifter shifter_;  // its output is what SO drives while selected
  int byte_index_ = 0;
  bool ignore_ = false;
  bool read_cmd_ = false;
  bool reading_ = false;
  uint8_t addr_ = 0;
};

}  // namespace sim
