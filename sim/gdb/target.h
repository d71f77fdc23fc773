// What the gdb server debugs: a Cortex-M core halted between instructions,
// with its registers, its memory by bus address, its breakpoints and a way to
// run it on. The thumb engine implements it on the board; the tests implement
// it with a small fake. The board runs only inside resume(): while gdb holds
// it, its virtual time stands still.
#pragma once
#include <atomic>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace sim::gdb {

// Register numbers, as the target description gives them to gdb.
enum Reg : int {
  kR0 = 0,
  kSp = 13,
  kLr = 14,
  kPc = 15,
  kXpsr = 16,
  kCoreRegisterCount = 17,  // r0-r12, sp, lr, pc, xpsr: always offered
  kMsp = 17,
  kPsp = 18,
  kPrimask = 19,
  kAllRegisterCount = 20,  // with the system registers, when the target offers them
};

// Z0/z0 .. Z4/z4, in the packets' order.
enum class BreakKind : int { Software = 0, Hardware = 1, WriteWatch = 2, ReadWatch = 3, AccessWatch = 4 };

enum class BreakResult {
  Ok,
  Unsupported,  // this kind is not offered: gdb then does without it
  Failed,       // offered, but not at this address or of this length
};

enum class ResumeMode { Continue, Step };

// A region of the target's memory map, as gdb reads it (qXfer:memory-map):
// gdb refuses accesses outside every region, and writes a flash region only
// by erasing and programming it in blocks.
struct MemoryRegion {
  enum class Type { Ram, Rom, Flash } type;
  uint32_t start, length;
  uint32_t block_size = 0;  // Flash: its erase block
};

enum class StopKind {
  Breakpoint,   // about to run the instruction at a software or hardware breakpoint
  Watchpoint,   // an access a watchpoint covers (data_address, watch)
  Step,         // one instruction run (or one exception entered) by a step
  Fault,        // the core faulted; message says what and where
  Interrupted,  // the stop request was seen
  Exited,       // the board's run ended (its time ran out, the scenario finished)
};

struct StopReason {
  StopKind kind = StopKind::Interrupted;
  uint32_t data_address = 0;                // Watchpoint
  BreakKind watch = BreakKind::WriteWatch;  // Watchpoint: which kind fired
  int exit_code = 0;                        // Exited: 0-255
  std::string message;                      // shown in gdb's console when not empty
};

// gdb's request to stop a running target (its Ctrl-C), set from the server's
// socket thread while resume() runs on the target's. The target polls it at
// least between instructions or between the board's time slices.
class StopRequest {
 public:
  bool requested() const { return flag_.load(std::memory_order_relaxed); }
  void request() { flag_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
};

class Target {
 public:
  virtual ~Target() = default;

  // Registers by Reg number; false for a number the target does not offer.
  virtual bool read_register(int n, uint32_t& value) = 0;
  virtual bool write_register(int n, uint32_t value) = 0;
  // MSP, PSP and PRIMASK (kMsp..kPrimask) besides the core registers.
  virtual bool offers_system_registers() const { return false; }

  // Memory by bus address, all of it or nothing: false when any byte of the
  // range is not mapped (or, for a write, not writable).
  virtual bool read_memory(uint32_t addr, std::span<uint8_t> out) = 0;
  virtual bool write_memory(uint32_t addr, std::span<const uint8_t> data) = 0;

  // `length` is gdb's kind for breakpoints (2 for a 16-bit Thumb
  // instruction, 3 or 4 for a 32-bit one) and the byte count for
  // watchpoints. The server inserts each one once and removes what it
  // inserted when gdb detaches or goes away.
  virtual BreakResult insert_breakpoint(BreakKind kind, uint32_t addr, uint32_t length) = 0;
  virtual BreakResult remove_breakpoint(BreakKind kind, uint32_t addr, uint32_t length) = 0;

  // Runs the core until it stops, and says why. It runs at least one
  // instruction before it stops at a breakpoint, so that continuing from one
  // goes on. A Step runs one instruction (or enters one exception). `stop`
  // becomes set when gdb asks for the core back: the target then returns
  // Interrupted at the next instruction boundary it can.
  virtual StopReason resume(ResumeMode mode, const StopRequest& stop) = 0;

  // What gdb's monitor commands reach. reset(): the board resets, as by its
  // reset button, and the core waits at its reset handler's first
  // instruction; false when the target cannot. virtual_time(): the board's
  // time as text ("12.345678 s"), empty when it has none.
  virtual bool reset() { return false; }
  virtual std::string virtual_time() const { return {}; }
  // The memory map; empty: gdb is given none and may access any address.
  virtual std::vector<MemoryRegion> memory_map() const { return {}; }
};

// Breakpoints and watchpoints kept as a set, for a target that checks the
// addresses itself before each instruction (as an emulator can, without
// writing BKPT into the code).
class BreakpointSet {
 public:
  void insert(BreakKind kind, uint32_t addr, uint32_t length) { points_.emplace(kind, addr, length); }
  void remove(BreakKind kind, uint32_t addr, uint32_t length) { points_.erase({kind, addr, length}); }
  // A software or hardware breakpoint at this instruction address.
  bool breaks_at(uint32_t pc) const {
    auto it = points_.lower_bound({BreakKind::Software, pc, 0});
    if (it != points_.end() && std::get<0>(*it) == BreakKind::Software && std::get<1>(*it) == pc) return true;
    it = points_.lower_bound({BreakKind::Hardware, pc, 0});
    return it != points_.end() && std::get<0>(*it) == BreakKind::Hardware && std::get<1>(*it) == pc;
  }
  // The first watchpoint of this access's direction that overlaps [addr, addr + size).
  const std::tuple<BreakKind, uint32_t, uint32_t>* watches(uint32_t addr, uint32_t size, bool write) const {
    for (const auto& p : points_) {
      const auto [kind, at, len] = p;
      const bool direction =
          kind == BreakKind::AccessWatch || (write ? kind == BreakKind::WriteWatch : kind == BreakKind::ReadWatch);
      if (direction && uint64_t{addr} < uint64_t{at} + len && uint64_t{at} < uint64_t{addr} + size) return &p;
    }
    return nullptr;
  }
  bool empty() const { return points_.empty(); }
  bool has_watchpoints() const {
    for (const auto& p : points_)
      if (std::get<0>(p) >= BreakKind::WriteWatch) return true;
    return false;
  }
  void clear() { points_.clear(); }

 private:
  std::set<std::tuple<BreakKind, uint32_t, uint32_t>> points_;
};

}  // namespace sim::gdb
