// The scenario runner: a YAML file of steps run on a freshly powered board, in
// virtual time. Exit status 0 when every expectation held, 1 when one failed
// (with the step's line, what was expected and seen, the LCD text and a
// screenshot), 2 when the file is malformed (naming the file and line).
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board/board_options.h"
#include "core/vtime.h"

namespace sim {

class Board;

// What a run found, for a report of many runs (the JUnit file): filled in as
// the run prints it.
struct ScenarioResult {
  int status = 2;         // what run_scenario returns
  std::string name;       // the file's name:
  size_t steps = 0;       // the file's steps
  Time virtual_time = 0;  // the board's time when the run ended
  // The first line of the report without its "FAIL ": "FILE:LINE: STEP" for a
  // step that failed, "FILE: why" for a failure around the steps; then the
  // lines printed after it (what was expected and seen, the LCD text), as
  // printed, and the failure's screenshot when one was written.
  std::string failure, report, screenshot;
  std::string error;  // status 2: the one-line reason the run could not start
};

struct ScenarioArgs {
  std::string path;
  std::string out_dir = ".";
  // Every field from here on has its own initializer, so that code giving the
  // first ones alone in braces stays free of warnings.
  std::string trace_path = {};  // a digest of what could be observed, per 10 ms
  // The board's options from the command line (the VCD, the reference path,
  // the engine); the file's board: entries fill in the rest.
  BoardOptions board = {};
  // The command line's options as typed ({"--adc", "1.2V"}): the run's report
  // names those the file's board: entries win over.
  std::vector<std::pair<std::string, std::string>> given = {};
  // Called with the board once it is powered, before the first step (a
  // debugger taking it over; false: it could not, and said why), and once
  // the steps are done.
  std::function<bool(Board&)> attach = {};
  std::function<void()> detach = {};
  // Filled in with what the run found, when given.
  ScenarioResult* result = nullptr;
  // Whether a run that passes prints its PASS line (a run of many files
  // prints a line of its own per file).
  bool pass_line = true;
};

int run_scenario(const ScenarioArgs& args);

// Reads and checks a scenario file without running it: false, with the
// one-line message run_scenario prints (naming the file and line), when the
// file is malformed.
bool check_scenario_file(const std::string& path, std::string& error);

// The output directory, made when it is missing: false with a one-line message
// (without "vboard: ") when it cannot be (a file of that name, no permission).
bool make_out_dir(const std::string& dir, std::string& error);

// The names of the steps a scenario file can use, as the runner knows them.
std::vector<std::string> scenario_step_names();

}  // namespace sim
