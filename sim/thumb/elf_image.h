// The Cortex-M0 image as a file: its loadable segments (flash contents, with
// .data's initial values at their load addresses) and its symbol table, for
// the engine's start and for naming code addresses in reports. ELF32 little
// endian ARM executables only; relocations and section names are not looked
// at. The reader trusts nothing in the file: every header, segment, table and
// name must lie inside it, or the file is refused with a one-line reason.
// Where the segments and symbols must be on the chip is image_check.h's.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim::thumb {

struct Segment {
  uint32_t addr;                     // where it is loaded (its physical address)
  uint32_t vaddr;                    // where it is used (.data: in RAM)
  uint32_t memsz;                    // its size there (.data with .bss after it)
  std::vector<unsigned char> bytes;  // the file's part, loaded at addr
};

struct Symbol {
  std::string name;
  uint32_t addr;
  uint32_t size;
  bool function;
};

class ElfImage {
 public:
  // The largest file taken for an image: far more than an image of a 128 KiB
  // flash with its symbols and debug information, and a bound on what is read.
  static constexpr uint64_t kMaxFileSize = 16ull << 20;

  // Reads the file, which must be a regular file of at most kMaxFileSize
  // bytes; false with a one-line reason that does not name the file.
  bool load(const std::string& path, std::string& error);
  const std::string& path() const { return path_; }
  uint32_t entry() const { return entry_; }
  // Every loadable segment, those without bytes in the file too.
  const std::vector<Segment>& segments() const { return segments_; }
  // Whether the file has a symbol table at all (a stripped image has none).
  bool has_symbol_table() const { return has_symtab_; }
  // A symbol's address by name (C linkage names; functions with the Thumb bit cleared).
  bool find(const std::string& name, uint32_t& addr) const;
  const Symbol* symbol_named(const std::string& name) const;
  // The function or object that holds an address, demangled:
  // "console_Work()+0x12", or "" when none does.
  std::string describe(uint32_t addr) const;
  const Symbol* containing(uint32_t addr) const;
  // The identity of the firmware sources the image was built from (the
  // string vboard_source_id), "" when it has none.
  std::string source_id() const;

 private:
  bool parse(const std::vector<unsigned char>& file, std::string& error);
  bool read_symbols(const std::vector<unsigned char>& file, uint64_t shoff, unsigned shnum, std::string& error);

  std::string path_;
  uint32_t entry_ = 0;
  bool has_symtab_ = false;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
  std::map<uint32_t, size_t> by_addr_;  // start address -> index in symbols_
  std::map<std::string, size_t> by_name_;
};

}  // namespace sim::thumb
