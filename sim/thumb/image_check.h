// The checks of an image before the thumb engine runs it, on top of the ELF
// reader's: its segments lie in the chip's flash or RAM, where they are loaded
// and where they are used, and none is loaded over another; the symbols the
// engine uses are there, where it uses them: the DMA controller's control
// table (all of it in RAM, aligned to its size) and the stack's ends
// (_sstack, _estack: word-aligned RAM, in order). What the image does with a
// bad vector table or a bad pointer is the run's business: a HardFault.
#pragma once
#include <cstdint>
#include <string>

#include "thumb/elf_image.h"

namespace sim::thumb {

// The chip's memories, as the engine maps them.
namespace chip {
constexpr uint32_t kFlashBase = 0x08000000, kFlashSize = 128 * 1024;
constexpr uint32_t kRamBase = 0x20000000, kRamSize = 16 * 1024;
// Primary and alternate records of 32 channels, 16 bytes each; the controller
// takes the table's address with its low ten bits clear.
constexpr uint32_t kDmaTableSize = 2 * 32 * 16;

// [addr, addr + size) inside the flash, or the RAM.
constexpr bool in_flash(uint64_t addr, uint64_t size) {
  return addr >= kFlashBase && addr + size <= uint64_t{kFlashBase} + kFlashSize;
}
constexpr bool in_ram(uint64_t addr, uint64_t size) {
  return addr >= kRamBase && addr + size <= uint64_t{kRamBase} + kRamSize;
}
}  // namespace chip

// Reads the image and checks it for the chip and the engine; false with a
// one-line reason that does not name the file.
bool load_image(const std::string& path, ElfImage& image, std::string& error);

}  // namespace sim::thumb
