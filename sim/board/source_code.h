// The firmware's own code in an ELF file (the native library or the Cortex-M0
// image), from its debug information, read with elfutils' libdw: in the
// units compiled from the firmware's sources (firmware/src, firmware/adc;
// not the engines' start-up code and stubs, nor the C library), the rows of
// the line tables that lie in the firmware's files (those, firmware/inc and
// the platform's declarations in platform/include, not the compiler's
// headers), and the functions declared there with the code each has, out of
// line and inlined. Addresses are the file's own (link-time).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct SourceCode {
  std::vector<std::string> files;  // absolute, normalised paths
  // The code of one line: [lo, hi), from one row of a line table to the next.
  struct Row {
    uint64_t lo, hi;
    uint32_t file, line;
  };
  std::vector<Row> rows;  // sorted by lo; they do not overlap
  struct Function {
    std::string name;  // the linkage name (mangled for C++), as gcov's records have it
    uint32_t file, line;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // its code, out of line and inlined
  };
  std::vector<Function> functions;

  // The row whose code holds addr, or null (code of no firmware source line).
  const Row* row_at(uint64_t addr) const;
};

// A path of the firmware's own files, and one of the units compiled from them.
bool is_firmware_source(const std::string& path);
bool is_firmware_unit(const std::string& path);

// False with a one-line reason (no such file, no debug information...).
bool read_source_code(const std::string& elf_path, SourceCode* out, std::string* error);

}  // namespace sim
