// The scenario runner: a YAML file of steps run on a freshly powered board, in
// virtual time. Exit status 0 when every expectation held, 1 when one failed
// (with the step's line, what was expected and seen, the LCD text and a
// screenshot), 2 when the file is malformed (naming the file and line).
#pragma once
#include <string>
#include <vector>

namespace sim {

struct ScenarioArgs {
  std::string path;
  std::string out_dir = ".";
  std::string vcd_path;
};

int run_scenario(const ScenarioArgs& args);

// The names of the steps a scenario file can use, as the runner knows them.
std::vector<std::string> scenario_step_names();

}  // namespace sim
