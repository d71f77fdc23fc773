// The MCU: core, clock controller, ports A-C with their 48 pin nets, TIMER1,
// TIMER2, SSP1 and the watchdog, joined by the register bus. A peripheral whose clock
// gate is off ignores writes and reads as 0. A chip reset puts every peripheral
// back in its reset state; the nets and whatever the board connects to them
// stay.
#pragma once
#include <array>
#include <memory>
#include <string>

#include "bkp.h"
#include "cpu.h"
#include "iwdg.h"
#include "net.h"
#include "port.h"
#include "rst_clk.h"
#include "ssp.h"
#include "timer.h"
#include "uart.h"

namespace sim {

struct McuOptions {
  bool hse_fails = false;
};

class Mcu {
 public:
  Mcu(Cpu& cpu, const McuOptions& options);
  ~Mcu();
  Mcu(const Mcu&) = delete;
  Mcu& operator=(const Mcu&) = delete;

  static Mcu& current();
  static bool exists();

  Cpu& cpu() { return cpu_; }
  Net& pin(char port, int n);
  Net& pin(const std::string& name);  // "PA8"; aborts on a bad name
  static bool has_pin(const std::string& name);
  Port& port(char letter);
  Port* port_at(uintptr_t addr);
  Timer* timer_at(uintptr_t addr);

  // The register bus as the firmware reaches it; each access costs bus cycles.
  uint32_t read32(uintptr_t addr);
  void write32(uintptr_t addr, uint32_t value);

  RstClk rst_clk;
  Iwdg iwdg;
  Bkp bkp;
  Uart& uart1() { return *uart1_; }
  Ssp& ssp1() { return *ssp1_; }

 private:
  Peripheral* window(uintptr_t addr, int& index);
  void reset_all(ResetCause cause);

  Cpu& cpu_;
  std::array<std::unique_ptr<Net>, 48> pins_;
  std::unique_ptr<Port> ports_[3];
  std::unique_ptr<Timer> timers_[2];
  std::unique_ptr<Ssp> ssp1_;
  std::unique_ptr<Uart> uart1_;
  Peripheral* windows_[16] = {};
};

}  // namespace sim
