// The scenario runner's table of steps against the list of steps in the
// scenario reference (docs/scenarios.md): a step the runner knows is
// documented there, and a step listed there exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "app/scenario/board_entries.h"
#include "app/scenario/input_steps.h"
#include "app/scenario/scenario.h"

namespace {
// The reference's paragraph that starts "Steps: ", on one line.
std::string steps_paragraph() {
  // A file that can't be opened leaves the text empty, so the search below finds nothing and the
  // result is "", the same as for a reference without the paragraph.
  std::ifstream f(STEPS_DOC_PATH);
  std::stringstream text;
  text << f.rdbuf();
  const std::string doc = text.str();
  // The newline in the pattern ties "Steps: " to the start of a line, so the words in the middle
  // of a sentence don't match.
  const size_t start = doc.find("\nSteps: ");
  if (start == std::string::npos) return "";
  // Skips that newline and stops before the blank line: with start 10 and the blank line at 50, it
  // takes 39 characters, 11 to 49. With no blank line after it the length is huge and substr cuts
  // it at the end of the text.
  std::string paragraph = doc.substr(start + 1, doc.find("\n\n", start + 1) - start - 1);
  std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
  return paragraph;
}

// The steps the paragraph lists: its backticked names outside parentheses (a
// step's fields and values follow it in parentheses), each up to its ':' when
// it shows a value, as `turn: 5` does. The list ends with its sentence.
std::vector<std::string> listed_steps(const std::string& paragraph) {
  std::vector<std::string> names;
  std::string code;
  bool in_code = false;
  // Parentheses are counted only outside backticks, so one inside a name doesn't change the depth.
  int depth = 0;
  for (char c : paragraph) {
    if (in_code) {
      if (c != '`') {
        code += c;
      } else {
        in_code = false;
        // A name without ':' is kept whole, since find then gives npos. Names inside parentheses
        // are read to their closing backtick too, then dropped.
        if (depth == 0) names.push_back(code.substr(0, code.find(':')));
      }
    } else if (c == '`') {
      in_code = true;
      code.clear();
    } else if (c == '(') {
      depth++;
    } else if (c == ')') {
      depth--;
    } else if (c == '.' && depth == 0) {
      // Only a full stop outside both backticks and parentheses ends the list, so one in a value
      // such as `0.5` doesn't cut it short.
      break;
    }
  }
  return names;
}
}  // namespace

TEST(ScenarioSteps, TheReferenceListsEveryStepOfTheRunner) {
  const std::vector<std::string> listed = listed_steps(steps_paragraph());
  // Also guards the next test, whose loop checks nothing and passes when the list is empty.
  ASSERT_FALSE(listed.empty()) << "no paragraph starting \"Steps: \" with backticked steps in " << STEPS_DOC_PATH;
  for (const std::string& name : sim::scenario_step_names())
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
        << "the step '" << name << "' is missing from the list of steps in " << STEPS_DOC_PATH;
}

TEST(ScenarioSteps, EveryStepTheReferenceListsIsOneOfTheRunner) {
  const std::vector<std::string> known = sim::scenario_step_names();
  for (const std::string& name : listed_steps(steps_paragraph()))
    EXPECT_NE(std::find(known.begin(), known.end(), name), known.end())
        << STEPS_DOC_PATH << " lists '" << name << "' as a step, but the runner has no such step";
}

TEST(ScenarioSteps, EachStepNameOnce) {
  const std::vector<std::string> known = sim::scenario_step_names();
  // The set drops repeats, so a name that occurs twice among three makes it 2 against 3.
  EXPECT_EQ(std::set<std::string>(known.begin(), known.end()).size(), known.size());
}

