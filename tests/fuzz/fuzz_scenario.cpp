// Fuzz target: the scenario file reader. The input is the file's contents; it
// is written to a scratch file and read and checked as vboard scenario would
// before it powers the board on. Checked: nothing escapes the reader but its
// answer (an exception or crash is a finding); a refused file gives one line
// naming the file and a line of it, in whole UTF-8 characters and without
// control characters, however the file's names and texts are made; reading
// the same file again gives the same answer. Running the steps is left out: it needs a board.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/scenario/scenario.h"
#include "fuzz_target.h"

namespace {

// Whether a message can go to a terminal as it is: whole UTF-8 characters
// only, and no control characters (C0, DEL, C1) that could move the cursor or
// start an escape sequence.
bool printable_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    unsigned cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; k++) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const unsigned kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;  // overlong, surrogate
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return false;
    i += len;
  }
  return true;
}

// The fuzzer's input as a scenario file.
struct Scratch {
  FuzzScratch folder{"scenario"};
  std::string input = folder.file("input.yaml");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  FuzzScratch::write(scratch.input, data, size);
  const std::string contents = size > 0 ? std::string(reinterpret_cast<const char*>(data), size) : std::string();

  std::string error;
  const bool ok = sim::check_scenario_file(scratch.input, error);
  if (!ok) {
    FUZZ_CHECK(error.rfind(scratch.input + ":", 0) == 0, "the message does not name the file: " + fuzz_escaped(error));
    FUZZ_CHECK(error.find('\n') == std::string::npos, "the message is not one line: " + fuzz_escaped(error));
    FUZZ_CHECK(printable_utf8(error),
               "the message has half a character or a control character: " + fuzz_escaped(error));
    const size_t digits = scratch.input.size() + 1;
    FUZZ_CHECK(digits < error.size() && error[digits] >= '0' && error[digits] <= '9',
               "the message names no line: " + fuzz_escaped(error));
  }
  std::string again;
  FUZZ_CHECK(sim::check_scenario_file(scratch.input, again) == ok && again == error,
             "read twice, answered differently: " + fuzz_escaped(error) + " / " + fuzz_escaped(again) + " for " +
                 fuzz_escaped(contents));
  return 0;
}
