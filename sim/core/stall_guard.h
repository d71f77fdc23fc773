// Stall guard: if the firmware keeps the host CPU busy while virtual time stands
// still (a loop that makes no call and has no instrumented block), the guard
// reports the stuck firmware address and ends the program with status 3 instead
// of hanging. It samples on the process's CPU-time profiling timer, which only
// decides when to look; it never changes what the simulation does. A sample
// counts only when the firmware's own thread used the CPU since the last one:
// a thread that a debugger holds (the host's gdb stopping it alone, in its
// non-stop mode) is no stall while the program's other threads work on.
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
  // The thread that runs the firmware: the one that calls this (Cpu::run_until).
  static void runs_on_this_thread();
};

}  // namespace sim