namespace {

// The input of a step's text, read as a scenario file's step is.
sim::BoardInput read_back(const std::string& step) {
  // A step such as `turn: 5` parses to a map; its first key is the step's name and what follows is
  // the value.
  const YAML::Node node = YAML::Load(step);
  const std::string name = node.begin()->first.as<std::string>();
  const YAML::Node value = node.begin()->second;
  for (const sim::scenario::InputStepKind& k : sim::scenario::input_step_kinds()) {
    if (name != k.name) continue;
    // Only a value written as a map has field names to check; a plain value goes straight to the
    // reader.
    if (k.fields != nullptr && value.IsMap()) sim::scenario::check_fields(value, *k.fields, name);
    return k.read(value, name);
  }
  // Records the failure without leaving the function, which still has to return an input.
  ADD_FAILURE() << "no input step " << name;
  return {};
}

}  // namespace

TEST(ScenarioSteps, EveryInputReadsBackFromItsStep) {
  using K = sim::BoardInput::Kind;
  // Fields not named in an entry keep their defaults. The UartSend text gives its length, 8,
  // because it holds a zero byte that would otherwise end it.
  const sim::BoardInput inputs[] = {
      {.kind = K::Press, .button = sim::Button::Up},
      {.kind = K::Press, .button = sim::Button::Select, .down = sim::millis(300) + 1, .up = sim::millis(90)},
      {.kind = K::Press, .button = sim::Button::Right, .up = sim::millis(20)},
      {.kind = K::Hold, .button = sim::Button::Down},
      {.kind = K::Release, .button = sim::Button::Left},
      {.kind = K::Key, .text = "F7"},
      {.kind = K::KeyDown, .text = "'"},
      {.kind = K::KeyUp, .text = "KP_ENTER"},
      {.kind = K::Type, .text = "It's 12\t\n"},
      {.kind = K::Turn, .steps = -7},
      {.kind = K::MouseMove, .dx = -12, .dy = 40},
      {.kind = K::MouseButton, .mouse = sim::MouseButton::Right, .on = true},
      {.kind = K::MouseButton, .mouse = sim::MouseButton::Middle, .on = false},
      {.kind = K::MouseClick, .mouse = sim::MouseButton::Left},
      {.kind = K::Sa2, .on = true},
      {.kind = K::Sa2, .on = false},
      {.kind = K::Ps2, .device = sim::Ps2Device::Mouse},
      {.kind = K::Adc, .mv = 2750},
      {.kind = K::Lines, .on = false},
      {.kind = K::Lines, .on = true},
      {.kind = K::UartSend, .text = std::string("at\\'\r\n\x00\xff", 8)},
      {.kind = K::UartLine, .text = "9600,8E1"},
      {.kind = K::Reset},
  };
  std::set<K> kinds;
  for (const sim::BoardInput& in : inputs) {
    const std::string step = sim::scenario::input_step(in);
    EXPECT_TRUE(read_back(step) == in) << step;
    kinds.insert(in.kind);
  }
  // Counts on Reset being the last kind and on the values running from 0 without gaps: a kind
  // added before Reset raises the expected count until the table has an entry for it.
  EXPECT_EQ(kinds.size(), static_cast<size_t>(K::Reset) + 1) << "a kind of input is missing from the table";
}

TEST(ScenarioSteps, TheBoardEntriesReadBackFromTheirText) {
  sim::BoardOptions defaults;
  EXPECT_EQ(sim::scenario::board_entries_text(defaults), "");
  sim::BoardOptions o;
  o.hse_fails = true;
  o.button_bounce = sim::millis(2) + 3;
  // 29 February is a date only in a leap year such as 2024, so the day is valid only together with
  // its year.
  o.preset_year = 2024, o.preset_month = 2, o.preset_day = 29;
  o.sa2_encoder = true;
  o.ps2 = sim::Ps2Device::None;
  o.ps2_clock_hz = 16000;
  o.adc_mv = 0;
  o.lines_loopback = false;
  const std::string text = sim::scenario::board_entries_text(o);
  // Starts from the defaults, so an option that the text leaves out shows up as a difference from
  // o.
  sim::BoardOptions back;
  // The text holds the entries alone; the braces make them one YAML map.
  sim::scenario::read_board_entries(YAML::Load("{" + text + "}"), "scenario.yaml", back);
  EXPECT_TRUE(back == o) << text;
}
