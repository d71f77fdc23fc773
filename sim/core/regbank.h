// Register semantics declared once per model, as a table. Each register maps
// onto a storage slot; several registers may share a slot (set and clear views
// of the same bits). The bus applies the access rules; the model reads and
// writes the slots directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

enum class Access : uint8_t {
  RW,   // read and write (writable bits only)
  RO,   // read only, writes ignored
  WO,   // write only, reads 0
  W1C,  // write 1 to clear a bit
  W1S,  // write 1 to set a bit
};

struct RegDef {
  const char* name;
  uint32_t offset;
  Access access;
  uint32_t reset;     // slot value after reset
  uint32_t writable;  // bits a write may change
  int slot = -1;      // storage slot; -1: a slot of its own
};

class RegBank {
 public:
  template <size_t N>
  explicit RegBank(const RegDef (&defs)[N]) : defs_(defs, defs + N) { build(); }

  void reset();
  // Bus access: -1 when no register sits at offset. read() returns the value seen.
  int find(uint32_t offset) const {
    const uint32_t word = offset / 4;
    return (offset % 4 == 0 && word < by_word_.size()) ? by_word_[word] : -1;
  }
  uint32_t read(int reg) const;
  // Applies the register's access rule; returns the slot's previous value.
  uint32_t write(int reg, uint32_t value);

  uint32_t& slot(int reg) { return slots_[slot_of_[reg]]; }
  uint32_t slot(int reg) const { return slots_[slot_of_[reg]]; }
  const RegDef& def(int reg) const { return defs_[reg]; }
  size_t count() const { return defs_.size(); }

 private:
  void build();
  std::vector<RegDef> defs_;
  std::vector<int> by_word_;  // register index by offset / 4, -1 for none
  std::vector<int> slot_of_;
  std::vector<uint32_t> slots_;
};

}  // namespace sim
