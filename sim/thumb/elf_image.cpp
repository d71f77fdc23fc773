// Reading the image's program headers and symbol table with the system's ELF
// declarations. The file is stat'ed before it is opened, and opened without
// waiting, so that a directory, a device or a FIFO with no writer is refused
// at once; its size is bounded before anything is read.
#include "thumb/elf_image.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim::thumb {

namespace {

// The symbols taken from the table (functions, objects and the linker
// script's labels): a bound on the memory the names take.
constexpr size_t kMaxSymbols = 65536;

// Copies a T out of the file at any offset, aligned or not, which is why it uses memcpy and not a
// pointer cast. The offset is compared first so that the subtraction cannot wrap; on false, out is
// left as it was.
template <typename T>
bool read_at(const std::vector<unsigned char>& file, uint64_t off, T& out) {
  if (off > file.size() || file.size() - off < sizeof(T)) return false;
  std::memcpy(&out, file.data() + off, sizeof(T));
  return true;
}

// [off, off + size) inside the file.
bool within(const std::vector<unsigned char>& file, uint64_t off, uint64_t size) {
  // Written with a subtraction because off + size could wrap around and pass for a small end.
  return off <= file.size() && size <= file.size() - off;
}

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool read_file(const std::string& path, std::vector<unsigned char>& out, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  // Returns true when the file is refused, with error set; it serves both the path's stat and the
  // opened descriptor's.
  auto refuse_kind = [&](const struct stat& s) {
    if (S_ISREG(s.st_mode)) return false;
    error = std::string("is ") + kind_of(s.st_mode) + ", not an image file";
    return true;
  };
  if (refuse_kind(st)) return false;
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one, should the path have changed since the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  // The file opened may not be the one looked at: it is looked at again.
  bool ok = fstat(fd, &st) == 0 && !refuse_kind(st);
  // Tested before the resize below, so the buffer never grows past kMaxFileSize.
  if (ok && static_cast<uint64_t>(st.st_size) > ElfImage::kMaxFileSize) {
    error = "is " + std::to_string(st.st_size) + " bytes, more than an image file can be (" +
            std::to_string(ElfImage::kMaxFileSize >> 20) + " MiB)";
    ok = false;
  }
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // A read may return fewer bytes than asked for or be interrupted by a signal, so it goes on
    // from got until the buffer is full or the file ends.
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::string("cannot read the file: ") + std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;  // it shrank meanwhile: what there is
      got += static_cast<size_t>(n);
    }
    // Cut to what was read, so that parse checks its offsets against real bytes and not against
    // zero filling.
    out.resize(got);
  }
  ::close(fd);
  return ok;
}

}  // namespace

// Starts from an empty state so that one object can load several images in turn. parse fills the
// members as it goes, so the containers are emptied again on failure; entry_ and has_symtab_ may
// then keep what was read before the error and count only after a true result.
bool ElfImage::load(const std::string& path, std::string& error) {
  path_ = path;
  entry_ = 0;
  has_symtab_ = false;
  segments_.clear();
  symbols_.clear();
  by_addr_.clear();
  by_name_.clear();
  std::vector<unsigned char> file;
  if (!read_file(path, file, error) || !parse(file, error)) {
    segments_.clear();
    symbols_.clear();
    by_addr_.clear();
    by_name_.clear();
    return false;
  }
  return true;
}

