// The board's inputs as scenario steps: for each kind of input the step's
// name, the fields of its map and the reader of its value; and an input
// written back as the step that gives it, as the recorder writes a session.
// What the runner does around an input (a press's time, waiting for the keys
// to go out) is the runner's.
#pragma once
#include <string>
#include <vector>

#include "app/scenario/values.h"
#include "board/board_input.h"

namespace sim::scenario {

struct InputStepKind {
  const char* name;
  const Fields* fields;  // the fields of its map; null for a step of one value
  // The input of the step's value (`name` as the file spells the step);
  // throws Malformed.
  BoardInput (*read)(const YAML::Node& value, const std::string& name);
};
const std::vector<InputStepKind>& input_step_kinds();

// The step that gives the input, "hold: UP" or "mouse_move: {dx: 5, dy: 2}",
// as the runner reads it back.
std::string input_step(const BoardInput& in);

}  // namespace sim::scenario
