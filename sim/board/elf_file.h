// An ELF file read with libelf, as the coverage reads the firmware's two
// builds: opened and closed with the object, its sections walked in the
// file's order, a code section's bytes and a symbol table's symbols taken out.
#pragma once
#include <gelf.h>

#include <string>
#include <vector>

namespace sim {

class ElfFile {
 public:
  ElfFile() = default;
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  ~ElfFile();

  // False with the reason (libelf unusable, or why the file cannot be
  // opened) when it cannot be read at all; a file libelf cannot make sense of
  // opens with elf() null, and has no sections.
  bool open(const std::string& path, std::string& reason);
  Elf* elf() const { return elf_; }

  // fn(section, its header) for each section whose header reads.
  template <class Fn>
  void for_each_section(Fn fn) const {
    for (Elf_Scn* scn = elf_ != nullptr ? elf_nextscn(elf_, nullptr) : nullptr; scn != nullptr;
         scn = elf_nextscn(elf_, scn)) {
      GElf_Shdr sh;
      if (gelf_getshdr(scn, &sh) != nullptr) fn(scn, sh);
    }
  }
  // The section's bytes as the file holds them; empty when it holds none.
  static std::vector<unsigned char> bytes(Elf_Scn* scn);
  // fn(symbol, its name or null) for each symbol of a symbol table section.
  template <class Fn>
  void for_each_symbol(Elf_Scn* scn, const GElf_Shdr& sh, Fn fn) const {
    Elf_Data* d = elf_getdata(scn, nullptr);
    const size_t n = sh.sh_entsize != 0 ? sh.sh_size / sh.sh_entsize : 0;
    for (size_t i = 0; d != nullptr && i < n; i++) {
      GElf_Sym sym;
      if (gelf_getsym(d, static_cast<int>(i), &sym) != nullptr) fn(sym, elf_strptr(elf_, sh.sh_link, sym.st_name));
    }
  }

 private:
  int fd_ = -1;
  Elf* elf_ = nullptr;
};

}  // namespace sim
