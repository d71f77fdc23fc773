// Cortex-M0 timing from Capstone's decoding in Thumb, M-profile mode.
#include "thumb/timing.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <cstdlib>

namespace sim::thumb {

namespace {
// Owns one Capstone instruction buffer for cs_disasm_iter to fill, and frees it when the scope
// ends, early returns included. Copying one would free the buffer twice.
struct Insn {
  cs_insn* p;
  explicit Insn(csh h) : p(cs_malloc(h)) {}
  ~Insn() { cs_free(p, 1); }
};

// Only operand 0 is looked at, which is the destination for the MOV, ADD and SUB that decode()
// asks about.
bool writes_pc(const cs_arm& a) {
  return a.op_count > 0 && a.operands[0].type == ARM_OP_REG && a.operands[0].reg == ARM_REG_PC;
}

bool writes_sp(const cs_arm& a) {
  return a.op_count > 0 && a.operands[0].type == ARM_OP_REG && a.operands[0].reg == ARM_REG_SP;
}

// Counts registers from operand `first` on: 1 skips the base of LDM and STM, 0 takes the whole
// list of PUSH and POP.
int registers_listed(const cs_arm& a, int first) {
  int n = 0;
  for (int i = first; i < a.op_count; i++)
    if (a.operands[i].type == ARM_OP_REG) n++;
  return n;
}

bool lists_pc(const cs_arm& a) {
  for (int i = 0; i < a.op_count; i++)
    if (a.operands[i].type == ARM_OP_REG && a.operands[i].reg == ARM_REG_PC) return true;
  return false;
}
}  // namespace

Timing::Timing() {
  csh h;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) != CS_ERR_OK) {
    std::fprintf(stderr, "vboard: the Thumb disassembler cannot be opened\n");
    std::abort();
  }
  // decode() reads the operands through insn.p->detail, which Capstone fills only with this option
  // on.
  cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = h;
}

Timing::~Timing() {
  csh h = handle_;
  cs_close(&h);
}

// Bytes that do not decode give a default InsnTiming, so size and cycles are set only after a
// successful decode.
InsnTiming Timing::decode(const unsigned char* code, size_t avail, uint32_t addr) const {
  InsnTiming t;
  Insn insn(handle_);
  const uint8_t* p = code;
  // A Thumb instruction is at most 4 bytes long; near the end of the code, fewer are offered so
  // nothing past avail is read.
  size_t n = avail > 4 ? 4 : avail;
  uint64_t at = addr;
  if (!cs_disasm_iter(handle_, &p, &n, &at, insn.p)) return t;
  const cs_arm& a = insn.p->detail->arm;
  t.size = static_cast<uint8_t>(insn.p->size);
  t.cycles = 1;
  switch (insn.p->id) {
    case ARM_INS_LDR:
    case ARM_INS_LDRB:
    case ARM_INS_LDRH:
    case ARM_INS_LDRSB:
    case ARM_INS_LDRSH:
    case ARM_INS_STR:
    case ARM_INS_STRB:
    case ARM_INS_STRH: t.cycles = 2; break;
    case ARM_INS_LDM:
    case ARM_INS_STM:
      t.cycles = static_cast<uint8_t>(1 + registers_listed(a, 1));  // the base register is not in the list
      break;
    case ARM_INS_PUSH:
      t.cycles = static_cast<uint8_t>(1 + registers_listed(a, 0));
      t.flags |= InsnTiming::kStackDown | InsnTiming::kStackWrite;
      break;
    case ARM_INS_POP:
      // PC is counted in the list as well: POP {r4, pc} costs 4 + 2 = 6 cycles, POP {r4, r5} 1 + 2
      // = 3.
      t.cycles = static_cast<uint8_t>((lists_pc(a) ? 4 : 1) + registers_listed(a, 0));
      t.flags |= InsnTiming::kStackWrite;
      break;
    case ARM_INS_B:
      if (a.cc != ARM_CC_AL && a.cc != ARM_CC_INVALID) {
        // The cost when not taken; a taken branch's two extra cycles are charged later, once the
        // next instruction shows which way it went.
        t.cycles = 1;
        t.flags |= InsnTiming::kCondBranch;
      } else {
        t.cycles = 3;
      }
      break;
    case ARM_INS_BL: t.cycles = 4; break;
    case ARM_INS_BX:
    case ARM_INS_BLX: t.cycles = 3; break;
    case ARM_INS_MOV:
    case ARM_INS_ADD:
    case ARM_INS_SUB:
      if (writes_pc(a)) t.cycles = 3;
      // The direction is not examined, so an ADD that raises SP is marked kStackDown too.
      if (writes_sp(a)) t.flags |= InsnTiming::kStackDown | InsnTiming::kStackWrite;
      break;
    case ARM_INS_MRS: t.cycles = 4; break;
    case ARM_INS_MSR:
      t.cycles = 4;
      t.flags |= InsnTiming::kPrimask;
      break;
    case ARM_INS_CPS: t.flags |= InsnTiming::kPrimask; break;
    case ARM_INS_DMB:
    case ARM_INS_DSB:
    case ARM_INS_ISB: t.cycles = 4; break;
    case ARM_INS_SVC:
      t.cycles = 0;
      t.flags |= InsnTiming::kSvc;
      break;
    case ARM_INS_WFI: t.flags |= InsnTiming::kWfi; break;
    default: break;
  }
  return t;
}

// Gives an empty string for bytes that do not decode, and the bare mnemonic when there are no
// operands.
std::string Timing::text(const unsigned char* code, size_t avail, uint32_t addr) const {
  Insn insn(handle_);
  const uint8_t* p = code;
  size_t n = avail > 4 ? 4 : avail;
  uint64_t at = addr;
  if (!cs_disasm_iter(handle_, &p, &n, &at, insn.p)) return "";
  std::string s = insn.p->mnemonic;
  if (insn.p->op_str[0] != '\0') s += std::string(" ") + insn.p->op_str;
  return s;
}

}  // namespace sim::thumb
