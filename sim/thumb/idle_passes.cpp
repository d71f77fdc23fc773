// Idle passes of the thumb engine: in thread mode, with nobody watching single
// instructions, a probe takes the core's registers and the RAM at one
// instruction and watches the image go round to it; the same state there, with
// no supervisor call, register access or event between, is a fixed point, and
// the passes up to the next event are skipped with their cycles charged. And
// the firmware's status poll on the SSP, recognised in the flash around its
// call, gone round in whole rounds while the status stays clear.
#include "thumb/thumb_engine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

namespace sim::thumb {

namespace {
// Idle passes: how long after a probe that found no fixed point the next one
// may start (doubling while they fail, up to the longest), how many
// instructions a pass may take, and how many times the state at the pass's
// first instruction may still change (a first pass, a counter) before the
// probe gives up.
constexpr Time kProbeShortest = micros(4), kProbeLongest = millis(2);
constexpr uint32_t kProbeInsns = 2048;
constexpr int kProbePasses = 4;
}  // namespace

void ThumbEngine::set_idle_skip(bool on) {
  idle_skip_ = on;
  probe_interval_ = kProbeShortest;
  next_probe_at_ = 0;
  drop_probe();
}

// Thread mode, running, and nobody looking at single instructions.
bool ThumbEngine::idle_allowed() const {
  return idle_skip_ && active_.empty() && !locked_up_ && !wfi_ && !halted_ && !stepping_ && !debug_hook_ &&
         !watch_hook_ && observer_ == nullptr;
}

// Every instruction goes through the slow path while the probe watches; the
// first one takes the snapshot.
void ThumbEngine::arm_probe() {
  probe_.on = true;
  probe_.snapshot = false;
  probe_.passes = 0;
  attention_ = true;
}

void ThumbEngine::drop_probe() {
  probe_.on = false;
  refresh_attention();
}

// After a fixed point the next chance to probe is taken at once (the passes
// after the next event are most likely idle again); after a failure it waits.
void ThumbEngine::end_probe(bool skipped) {
  if (skipped) {
    probe_interval_ = kProbeShortest;
    next_probe_at_ = g_clock.now;
  } else {
    next_probe_at_ = g_clock.now + probe_interval_;
    probe_interval_ = std::min(probe_interval_ * 2, kProbeLongest);
  }
  drop_probe();
}

void ThumbEngine::read_idle_regs(uint32_t* out) {
  static int ids[kIdleRegs] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,      UC_ARM_REG_R2,     UC_ARM_REG_R3, UC_ARM_REG_R4,
                               UC_ARM_REG_R5,   UC_ARM_REG_R6,      UC_ARM_REG_R7,     UC_ARM_REG_R8, UC_ARM_REG_R9,
                               UC_ARM_REG_R10,  UC_ARM_REG_R11,     UC_ARM_REG_R12,    UC_ARM_REG_SP, UC_ARM_REG_LR,
                               UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_CONTROL};
  void* ptrs[kIdleRegs];
  for (int i = 0; i < kIdleRegs; i++) ptrs[i] = &out[i];
  uc_reg_read_batch(uc_, ids, ptrs, kIdleRegs);
}

void ThumbEngine::take_snapshot(uint32_t addr) {
  probe_.snapshot = true;
  probe_.pc = addr;
  read_idle_regs(probe_.regs.data());
  probe_.at = g_clock.now;
  probe_.insns = insns_;
  probe_.contacts = contacts();
  probe_.watched = 0;
  probe_.ram.assign(ram_.begin(), ram_.end());
}

// At each instruction boundary while the probe is on: watches the image go
// round to the snapshot's instruction with the same stack pointer, then
// compares everything it carries; the same, the passes until the next event
// are skipped.
void ThumbEngine::idle_probe(uint32_t addr) {
  if (!idle_allowed() || (probe_.snapshot && contacts() != probe_.contacts)) {
    end_probe(false);
    return;
  }
  if (!probe_.snapshot) {
    take_snapshot(addr);
    return;
  }
  std::array<uint32_t, kIdleRegs> regs;
  const bool back = addr == probe_.pc;
  if (back) read_idle_regs(regs.data());
  if (!back || regs[13] != probe_.regs[13]) {  // elsewhere, or the same code at another depth
    if (++probe_.watched > kProbeInsns) end_probe(false);
    return;
  }
  if (regs == probe_.regs && std::memcmp(ram_.data(), probe_.ram.data(), ram_.size()) == 0) {
    const Time now = g_clock.now;
    const Time pass = now - probe_.at;
    const Time next = std::min(cpu_.scheduler().next_time(), cpu_.slice_end());
    if (pass > 0 && next > now && cpu_.takeable_irq() < 0 && !cpu_.reset_pending()) {
      // Every instruction of a skipped pass is before the next event.
      const Time passes = (next - now - 1) / pass;
      if (passes > 0) {
        g_clock.now += passes * pass;
        insns_ += passes * (insns_ - probe_.insns);
        idle_skipped_ += passes * pass;
        idle_skips_++;
      }
    }
    end_probe(true);
  } else if (++probe_.passes > kProbePasses) {
    end_probe(false);
  } else {
    take_snapshot(addr);  // still settling: a first pass, a counter
  }
}

