// What the thumb engine's own files share: the system control space's place in
// the map, xPSR's Thumb bit and the fault its being clear raises, addresses as
// text, and Unicorn's refusals, which end the program. Included by this
// folder's engine files only.
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sim::thumb {

namespace {
constexpr uint32_t kScsBase = 0xE000E000u, kScsSize = 0x1000u;
constexpr uint32_t kThumbBit = 1u << 24;  // xPSR's T: clear, the core cannot execute

const char* const kThumbClear =
    "execution with the Thumb bit of xPSR clear (an even reset vector, exception vector, branch target or stacked "
    "xPSR)";

[[maybe_unused]] std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

[[maybe_unused]] void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) {
    std::fprintf(stderr, "vboard: the thumb engine cannot %s: %s\n", what, uc_strerror(e));
    std::abort();
  }
}
}  // namespace

}  // namespace sim::thumb
