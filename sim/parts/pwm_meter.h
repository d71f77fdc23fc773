// A meter on a pulse output: the period (rising edge to rising edge) and high
// time of the last whole period, whether pulses still come (an edge within
// twice the last period), and the voltage an RC filter on the pin would show
// (100 ms time constant, 3.3 V for high).
#pragma once
#include "core/net.h"
#include "core/vtime.h"

namespace sim {

class Cpu;

class PwmMeter {
 public:
  static constexpr double kHighVolts = 3.3;
  static constexpr double kTimeConstant = 0.1;  // seconds

  PwmMeter(Cpu& cpu, Net& pin);
  // The last whole period; false before two rising edges with a fall between.
  bool last_period(Time& period, Time& high) const;
  // Pulses are still coming: a whole period was measured and an edge came
  // within twice its length.
  bool running() const;
  double duty() const;  // 0 to 1, of the last whole period; 0 when none
  double filtered_volts() const;
  uint64_t edges() const { return edges_; }

 private:
  void on_edge(bool level);

  Cpu& cpu_;
  bool level_;
  Time last_edge_ = 0;
  Time rise_ = 0, fall_ = 0;
  bool have_rise_ = false, have_fall_ = false;
  Time period_ = 0, high_ = 0;
  bool valid_ = false;
  double volts_ = 0;  // the filter's output at last_edge_
  uint64_t edges_ = 0;
};

}  // namespace sim
