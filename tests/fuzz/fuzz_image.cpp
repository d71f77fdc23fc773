// Fuzz target: the image reader and its checks for the chip (elf_image.h,
// image_check.h), as vboard --image reads a file before the board starts. The
// input is the file; it is written to a scratch file and loaded. Checked:
// nothing escapes the reader but its answer (a crash, a hang or running out
// of memory is a finding); a refused file gives one line; an accepted one has
// its loaded segments inside the flash or RAM, none over another, holds no
// more bytes than the file, has its DMA control table and stack where the
// engine uses them, and names every address without a fault; reading the
// same file again gives the same answer. Running the image is left out: it
// needs a board.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_target.h"
#include "thumb/elf_image.h"
#include "thumb/image_check.h"

namespace {

using namespace sim::thumb;

struct Scratch {
  FuzzScratch folder{"image"};
  std::string input = folder.file("input.elf");
};

void check_accepted(const ElfImage& image, size_t size) {
  std::vector<std::pair<uint64_t, uint64_t>> loaded;
  uint64_t bytes = 0;
  for (const Segment& s : image.segments()) {
    if (s.bytes.empty()) continue;
    FUZZ_CHECK(chip::in_flash(s.addr, s.bytes.size()) || chip::in_ram(s.addr, s.bytes.size()),
               "a segment accepted outside the chip's memories");
    loaded.emplace_back(s.addr, s.addr + s.bytes.size());
    bytes += s.bytes.size();
  }
  FUZZ_CHECK(!loaded.empty(), "an image with nothing to load accepted");
  FUZZ_CHECK(bytes <= size, "the segments hold more bytes than the file");
  std::sort(loaded.begin(), loaded.end());
  for (size_t i = 1; i < loaded.size(); i++)
    FUZZ_CHECK(loaded[i - 1].second <= loaded[i].first, "two segments accepted over each other");
  uint32_t table = 0, lo = 0, hi = 0;
  FUZZ_CHECK(image.find("DMA_ControlTable", table) && image.find("_sstack", lo) && image.find("_estack", hi),
             "an image accepted without the engine's symbols");
  FUZZ_CHECK(chip::in_ram(table, chip::kDmaTableSize) && table % chip::kDmaTableSize == 0,
             "the DMA control table accepted where the controller cannot use it");
  FUZZ_CHECK(lo <= hi && chip::in_ram(lo, hi - lo) && lo % 4 == 0 && hi % 4 == 0,
             "a stack accepted outside word-aligned RAM");
  // What a fault report asks of the symbols: the flash and RAM at their ends,
  // and each symbol's own address.
  for (uint32_t a : {chip::kFlashBase, chip::kFlashBase + chip::kFlashSize - 2, chip::kRamBase,
                     chip::kRamBase + chip::kRamSize - 4, 0u, 0xFFFFFFFEu, image.entry()})
    (void)image.describe(a);
  for (const char* name : {"reset", "Reset_Handler", "DMA_ControlTable"})
    if (const Symbol* s = image.symbol_named(name)) (void)image.describe(s->addr + s->size / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  FuzzScratch::write(scratch.input, data, size);
  ElfImage image;
  std::string error;
  const bool ok = load_image(scratch.input, image, error);
  if (ok) {
    check_accepted(image, size);
  } else {
    FUZZ_CHECK(!error.empty(), "refused without a message");
    FUZZ_CHECK(error.find('\n') == std::string::npos, "the message is not one line: " + fuzz_escaped(error));
    FUZZ_CHECK(image.segments().empty(), "a refused image kept its segments");
  }
  ElfImage again;
  std::string again_error;
  FUZZ_CHECK(load_image(scratch.input, again, again_error) == ok && again_error == error,
             "read twice, answered differently: " + fuzz_escaped(error) + " / " + fuzz_escaped(again_error));
  return 0;
}
