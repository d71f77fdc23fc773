// Register table lookup and access rules.
#include "core/regbank.h"

#include <algorithm>
#include <cstdio>

#include "core/strict.h"

namespace sim {

// Turns a register table into two lookups, from register index to storage slot and from bus offset
// to register index, and applies each register's access rule on top of them. The bus goes from
// offset to index by find() or lookup(), then calls read() or write(); the model reaches the same
// storage through slot().
void RegBank::build() {
  slot_of_.resize(defs_.size());
  int next = 0;
  for (size_t i = 0; i < defs_.size(); i++) slot_of_[i] = defs_[i].slot < 0 ? -1 : defs_[i].slot;
  // Explicit slots first keep their numbers; others take the following ones.
  for (const RegDef& d : defs_)
    if (d.slot >= next) next = d.slot + 1;
  // In the NVIC table four entries name slots 0 and 1, so the other ten get 2 to 11.
  for (size_t i = 0; i < defs_.size(); i++)
    if (slot_of_[i] < 0) slot_of_[i] = next++;
  slots_.assign(static_cast<size_t>(next), 0);
  reported_unmodelled_.assign(defs_.size(), false);
  // Registers sit at word offsets; the first one listed at an offset wins.
  for (size_t i = 0; i < defs_.size(); i++) {
    const uint32_t word = defs_[i].offset / 4;
    // Such a register keeps its slot, but find() cannot reach it.
    if (defs_[i].offset % 4 != 0) continue;
    if (word >= by_word_.size()) by_word_.resize(word + 1, -1);
    if (by_word_[word] < 0) by_word_[word] = static_cast<int>(i);
  }
  reset();
}

void RegBank::reset() {
  // Where registers share a slot, the reset value of the last one listed stays.
  for (size_t i = 0; i < defs_.size(); i++) slots_[slot_of_[i]] = defs_[i].reset;
}

uint32_t RegBank::read(int reg) const { return defs_[reg].access == Access::WO ? 0 : slots_[slot_of_[reg]]; }

void RegBank::report_unmapped(uint32_t offset, bool write) const {
  if (strict_board()) {
    char what[160];
    std::snprintf(what, sizeof what, "the firmware %s %s offset 0x%02X, where the model has no register",
                  write ? "wrote to" : "read", owner_.c_str(), static_cast<unsigned>(offset));
    strict_refuse(what);
    return;
  }
  if (std::find(reported_offsets_.begin(), reported_offsets_.end(), offset) != reported_offsets_.end()) return;
  reported_offsets_.push_back(offset);
  std::fprintf(stderr, "vboard: the firmware %s %s offset 0x%02X, where the model has no register (reported once)\n",
               write ? "wrote to" : "read", owner_.c_str(), static_cast<unsigned>(offset));
}

void RegBank::report_unmodelled(int reg, uint32_t value) {
  if (strict_board()) {
    char what[200];
    std::snprintf(what, sizeof what,
                  "the firmware set bits 0x%X of %s %s (offset 0x%02X), which the model keeps but does not act on",
                  static_cast<unsigned>(value & defs_[reg].unmodelled), owner_.c_str(), defs_[reg].name,
                  static_cast<unsigned>(defs_[reg].offset));
    strict_refuse(what);
    return;
  }
  if (reported_unmodelled_[reg]) return;
  reported_unmodelled_[reg] = true;
  std::fprintf(stderr,
               "vboard: the firmware set bits 0x%X of %s %s, which the model keeps but does not act on (reported "
               "once)\n",
               static_cast<unsigned>(value & defs_[reg].unmodelled), owner_.c_str(), defs_[reg].name);
}

uint32_t RegBank::write(int reg, uint32_t value) {
  if (value & defs_[reg].unmodelled) report_unmodelled(reg, value);
  uint32_t& s = slots_[slot_of_[reg]];
  const uint32_t old = s;
  const uint32_t m = defs_[reg].writable;
  switch (defs_[reg].access) {
    case Access::RW:
    // With a mask of 0xC0, writing 0xFF over 0x01 gives 0xC1: bits outside the mask keep their
    // value.
    case Access::WO: s = (s & ~m) | (value & m); break;
    case Access::RO: break;
    case Access::W1C: s &= ~(value & m); break;
    case Access::W1S: s |= (value & m); break;
  }
  return old;
}

}  // namespace sim
