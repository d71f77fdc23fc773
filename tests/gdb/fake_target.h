// A small stand-in for the core, for the gdb server's tests: 4 KiB of code
// memory at 0x08000000 (byte n holds n & 0xFF) and 1 KiB of RAM at
// 0x20000000. Its "program" moves the PC on by 2 per instruction, counts the
// instructions in r0 and stores r0 at the start of RAM; the instruction at
// spin_pc branches to itself. Reaching exit_pc ends the run, and leaving the
// code memory faults. Breakpoints of both kinds and write watchpoints work.
#pragma once
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gdb/target.h"

namespace sim::gdb::testing {

class FakeTarget : public Target {
 public:
  static constexpr uint32_t kCodeBase = 0x08000000, kCodeSize = 4096;
  static constexpr uint32_t kRamBase = 0x20000000, kRamSize = 1024;
  static constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

  explicit FakeTarget(bool system_registers = true) : code(kCodeSize), ram(kRamSize), system_(system_registers) {
    for (uint32_t i = 0; i < kCodeSize; i++) code[i] = static_cast<uint8_t>(i);
    // Distinct bytes in every register, so that a value read back in the
    // wrong order or from the wrong register shows.
    for (int n = 0; n <= 12; n++) regs[n] = 0x01020300u + static_cast<uint32_t>(n);
    regs[kSp] = regs[kMsp] = kRamBase + kRamSize;
    regs[kLr] = 0xFFFFFFFFu;
    regs[kPc] = kCodeBase;
    regs[kXpsr] = 1u << 24;  // Thumb
    regs[kPsp] = 0;
    regs[kPrimask] = 0;
  }

  bool read_register(int n, uint32_t& value) override {
    if (n < 0 || n >= count()) return false;
    value = regs[n];
    return true;
  }
  bool write_register(int n, uint32_t value) override {
    if (n < 0 || n >= count()) return false;
    regs[n] = value;
    return true;
  }
  bool offers_system_registers() const override { return system_; }

  bool read_memory(uint32_t addr, std::span<uint8_t> out) override {
    const uint8_t* p = at(addr, out.size());
    if (p == nullptr) return false;
    std::memcpy(out.data(), p, out.size());
    return true;
  }
  bool write_memory(uint32_t addr, std::span<const uint8_t> data) override {
    uint8_t* p = at(addr, data.size());
    if (p == nullptr) return false;
    std::memcpy(p, data.data(), data.size());
    return true;
  }

  BreakResult insert_breakpoint(BreakKind kind, uint32_t addr, uint32_t length) override {
    if (kind == BreakKind::ReadWatch || kind == BreakKind::AccessWatch) return BreakResult::Unsupported;
    if (kind != BreakKind::WriteWatch && !in_code(addr)) return BreakResult::Failed;
    points.insert(kind, addr, length);
    inserted++;
    return BreakResult::Ok;
  }
  BreakResult remove_breakpoint(BreakKind kind, uint32_t addr, uint32_t length) override {
    points.remove(kind, addr, length);
    inserted--;
    return BreakResult::Ok;
  }

  StopReason resume(ResumeMode mode, const StopRequest& stop) override {
    for (;;) {
      if (stop.requested()) return reason(StopKind::Interrupted);
      regs[kR0]++;
      std::memcpy(ram.data(), &regs[kR0], 4);
      if (regs[kPc] != spin_pc) regs[kPc] += 2;
      if (regs[kPc] == exit_pc) return reason(StopKind::Exited, "the run ended");
      if (!in_code(regs[kPc])) return reason(StopKind::Fault, "fetch outside the code memory");
      if (points.watches(kRamBase, 4, true) != nullptr) {
        StopReason r = reason(StopKind::Watchpoint);
        r.data_address = kRamBase;
        return r;
      }
      if (mode == ResumeMode::Step) return reason(StopKind::Step);
      if (points.breaks_at(regs[kPc])) return reason(StopKind::Breakpoint);
    }
  }

  // As a board: a memory map (the code memory as flash of 1 KiB blocks, the
  // RAM), a reset that puts the PC back at kResetPc, and a virtual time.
  static constexpr uint32_t kResetPc = kCodeBase + 0x40;
  bool board = false;
  int resets = 0;
  bool reset() override {
    if (!board) return false;
    resets++;
    regs[kPc] = kResetPc;
    return true;
  }
  std::string virtual_time() const override { return board ? "1.500000 s" : ""; }
  std::vector<MemoryRegion> memory_map() const override {
    if (!board) return {};
    return {{MemoryRegion::Type::Flash, kCodeBase, kCodeSize, 1024}, {MemoryRegion::Type::Ram, kRamBase, kRamSize}};
  }

  std::array<uint32_t, kAllRegisterCount> regs{};
  std::vector<uint8_t> code, ram;
  BreakpointSet points;
  int inserted = 0;  // breakpoints in minus breakpoints taken out
  uint32_t spin_pc = kNoAddress;
  uint32_t exit_pc = kCodeBase + 0x100;

 private:
  static StopReason reason(StopKind kind, const char* message = "") {
    StopReason r;
    r.kind = kind;
    r.message = message;
    return r;
  }
  static bool in_code(uint32_t addr) { return addr >= kCodeBase && addr - kCodeBase < kCodeSize; }
  int count() const { return system_ ? kAllRegisterCount : kCoreRegisterCount; }
  uint8_t* at(uint32_t addr, size_t size) {
    const uint64_t end = uint64_t{addr} + size;
    if (addr >= kCodeBase && end <= uint64_t{kCodeBase} + kCodeSize) return code.data() + (addr - kCodeBase);
    if (addr >= kRamBase && end <= uint64_t{kRamBase} + kRamSize) return ram.data() + (addr - kRamBase);
    return nullptr;
  }
  bool system_;
};

}  // namespace sim::gdb::testing
