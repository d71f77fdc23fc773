// The firmware's source lines and functions in an ELF file's debug
// information, with libdw.
#include "board/source_code.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

namespace sim {

namespace {

// Makes one spelling of a path, by its text alone and without looking at the disk: "../src/a.c"
// with the directory "/w/firmware/build" gives "/w/firmware/src/a.c". The substring tests of
// is_firmware_source and the keys of file_ids both rely on this. A relative name with no
// compilation directory stays relative.
std::string normalised(const char* name, const std::string& comp_dir) {
  std::filesystem::path p(name);
  if (p.is_relative() && !comp_dir.empty()) p = std::filesystem::path(comp_dir) / p;
  return p.lexically_normal().string();
}

struct Reader {
  SourceCode& out;
  std::map<std::string, uint32_t> file_ids;
  // File, line and name together identify a function, so one defined in a header and compiled into
  // several units gets a single entry that gathers the code of them all.
  std::map<std::tuple<uint32_t, uint32_t, std::string>, size_t> function_ids;

  // The file's index, or -1 when it is none of the firmware's sources.
  int64_t file_id(const std::string& path) {
    auto it = file_ids.find(path);
    if (it != file_ids.end()) return it->second;
    if (!is_firmware_source(path)) return -1;
    const auto id = static_cast<uint32_t>(out.files.size());
    out.files.push_back(path);
    file_ids[path] = id;
    return id;
  }

  void lines(Dwarf_Die* cu, const std::string& comp_dir) {
    Dwarf_Lines* lines = nullptr;
    size_t n = 0;
    if (dwarf_getsrclines(cu, &lines, &n) != 0) return;
    // A row's code ends where the next row starts, so the last row can only serve as an end.
    for (size_t i = 0; i + 1 < n; i++) {
      Dwarf_Line* l = dwarf_onesrcline(lines, i);
      Dwarf_Line* next = dwarf_onesrcline(lines, i + 1);
      bool end = false;
      Dwarf_Addr lo = 0, hi = 0;
      int line = 0;
      // An end-of-sequence row marks the first address past its sequence. It closes the row before
      // it, but starts no code itself, and the row after it belongs to another sequence.
      if (l == nullptr || next == nullptr || dwarf_lineendsequence(l, &end) != 0 || end) continue;
      // Of several rows at one address only the last has any length; the empty ones are dropped.
      if (dwarf_lineaddr(l, &lo) != 0 || dwarf_lineaddr(next, &hi) != 0 || hi <= lo) continue;
      if (dwarf_lineno(l, &line) != 0 || line <= 0) continue;
      const char* src = dwarf_linesrc(l, nullptr, nullptr);
      if (src == nullptr) continue;
      const int64_t file = file_id(normalised(src, comp_dir));
      if (file < 0) continue;
      out.rows.push_back({lo, hi, static_cast<uint32_t>(file), static_cast<uint32_t>(line)});
    }
  }

  // A function, or one of its inlined copies, with code: its ranges go to
  // the function it is an instance of.
  void function(Dwarf_Die* die, const std::string& comp_dir) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    Dwarf_Addr base = 0, start = 0, end = 0;
    // dwarf_ranges returns the offset to pass next time, 0 at the end and a negative value on an
    // error, so either of these ends the loop.
    for (ptrdiff_t off = 0; (off = dwarf_ranges(die, off, &base, &start, &end)) > 0;)
      if (end > start) ranges.push_back({start, end});
    // Plain declarations and the abstract entry of an inlined function have no addresses, and stop
    // here.
    if (ranges.empty()) return;
    const char* decl = dwarf_decl_file(die);
    int line = 0;
    if (decl == nullptr || dwarf_decl_line(die, &line) != 0 || line <= 0) return;
    const int64_t file = file_id(normalised(decl, comp_dir));
    if (file < 0) return;
    Dwarf_Attribute attr;
    const char* name = nullptr;
    // An inlined copy carries no name of its own; the integrating lookup follows its reference to
    // the abstract function. The plain name serves where there is no linkage name, as in C.
    if (dwarf_attr_integrate(die, DW_AT_linkage_name, &attr) != nullptr) name = dwarf_formstring(&attr);
    if (name == nullptr && dwarf_attr_integrate(die, DW_AT_name, &attr) != nullptr) name = dwarf_formstring(&attr);
    if (name == nullptr) return;
    const auto key = std::make_tuple(static_cast<uint32_t>(file), static_cast<uint32_t>(line), std::string(name));
    auto it = function_ids.find(key);
    if (it == function_ids.end()) {
      it = function_ids.emplace(key, out.functions.size()).first;
      out.functions.push_back({name, static_cast<uint32_t>(file), static_cast<uint32_t>(line), {}});
    }
    auto& r = out.functions[it->second].ranges;
    r.insert(r.end(), ranges.begin(), ranges.end());
  }

