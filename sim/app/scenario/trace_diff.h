// Two digests of what could be observed (--trace files) compared window by
// window: where they first part, named by its 10 ms window of virtual time.
// Leaves out writing them (board/observable_trace.h).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace sim::scenario {

// Where two traces first part: the line of the files (from 1), the window
// that differs first, as the traces name it ("12.340000 s"; the earlier of
// the two lines' windows), and the two lines ("(nothing)" past the end of the
// shorter trace).
struct TraceDifference {
  size_t line = 0;
  std::string window;
  std::string a, b;
};

// Whether the traces' lines differ, and where first.
bool traces_differ(const std::vector<std::string>& a, const std::vector<std::string>& b, TraceDifference& d);

// The same for two trace files; true with error set when one cannot be read
// (they cannot be shown to agree).
bool trace_files_differ(const std::string& path_a, const std::string& path_b, TraceDifference& d, std::string& error);

}  // namespace sim::scenario
