// Clock controller: HSI 8 MHz, the 8 MHz crystal (HSE, which can be made to fail
// to start), the CPU PLL with its multiplier, the CPU_C1/C2/C3 chain and the core
// clock (HCLK) selection, the peripheral clock PER1_C2, the timer clock dividers
// the SSP clock divider, the ADC clock and the peripheral clock gates. The crystal needs 1 ms to start and the PLL
// 100 us to lock. The LSE and the second crystal are not fitted on the board.
#pragma once
#include <functional>
#include <vector>

#include "core/scheduler.h"
#include "mcu/peripheral.h"

namespace sim {

class Cpu;

class RstClk : public Peripheral {
 public:
  static constexpr uint64_t kHsiHz = 8000000;
  static constexpr uint64_t kHseHz = 8000000;
  static constexpr uint64_t kLsiHz = 40000;
  static constexpr int kRstClkIndex = 3;  // its own window (MCU_RST_CLK_INDEX), always clocked
  static constexpr int kPerGatesReg = 5;  // PER_CLOCK in the register table

  RstClk(Cpu& cpu, bool hse_fails);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  bool hse_ready() const { return hse_ready_; }
  bool pll_ready() const { return pll_ready_; }
  uint64_t hclk_hz() const;
  uint64_t per1_c2_hz() const;
  uint64_t pll_hz() const;
  uint64_t timer_hz(int timer) const;  // 1 or 2; 0 when its clock is off
  uint64_t ssp_hz() const;             // SSP1's clock; 0 when off
  uint64_t uart_hz(int uart) const;    // 1 or 2; 0 when its clock is off
  uint64_t adc_hz() const;             // the ADC clock of ADC_MCO_CLOCK; 0 when off
  bool clocked(int periph_index) const {
    return periph_index == kRstClkIndex || ((regs_.slot(kPerGatesReg) >> periph_index) & 1u);
  }

  // Called after any change of a clock frequency.
  void on_change(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }

 private:
  void changed();
  void relock();
  uint64_t c1_hz() const;

  Cpu& cpu_;
  bool hse_fails_;
  RegBank regs_;
  bool hse_ready_ = false;
  bool pll_ready_ = false;
  Scheduler::EventId hse_event_, pll_event_;
  std::vector<std::function<void()>> listeners_;
  bool warned_dead_clock_ = false;
};

}  // namespace sim
