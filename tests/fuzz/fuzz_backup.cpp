// Fuzz target: the backup file reader. The input is the file's contents; it is
// written to a scratch file and loaded as vboard --backup would at power-on.
// Checked: a refused file gives a one-line message and leaves the registers
// alone; an accepted file, saved again and loaded back, gives the same
// registers. The board's use of the values is left out.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "board/backup_file.h"
#include "core/cpu.h"
#include "fuzz_target.h"

// The reader is linked with its file and the backup domain's model that reads
// the contents, without the CPU engine (which needs a firmware library
// loaded): the model reads the engine's clock, defined here, at rest.
sim::HotClock sim::g_clock;

namespace {

using Regs = std::array<uint32_t, sim::Bkp::kGeneralRegs>;

// The fuzzer's input, and the file saved from what it loaded.
struct Scratch {
  FuzzScratch folder{"backup"};
  std::string input = folder.file("input.txt");
  std::string saved = folder.file("saved.txt");
  std::string saved_tmp = folder.file("saved.txt.tmp");  // the saver's temporary file
};

std::string hex(const Regs& r) {
  std::string s;
  char buf[16];
  for (uint32_t v : r) {
    std::snprintf(buf, sizeof buf, " %08X", v);
    s += buf;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  FuzzScratch::write(scratch.input, data, size);
  auto contents = [&] { return size > 0 ? std::string(reinterpret_cast<const char*>(data), size) : std::string(); };

  // Registers the reader must not touch when it refuses the file.
  Regs regs;
  for (size_t i = 0; i < regs.size(); i++) regs[i] = 0xA5A50000u + static_cast<uint32_t>(i);
  const Regs before = regs;
  std::string error;
  bool exists = false;
  const bool ok = sim::load_backup_file(scratch.input, regs, exists, error);
  if (!ok) {
    FUZZ_CHECK(!error.empty(), "refused without a message: " + fuzz_escaped(contents()));
    FUZZ_CHECK(error.find('\n') == std::string::npos, "the message is not one line: " + fuzz_escaped(error));
    FUZZ_CHECK(regs == before, "a refused file changed the registers to" + hex(regs));
    return 0;
  }
  FUZZ_CHECK(exists, "the file just written was taken for missing");

  // What was accepted survives the program's own save and load.
  std::string save_error;
  FUZZ_CHECK(sim::save_backup_file(scratch.saved, regs, save_error), save_error);
  Regs again{};
  std::string load_error;
  FUZZ_CHECK(sim::load_backup_file(scratch.saved, again, exists, load_error) && exists,
             "the saved file is refused: " + load_error + " (registers" + hex(regs) + ")");
  FUZZ_CHECK(again == regs, "saved" + hex(regs) + ", loaded back" + hex(again));
  return 0;
}
