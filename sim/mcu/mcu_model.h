// The MCU: core, clock controller, ports A-C with their 48 pin nets, TIMER1,
// TIMER2, SSP1, UART1, the ADC, the DMA controller, the DAC's registers, the
// backup domain and the watchdog, joined by the register bus. A peripheral whose clock
// gate is off ignores writes and reads as 0; so does an address where the
// board has no model (reported only by a strict board). A chip reset puts every peripheral
// back in its reset state; the nets and whatever the board connects to them
// stay.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "core/cpu.h"
#include "core/net.h"
#include "mcu/adc.h"
#include "mcu/bkp.h"
#include "mcu/dac.h"
#include "mcu/dma.h"
#include "mcu/iwdg.h"
#include "mcu/port.h"
#include "mcu/rst_clk.h"
#include "mcu/ssp.h"
#include "mcu/timer.h"
#include "mcu/uart.h"
#include "mcu_map.h"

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

  static Mcu& current() {
    if (current_ == nullptr) no_mcu();
    return *current_;
  }
  static bool exists() { return current_ != nullptr; }

  Cpu& cpu() { return cpu_; }
  Net& pin(char port, int n);
  Net& pin(const std::string& name);  // "PA8"; aborts on a bad name
  static bool has_pin(const std::string& name);
  Port& port(char letter);
  // The port whose window holds addr; null for any other address.
  Port* port_at(uintptr_t addr) {
    const uintptr_t index = (addr - MCU_PERIPH_ADDR(MCU_PORTA_INDEX)) / MCU_PERIPH_WINDOW;
    return addr >= MCU_PERIPH_ADDR(MCU_PORTA_INDEX) && index <= MCU_PORTC_INDEX - MCU_PORTA_INDEX ? ports_[index].get()
                                                                                                  : nullptr;
  }
  Timer* timer_at(uintptr_t addr);

  // The register bus as the firmware reaches it; each access costs bus cycles.
  static constexpr uint32_t kBusCycles = 2;
  uint32_t read32(uintptr_t addr) {
    cpu_.spend(kBusCycles);
    const uintptr_t off = addr - MCU_PERIPH_BASE;
    if (off < MCU_PERIPH_COUNT * MCU_PERIPH_WINDOW) {
      const int index = static_cast<int>(off / MCU_PERIPH_WINDOW);
      Peripheral* p = windows_[index];
      if (p == nullptr) [[unlikely]]
        return no_register(addr, false);
      if (!rst_clk.clocked(index)) return 0;
      return p->read(static_cast<uint32_t>(off % MCU_PERIPH_WINDOW));
    }
    if (Nvic::owns(static_cast<uint32_t>(addr))) return cpu_.nvic().read(static_cast<uint32_t>(addr));
    return no_register(addr, false);
  }
  void write32(uintptr_t addr, uint32_t value) {
    cpu_.spend(kBusCycles);
    const uintptr_t off = addr - MCU_PERIPH_BASE;
    if (off < MCU_PERIPH_COUNT * MCU_PERIPH_WINDOW) {
      const int index = static_cast<int>(off / MCU_PERIPH_WINDOW);
      Peripheral* p = windows_[index];
      if (p == nullptr) [[unlikely]]
        no_register(addr, true);
      else if (rst_clk.clocked(index)) p->write(static_cast<uint32_t>(off % MCU_PERIPH_WINDOW), value);
      return;
    }
    if (Nvic::owns(static_cast<uint32_t>(addr))) cpu_.nvic().write(static_cast<uint32_t>(addr), value);
    else no_register(addr, true);
  }

  // The bus as the DMA controller sees it, by 32-bit bus address: the
  // firmware's RAM from kRamBase (here, the firmware library's static data)
  // and the registers. False where nothing is mapped; costs the core nothing.
  static constexpr uint32_t kRamBase = 0x20000000u;
  bool dma_read(uint32_t addr, uint32_t size, uint32_t& value);
  bool dma_write(uint32_t addr, uint32_t size, uint32_t value);
  // The bus address of a firmware object or register; 0 for anything else.
  uint32_t bus_address_of(const volatile void* p) const;
  // Where the firmware's RAM is in host memory, and its DMA control table
  // there: by default the firmware library's static data; an engine that
  // runs the Cortex-M0 image gives its own RAM.
  void map_ram(unsigned char* base, size_t size, const void* dma_table) {
    ram_base_ = base;
    ram_size_ = size;
    dma_table_ = dma_table;
  }
  unsigned char* ram_at(uint32_t addr, uint32_t size) const;
  const void* dma_control_table() const;

  // The settings record the firmware hands the board's Ethernet controller.
  static constexpr uint32_t kEthernetSettingsSize = 19;
  void on_ethernet(std::function<void(const uint8_t* record)> fn) { ethernet_ = std::move(fn); }
  void ethernet_configured(const uint8_t* record) {
    if (ethernet_) ethernet_(record);
  }

  RstClk rst_clk;
  Iwdg iwdg;
  Bkp bkp;
  Uart& uart1() { return *uart1_; }
  Ssp& ssp1() { return *ssp1_; }
  Adc& adc() { return *adc_; }
  const Adc& adc() const { return *adc_; }
  Dma& dma() { return *dma_; }
  Dac& dac() { return *dac_; }

 private:
  [[noreturn]] static void no_mcu();
  // An access where the board has no model at all (a peripheral's window the
  // MCU model leaves out, or no peripheral's): reads 0, and fails a strict
  // board's run.
  [[gnu::cold, gnu::noinline]] static uint32_t no_register(uintptr_t addr, bool write);
  static Mcu* current_;
  Peripheral* window(uintptr_t addr, int& index);
  void reset_all(ResetCause cause);

  Cpu& cpu_;
  std::array<std::unique_ptr<Net>, 48> pins_;
  std::unique_ptr<Port> ports_[3];
  std::unique_ptr<Timer> timers_[2];
  std::unique_ptr<Ssp> ssp1_;
  std::unique_ptr<Uart> uart1_;
  std::unique_ptr<Adc> adc_;
  std::unique_ptr<Dma> dma_;
  std::unique_ptr<Dac> dac_;
  Peripheral* windows_[MCU_PERIPH_COUNT] = {};
  unsigned char* ram_base_ = nullptr;  // null: the firmware library's static data
  size_t ram_size_ = 0;
  const void* dma_table_ = nullptr;
  std::function<void(const uint8_t*)> ethernet_;
};

}  // namespace sim
