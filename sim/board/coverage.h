// Which of the firmware's code a board's run has run, on either engine, and
// its LCOV tracefile (.info, for genhtml and lcov). The native engine notes
// the first run of each block of the firmware library (Cpu::cover_blocks),
// the thumb engine each instruction of the image that runs and which ways
// its conditional branches go (ThumbEngine::cover_code); neither changes
// the board's virtual time. Through the debug information of the library or
// the image (source_code.h), the code that ran becomes the firmware's source
// lines and functions that ran. Counts are whether a line, function or
// branch ran (1) or not (0), not how often: skipped idle passes run nothing,
// and a block is noted once. Branches are the image's only: on the native
// library a block's run does not say which way into it was taken (the
// compiler's blocks join without a block of their own on each way in).
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "board/native_blocks.h"

namespace sim {

class Board;

struct CoverageTotals {
  size_t lines = 0, lines_hit = 0;
  size_t functions = 0, functions_hit = 0;
  size_t branches = 0, branches_hit = 0;  // the two ways of each conditional branch, on the image
};

class Coverage {
 public:
  // Notes the code the board runs from now on; null with the reason when the
  // engine's code cannot be read.
  static std::unique_ptr<Coverage> start(Board& board, std::string* error);
  ~Coverage();  // stops noting
  Coverage(const Coverage&) = delete;
  Coverage& operator=(const Coverage&) = delete;

  // The tracefile of what ran so far: one record per source file of the
  // firmware, with its functions, branches and lines. `test_name` goes to
  // its TN line (letters, digits and underscores; empty: none).
  bool write_lcov(const std::string& path, std::string* error, CoverageTotals* totals = nullptr,
                  const std::string& test_name = "") const;

  // Every address of the engine's code that ran (link-time; the image's
  // instructions, the library's), sorted.
  std::vector<uint64_t> addresses_run() const;

 private:
  explicit Coverage(Board& board) : board_(board) {}
  Board& board_;
  std::string elf_path_;
  NativeBlocks native_;  // on the native engine
};

}  // namespace sim
