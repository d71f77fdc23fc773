// Coverage of the firmware on either engine, and its LCOV tracefile.
#include "board/coverage.h"

#include <gelf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "board/board.h"
#include "board/elf_file.h"
#include "board/source_code.h"
#include "core/firmware_image.h"
#include "thumb/thumb_engine.h"
#include "thumb/timing.h"

namespace sim {

namespace {

// The image's conditional branches: its Thumb code, from one mapping symbol
// ($t) to the next ($d, where a literal pool begins), decoded in order.
bool image_branches(const std::string& path, std::vector<uint32_t>& out, std::string& error) {
  ElfFile file;
  std::string reason;
  if (!file.open(path, reason)) {
    error = reason == "libelf is unusable" ? reason : path + ": " + reason;
    return false;
  }
  struct Code {
    uint64_t addr;
    std::vector<unsigned char> bytes;
  };
  std::map<size_t, Code> sections;                  // executable ones, by index
  std::map<size_t, std::map<uint64_t, bool>> maps;  // per section: mapping symbols, true for Thumb code
  // Code sections and symbols may come in either order, so both are gathered first and joined
  // afterwards by section index.
  file.for_each_section([&](Elf_Scn* scn, const GElf_Shdr& sh) {
    if (sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_EXECINSTR)) {
      std::vector<unsigned char> bytes = ElfFile::bytes(scn);
      if (!bytes.empty()) sections[elf_ndxscn(scn)] = Code{sh.sh_addr, std::move(bytes)};
    } else if (sh.sh_type == SHT_SYMTAB) {
      file.for_each_symbol(scn, sh, [&](const GElf_Sym& sym, const char* name) {
        if (name == nullptr || name[0] != '$' || (name[1] != 't' && name[1] != 'd' && name[1] != 'a')) return;
        // Takes "$t" as well as "$t.1", but not an ordinary name such as "$tmp".
        if (name[2] != '\0' && name[2] != '.') return;
        maps[sym.st_shndx][sym.st_value] = name[1] == 't';
      });
    }
  });
  // Without mapping symbols literal pools would be decoded as instructions and could show up as
  // branches, so the image is refused.
  if (maps.empty()) {
    error = path + ": no mapping symbols to tell its code from its data";
    return false;
  }
  const thumb::Timing timing;
  for (const auto& [index, code] : sections) {
    // A section without mapping symbols gets an empty map here and adds no branches.
    const auto& m = maps[index];
    for (auto it = m.begin(); it != m.end(); ++it) {
      if (!it->second) continue;
      // A span of code ends at the next mapping symbol, or at the section's end after the last
      // one.
      const uint64_t end = std::next(it) != m.end() ? std::next(it)->first : code.addr + code.bytes.size();
      for (uint64_t a = it->first; a + 2 <= end && a >= code.addr && a + 2 <= code.addr + code.bytes.size();) {
        const size_t off = a - code.addr;
        // The length passed stops at the span's or the section's end, whichever is nearer, so a
        // 4-byte instruction cut off there is not decoded from the bytes beyond.
        const thumb::InsnTiming t = timing.decode(
            code.bytes.data() + off, std::min<uint64_t>(end - a, code.bytes.size() - off), static_cast<uint32_t>(a));
        if (t.flags & thumb::InsnTiming::kCondBranch) out.push_back(static_cast<uint32_t>(a));
        // A size of 0 still steps one halfword, or the loop would never end.
        a += t.size != 0 ? t.size : 2;
      }
    }
  }
  std::sort(out.begin(), out.end());
  return true;
}

// Whether an address lies in the half-open range from lo up to, not including, hi; the list must
// be sorted. With 0x100 and 0x108 in it, the range 0x102 to 0x108 finds 0x108 first and gives
// false, since hi is outside.
bool any_in(const std::vector<uint64_t>& sorted, uint64_t lo, uint64_t hi) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), lo);
  return it != sorted.end() && *it < hi;
}

}  // namespace

