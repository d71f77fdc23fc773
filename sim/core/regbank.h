// Register semantics declared once per model, as a table. Each register maps
// onto a storage slot; several registers may share a slot (set and clear views
// of the same bits). The bus applies the access rules; the model reads and
// writes the slots directly. Each entry names the model's enum value for it,
// and in_enum_order checks at compile time that the table follows the enum.
// An access where no register sits, and a write setting bits the model keeps
// but does not act on, are reported once per register (the firmware is doing
// something the board would not answer as it expects); on a strict board
// (strict.h) the first of them fails the run. Each entry's offset is made from
// the firmware's own register record (SIM_AT), so that a table and the record
// the firmware reaches the registers through cannot disagree and compile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Access : uint8_t {
  RW,   // read and write (writable bits only)
  RO,   // read only, writes ignored
  WO,   // write only, reads 0
  W1C,  // write 1 to clear a bit
  W1S,  // write 1 to set a bit
};

// Never called: a table entry whose offset is not where the firmware's record
// has its register calls it at compile time, which fails the build there.
void register_offset_differs_from_the_firmware_record();

// A register's offset in its peripheral's window, made only from where the
// firmware's record has it (record_offset, from offsetof) and the offset the
// model's table gives it, which must be the same.
class RegOffset {
 public:
  consteval RegOffset(size_t record_offset, uint32_t offset) : value_(offset) {
    if (record_offset != offset) register_offset_differs_from_the_firmware_record();
  }
  constexpr operator uint32_t() const { return value_; }

 private:
  uint32_t value_;
};

// The table's offset of `field` in the firmware's `Record`: SIM_AT(SSP_Regs, CR1, 0x04).
#define SIM_AT(Record, field, offset) ::sim::RegOffset(offsetof(Record, field), offset)

struct RegDef {
  int id;  // the model's enum value for this register: its index in the table
  const char* name;
  RegOffset offset;
  Access access;
  uint32_t reset;           // slot value after reset
  uint32_t writable;        // bits a write may change
  int slot = -1;            // storage slot; -1: a slot of its own
  uint32_t unmodelled = 0;  // bits kept but not acted on (a feature the model leaves out)
};

// Every entry's id is its index, and the table has one entry per enum value.
template <size_t N>
constexpr bool in_enum_order(const RegDef (&defs)[N], size_t count) {
  if (N != count) return false;
  for (size_t i = 0; i < N; i++)
    if (defs[i].id != static_cast<int>(i)) return false;
  return true;
}

class RegBank {
 public:
  // `owner` names the peripheral in reports ("SSP1").
  template <size_t N>
  RegBank(std::string owner, const RegDef (&defs)[N]) : owner_(std::move(owner)), defs_(defs, defs + N) {
    build();
  }

  void reset();
  // Bus access: -1 when no register sits at offset. read() returns the value seen.
  int find(uint32_t offset) const {
    const uint32_t word = offset / 4;
    return (offset % 4 == 0 && word < by_word_.size()) ? by_word_[word] : -1;
  }
  // The same for an access by the firmware, which is reported once when no
  // register sits at offset.
  int lookup(uint32_t offset, bool write) const {
    const int r = find(offset);
    if (r < 0) report_unmapped(offset, write);
    return r;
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
  void report_unmapped(uint32_t offset, bool write) const;
  void report_unmodelled(int reg, uint32_t value);
  std::string owner_;
  std::vector<RegDef> defs_;
  mutable std::vector<uint32_t> reported_offsets_;  // unmapped offsets already reported
  std::vector<bool> reported_unmodelled_;           // by register
  std::vector<int> by_word_;                        // register index by offset / 4, -1 for none
  std::vector<int> slot_of_;
  std::vector<uint32_t> slots_;
};

}  // namespace sim
