// Stall guard: if the firmware keeps the host CPU busy while virtual time stands
// still (a loop that makes no call and has no instrumented block), the guard
// reports the stuck firmware address and ends the program with status 3 instead
// of hanging. It samples on the process's CPU-time profiling timer, which only
// decides when to look; it never changes what the simulation does.
#pragma once

namespace sim {

class StallGuard {
 public:
  // Arms the guard: a stall is declared after `seconds` of CPU time without
  // virtual time moving while the firmware runs.
  static void arm(double seconds = 2.0);
  static void disarm();
  // In a copy of the process (fork), which has no timers of its own: the
  // guard goes on sampling there, as armed before.
  static void after_fork();
  // Called from the signal handler when a stall is declared, before the
  // report and the exit: a program that changed its terminal gives it back
  // here. It may only do what a signal handler may (write, tcsetattr).
  static void on_stall(void (*give_back)());
};

}  // namespace sim
