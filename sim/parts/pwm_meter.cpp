// Pulse measurement and the RC filter's voltage.
#include "parts/pwm_meter.h"

#include <cmath>

#include "core/cpu.h"

namespace sim {

// Times the edges of a pin and models an RC filter on it: the listener calls on_edge, which
// updates the stored period, high time and voltage, and the const queries read them,
// filtered_volts carrying the voltage on to the present without storing it.
PwmMeter::PwmMeter(Cpu& cpu, Net& pin) : cpu_(cpu), level_(pin.level()) {
  pin.listen([this](bool level) { on_edge(level); });
}

void PwmMeter::on_edge(bool level) {
  const Time now = cpu_.now();
  // The filter moves toward the level held since the last edge.
  const double k = std::exp(-to_seconds(now - last_edge_) / kTimeConstant);
  // level_ still holds the level before this edge; it may change only after the voltage is worked
  // out.
  const double target = level_ ? kHighVolts : 0.0;
  volts_ = target + (volts_ - target) * k;
  level_ = level;
  last_edge_ = now;
  edges_++;
  if (level) {
    // Rises at 0 and 10 ms with a fall at 4 ms give a period_ of 10 ms and a high_ of 4 ms.
    if (have_rise_ && have_fall_ && fall_ > rise_) {
      period_ = now - rise_;
      high_ = fall_ - rise_;
      valid_ = true;
    }
    rise_ = now;
    have_rise_ = true;
  } else {
    fall_ = now;
    have_fall_ = true;
  }
}

bool PwmMeter::last_period(Time& period, Time& high) const {
  if (!valid_) return false;
  period = period_;
  high = high_;
  return true;
}

bool PwmMeter::running() const { return valid_ && cpu_.now() - last_edge_ <= 2 * period_; }

double PwmMeter::duty() const { return valid_ ? static_cast<double>(high_) / static_cast<double>(period_) : 0.0; }

double PwmMeter::filtered_volts() const {
  const double k = std::exp(-to_seconds(cpu_.now() - last_edge_) / kTimeConstant);
  const double target = level_ ? kHighVolts : 0.0;
  return target + (volts_ - target) * k;
}

}  // namespace sim
