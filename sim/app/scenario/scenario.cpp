// The scenario runner's entry points; see scenario.h.
#include "app/scenario/scenario.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/scenario/file.h"
#include "app/scenario/runner.h"
#include "app/scenario/text.h"

namespace sim {

namespace {

using scenario::Outcome;
using scenario::printable;
using scenario::Runner;
using scenario::Scenario;
using scenario::Step;

// A run that cannot start: its one line on stderr, and in the result.
int cannot_start(const ScenarioArgs& args, const std::string& why) {
  std::fprintf(stderr, "vboard: %s\n", why.c_str());
  if (args.result != nullptr) args.result->error = why;
  return 2;
}

// A failure around the steps: its FAIL line, and in the result.
void fail_line(const ScenarioArgs& args, const std::string& why) {
  std::printf("FAIL %s: %s\n", args.path.c_str(), why.c_str());
  if (args.result == nullptr) return;
  const std::string text = args.path + ": " + why;
  if (args.result->failure.empty()) args.result->failure = text;
  else args.result->report += "FAIL " + text + "\n";
}

// Runs the steps on a freshly powered board, reporting the first that fails,
// and then what failed around the steps: the VCD file or the backup file not
// written. The report goes out before anything else can stop the program.
int run_steps(const Scenario& sc, const ScenarioArgs& args) {
  Runner runner(sc.board, args);
  runner.set_settles(!sc.recorded_timing);
  runner.set_press_timing(sc.press);
  if (!runner.board().engine_error().empty()) return cannot_start(args, runner.board().engine_error());
  if (!runner.board().vcd_ok()) return cannot_start(args, "--vcd " + args.board.vcd_path + ": cannot write the file");
  if (runner.trace() != nullptr && !runner.trace()->ok())
    return cannot_start(args, "--trace " + args.trace_path + ": cannot write the file");
  std::string coverage_error;
  if (!args.board.coverage_path.empty() && !runner.board().start_coverage(&coverage_error))
    return cannot_start(args, "--coverage " + args.board.coverage_path + ": " + coverage_error);
  runner.board().power_on();
  if (!runner.board().backup_error().empty()) return cannot_start(args, runner.board().backup_error());
  if (args.attach && !args.attach(runner.board())) {
    if (args.result != nullptr) args.result->error = "the debugger could not take the board";
    return 2;
  }
  int status = 0;
  try {
    for (const Step& s : sc.steps) {
      Outcome outcome;
      if (!s.run(runner, outcome)) {
        runner.report(s.kind->name, s.line, outcome);
        status = 1;
        break;
      }
    }
  } catch (const RunEnded& e) {
    fail_line(args, e.why);
    status = 1;
  }
  if (args.detach) args.detach();
  std::vector<std::string> problems;
  if (!runner.board().vcd_ok()) problems.push_back("the VCD file " + args.board.vcd_path + " was not written in full");
  if (runner.trace() != nullptr && !runner.trace()->finish())
    problems.push_back("the trace " + args.trace_path + " was not written in full");
  if (!runner.board().backup_error().empty())
    problems.push_back("the backup registers were not saved: " + runner.board().backup_error());
  // The coverage of a failed run too: what ran up to the failure.
  if (!args.board.coverage_path.empty() && !runner.board().write_coverage(args.board.coverage_path, &coverage_error))
    problems.push_back("the coverage " + args.board.coverage_path + " was not written: " + coverage_error);
  for (const std::string& p : problems) fail_line(args, p);
  if (status == 0 && problems.empty() && args.pass_line)
    std::printf("PASS %s: %zu steps, %s of virtual time\n", printable(sc.name).c_str(), sc.steps.size(),
                format_time(runner.board().now()).c_str());
  std::fflush(stdout);
  status = status != 0 || !problems.empty() ? 1 : 0;
  if (args.result != nullptr) {
    args.result->status = status;
    args.result->virtual_time = runner.board().now();
  }
  return status;
}

}  // namespace

bool check_scenario_file(const std::string& path, std::string& error) {
  Scenario sc;
  return scenario::read_scenario(path, BoardOptions{}, sc, error);
}

bool make_out_dir(const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::error_code is_ec;
  if (!fs::is_directory(dir, is_ec)) {
    error = "--out " + dir + ": " +
            (fs::exists(dir, is_ec) ? std::string("not a directory") : "cannot create the directory: " + ec.message());
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = "--out " + dir + ": cannot write into the directory";
    return false;
  }
  return true;
}

int run_scenario(const ScenarioArgs& args) {
  Scenario sc;
  std::string error;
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
  if (!make_out_dir(args.out_dir, error)) return cannot_start(args, error);
  return run_steps(sc, args);
}

}  // namespace sim
