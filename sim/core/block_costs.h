// What the Cortex-M0 image spends per native block of the firmware: the table
// the build makes by running the image and the native library through the same
// tour of every screen (tools/calibrate). Each entry is a hook site of the
// library (the timing hook's return address, as a link-time address) and the
// image's cycles for one run of that block, from the cycles it spends on the
// same source lines. The table names the library build it was made from, and a
// table made for another build is refused: its addresses mean nothing there.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct BlockCostTable {
  std::string build_id;
  uintptr_t first = 0;  // the lowest site's address
  // Per byte from `first`, in 1/256 of a cycle (an average over the runs of a
  // block need not be whole); 0 where no site is.
  std::vector<uint32_t> cycles;
  size_t sites = 0;
};

// The file's text: a header line, the build identity, then one site per line
// ("<hex address> <cycles>", the cycles a decimal number from 0.25 up). A bad
// file gives false and the reason in *error.
bool parse_block_costs(const std::string& text, BlockCostTable* table, std::string* error);

// The table at `path`, if it belongs to the library build `build_id`. Null
// with *error empty when there is no such file; null with the reason in
// *error when it is refused.
std::unique_ptr<BlockCostTable> load_block_costs(const std::string& path, const std::string& build_id,
                                                 std::string* error);

// The table beside the firmware library (its path with ".cycles" added), read
// once per program. Null when there is none, or when it does not belong to
// the loaded library: that is said once on stderr and the engine keeps its
// estimate per block.
const BlockCostTable* installed_block_costs();
std::string block_cost_path(const std::string& library_path);

}  // namespace sim
