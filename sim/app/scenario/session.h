// A scenario's run taken a step at a time, so that the runs of several files
// can share the steps they begin with: the first file's steps run on one
// board for them all, and where the files part, a copy of the process (fork)
// takes over the board for each, adopting that file as its own. The board is
// deterministic, so each file then sees what it would have seen alone. A step
// that fails while shared is reported by each file's copy as its own (its
// line, its output directory).
#pragma once
#include <memory>
#include <string>

#include "app/scenario/file.h"
#include "app/scenario/runner.h"

namespace sim::scenario {

class Session {
 public:
  // sc and args outlive the session, or are adopted in their place.
  Session(const Scenario& sc, const ScenarioArgs& args);

  // The board built and powered on (and a debugger attached, when asked):
  // -1, or the exit status of a run that cannot start, having said why.
  int start();

  // Runs the scenario's step i: false when it failed or the run ended, the
  // failure kept for report_failure().
  bool step(size_t i);

  // Before the process is copied: what the run has written so far handed to
  // its files, so that no copy writes it again.
  void before_fork();

  // The run is now sc's, with args (its trace going on in args' file; a
  // trace that cannot is reported as not written in full).
  void adopt(const Scenario& sc, const ScenarioArgs& args);

  // The steps run from now on are sc's (whose steps so far were the same).
  void follow(const Scenario& sc) { sc_ = &sc; }

  // The trace goes on in a file of this process's own (a copy of the process
  // that goes on sharing the board for some of the files).
  void continue_trace(const std::string& path);

  // The failure kept, reported as the present scenario's: its step's line.
  void report_failure();

  // Runs the steps from i on, reporting the first that fails (or the failure
  // kept, when there is one), then what failed around the steps: the exit
  // status.
  int run_from(size_t i);

  const Scenario& scenario() const { return *sc_; }
  Board& board() { return runner_->board(); }
  bool failed() const { return failed_; }

 private:
  // The end of the run, with the status of its steps: the files it writes,
  // the PASS line, the result; its exit status.
  int finish(int status);

  const Scenario* sc_;
  const ScenarioArgs* args_;
  std::unique_ptr<Runner> runner_;
  bool failed_ = false;
  size_t failed_step_ = 0;
  Outcome outcome_;
  std::string ended_;  // why the run ended, when it did so rather than a step failing
};

}  // namespace sim::scenario
