// A scenario file read and checked; see file.h.
#include "app/scenario/file.h"

#include <filesystem>

#include "app/scenario/board_entries.h"
#include "app/scenario/text.h"

namespace sim::scenario {

namespace {

// Loads a YAML file and turns it into a Scenario, or into one line of error text. parse reads the
// tree, checks the top-level keys, then takes timing, press, board and steps in that order,
// throwing at the first fault it meets. read_scenario catches those throws and makes them a false
// return with the path and line in front. The caller's Scenario is assigned only once parse has
// returned, so a malformed file leaves it as it was.
Scenario parse(const std::string& path, const BoardOptions& base, const GivenOptions& given) {
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    throw Malformed{0, "cannot read the file"};
  } catch (const YAML::ParserException& e) {
    throw Malformed{e.mark.line + 1, printable(e.msg)};  // it may quote the file's bytes
  } catch (const std::exception& e) {                    // a read error of the stream, as from a directory
    throw Malformed{0, std::string("cannot read the file: ") + e.what()};
  }
  if (!root.IsMap()) throw Malformed{1, "a scenario is a map with 'name' and 'steps'"};
  // Runs before the lookups by key below, since root["name"] gives one node even when the key is
  // there twice.
  check_unique_keys(root);
  Scenario sc;
  sc.board = base;
  if (!root["name"]) throw Malformed{1, "the scenario needs a 'name'"};
  sc.name = root["name"].as<std::string>();
  for (const auto& top : root) {
    const std::string key = top.first.as<std::string>();
    if (key != "name" && key != "board" && key != "steps" && key != "timing" && key != "press")
      throw Malformed{line_of(top.first), "unknown entry " + quote_name(key)};
  }
  if (const YAML::Node timing = root["timing"]) {
    if (!timing.IsScalar() || timing.as<std::string>() != "recorded")
      throw Malformed{line_of(timing), "timing: takes only 'recorded'"};
    sc.recorded_timing = true;
  }
  if (const YAML::Node press = root["press"]) {
    if (!press.IsMap()) throw Malformed{line_of(press), "'press' is a map of 'down' and 'up'"};
    static constexpr Fields kPressFields{"down", "up"};
    check_fields(press, kPressFields, "press");
    sc.press = press_timing_of(press);
  }
  if (const YAML::Node board = root["board"]) {
    if (!board.IsMap()) throw Malformed{line_of(board), "'board' is a map of options"};
    read_board_entries(board, path, sc.board, given, &sc.notes);
  }
  const YAML::Node steps = root["steps"];
  if (!steps || !steps.IsSequence()) throw Malformed{1, "the scenario needs a list of 'steps'"};
  for (const auto& st : steps) sc.steps.push_back(parse_step(st));
  return sc;
}

}  // namespace

bool read_scenario(const std::string& path, const BoardOptions& base, Scenario& sc, std::string& error,
                   const GivenOptions& given) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "vboard: " + printable(path) + " is a directory, not a scenario file";
    return false;
  }
  try {
    sc = parse(path, base, given);
    return true;
  } catch (const Malformed& m) {
    error = printable(path) + ":" + std::to_string(m.line) + ": " + m.what;
  } catch (const YAML::Exception& e) {
    error = printable(path) + ":" + std::to_string(e.mark.line + 1) + ": " + printable(e.msg);
  }
  return false;
}

}  // namespace sim::scenario
