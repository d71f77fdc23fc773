// The native firmware library's blocks, from its machine code (x86-64,
// decoded with Capstone): every call of the timing hook (its site, the
// return address the hook sees), and which instructions run when each site's
// block runs. The library is split into machine blocks at its functions'
// starts, at branch targets and after branches; each instruction belongs to
// the site of its block before it (or, before the block's first call of the
// hook, to that first one). A block the compiler made after placing the hooks
// has no site of its own: a function's prologue before a loop that begins at
// once ran when anything of its function ran; another (a shared epilogue, an
// instruction put on the way into a hooked block) when a block that falls or
// jumps into it ran and the block it goes on to, if it goes on to one alone,
// ran too. That can count such a block as run when it was entered only the
// other way, with the rest of its way run from elsewhere: a few instructions
// (a register loaded for the block it leads to) at most.
// Addresses are the library file's own (link-time). Indirect jumps (switch
// tables) lead nowhere known; their targets begin blocks with a site anyway.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct NativeBlocks {
  std::vector<uint64_t> sites;  // sorted
  struct Block {
    uint64_t lo = 0, hi = 0;       // [lo, hi): its instructions
    std::vector<uint64_t> insns;   // their addresses
    std::vector<int32_t> site_of;  // per instruction: index into sites, -1 in a block without a site
    std::vector<uint32_t> preds;   // blocks that fall or jump into it
    int32_t next = -1;             // the one block it goes on to, if it has no other way
    int32_t function = -1;         // a function's first block without a site: the function (index)
    bool has_site = false;
  };
  std::vector<std::pair<uint64_t, uint64_t>> functions;  // [start, end), sorted
  std::vector<Block> blocks;                             // sorted by lo
  // The conditional jumps: where, and the blocks they lead to when taken and not.
  struct Branch {
    uint64_t at;
    uint32_t block, taken, not_taken;
  };
  std::vector<Branch> branches;

  // Which blocks ran, given which sites ran (per site): a block with a site
  // ran when one of its sites did, a block without one when a block that
  // leads into it ran.
  std::vector<uint8_t> blocks_ran(const std::vector<uint8_t>& site_ran) const;
  // Every instruction that ran, sorted.
  std::vector<uint64_t> insns_ran(const std::vector<uint8_t>& site_ran) const;
};

// Reads the library file; false with a one-line reason (no hook calls found,
// not an x86-64 ELF file...).
bool read_native_blocks(const std::string& path, NativeBlocks* out, std::string* error);

}  // namespace sim
