// The timing hook the compiler puts into every basic block of the native
// firmware library (-fsanitize-coverage=trace-pc): the block's cycles from the
// table of the image's (block_costs.h) or the estimate, and the slow path once
// the clock reaches its limit.
#include <cstddef>
#include <cstdint>

#include "core/cpu.h"

// The hook the compiler puts into every basic block of the firmware: one add
// and one compare, and the slow path once the clock reaches its limit. A
// program that runs no firmware and has a coverage runtime of its own (a fuzz
// target, under libFuzzer) leaves it out.
#ifndef VBOARD_NO_TIMING_HOOK
// Called from the assembly below only: kept for it under link-time optimisation.
extern "C" __attribute__((used)) void vb_hook_slow(uintptr_t pc, uintptr_t sp, const sim::HookRegs* regs) {
  sim::Cpu* cpu = sim::Cpu::current();
  if (cpu == nullptr) {
    sim::g_clock.limit = sim::kNever;  // firmware code run outside any board
    return;
  }
  if (cpu->first_run_only(pc)) return;
  if (regs == nullptr) cpu->slow_path();
  else cpu->hook_slow_path(pc, sp, *regs);
}

#if defined(__x86_64__)
// In assembly, so that the slow path sees the firmware's callee-saved
// registers as its block left them. They go to the stack, with the block's
// address (the return address) and the stack pointer of the block.
static_assert(offsetof(sim::HotClock, now) == 0 && offsetof(sim::HotClock, limit) == 8 &&
              offsetof(sim::HotClock, block_cost) == 16 && offsetof(sim::HotClock, cost_base) == 24 &&
              offsetof(sim::HotClock, cost_span) == 32 && offsetof(sim::HotClock, costs) == 40);
static_assert(sizeof(sim::HookRegs) == 48 && offsetof(sim::HookRegs, rbp) == 8 && offsetof(sim::HookRegs, r15) == 40);
asm(R"(
  .text
  .globl __sanitizer_cov_trace_pc
  .type __sanitizer_cov_trace_pc, @function
  .p2align 4
__sanitizer_cov_trace_pc:
  .cfi_startproc
  movq (%rsp), %rax
  subq _ZN3sim7g_clockE+24(%rip), %rax
  cmpq _ZN3sim7g_clockE+32(%rip), %rax
  jae 2f
  movq _ZN3sim7g_clockE+40(%rip), %rdx
  movl (%rdx,%rax,4), %eax
3:
  addq _ZN3sim7g_clockE(%rip), %rax
  movq %rax, _ZN3sim7g_clockE(%rip)
  cmpq _ZN3sim7g_clockE+8(%rip), %rax
  jae 1f
  ret
2:
  movq _ZN3sim7g_clockE+16(%rip), %rax
  jmp 3b
1:
  subq $56, %rsp
  .cfi_adjust_cfa_offset 56
  movq %rbx, 0(%rsp)
  movq %rbp, 8(%rsp)
  movq %r12, 16(%rsp)
  movq %r13, 24(%rsp)
  movq %r14, 32(%rsp)
  movq %r15, 40(%rsp)
  movq 56(%rsp), %rdi
  leaq 64(%rsp), %rsi
  movq %rsp, %rdx
  call vb_hook_slow
  addq $56, %rsp
  .cfi_adjust_cfa_offset -56
  ret
  .cfi_endproc
  .size __sanitizer_cov_trace_pc, .-__sanitizer_cov_trace_pc
)");
#else
extern "C" void __sanitizer_cov_trace_pc(void) {
  sim::g_clock.now += sim::Cpu::block_units(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  if (__builtin_expect(sim::g_clock.now >= sim::g_clock.limit, 0))
    vb_hook_slow(reinterpret_cast<uintptr_t>(__builtin_return_address(0)), 0, nullptr);
}
#endif
#endif