// Checks the header, then the program headers, then the sections, each check making the reads
// after it valid. A failed check sets error and ends the parse.
bool ElfImage::parse(const std::vector<unsigned char>& file, std::string& error) {
  Elf32_Ehdr eh;
  if (!read_at(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    error = "is not an ELF file";
    return false;
  }
  // e_ident is an array of bytes, so the class and byte order are settled before e_machine, a
  // field of two bytes, is looked at.
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM) {
    error = "is not a 32-bit little-endian ARM ELF file";
    return false;
  }
  if (eh.e_ident[EI_VERSION] != EV_CURRENT || eh.e_version != EV_CURRENT || eh.e_ehsize != sizeof(Elf32_Ehdr)) {
    error = "has a damaged ELF header (its version or size)";
    return false;
  }
  if (eh.e_type != ET_EXEC) {
    error = "is not a linked executable (ELF type " + std::to_string(eh.e_type) + ")";
    return false;
  }
  entry_ = eh.e_entry;

  if (eh.e_phnum == 0) {
    error = "has no program headers: nothing to load";
    return false;
  }
  // The loop below steps by sizeof(Elf32_Phdr), so another entry size would make it read the wrong
  // fields.
  if (eh.e_phentsize != sizeof(Elf32_Phdr)) {
    error = "has program headers of " + std::to_string(eh.e_phentsize) + " bytes (an ELF32 one has 32)";
    return false;
  }
  if (!within(file, eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Elf32_Phdr))) {
    error = "its " + std::to_string(eh.e_phnum) + " program headers at offset " + hex(eh.e_phoff) +
            " lie outside the file of " + std::to_string(file.size()) + " bytes";
    return false;
  }
  // The segments' bytes together can be no more than the file's, which bounds
  // what is copied however the headers point into it.
  uint64_t loaded = 0;
  bool any_bytes = false;
  for (unsigned i = 0; i < eh.e_phnum; i++) {
    Elf32_Phdr ph;
    // The result needs no test: the whole header table was found to be inside the file above.
    read_at(file, uint64_t{eh.e_phoff} + uint64_t{i} * sizeof(Elf32_Phdr), ph);
    if (ph.p_type != PT_LOAD) continue;
    const std::string name = "segment " + std::to_string(i);
    // More memory than file bytes is normal, the rest being zero-filled data such as .bss; the
    // reverse has no meaning.
    if (ph.p_filesz > ph.p_memsz) {
      error = name + " has more bytes in the file (" + std::to_string(ph.p_filesz) + ") than in memory (" +
              std::to_string(ph.p_memsz) + ")";
      return false;
    }
    if (ph.p_filesz > 0 && !within(file, ph.p_offset, ph.p_filesz)) {
      error = name + " (" + std::to_string(ph.p_filesz) + " bytes at offset " + hex(ph.p_offset) +
              ") lies outside the file of " + std::to_string(file.size()) + " bytes";
      return false;
    }
    loaded += ph.p_filesz;
    // Two segments of 600 bytes can each lie inside a file of 1000, but their sum of 1200 is
    // refused here.
    if (loaded > file.size()) {
      error = "its segments hold more bytes than the file (" + std::to_string(file.size()) + "): they overlap in it";
      return false;
    }
    any_bytes = any_bytes || ph.p_filesz > 0;
    // p_paddr is where the bytes are loaded and p_vaddr where the program uses them; they can
    // differ for initialised data that is kept in flash and copied to RAM. Only the file's part is
    // copied, with p_memsz kept beside it.
    segments_.push_back(
        {ph.p_paddr, ph.p_vaddr, ph.p_memsz,
         std::vector<unsigned char>(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz)});
  }
  if (!any_bytes) {
    error = "has nothing to load";
    return false;
  }

  if (eh.e_shnum == 0) return true;  // no sections: no symbols
  if (eh.e_shentsize != sizeof(Elf32_Shdr)) {
    error = "has section headers of " + std::to_string(eh.e_shentsize) + " bytes (an ELF32 one has 40)";
    return false;
  }
  if (!within(file, eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf32_Shdr))) {
    error = "its " + std::to_string(eh.e_shnum) + " section headers at offset " + hex(eh.e_shoff) +
            " lie outside the file of " + std::to_string(file.size()) + " bytes";
    return false;
  }
  return read_symbols(file, eh.e_shoff, eh.e_shnum, error);
}

