// General-purpose timer. The counter runs on the timer clock from the clock
// controller (peripheral clock / divider) divided by PSG + 1, up from 0 to ARR or
// down from ARR to 0, or counts channel events in the event modes. Reaching ARR
// (up) or 0 (down) sets CNT_ARR or CNT_ZERO. Channel 1 can capture the counter
// on an edge of its input pin while the pin is in the timer function. The
// interrupt request is raised while any flag is set whose enable bit is set.
// The counter is computed from time rather than stepped; one event is scheduled
// for the next period flag. PWM outputs and the other channels' pins are not
// modelled.
#pragma once
#include "core/net.h"
#include "core/scheduler.h"
#include "mcu/peripheral.h"

namespace sim {

class Cpu;
class Nvic;
class Port;
class RstClk;

class Timer : public Peripheral {
 public:
  // The registers, in the order of the register table.
  enum Reg : int {
    kCnt,
    kPsg,
    kArr,
    kCntrl,
    kCcr1,
    kCcr2,
    kCcr3,
    kCcr4,
    kCh1,
    kCh2,
    kCh3,
    kCh4,
    kStatus,
    kIe,
    kRegCount
  };
  Timer(int number, int irq, Cpu& cpu, RstClk& clk);
  // Channel 1's input pin: the net and the port function that routes it here.
  void connect_channel1(Port& port, int pin, uint32_t function);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  uint32_t counter() const;
  uint32_t status() const { return regs_.slot(kStatus); }
  uint32_t captures() const { return captures_; }
  void clock_changed();

 private:
  bool running() const;
  bool event_mode() const;
  Time count_period() const;
  void rebase();
  void reschedule();
  void on_period_event();
  void on_channel1_edge(bool level);
  void set_flags(uint32_t flags);
  void update_irq();

  int number_;
  int irq_;
  Cpu& cpu_;
  RstClk& clk_;
  RegBank regs_;
  Port* ch1_port_ = nullptr;
  int ch1_pin_ = 0;
  uint32_t ch1_function_ = 0;
  // Counter value at base_time_ (valid while running in a clock mode).
  uint32_t base_cnt_ = 0;
  Time base_time_ = 0;
  bool counting_ = false;  // counting the clock, at period_ units a count
  Time period_ = 0;
  Scheduler::EventId period_event_;
  uint32_t captures_ = 0;
};

}  // namespace sim
