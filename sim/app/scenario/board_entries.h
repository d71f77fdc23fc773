// The scenario file's board: mapping, one entry per board option it sets,
// read into the board's options and written back from them (as the recorder
// writes a session's board). A new entry is one line of the table in
// board_entries.cpp.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "board/board_options.h"

namespace YAML {
class Node;
}

namespace sim::scenario {

// The command line's options as typed: {"--adc", "1.2V"}, a flag's value empty.
using GivenOptions = std::vector<std::pair<std::string, std::string>>;

// The entries of the mapping into `options`; a path is taken from the folder
// of the scenario file at `path`. Throws Malformed for an entry the board has
// not, or a value it does not take. An entry wins over the command line's
// option for the same setting; where `given` holds that option, `notes` (when
// given) gets a line saying which was used.
void read_board_entries(const YAML::Node& board, const std::string& path, BoardOptions& options,
                        const GivenOptions& given = {}, std::vector<std::string>* notes = nullptr);

// The entries that give a board these options, as the mapping's inside
// ("hse: fail, sa2: encoder"); empty when every option the mapping holds is
// at its default. The backup file is left out: a recording gives the date it
// held as the board's date instead.
std::string board_entries_text(const BoardOptions& options);

}  // namespace sim::scenario