// The engine the board runs decides both where the debug information comes from and how code is
// noted. The native path writes its reason through error, which must not be null.
std::unique_ptr<Coverage> Coverage::start(Board& board, std::string* error) {
  std::unique_ptr<Coverage> c(new Coverage(board));
  if (thumb::ThumbEngine* engine = board.thumb()) {
    c->elf_path_ = engine->image().path();
    engine->cover_code(true);
    return c;
  }
  c->elf_path_ = firmware_image().path();
  if (!read_native_blocks(c->elf_path_, &c->native_, error)) {
    *error = c->elf_path_ + ": " + *error;
    return nullptr;
  }
  // Block sites are link-time addresses, while the Cpu needs those of the loaded library: a site
  // at 0x1a40 becomes load base + 0x1a40. Keep the order, because addresses_run() matches the
  // Cpu's answer to the sites by position.
  std::vector<uintptr_t> sites;
  for (uint64_t s : c->native_.sites) sites.push_back(firmware_image().load_base() + s);
  board.cpu().cover_blocks(std::move(sites));
  return c;
}

// Calls into the board's engine, so the board's Cpu and thumb engine must still exist when this
// runs.
Coverage::~Coverage() {
  if (thumb::ThumbEngine* engine = board_.thumb()) engine->cover_code(false);
  else board_.cpu().cover_blocks({});
}

std::vector<uint64_t> Coverage::addresses_run() const {
  std::vector<uint64_t> out;
  if (const thumb::ThumbEngine* engine = board_.thumb()) {
    // One byte of flags per halfword of flash: entry 0x10 stands for the flash base + 0x20.
    // Walking the entries upwards gives the sorted list that any_in() needs.
    const std::vector<uint8_t>& cover = engine->code_coverage();
    for (size_t h = 0; h < cover.size(); h++)
      if (cover[h] & thumb::ThumbEngine::kRan) out.push_back(thumb::ThumbEngine::kFlashBase + 2 * h);
    return out;
  }
  // The Cpu's sites are the library's moved by its load base, in the same order.
  return native_.insns_ran(board_.cpu().blocks_run());
}

