// The Cortex-M0 image as a file: its loadable segments (flash contents, with
// .data's initial values at their load addresses) and its symbol table, for
// the engine's start and for naming code addresses in reports. ELF32 little
// endian ARM only; sections and relocations are not looked at.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim::thumb {

struct Segment {
  uint32_t addr;                   // where it is loaded (its physical address)
  std::vector<unsigned char> bytes;
};

struct Symbol {
  std::string name;
  uint32_t addr;
  uint32_t size;
  bool function;
};

class ElfImage {
 public:
  // Reads the file; false with a one-line reason.
  bool load(const std::string& path, std::string& error);
  const std::string& path() const { return path_; }
  uint32_t entry() const { return entry_; }
  const std::vector<Segment>& segments() const { return segments_; }
  // A symbol's address by name (C linkage names; functions with the Thumb bit cleared).
  bool find(const std::string& name, uint32_t& addr) const;
  const Symbol* symbol_named(const std::string& name) const;
  // The function or object that holds an address, demangled:
  // "console_Work()+0x12", or "" when none does.
  std::string describe(uint32_t addr) const;
  const Symbol* containing(uint32_t addr) const;

 private:
  std::string path_;
  uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
  std::map<uint32_t, size_t> by_addr_;     // start address -> index in symbols_
  std::map<std::string, size_t> by_name_;
};

}  // namespace sim::thumb
