// ADC1: a 12-bit converter against a 3.3 V reference (internal or external
// alike). It converts the selected channel once on GO, or continuously with
// SAMPLE set, while ADON is on and its clock runs: the core clock, or with CLKS
// the ADC clock of the clock controller, divided by 2^DIVCLK. A conversion
// takes DELAY_GO + 1 clocks before sampling and 28 to sample and convert. Each
// result sets EOC (OVERWRITE when the last one was not read), raises the ADC
// interrupt if enabled, and asks the DMA controller for a transfer on its ADC
// channel. Channel 7 is the board's analog input; the temperature sensor
// (channel 31) reads 25 degrees while TS_EN is on. The second converter, level
// control and channel switching are not modelled.
#pragma once
#include <array>
#include <functional>

#include "core/scheduler.h"
#include "mcu/peripheral.h"

namespace sim {

class Cpu;
class RstClk;

class Adc : public Peripheral {
 public:
  // The registers, in the order of the register table.
  enum Reg : int {
    kCfg1,
    kCfg2,
    kHigh1,
    kHigh2,
    kLow1,
    kLow2,
    kResult1,
    kResult2,
    kStatus1,
    kStatus2,
    kChsel1,
    kChsel2,
    kRegCount
  };
  static constexpr int kChannels = 32;
  static constexpr int kReferenceMv = 3300;

  Adc(Cpu& cpu, RstClk& clk);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;
  void clock_changed();

  // The voltage on an input channel, in millivolts (0 to 3300).
  void set_input_mv(int channel, int mv);
  int input_mv(int channel) const { return input_mv_[channel]; }
  // The code a conversion of `mv` gives.
  static uint32_t code_of(int mv);
  // Called with each result, as the ADC's request to the DMA controller.
  void on_result(std::function<void()> fn) { on_result_ = std::move(fn); }
  uint64_t conversions() const { return conversions_; }

 private:
  Time conversion_time() const;
  void schedule();
  void complete();
  void update_irq();

  Cpu& cpu_;
  RstClk& clk_;
  RegBank regs_;
  std::array<int, kChannels> input_mv_{};
  Scheduler::EventId event_;
  std::function<void()> on_result_;
  uint64_t conversions_ = 0;
};

}  // namespace sim
