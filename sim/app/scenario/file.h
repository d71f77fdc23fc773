// A scenario file read and checked whole before anything runs: its name, its
// timing, the length of its presses, its board and its steps; or the
// one-line reason it is malformed, naming the file and the line.
#pragma once
#include <string>
#include <vector>

#include "app/scenario/board_entries.h"
#include "app/scenario/steps.h"
#include "board/board_options.h"

namespace sim::scenario {

struct Scenario {
  std::string name;
  bool recorded_timing = false;  // timing: recorded
  PressTiming press;             // press: {down: 200ms, up: 100ms}
  BoardOptions board;
  std::vector<Step> steps;
  // For the run's report: a line for each board: entry that won over an
  // option of the command line (read_board_entries).
  std::vector<std::string> notes;
};

// The file at path, its board: entries filling in `base` (the command line's
// options, as `given` names them); false with the one-line reason when it is
// malformed. The messages of the YAML reader may quote the file's bytes,
// control characters too, so they are escaped like the file's own texts.
bool read_scenario(const std::string& path, const BoardOptions& base, Scenario& sc, std::string& error,
                   const GivenOptions& given = {});

}  // namespace sim::scenario
