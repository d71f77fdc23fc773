// The chip's checks of an image; see image_check.h.
#include "thumb/image_check.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace sim::thumb {

namespace {

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The range must fit wholly in one of the two memories. The 64-bit parameters keep a sum such as
// 0xFFFFFFF0 + 0x20 from wrapping to a low address.
bool in_memory(uint64_t addr, uint64_t size) { return chip::in_flash(addr, size) || chip::in_ram(addr, size); }

const char* const kMemories = "outside the chip's flash (0x08000000, 128 KiB) and RAM (0x20000000, 16 KiB)";

bool check_segments(const ElfImage& image, std::string& error) {
  std::vector<std::pair<uint32_t, uint32_t>> loaded;  // address, size
  for (const Segment& s : image.segments()) {
    const uint64_t size = s.bytes.size();
    // A segment with no bytes in the file, such as zeroed data, loads nothing, so only its address
    // in use is checked below.
    if (size > 0 && !in_memory(s.addr, size)) {
      error = "a segment of " + std::to_string(size) + " bytes loaded at " + hex(s.addr) + " lies " + kMemories;
      return false;
    }
    if (s.memsz > 0 && !in_memory(s.vaddr, s.memsz)) {
      error = "a segment of " + std::to_string(s.memsz) + " bytes used at " + hex(s.vaddr) + " lies " + kMemories;
      return false;
    }
    if (size > 0) loaded.emplace_back(s.addr, static_cast<uint32_t>(size));
  }
  // Once sorted by address, any overlap shows up between some pair of neighbours, so one pass is
  // enough.
  std::sort(loaded.begin(), loaded.end());
  for (size_t i = 1; i < loaded.size(); i++) {
    // Touching segments pass: 0x100 bytes at 0x08000000 allow the next at 0x08000100, but not at
    // 0x080000FC.
    if (uint64_t{loaded[i - 1].first} + loaded[i - 1].second > loaded[i].first) {
      error = "two segments are loaded at " + hex(loaded[i].first);
      return false;
    }
  }
  return true;
}

bool symbol(const ElfImage& image, const char* name, const char* what, uint32_t& addr, std::string& error) {
  if (image.find(name, addr)) return true;
  error = std::string("has no symbol ") + name + " (" + what + ")";
  return false;
}

bool check_symbols(const ElfImage& image, std::string& error) {
  if (!image.has_symbol_table()) {
    error = "has no symbol table (a stripped image?): the engine needs DMA_ControlTable, _sstack and _estack";
    return false;
  }
  uint32_t table = 0, bottom = 0, top = 0;
  if (!symbol(image, "DMA_ControlTable", "the DMA controller's control table", table, error) ||
      !symbol(image, "_sstack", "the bottom of the stack", bottom, error) ||
      !symbol(image, "_estack", "the top of the stack", top, error))
    return false;
  // The size is 1024, so a table at 0x20000400 passes and one at 0x20000200 does not.
  if (!chip::in_ram(table, chip::kDmaTableSize) || table % chip::kDmaTableSize != 0) {
    error = "DMA_ControlTable at " + hex(table) + " is not " + std::to_string(chip::kDmaTableSize) +
            " bytes of RAM aligned to their size";
    return false;
  }
  // The order is tested first because top - bottom is unsigned and would wrap. The top is
  // exclusive, so 0x20004000, just past RAM, is accepted.
  if (bottom > top || !chip::in_ram(bottom, top - bottom) || bottom % 4 != 0 || top % 4 != 0) {
    error = "the stack from _sstack " + hex(bottom) + " to _estack " + hex(top) + " is not word-aligned RAM";
    return false;
  }
  return true;
}

}  // namespace

// The checks stop at the first failure, whose reason stays in error; the image is then emptied so
// that the caller never holds a rejected one.
bool load_image(const std::string& path, ElfImage& image, std::string& error) {
  if (image.load(path, error) && check_segments(image, error) && check_symbols(image, error)) return true;
  image = ElfImage{};
  return false;
}

}  // namespace sim::thumb
