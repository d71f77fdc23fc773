// Reading the image's program headers and symbol table with the system's ELF
// declarations.
#include "elf_image.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim::thumb {

namespace {
template <typename T>
bool read_at(const std::vector<unsigned char>& file, uint64_t off, T& out) {
  if (off > file.size() || file.size() - off < sizeof(T)) return false;
  std::memcpy(&out, file.data() + off, sizeof(T));
  return true;
}
}  // namespace

bool ElfImage::load(const std::string& path, std::string& error) {
  path_ = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the image " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf32_Ehdr eh;
  if (!read_at(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM) {
    error = path + " is not a 32-bit little-endian ARM ELF file";
    return false;
  }
  entry_ = eh.e_entry;
  segments_.clear();
  for (unsigned i = 0; i < eh.e_phnum; i++) {
    Elf32_Phdr ph;
    if (!read_at(file, uint64_t{eh.e_phoff} + uint64_t{i} * eh.e_phentsize, ph)) {
      error = path + ": a program header lies outside the file";
      return false;
    }
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (uint64_t{ph.p_offset} + ph.p_filesz > file.size()) {
      error = path + ": a segment lies outside the file";
      return false;
    }
    segments_.push_back({ph.p_paddr, std::vector<unsigned char>(file.begin() + ph.p_offset,
                                                                 file.begin() + ph.p_offset + ph.p_filesz)});
  }
  symbols_.clear();
  by_addr_.clear();
  by_name_.clear();
  for (unsigned i = 0; i < eh.e_shnum; i++) {
    Elf32_Shdr sh, strtab;
    if (!read_at(file, uint64_t{eh.e_shoff} + uint64_t{i} * eh.e_shentsize, sh) || sh.sh_type != SHT_SYMTAB) continue;
    if (!read_at(file, uint64_t{eh.e_shoff} + uint64_t{sh.sh_link} * eh.e_shentsize, strtab)) continue;
    for (uint64_t off = sh.sh_offset; off + sizeof(Elf32_Sym) <= uint64_t{sh.sh_offset} + sh.sh_size;
         off += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      if (!read_at(file, off, sym)) break;
      const int type = ELF32_ST_TYPE(sym.st_info);
      const bool label = type == STT_NOTYPE && ELF32_ST_BIND(sym.st_info) == STB_GLOBAL;  // the linker script's
      if ((type != STT_FUNC && type != STT_OBJECT && !label) || sym.st_shndx == SHN_UNDEF) continue;
      const uint64_t name_at = uint64_t{strtab.sh_offset} + sym.st_name;
      if (name_at >= file.size()) continue;
      const char* name = reinterpret_cast<const char*>(file.data() + name_at);
      const size_t len = strnlen(name, file.size() - name_at);
      Symbol s{std::string(name, len), sym.st_value & (type == STT_FUNC ? ~1u : ~0u), sym.st_size, type == STT_FUNC};
      by_name_.emplace(s.name, symbols_.size());
      if (label) {
        symbols_.push_back(std::move(s));
        continue;  // found by name only: it names no code or object
      }
      // Of two symbols at one address the one with a size names it (a label
      // without one is only a name for the place).
      auto at = by_addr_.find(s.addr);
      if (at == by_addr_.end() || symbols_[at->second].size < s.size) by_addr_[s.addr] = symbols_.size();
      symbols_.push_back(std::move(s));
    }
  }
  if (segments_.empty()) {
    error = path + " has nothing to load";
    return false;
  }
  return true;
}

const Symbol* ElfImage::symbol_named(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &symbols_[it->second];
}

bool ElfImage::find(const std::string& name, uint32_t& addr) const {
  const Symbol* s = symbol_named(name);
  if (s == nullptr) return false;
  addr = s->addr;
  return true;
}

const Symbol* ElfImage::containing(uint32_t addr) const {
  auto it = by_addr_.upper_bound(addr);
  if (it == by_addr_.begin()) return nullptr;
  --it;
  const Symbol& s = symbols_[it->second];
  return addr < s.addr + (s.size == 0 ? 1 : s.size) ? &s : nullptr;
}

std::string ElfImage::describe(uint32_t addr) const {
  const Symbol* s = containing(addr);
  if (s == nullptr) return "";
  std::string name = s->name;
  int status = 0;
  if (char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
    name = plain;
    std::free(plain);
  }
  if (addr == s->addr) return name;
  char off[16];
  std::snprintf(off, sizeof off, "+0x%x", addr - s->addr);
  return name + off;
}

}  // namespace sim::thumb
