// Cortex-M0 instruction timing, from the instruction's decoding (Capstone):
// the cycles of the processor's timing table with zero-wait-state memory and
// the single-cycle multiplier. Most instructions 1; loads and stores 2;
// LDM, STM, PUSH and POP 1+N (POP with PC 4+N); B 3, a conditional branch 1
// not taken and 3 taken; BL 4; BX, BLX and writes to PC 3; MRS, MSR and the
// barriers 4. SVC costs nothing here: the platform operation it calls
// charges its own cycles.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::thumb {

struct InsnTiming {
  enum Flag : uint8_t {
    kCondBranch = 1,  // two cycles more when taken
    kPrimask = 2,     // may change PRIMASK (CPSIE, CPSID, MSR)
    kSvc = 4,
    kWfi = 8,
    kStackDown = 16,   // may lower SP (PUSH, SUB SP, MOV SP)
    kStackWrite = 32,  // writes SP (PUSH, POP, ADD, SUB and MOV SP)
    // Kept by the engine while it notes coverage, never decoded: the
    // instruction has not run yet; a conditional branch has not yet gone
    // both ways.
    kNotRun = 64,
    kBranchOpen = 128,
  };
  uint8_t size = 0;  // 2 or 4 bytes; 0: not an instruction of the Cortex-M0
  uint8_t cycles = 0;
  uint8_t flags = 0;
  uint8_t extra_taken = 2;
};

class Timing {
 public:
  Timing();
  ~Timing();
  Timing(const Timing&) = delete;
  Timing& operator=(const Timing&) = delete;
  // The instruction at `code` (up to `avail` bytes), which sits at `addr`.
  InsnTiming decode(const unsigned char* code, size_t avail, uint32_t addr) const;
  // "ldr r0, [r1, #4]", for reports and tests; empty when it does not decode.
  std::string text(const unsigned char* code, size_t avail, uint32_t addr) const;

 private:
  size_t handle_ = 0;
};

}  // namespace sim::thumb
