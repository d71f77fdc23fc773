// The firmware image of a program that links the simulator but never builds a
// board: the scenario reader's fuzz target. No firmware library is loaded, so
// there is nothing to snapshot; a board built all the same stops the run.
#include <cstdio>
#include <cstdlib>

#include "core/firmware_image.h"

namespace sim {

void FirmwareImage::ensure_snapshot() {
  std::fprintf(stderr, "fuzz target: a board was built, but no firmware library is loaded\n");
  std::abort();
}

void FirmwareImage::restore() { ensure_snapshot(); }

const void* FirmwareImage::symbol(const char*) const { return nullptr; }

std::string FirmwareImage::source_id() const { return std::string(); }

FirmwareImage& firmware_image() {
  static FirmwareImage image;
  return image;
}

}  // namespace sim
