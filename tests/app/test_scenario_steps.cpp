// The scenario runner's table of steps against the README's list of steps: a
// step the runner knows is documented there, and a step listed there exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/scenario/scenario.h"

namespace {
// The README's paragraph that starts "Steps: ", on one line.
std::string readme_steps_paragraph() {
  std::ifstream f(README_PATH);
  std::stringstream text;
  text << f.rdbuf();
  const std::string readme = text.str();
  const size_t start = readme.find("\nSteps: ");
  if (start == std::string::npos) return "";
  std::string paragraph = readme.substr(start + 1, readme.find("\n\n", start + 1) - start - 1);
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
  int depth = 0;
  for (char c : paragraph) {
    if (in_code) {
      if (c != '`') {
        code += c;
      } else {
        in_code = false;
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
      break;
    }
  }
  return names;
}
}  // namespace

TEST(ScenarioSteps, TheReadmeListsEveryStepOfTheRunner) {
  const std::vector<std::string> listed = listed_steps(readme_steps_paragraph());
  ASSERT_FALSE(listed.empty()) << "no paragraph starting \"Steps: \" with backticked steps in " << README_PATH;
  for (const std::string& name : sim::scenario_step_names())
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
        << "the step '" << name << "' is missing from the README's list of steps";
}

TEST(ScenarioSteps, EveryStepTheReadmeListsIsOneOfTheRunner) {
  const std::vector<std::string> known = sim::scenario_step_names();
  for (const std::string& name : listed_steps(readme_steps_paragraph()))
    EXPECT_NE(std::find(known.begin(), known.end(), name), known.end())
        << "the README lists '" << name << "' as a step, but the runner has no such step";
}

TEST(ScenarioSteps, EachStepNameOnce) {
  const std::vector<std::string> known = sim::scenario_step_names();
  EXPECT_EQ(std::set<std::string>(known.begin(), known.end()).size(), known.size());
}
