// The JUnit XML report of a run of many scenarios, as CI servers read it: one
// <testsuite> with a <testcase> per scenario file, its wall time, its virtual
// time as a property (and the steps it shared with other files), a failure with the report's text and the failure's
// screenshot as an attachment, and a malformed file as an error. Texts are
// escaped for XML 1.0: characters XML cannot carry (control characters, bytes
// that are no UTF-8) are written as \xNN.
#pragma once
#include <string>
#include <vector>

#include "core/vtime.h"

namespace sim::scenario {

struct JunitCase {
  enum class Outcome { Passed, Failed, Error, Skipped };
  std::string name;       // the file's name:, or its stem
  std::string classname;  // the file's path, dots for slashes, without .yaml
  Outcome outcome = Outcome::Passed;
  double wall_s = 0;
  bool ran = false;  // whether virtual_time is known
  Time virtual_time = 0;
  size_t shared_steps = 0;  // the steps it ran on a board shared with other files
  std::string message;      // a failure's or error's one line
  std::string body;         // a failure's text
  std::string screenshot;   // the failure's screenshot, an absolute path
};

// The text as XML character data, or as an attribute's value (line breaks and
// tabs kept as references there).
std::string xml_text(const std::string& s, bool attribute);

// The whole document.
std::string junit_xml(const std::vector<JunitCase>& cases, double wall_s);

// Writes the document; false with a one-line message when it cannot.
bool write_junit(const std::string& path, const std::vector<JunitCase>& cases, double wall_s, std::string& error);

}  // namespace sim::scenario
