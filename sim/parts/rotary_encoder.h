// The board's rotary encoder: each detent step pulls the edge line low for a
// few milliseconds (one falling edge), with the direction line released (high)
// for a step up and pulled low for a step down. Steps come at a set interval
// (default 150 ms, which the firmware follows step by step even while it
// redraws its status line); the contact may bounce. It drives the lines only
// while the board's switch SA2 connects it.
#pragma once
#include "net.h"
#include "scheduler.h"

namespace sim {

class Cpu;

class RotaryEncoder {
 public:
  RotaryEncoder(Cpu& cpu, Net& edge, Net& direction);
  void connect(bool on);
  bool connected() const { return connected_; }
  void set_interval(Time t) { interval_ = t; }
  void set_bounce(Time t) { bounce_ = t; }
  // Positive: steps up (clockwise); negative: down.
  void turn(int steps);
  int pending() const { return pending_; }

 private:
  void step();
  Cpu& cpu_;
  Net& edge_;
  Net& dir_;
  int edge_drv_, dir_drv_;
  bool connected_ = false;
  Time interval_ = millis(150);
  Time bounce_ = 0;
  int pending_ = 0;
  Scheduler::EventId event_;
};

}  // namespace sim