// Works out lines, functions and branches in memory first, then writes them file by file. Failures
// to read the code therefore return before any output file is opened.
bool Coverage::write_lcov(const std::string& path, std::string* error, CoverageTotals* totals,
                          const std::string& test_name) const {
  SourceCode code;
  if (!read_source_code(elf_path_, &code, error)) return false;
  const std::vector<uint64_t> ran = addresses_run();

  // Per file: each line with code, and whether any of it ran.
  std::vector<std::map<uint32_t, bool>> lines(code.files.size());
  for (const SourceCode::Row& r : code.rows) {
    // The lookup adds the line as not run, so code that never ran is still listed with 0. Several
    // rows may share a line, and one that ran is enough.
    bool& hit = lines[r.file][r.line];
    hit = hit || any_in(ran, r.lo, r.hi);
  }
  struct Fn {
    const SourceCode::Function* f;
    bool hit;
  };
  std::vector<std::vector<Fn>> functions(code.files.size());
  for (const SourceCode::Function& f : code.functions) {
    bool hit = false;
    // A function may lie in several separate ranges; an address run in one of them counts as a
    // hit.
    for (const auto& [lo, hi] : f.ranges) hit = hit || any_in(ran, lo, hi);
    functions[f.file].push_back({&f, hit});
  }
  // The image's conditional branches on firmware lines: per file and line,
  // each branch's ways (-1: the branch never ran).
  struct Br {
    uint32_t line;
    int taken, not_taken;
  };
  std::vector<std::vector<Br>> branches(code.files.size());
  if (const thumb::ThumbEngine* engine = board_.thumb()) {
    std::vector<uint32_t> at;
    if (!image_branches(elf_path_, at, *error)) return false;
    const std::vector<uint8_t>& cover = engine->code_coverage();
    for (uint32_t a : at) {
      const SourceCode::Row* row = code.row_at(a);
      const size_t h = (a - thumb::ThumbEngine::kFlashBase) / 2;
      // Drops branches with no source row and those outside the flash; an address below the flash
      // base wraps to a huge index and fails the same bounds check.
      if (row == nullptr || h >= cover.size()) continue;
      const bool run = cover[h] & thumb::ThumbEngine::kRan;
      branches[row->file].push_back({row->line, run ? (cover[h] & thumb::ThumbEngine::kTaken ? 1 : 0) : -1,
                                     run ? (cover[h] & thumb::ThumbEngine::kNotTaken ? 1 : 0) : -1});
    }
  }

  // Written beside the target and renamed at the end, so a failed write leaves an earlier
  // tracefile intact.
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  CoverageTotals sum;
  std::vector<size_t> order(code.files.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  // Sorting by path makes the order of records independent of the order in the debug information.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return code.files[a] < code.files[b]; });
  for (size_t file : order) {
    if (lines[file].empty() && functions[file].empty()) continue;
    std::fprintf(f, "TN:%s\nSF:%s\n", test_name.c_str(), code.files[file].c_str());
    auto& fns = functions[file];
    std::sort(fns.begin(), fns.end(), [](const Fn& a, const Fn& b) {
      return a.f->line != b.f->line ? a.f->line < b.f->line : a.f->name < b.f->name;
    });
    size_t fn_hit = 0;
    for (const Fn& fn : fns) std::fprintf(f, "FN:%u,%s\n", fn.f->line, fn.f->name.c_str());
    for (const Fn& fn : fns) {
      std::fprintf(f, "FNDA:%d,%s\n", fn.hit ? 1 : 0, fn.f->name.c_str());
      fn_hit += fn.hit;
    }
    std::fprintf(f, "FNF:%zu\nFNH:%zu\n", fns.size(), fn_hit);
    auto& brs = branches[file];
    // The branches arrive in address order, and a stable sort keeps that order within a line, so
    // the block numbers below follow the code.
    std::stable_sort(brs.begin(), brs.end(), [](const Br& a, const Br& b) { return a.line < b.line; });
    size_t br_hit = 0;
    uint32_t block = 0;
    for (size_t i = 0; i < brs.size(); i++) {
      block = i > 0 && brs[i - 1].line == brs[i].line ? block + 1 : 0;
      for (int way = 0; way < 2; way++) {
        const int n = way == 0 ? brs[i].taken : brs[i].not_taken;
        // In LCOV a dash means the branch was never reached, while 0 means it ran but did not go
        // this way. A branch that was always taken gives 1 for way 0 and 0 for way 1.
        if (n < 0) std::fprintf(f, "BRDA:%u,%u,%d,-\n", brs[i].line, block, way);
        else std::fprintf(f, "BRDA:%u,%u,%d,%d\n", brs[i].line, block, way, n);
        br_hit += n > 0;
      }
    }
    // Both ways count: three branches give BRF 6, and BRH 3 if each went only one way.
    if (!brs.empty()) std::fprintf(f, "BRF:%zu\nBRH:%zu\n", 2 * brs.size(), br_hit);
    size_t line_hit = 0;
    for (const auto& [line, hit] : lines[file]) {
      std::fprintf(f, "DA:%u,%d\n", line, hit ? 1 : 0);
      line_hit += hit;
    }
    std::fprintf(f, "LF:%zu\nLH:%zu\nend_of_record\n", lines[file].size(), line_hit);
    sum.lines += lines[file].size();
    sum.lines_hit += line_hit;
    sum.functions += fns.size();
    sum.functions_hit += fn_hit;
    sum.branches += 2 * brs.size();
    sum.branches_hit += br_hit;
  }
  // Asked before fclose(), after which the stream may not be used. Closing flushes what is
  // buffered and can fail too, so the rename happens only when both went well.
  const bool written = std::ferror(f) == 0;
  if (std::fclose(f) != 0 || !written || std::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  // Filled in only once the tracefile is in place; on failure the caller's totals stay unchanged.
  if (totals != nullptr) *totals = sum;
  return true;
}

}  // namespace sim