// Goes through every symbol table in the file and adds its symbols to the same lists. The maps
// hold indices into symbols_, not pointers, so they stay right when the vector grows, but its
// entries must not be reordered or removed.
bool ElfImage::read_symbols(const std::vector<unsigned char>& file, uint64_t shoff, unsigned shnum,
                            std::string& error) {
  // n must be below shnum, since the result of read_at is not tested; the loop and the check of
  // sh_link see to that.
  auto section = [&](unsigned n) {
    Elf32_Shdr sh;
    read_at(file, shoff + uint64_t{n} * sizeof(Elf32_Shdr), sh);
    return sh;
  };
  for (unsigned i = 0; i < shnum; i++) {
    const Elf32_Shdr sh = section(i);
    if (sh.sh_type != SHT_SYMTAB) continue;
    has_symtab_ = true;
    const std::string table = "the symbol table (section " + std::to_string(i) + ")";
    if (sh.sh_entsize != sizeof(Elf32_Sym) || sh.sh_size % sizeof(Elf32_Sym) != 0) {
      error = table + " is not made of 16-byte entries";
      return false;
    }
    if (!within(file, sh.sh_offset, sh.sh_size)) {
      error = table + " lies outside the file";
      return false;
    }
    // Section 0 is the reserved null section, so a link of 0 means that there is no string table.
    if (sh.sh_link == 0 || sh.sh_link >= shnum) {
      error = table + " names no section for its names (" + std::to_string(sh.sh_link) + ")";
      return false;
    }
    const Elf32_Shdr strtab = section(sh.sh_link);
    if (strtab.sh_type != SHT_STRTAB || !within(file, strtab.sh_offset, strtab.sh_size)) {
      error = table + " has its names in section " + std::to_string(sh.sh_link) +
              ", which is not a string table inside the file";
      return false;
    }
    const char* names = reinterpret_cast<const char*>(file.data() + strtab.sh_offset);
    for (uint32_t k = 0; k < sh.sh_size / sizeof(Elf32_Sym); k++) {
      Elf32_Sym sym;
      read_at(file, uint64_t{sh.sh_offset} + uint64_t{k} * sizeof(Elf32_Sym), sym);
      // The exception lets a symbol without a name pass when the string table is empty.
      if (sym.st_name >= strtab.sh_size && !(sym.st_name == 0 && strtab.sh_size == 0)) {
        error = "symbol " + std::to_string(k) + " of " + table + " has its name outside its string table";
        return false;
      }
      // The search stops at the table's end. In a table of 10 bytes a name at 7 has 3 bytes left:
      // a length of 2 means its zero was found, a length of 3 that it has none, which is refused
      // below.
      const size_t len = strtab.sh_size == 0 ? 0 : strnlen(names + sym.st_name, strtab.sh_size - sym.st_name);
      if (strtab.sh_size != 0 && len == strtab.sh_size - sym.st_name) {
        error = "symbol " + std::to_string(k) + " of " + table + " has a name that runs past its string table";
        return false;
      }
      const int type = ELF32_ST_TYPE(sym.st_info);
      const bool label = type == STT_NOTYPE && ELF32_ST_BIND(sym.st_info) == STB_GLOBAL;  // the linker script's
      // Drops section and file symbols, local untyped ones such as ARM's mapping symbols ($t, $d),
      // and undefined symbols, which have no address in this image.
      if ((type != STT_FUNC && type != STT_OBJECT && !label) || sym.st_shndx == SHN_UNDEF) continue;
      if (symbols_.size() == kMaxSymbols) {
        error = "has more than " + std::to_string(kMaxSymbols) + " symbols";
        return false;
      }
      // Bit 0 of a function's value marks Thumb code and is no part of the address, so 0x101 is
      // stored as 0x100; data addresses are kept whole.
      Symbol s{std::string(names + (strtab.sh_size == 0 ? 0 : sym.st_name), len),
               sym.st_value & (type == STT_FUNC ? ~1u : ~0u), sym.st_size, type == STT_FUNC};
      // emplace keeps the first symbol of a repeated name. The index is that of the entry about to
      // be added, so each path from here has to push s.
      by_name_.emplace(s.name, symbols_.size());
      if (label) {
        symbols_.push_back(std::move(s));
        continue;  // found by name only: it names no code or object
      }
      // Of two symbols at one address the one with a size names it (a label
      // without one is only a name for the place).
      auto at = by_addr_.find(s.addr);
      // With equal sizes the earlier symbol stays.
      if (at == by_addr_.end() || symbols_[at->second].size < s.size) by_addr_[s.addr] = symbols_.size();
      symbols_.push_back(std::move(s));
    }
  }
  return true;
}

// The pointer goes into symbols_ and is good only until the next load.
const Symbol* ElfImage::symbol_named(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &symbols_[it->second];
}

std::string ElfImage::source_id() const {
  const Symbol* s = symbol_named("vboard_source_id");
  if (s == nullptr || s->size == 0 || s->size > 64) return {};
  for (const Segment& seg : segments_) {
    // The lower bound is tested first so that the difference cannot wrap. The end is held against
    // the bytes from the file, not the memory size, so a symbol in zero-filled memory is not
    // found.
    if (s->addr < seg.addr || s->addr - seg.addr + uint64_t{s->size} > seg.bytes.size()) continue;
    const auto* p = reinterpret_cast<const char*>(seg.bytes.data() + (s->addr - seg.addr));
    std::string id(p, s->size);
    // Ends the text at its first zero byte, or keeps all of it when there is none.
    id.resize(id.find('\0') == std::string::npos ? id.size() : id.find('\0'));
    return id;
  }
  return {};
}

// addr is written only when the name is found; a function's address comes without the Thumb bit.
bool ElfImage::find(const std::string& name, uint32_t& addr) const {
  const Symbol* s = symbol_named(name);
  if (s == nullptr) return false;
  addr = s->addr;
  return true;
}

// upper_bound finds the first symbol beyond addr, so the one before it is the nearest at or below,
// and the only one tried. A symbol at 0x100 of size 0x20 contains 0x11f but not 0x120; one of size
// 0 contains just its own address.
const Symbol* ElfImage::containing(uint32_t addr) const {
  auto it = by_addr_.upper_bound(addr);
  if (it == by_addr_.begin()) return nullptr;
  --it;
  const Symbol& s = symbols_[it->second];
  // The sum is made in 64 bits, so a symbol at the top of the address space does not wrap to 0.
  return uint64_t{addr} < uint64_t{s.addr} + (s.size == 0 ? 1 : s.size) ? &s : nullptr;
}

std::string ElfImage::describe(uint32_t addr) const {
  const Symbol* s = containing(addr);
  if (s == nullptr) return "";
  std::string name = s->name;
  int status = 0;
  // Gives null for a name it cannot demangle, and the name then stays as it is in the table;
  // otherwise the buffer is malloc'ed and has to be freed here.
  if (char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
    name = plain;
    std::free(plain);
  }
  if (addr == s->addr) return name;
  char off[16];
  // An address 0x1a past the symbol's start adds "+0x1a"; the longest offset, with 8 digits, takes
  // 12 bytes with its zero.
  std::snprintf(off, sizeof off, "+0x%x", addr - s->addr);
  return name + off;
}

}  // namespace sim::thumb
