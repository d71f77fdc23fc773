// The kinds of scenario step, each an entry of one table: its name in the
// file, the fields its map takes, and the reader of its value into what runs
// on the board. The inputs of the board (input_steps.h) are steps as they
// are, given the way a person gives them; the steps that run, look and check
// are records of their own (check_steps.cpp).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/scenario/runner.h"
#include "app/scenario/values.h"

namespace sim::scenario {

// A step's fields bound to its runner: false with the outcome filled in when
// an expectation fails.
using StepRun = std::function<bool(Runner&, Outcome&)>;

// A kind of step: its name in the file, the fields of its map (null for a step
// of one value), the reader of its value (throwing Malformed), and whether it
// may write into the run's own output directory (a screenshot, a golden
// image's mismatch) as it runs.
struct StepKind {
  const char* name;
  const Fields* fields;
  std::function<StepRun(const YAML::Node& value, const std::string& name)> read;
  bool writes_files;
};

// The steps that run, look and check.
const std::vector<StepKind>& check_step_kinds();
// Every kind of step a scenario can use.
const std::vector<StepKind>& step_kinds();

// A step of the scenario: its kind, its line in the file, its fields bound to
// its runner, and what it does as text: two steps of the same text do the
// same on the same board (runs of several files share their first steps on
// one board while their steps' texts agree; a step that writes into the
// run's own directory never is).
struct Step {
  const StepKind* kind;
  int line;
  StepRun run;
  std::string text;
};

// One entry of the file's list of steps.
Step parse_step(const YAML::Node& node);

}  // namespace sim::scenario
