// Two trace files compared window by window; see trace_diff.h.
#include "app/scenario/trace_diff.h"

#include <cstdlib>
#include <fstream>

namespace sim::scenario {

namespace {

const char* const kNothing = "(nothing)";

// A window line starts with its start as format_time writes it ("12.340000 s");
// the header line and a line past the end have none.
bool window_of(const std::string& line, double& seconds, std::string& name) {
  if (line.empty() || line[0] == '#' || line == kNothing) return false;
  const size_t end = line.find(" s ");
  if (end == std::string::npos) return false;
  char* stop = nullptr;
  seconds = std::strtod(line.c_str(), &stop);
  if (stop != line.c_str() + end) return false;
  name = line.substr(0, end + 2);
  return true;
}

bool read_lines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  std::ifstream f(path);
  if (!f) {
    error = "cannot read the trace " + path;
    return false;
  }
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  if (f.bad()) {
    error = "cannot read the trace " + path;
    return false;
  }
  return true;
}

}  // namespace

bool traces_differ(const std::vector<std::string>& a, const std::vector<std::string>& b, TraceDifference& d) {
  for (size_t i = 0; i < a.size() || i < b.size(); i++) {
    const std::string& x = i < a.size() ? a[i] : kNothing;
    const std::string& y = i < b.size() ? b[i] : kNothing;
    if (x == y) continue;
    d = TraceDifference{i + 1, "", x, y};
    double tx = 0, ty = 0;
    std::string nx, ny;
    const bool has_x = window_of(x, tx, nx), has_y = window_of(y, ty, ny);
    if (has_x && (!has_y || tx <= ty)) d.window = nx;
    else if (has_y) d.window = ny;
    else d.window = "the start";  // the header lines differ: traces of another kind
    return true;
  }
  return false;
}

bool trace_files_differ(const std::string& path_a, const std::string& path_b, TraceDifference& d, std::string& error) {
  std::vector<std::string> a, b;
  error.clear();
  if (!read_lines(path_a, a, error) || !read_lines(path_b, b, error)) return true;
  return traces_differ(a, b, d);
}

}  // namespace sim::scenario
