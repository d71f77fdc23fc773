// The table of every kind of scenario step, and a step read from the file;
// see steps.h.
#include "app/scenario/steps.h"

#include "app/scenario/input_steps.h"
#include "app/scenario/scenario.h"
#include "app/scenario/text.h"

namespace sim::scenario {

const std::vector<StepKind>& step_kinds() {
  static const std::vector<StepKind> kinds = [] {
    std::vector<StepKind> all = check_step_kinds();
    for (const InputStepKind& k : input_step_kinds())
      all.push_back({k.name, k.fields,
                     [read = k.read](const YAML::Node& v, const std::string& n) -> StepRun {
                       return [in = read(v, n)](Runner& r, Outcome&) {
                         r.give(in);
                         return true;
                       };
                     },
                     false});
    return all;
  }();
  return kinds;
}

namespace {

// A node as text that tells apart every two nodes a step could read apart:
// each scalar with its tag and length, the entries of a map in their order.
void append_text(std::string& out, const YAML::Node& n) {
  if (n.IsScalar()) {
    out += "s" + n.Tag() + "#" + std::to_string(n.Scalar().size()) + ":" + n.Scalar();
  } else if (n.IsSequence()) {
    out += "[";
    for (const YAML::Node& item : n) append_text(out, item);
    out += "]";
  } else if (n.IsMap()) {
    out += "{";
    for (const auto& entry : n) {
      append_text(out, entry.first);
      append_text(out, entry.second);
    }
    out += "}";
  } else {
    out += "~";
  }
}

}  // namespace

Step parse_step(const YAML::Node& node) {
  if (!node.IsMap() || node.size() != 1) throw Malformed{line_of(node), "a step is one 'name: value' entry"};
  const auto entry = *node.begin();
  const std::string name = entry.first.as<std::string>();
  const int line = line_of(entry.first);
  for (const StepKind& k : step_kinds()) {
    if (name != k.name) continue;
    const YAML::Node& value = entry.second;
    if (k.fields != nullptr && value.IsMap()) check_fields(value, *k.fields, name);
    std::string text = name;
    append_text(text, value);
    return {&k, line, k.read(value, name), text};
  }
  throw Malformed{line, "unknown step " + quote_name(name)};
}

}  // namespace sim::scenario

namespace sim {

std::vector<std::string> scenario_step_names() {
  std::vector<std::string> names;
  for (const scenario::StepKind& k : scenario::step_kinds()) names.push_back(k.name);
  return names;
}

}  // namespace sim