  // Goes down through every kind of entry, since inlined copies sit inside lexical blocks and in
  // other inlined copies.
  void walk(Dwarf_Die* die, const std::string& comp_dir) {
    Dwarf_Die child;
    if (dwarf_child(die, &child) != 0) return;
    do {
      const int tag = dwarf_tag(&child);
      if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) function(&child, comp_dir);
      walk(&child, comp_dir);
    } while (dwarf_siblingof(&child, &child) == 0);
  }
};

}  // namespace

bool is_firmware_source(const std::string& path) {
  for (const char* dir : {"/firmware/src/", "/firmware/inc/", "/firmware/adc/", "/platform/include/"})
    if (path.find(dir) != std::string::npos) return true;
  return false;
}

bool is_firmware_unit(const std::string& path) {
  return path.find("/firmware/src/") != std::string::npos || path.find("/firmware/adc/") != std::string::npos;
}

const SourceCode::Row* SourceCode::row_at(uint64_t addr) const {
  // Finds the first row that starts after addr; only the one before it can hold addr. With rows
  // [0x100, 0x104) and [0x110, 0x118), 0x108 leads to the first row and is refused because it lies
  // past its end.
  auto it = std::upper_bound(rows.begin(), rows.end(), addr, [](uint64_t a, const Row& r) { return a < r.lo; });
  if (it == rows.begin()) return nullptr;
  --it;
  return addr < it->hi ? &*it : nullptr;
}

bool read_source_code(const std::string& elf_path, SourceCode* out, std::string* error) {
  const int fd = open(elf_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = elf_path + ": " + std::strerror(errno);
    return false;
  }
  Dwarf* dw = dwarf_begin(fd, DWARF_C_READ);
  if (dw == nullptr) {
    close(fd);
    *error = elf_path + ": no debug information (" + dwarf_errmsg(-1) + ")";
    return false;
  }
  // Filled apart from *out, which stays as it was when the reading fails.
  SourceCode code;
  Reader reader{code, {}, {}};
  Dwarf_CU* cu = nullptr;
  Dwarf_Die cudie;
  uint8_t unit_type = 0;
  while (dwarf_get_units(dw, cu, &cu, nullptr, &unit_type, &cudie, nullptr) == 0) {
    if (unit_type != DW_UT_compile && unit_type != DW_UT_partial) continue;
    Dwarf_Attribute attr;
    const char* dir = dwarf_attr(&cudie, DW_AT_comp_dir, &attr) != nullptr ? dwarf_formstring(&attr) : nullptr;
    const std::string comp_dir = dir != nullptr ? dir : "";
    // The firmware's own units only: not the engines' start-up code and
    // supervisor-call stubs, though they too include the platform's headers.
    const char* name = dwarf_diename(&cudie);
    if (name == nullptr || !is_firmware_unit(normalised(name, comp_dir))) continue;
    reader.lines(&cudie, comp_dir);
    reader.walk(&cudie, comp_dir);
  }
  // The names libdw returned point into its own data; by now they have been copied into strings.
  // The descriptor stays ours to close after dwarf_begin.
  dwarf_end(dw);
  close(fd);
  if (code.rows.empty()) {
    *error = elf_path + ": no line of the firmware's sources in its debug information";
    return false;
  }
  // Units and sequences need not come in address order, and row_at's binary search needs it.
  std::sort(code.rows.begin(), code.rows.end(),
            [](const SourceCode::Row& a, const SourceCode::Row& b) { return a.lo < b.lo; });
  for (SourceCode::Function& f : code.functions) std::sort(f.ranges.begin(), f.ranges.end());
  *out = std::move(code);
  return true;
}

}  // namespace sim
