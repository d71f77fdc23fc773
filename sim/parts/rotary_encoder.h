// The board's rotary encoder: each detent step pulls the edge line low for a
// few milliseconds (one falling edge), with the direction line released (high)
// for a step up and pulled low for a step down. Steps come at a set interval,
// by default 250 ms: the firmware re-arms its capture only three main-loop
// passes after an edge, and on the chip's own timing (the thumb engine) passes
// that redraw the status line and the bar let steps 185 ms apart be missed;
// the contact may bounce. It drives the lines only
// while the board's switch SA2 connects it.
#pragma once
#include <deque>

#include "core/net.h"
#include "core/scheduler.h"

namespace sim {

class Cpu;

class RotaryEncoder {
 public:
  RotaryEncoder(Cpu& cpu, Net& edge, Net& direction);
  void connect(bool on);
  bool connected() const { return connected_; }
  void set_interval(Time t) { interval_ = t; }
  void set_bounce(Time t) { bounce_ = t; }
  // Positive: steps up (clockwise); negative: down. Turns follow each other:
  // turn(6) then turn(-2) makes six steps up and then two down.
  void turn(int steps);
  int pending() const;  // steps still to come, in either direction

 private:
  void step();
  Cpu& cpu_;
  Net& edge_;
  Net& dir_;
  DriverId edge_drv_, dir_drv_;
  bool connected_ = false;
  Time interval_ = millis(250);
  Time bounce_ = 0;
  std::deque<int> turns_;  // signed step counts, the first one under way
  Scheduler::EventId event_;
};

}  // namespace sim
