// Encoder steps on the shared lines.
#include "parts/rotary_encoder.h"

#include "core/cpu.h"

namespace sim {

// Plays queued turns as timed pulses on the edge line, with the direction line set ahead of each
// pulse. turn queues a signed count and calls step unless an event is pending; step uses up one
// detent, schedules its line changes and then its own next call.
RotaryEncoder::RotaryEncoder(Cpu& cpu, Net& edge, Net& direction)
    : cpu_(cpu),
      edge_(edge),
      dir_(direction),
      edge_drv_(edge.add_driver("encoder")),
      dir_drv_(direction.add_driver("encoder")) {}

void RotaryEncoder::connect(bool on) {
  connected_ = on;
  if (!on) {
    edge_.drive(edge_drv_, Drive::None);
    dir_.drive(dir_drv_, Drive::None);
  }
}

void RotaryEncoder::turn(int steps) {
  if (steps == 0) return;
  turns_.push_back(steps);
  // Steps keep their interval, also across separate turns.
  if (!cpu_.scheduler().pending(event_)) step();
}

int RotaryEncoder::pending() const {
  int n = 0;
  for (int t : turns_) n += t > 0 ? t : -t;
  return n;
}

void RotaryEncoder::step() {
  if (turns_.empty()) return;
  const bool up = turns_.front() > 0;
  turns_.front() += up ? -1 : 1;
  if (turns_.front() == 0) turns_.pop_front();
  // Without a connection the steps are still used up at the same pace, but the lines are not
  // driven.
  if (connected_) {
    dir_.drive(dir_drv_, up ? Drive::None : Drive::Low);
    Scheduler& s = cpu_.scheduler();
    const Time t = cpu_.now() + micros(100);
    s.schedule_at(t, [this] {
      if (connected_) edge_.drive(edge_drv_, Drive::Low);
    });
    if (bounce_ != 0) {
      // The contact opens and closes again before it settles.
      s.schedule_at(t + bounce_ / 3, [this] {
        if (connected_) edge_.drive(edge_drv_, Drive::None);
      });
      s.schedule_at(t + 2 * bounce_ / 3, [this] {
        if (connected_) edge_.drive(edge_drv_, Drive::Low);
      });
    }
    s.schedule_at(t + millis(5) + bounce_, [this] {
      edge_.drive(edge_drv_, Drive::None);
      dir_.drive(dir_drv_, Drive::None);
    });
  }
  // Scheduled after the last step too, so a turn made soon afterwards waits out the interval.
  event_ = cpu_.scheduler().schedule_at(cpu_.now() + interval_, [this] { step(); });
}

}  // namespace sim
