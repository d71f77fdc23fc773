// The scenario runner's entry points; see scenario.h.
#include "app/scenario/scenario.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/scenario/file.h"
#include "app/scenario/runner.h"
#include "app/scenario/session.h"
#include "app/scenario/text.h"

namespace sim {

namespace {

using scenario::printable;
using scenario::Scenario;

// A run that cannot start: its one line on stderr, and in the result.
int cannot_start(const ScenarioArgs& args, const std::string& why) {
  std::fprintf(stderr, "vboard: %s\n", why.c_str());
  if (args.result != nullptr) args.result->error = why;
  // This is the exit status for a run that could not start, so callers return the call's value
  // directly.
  return 2;
}

// A failure around the steps: its FAIL line, and in the result.
void fail_line(const ScenarioArgs& args, const std::string& why) {
  std::printf("FAIL %s: %s\n", args.path.c_str(), why.c_str());
  if (args.result == nullptr) return;
  const std::string text = args.path + ": " + why;
  // Only the first failure becomes the headline. When a step has already failed, a later problem
  // such as an incomplete trace is appended to the report as its own FAIL line.
  if (args.result->failure.empty()) args.result->failure = text;
  else args.result->report += "FAIL " + text + "\n";
}

}  // namespace

namespace scenario {

// Keeps pointers only, so sc and args must outlive the session or be replaced by adopt. The board
// does not exist until start.
Session::Session(const Scenario& sc, const ScenarioArgs& args) : sc_(&sc), args_(&args) {}

// Returns -1 when the board is powered and ready for its first step, otherwise the exit status.
// Nothing else in the session may be called before it, since it creates the runner.
int Session::start() {
  const ScenarioArgs& args = *args_;
  runner_ = std::make_unique<Runner>(sc_->board, args);
  Runner& runner = *runner_;
  runner.set_settles(!sc_->recorded_timing);
  runner.set_press_timing(sc_->press);
  if (!runner.board().engine_error().empty()) return cannot_start(args, runner.board().engine_error());
  if (!runner.board().vcd_ok()) return cannot_start(args, "--vcd " + args.board.vcd_path + ": cannot write the file");
  if (runner.trace() != nullptr && !runner.trace()->ok())
    return cannot_start(args, "--trace " + args.trace_path + ": cannot write the file");
  std::string coverage_error;
  // Coverage starts before power_on, so that the firmware's first instructions are counted too.
  if (!args.board.coverage_path.empty() && !runner.board().start_coverage(&coverage_error))
    return cannot_start(args, "--coverage " + args.board.coverage_path + ": " + coverage_error);
  runner.board().power_on();
  if (!runner.board().backup_error().empty()) return cannot_start(args, runner.board().backup_error());
  // Nothing is printed here because attach has already said why; only the result still needs a
  // reason.
  if (args.attach && !args.attach(runner.board())) {
    if (args.result != nullptr) args.result->error = "the debugger could not take the board";
    return 2;
  }
  return -1;
}

// A step fails in two ways: it returns false with outcome_ filled in, or it throws RunEnded, whose
// reason goes to ended_. Both record the step's index, and report_failure tells them apart by
// ended_.
bool Session::step(size_t i) {
  try {
    if (sc_->steps[i].run(*runner_, outcome_)) return true;
  } catch (const RunEnded& e) {
    ended_ = e.why;
  }
  failed_ = true;
  failed_step_ = i;
  return false;
}

// A forked child inherits a copy of unwritten buffers, so output still pending here would come out
// once from each process.
void Session::before_fork() {
  if (runner_->trace() != nullptr) runner_->trace()->flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// failed_step_ and the index given to run_from count in the new scenario's steps, so the steps
// already run must be the same ones at the same places in it.
void Session::adopt(const Scenario& sc, const ScenarioArgs& args) {
  sc_ = &sc;
  args_ = &args;
  if (args.result != nullptr) {
    args.result->name = sc.name;
    args.result->steps = sc.steps.size();
  }
  runner_->rebind(args);  // a trace that failed says so as the run ends
}

void Session::continue_trace(const std::string& path) {
  if (runner_->trace() != nullptr) runner_->trace()->continue_in(path);
}

void Session::report_failure() {
  // A run that ended by RunEnded has no expectation to show, so it gets one line without the LCD
  // text or screenshot.
  if (!ended_.empty()) {
    fail_line(*args_, ended_);
    return;
  }
  const Step& s = sc_->steps[failed_step_];
  runner_->report(s.kind->name, s.line, outcome_);
}

// If a step failed earlier, no more are run, but the failure is still reported and the run
// finished under the current args.
int Session::run_from(size_t i) {
  if (!failed_)
    for (; i < sc_->steps.size(); i++)
      if (!step(i)) break;
  if (failed_) report_failure();
  return finish(failed_ ? 1 : 0);
}

// Runs after a failure as well, so that the trace and coverage are completed up to that point. A
// problem found here turns a passing run into status 1.
int Session::finish(int status) {
  const ScenarioArgs& args = *args_;
  Runner& runner = *runner_;
  if (args.detach) args.detach();
  std::vector<std::string> problems;
  if (!runner.board().vcd_ok()) problems.push_back("the VCD file " + args.board.vcd_path + " was not written in full");
  if (runner.trace() != nullptr && !runner.trace()->finish())
    problems.push_back("the trace " + args.trace_path + " was not written in full");
  if (!runner.board().backup_error().empty())
    problems.push_back("the backup registers were not saved: " + runner.board().backup_error());
  // The coverage of a failed run too: what ran up to the failure.
  std::string coverage_error;
  if (!args.board.coverage_path.empty() && !runner.board().write_coverage(args.board.coverage_path, &coverage_error))
    problems.push_back("the coverage " + args.board.coverage_path + " was not written: " + coverage_error);
  // Printed after the step's own report, so a step's failure stays the first one in the result.
  for (const std::string& p : problems) fail_line(args, p);
  if (status == 0 && problems.empty() && args.pass_line)
    std::printf("PASS %s: %zu steps, %s of virtual time\n", printable(sc_->name).c_str(), sc_->steps.size(),
                format_time(runner.board().now()).c_str());
  std::fflush(stdout);
  status = status != 0 || !problems.empty() ? 1 : 0;
  if (args.result != nullptr) {
    args.result->status = status;
    args.result->virtual_time = runner.board().now();
  }
  return status;
}

}  // namespace scenario

// Uses default board options, so the check does not depend on any command line, and the scenario
// read is thrown away.
bool check_scenario_file(const std::string& path, std::string& error) {
  Scenario sc;
  return scenario::read_scenario(path, BoardOptions{}, sc, error);
}

bool make_out_dir(const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::error_code is_ec;
  // Whether the directory is there decides, not ec, which only supplies the wording when creation
  // failed.
  if (!fs::is_directory(dir, is_ec)) {
    error = "--out " + dir + ": " +
            (fs::exists(dir, is_ec) ? std::string("not a directory") : "cannot create the directory: " + ec.message());
    return false;
  }
  // Creating a file in a directory needs both write and search permission on it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = "--out " + dir + ": cannot write into the directory";
    return false;
  }
  return true;
}

int run_scenario(const ScenarioArgs& args) {
  Scenario sc;
  std::string error;
  // Clears what an earlier run left in a reused result; its default status of 2 then stands for
  // every early return below.
  if (args.result != nullptr) *args.result = ScenarioResult{};
  if (!scenario::read_scenario(args.path, args.board, sc, error, args.given)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    if (args.result != nullptr) args.result->error = error;
    return 2;
  }
  for (const std::string& note : sc.notes) std::printf("%s\n", note.c_str());
  if (args.result != nullptr) {
    args.result->name = sc.name;
    args.result->steps = sc.steps.size();
  }
  // Comes after the file has been read, so a malformed scenario leaves no new directory behind.
  if (!make_out_dir(args.out_dir, error)) return cannot_start(args, error);
  scenario::Session session(sc, args);
  const int status = session.start();
  // A negative value from start means the board is ready; 0 or more is already the exit status.
  return status >= 0 ? status : session.run_from(0);
}

}  // namespace sim