uint16_t ThumbEngine::flash_half(uint32_t addr) const {
  if (addr - kFlashBase + 2 > kFlashSize) return 0;
  return static_cast<uint16_t>(flash_[addr - kFlashBase] | (flash_[addr - kFlashBase + 1] << 8));
}

// The firmware's status poll, `while (SSP_GetFlagStatus(SSP, FLAG) != SET) {}`,
// as the image has it, recognised instruction by instruction around this call:
//   T:    movs r1, #FLAG      T+2:  movs r0, rN       T+4: bl <the stub>
//   T+8:  cmp r0, #1          T+10: bne T             the stub: svc; bx lr
// with FLAG and rN this call's arguments. While the status stays clear, a
// round changes nothing but the time (the same registers come back, the flags
// the next cmp sets are dead until then), so whole rounds that end before the
// core's next attention (an event, an interrupt, the slice's end) are gone
// round here: each charges its instructions' cycles and count, then the
// operation itself runs again, as at its supervisor call. Only where idle
// passes may be skipped (thread mode, nobody watching single instructions,
// not the reference path).
void ThumbEngine::go_round_status_poll(uint32_t at, unsigned number, PlatformCall& call, uint32_t sp) {
  if (attention_ || !idle_allowed() || g_clock.now >= g_clock.limit) return;
  const uint32_t lr = reg(14) & ~1u;
  const uint16_t cmp = flash_half(lr), bne = flash_half(lr + 2);
  if (cmp != 0x2801 || (bne & 0xFF00) != 0xD100) return;
  const uint32_t t = lr + 2 + 4 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bne & 0xFF)) * 2);
  if (t + 8 != lr || flash_half(at + 2) != 0x4770) return;
  const uint16_t movs_r1 = flash_half(t), movs_r0 = flash_half(t + 2);
  if ((movs_r1 & 0xFF00) != 0x2100 || (movs_r1 & 0xFF) != call.args[1]) return;
  if ((movs_r0 & 0xFFC7) != 0x0000 || reg((movs_r0 >> 3) & 7) != call.args[0]) return;
  const uint16_t bl_hi = flash_half(t + 4), bl_lo = flash_half(t + 6);
  if ((bl_hi & 0xF800) != 0xF000 || (bl_lo & 0xD000) != 0xD000) return;
  const uint32_t s_bit = (bl_hi >> 10) & 1, j1 = (bl_lo >> 13) & 1, j2 = (bl_lo >> 11) & 1;
  uint32_t off = (s_bit << 24) | ((!(j1 ^ s_bit)) << 23) | ((!(j2 ^ s_bit)) << 22) | ((bl_hi & 0x3FFu) << 12) |
                 ((bl_lo & 0x7FFu) << 1);
  if (s_bit) off |= 0xFE000000u;
  if (t + 8 + off != at) return;
  // One round's instructions, from the stub's return to its next call.
  Time round = 0;
  for (uint32_t a : {at + 2, lr, lr + 2, t, t + 2, t + 4, at}) round += timing_at(a).cycles * cpu_.cycle();
  round += 2 * cpu_.cycle();  // the bne taken
  bool noted = !covering_;
  while (call.result == 0 && g_clock.now + round < g_clock.limit) {
    if (!noted) {
      noted = true;
      for (uint32_t a : {at + 2, lr, lr + 2, t, t + 2, t + 4, at}) note_run(a);
      note_way((lr + 2 - kFlashBase) / 2, kTaken);  // the bne
    }
    g_clock.now += round;
    insns_ += 7;
    call.result = 0;
    platform_call(at, number, call, sp);
    if (stop_requested_ || attention_ || trap_ != Trap::None) return;
  }
}

}  // namespace sim::thumb
