// The scenario runner: a YAML file of steps run on a freshly powered board, in
// virtual time. Exit status 0 when every expectation held, 1 when one failed
// (with the step's line, what was expected and seen, the LCD text and a
// screenshot), 2 when the file is malformed (naming the file and line).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "board/board_options.h"

namespace sim {

class Board;

struct ScenarioArgs {
  std::string path;
  std::string out_dir = ".";
  // Every field from here on has its own initializer, so that code giving the
  // first ones alone in braces stays free of warnings.
  std::string trace_path = {};  // a digest of what could be observed, per 10 ms
  // The board's options from the command line (the VCD, the reference path,
  // the engine); the file's board: entries fill in the rest.
  BoardOptions board = {};
  // Called with the board once it is powered, before the first step (a
  // debugger taking it over; false: it could not, and said why), and once
  // the steps are done.
  std::function<bool(Board&)> attach = {};
  std::function<void()> detach = {};
};

int run_scenario(const ScenarioArgs& args);

// Reads and checks a scenario file without running it: false, with the
// one-line message run_scenario prints (naming the file and line), when the
// file is malformed.
bool check_scenario_file(const std::string& path, std::string& error);

// The names of the steps a scenario file can use, as the runner knows them.
std::vector<std::string> scenario_step_names();

}  // namespace sim
