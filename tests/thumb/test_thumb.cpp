// The thumb engine: Cortex-M0 instruction timings against the processor's
// table, a loop's cycles end to end, a nested interrupt stacking and returning
// exactly, idle passes skipped with every interrupt at its time, each
// HardFault case reported with its PC and symbol, and the lockup of a core
// with no vector table. The small images are assembled from
// this folder by the build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "thumb/gdb_target.h"
#include "thumb/thumb_engine.h"
#include "thumb/timing.h"

using namespace sim;
using namespace sim::thumb;

namespace {

struct TimingCase {
  const char* text;
  std::vector<uint16_t> halfwords;
  int cycles;
  bool conditional;
};

// Cortex-M0 cycles, zero wait states, single-cycle multiplier.
const TimingCase kTimings[] = {
    {"movs r0, #1", {0x2001}, 1, false},
    {"adds r0, r0, r1", {0x1840}, 1, false},
    {"muls r0, r1, r0", {0x4348}, 1, false},
    {"uxtb r0, r0", {0xb2c0}, 1, false},
    {"cpsid i", {0xb672}, 1, false},
    {"nop", {0xbf00}, 1, false},
    {"ldr r0, [r1]", {0x6808}, 2, false},
    {"ldr r0, [pc, #4]", {0x4801}, 2, false},
    {"ldrb r0, [r1, r2]", {0x5c88}, 2, false},
    {"str r0, [r1]", {0x6008}, 2, false},
    {"strh r0, [r1, #2]", {0x8048}, 2, false},
    {"push {r4, lr}", {0xb510}, 3, false},
    {"push {r4, r5, r6, r7, lr}", {0xb5f0}, 6, false},
    {"pop {r4}", {0xbc10}, 2, false},
    {"pop {r4, pc}", {0xbd10}, 6, false},
    {"ldm r0!, {r1, r2}", {0xc806}, 3, false},
    {"stm r0!, {r1, r2, r3}", {0xc00e}, 4, false},
    {"b (unconditional)", {0xe7fe}, 3, false},
    {"beq (not taken; 3 taken)", {0xd0fe}, 1, true},
    {"bl", {0xf000, 0xf800}, 4, false},
    {"bx lr", {0x4770}, 3, false},
    {"blx r3", {0x4798}, 3, false},
    {"mov pc, lr", {0x46f7}, 3, false},
    {"add pc, r0", {0x4487}, 3, false},
    {"mrs r0, primask", {0xf3ef, 0x8010}, 4, false},
    {"msr primask, r0", {0xf380, 0x8810}, 4, false},
    {"dmb sy", {0xf3bf, 0x8f5f}, 4, false},
    {"svc (the operation charges its own)", {0xdf10}, 0, false},
};

TEST(ThumbTiming, EachInstructionCostsItsCortexM0Cycles) {
  Timing timing;
  for (const TimingCase& c : kTimings) {
    SCOPED_TRACE(c.text);
    unsigned char code[4] = {};
    std::memcpy(code, c.halfwords.data(), 2 * c.halfwords.size());
    const InsnTiming t = timing.decode(code, sizeof code, 0x08000100);
    EXPECT_EQ(t.size, 2 * c.halfwords.size());
    EXPECT_EQ(t.cycles, c.cycles);
    EXPECT_EQ((t.flags & InsnTiming::kCondBranch) != 0, c.conditional);
  }
}

std::string image(const char* name) { return std::string(THUMB_TEST_IMAGES) + "/" + name; }

struct ThumbBoard {
  explicit ThumbBoard(const std::string& elf) {
    BoardOptions o;
    o.thumb_image = elf;
    board = std::make_unique<Board>(o);
  }
  ThumbEngine& engine() { return *board->thumb(); }
  uint32_t symbol(const char* name) {
    uint32_t a = 0;
    EXPECT_TRUE(engine().image().find(name, a)) << name;
    return a;
  }
  uint32_t word(uint32_t addr) {
    uint32_t v = 0;
    EXPECT_TRUE(engine().read_memory(addr, &v, 4));
    return v;
  }
  // Powers on and runs the image for a while: the faults it raised, their
  // reports kept off the test's output.
  const std::vector<Fault>& faults_within(Time t) {
    engine().on_fault([](const Fault&) {});
    board->power_on();
    board->run_for(t);
    return engine().faults();
  }
  std::unique_ptr<Board> board;
};

TEST(ThumbEngine, ALoopTakesTheSumOfItsInstructionsCycles) {
  ThumbBoard b(image("cycles.elf"));
  ASSERT_NE(b.board->thumb(), nullptr) << b.board->engine_error();
  const std::vector<Fault>& seen = b.faults_within(micros(100));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].pc, b.symbol("done"));
  // movs 1, ldr 2, ten passes of str 2 and subs 1, bne 3 taken nine times and
  // 1 once, push of five 6, pop of four 5, bl 4, bx 3 and the bkpt's 1.
  EXPECT_EQ(seen[0].time, Time{80} * b.board->cpu().cycle());
}

TEST(ThumbEngine, ANestedInterruptStacksAndReturnsExactly) {
  ThumbBoard b(image("nested.elf"));
  ASSERT_NE(b.board->thumb(), nullptr) << b.board->engine_error();
  b.board->power_on();
  b.board->run_for(micros(200));
  EXPECT_TRUE(b.engine().faults().empty());
  // TIMER2 began, TIMER1 ran inside it, TIMER2 finished.
  const uint32_t trace = b.symbol("trace");
  EXPECT_EQ(b.word(b.symbol("trace_len")), 3u);
  uint8_t order[3] = {};
  b.engine().read_memory(trace, order, 3);
  EXPECT_EQ(order[0], 7);
  EXPECT_EQ(order[1], 6);
  EXPECT_EQ(order[2], 70);
  // Each level found its registers and flags as it left them.
  EXPECT_EQ(b.word(b.symbol("handler_result")), 1u);
  EXPECT_EQ(b.word(b.symbol("thread_result")), 1u);
  EXPECT_EQ(b.engine().max_nesting(), 2);
  // The thread resumed where it was preempted, with its stack as before.
  EXPECT_EQ(b.engine().reg(13), 0x20004000u);
  EXPECT_EQ(b.engine().reg(15), b.symbol("spin"));
  EXPECT_EQ(b.engine().handler_stats().at(16 + 7).runs, 1u);
  EXPECT_EQ(b.engine().handler_stats().at(16 + 6).runs, 1u);
  // Two frames of eight words below the thread's SP, the inner one also below
  // TIMER2's pushes.
  EXPECT_LE(b.engine().lowest_sp(), 0x20004000u - 2 * 32 - 16);
}

// The same image with its idle passes skipped, on the reference path, with a
// debugger's watch on the RAM and with a debugger's hook on every instruction
// (both have every pass run): the interrupts come at the same times and the
// core ends in the same state, having run the same instructions.
TEST(ThumbEngine, IdlePassesAreSkippedWithEveryInterruptAtItsTime) {
  struct Run {
    std::vector<Time> entries;
    uint64_t instructions = 0;
    uint32_t pc = 0, ticks = 0, counter = 0;
    uint64_t skips = 0;
  };
  enum class Way { Skipped, Reference, Watched, Hooked };
  auto run = [](Way way) {
    BoardOptions o;
    o.thumb_image = image("idle.elf");
    o.bit_level = way == Way::Reference;
    Board board(o);
    ThumbEngine& e = *board.thumb();
    if (way == Way::Watched) e.set_watch_hook([](uint32_t, uint32_t, bool) {});
    if (way == Way::Hooked) e.set_debug_hook([](uint32_t) { return false; });
    Run r;
    board.cpu().on_irq_entry([&](int) { r.entries.push_back(board.now()); });
    for (Time t : {micros(100), micros(250), micros(251), micros(400), micros(777)})
      board.scheduler().schedule_at(t, [&board] { board.cpu().nvic().set_pending(6); });
    board.power_on();
    board.run_for(millis(1));
    r.instructions = e.instructions();
    r.pc = e.reg(15);
    uint32_t ticks = 0, counter = 0;
    e.image().find("ticks", ticks);
    e.image().find("counter", counter);
    e.read_memory(ticks, &r.ticks, 4);
    e.read_memory(counter, &r.counter, 4);
    r.skips = e.idle_skips();
    return r;
  };
  const Run skipped = run(Way::Skipped), reference = run(Way::Reference), watched = run(Way::Watched),
            hooked = run(Way::Hooked);
  EXPECT_GT(skipped.skips, 0u);
  EXPECT_EQ(reference.skips, 0u);
  EXPECT_EQ(watched.skips, 0u);
  EXPECT_EQ(hooked.skips, 0u);
  EXPECT_EQ(reference.ticks, 5u);
  EXPECT_GT(reference.counter, 500u);  // it counted from the third interrupt on
  for (const Run* r : {&skipped, &watched, &hooked}) {
    EXPECT_EQ(r->entries, reference.entries);
    EXPECT_EQ(r->instructions, reference.instructions);
    EXPECT_EQ(r->counter, reference.counter);
    EXPECT_EQ(r->pc, reference.pc);
    EXPECT_EQ(r->ticks, reference.ticks);
  }
}

struct FaultCase {
  const char* image;
  const char* what;
  const char* at = "fault_here";  // the faulting instruction's symbol
};

const FaultCase kFaults[] = {
    {"fault_unmapped.elf", "read from 0x30000000, outside mapped memory"},
    {"fault_unaligned.elf", "unaligned access (ldr r0, [r1])"},
    {"fault_undefined.elf", "undefined instruction"},
    {"fault_pointer.elf", "PORT_Init: argument 2 (0x30000000) is outside the image's RAM and flash"},
    {"fault_even_reset.elf", "execution with the Thumb bit of xPSR clear"},
    {"fault_even_branch.elf", "execution with the Thumb bit of xPSR clear"},
    {"fault_reload.elf", "IWDG_SetReload called with reload value 0x1000"},
    {"fault_dma_channel.elf", "DMA_Init called with a channel 0x28"},
    {"fault_stub.elf", "PORT_Init: argument 2 (0x30000000) is outside the image's RAM and flash", "PORT_Init"},
};

TEST(ThumbEngine, EachFaultIsAHardFaultReportedWithItsPcAndSymbol) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.image);
    ThumbBoard b(image(c.image));
    ASSERT_NE(b.board->thumb(), nullptr) << b.board->engine_error();
    const std::vector<Fault>& seen = b.faults_within(micros(100));
    ASSERT_EQ(seen.size(), 1u);
    const uint32_t at = b.symbol(c.at);
    EXPECT_EQ(seen[0].pc, at);
    EXPECT_EQ(seen[0].where, c.at);
    EXPECT_NE(seen[0].what.find(c.what), std::string::npos) << seen[0].what;
    EXPECT_FALSE(seen[0].lockup);
    // The core is in the HardFault handler, whose frame returns to the fault.
    EXPECT_EQ(b.engine().reg(15), b.symbol("hardfault"));
    EXPECT_EQ(b.engine().reg(16) & 0x3Fu, 3u);
    EXPECT_EQ(b.word(b.engine().reg(13) + 24), at);
    EXPECT_EQ(b.engine().reg(14), 0xFFFFFFF9u);
  }
}

// A vector table of zeros, in the flash or left there by an image loaded
// into RAM: the reset vector 0 starts the core without the Thumb state at 0,
// a HardFault whose frame below SP 0 lies outside RAM, and the core locks up.
// Virtual time runs on, as on a locked-up chip, until a reset.
TEST(ThumbEngine, AnImageWithoutAVectorTableLocksTheCoreUp) {
  for (const char* elf : {"zero_vectors.elf", "ram_only.elf"}) {
    SCOPED_TRACE(elf);
    ThumbBoard b(image(elf));
    ASSERT_NE(b.board->thumb(), nullptr) << b.board->engine_error();
    const std::vector<Fault>& seen = b.faults_within(micros(100));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].pc, 0u);
    EXPECT_FALSE(seen[0].lockup);
    EXPECT_NE(seen[0].what.find("Thumb bit of xPSR clear"), std::string::npos) << seen[0].what;
    EXPECT_TRUE(seen[1].lockup);
    EXPECT_NE(seen[1].what.find("the exception frame for exception 3 at 0xffffffe0 is outside RAM"), std::string::npos)
        << seen[1].what;
    EXPECT_TRUE(b.engine().locked_up());
    EXPECT_GE(b.board->now(), micros(100));
  }
}

// gdb's target on the engine, driven as the gdb link drives it: the board runs
// in slices until the target says the core stopped for gdb. The core is held
// at reset, before its first instruction, as --gdb holds it.
void drive_for_gdb(ThumbBoard& b, GdbTarget& target) {
  target.set_runner([&b, &target] {
    for (int i = 0; i < 1000; i++) {
      b.board->cpu().run_until(b.board->now() + micros(10));
      if (target.after_slice()) return true;
    }
    return false;
  });
  b.engine().halt();
  b.board->power_on();
}

TEST(GdbOnTheEngine, StepsStopsAtFaultsAndBreakpointsAndForAStopRequest) {
  ThumbBoard b(image("fault_unmapped.elf"));
  ASSERT_NE(b.board->thumb(), nullptr) << b.board->engine_error();
  GdbTarget target(b.engine());
  drive_for_gdb(b, target);
  auto pc = [&] {
    uint32_t v = 0;
    EXPECT_TRUE(target.read_register(gdb::kPc, v));
    return v;
  };
  gdb::StopRequest none;
  const Time before = b.board->now();

  // One instruction: the literal load before the faulting one.
  gdb::StopReason r = target.resume(gdb::ResumeMode::Step, none);
  EXPECT_EQ(r.kind, gdb::StopKind::Step);
  EXPECT_EQ(pc(), b.symbol("fault_here"));
  uint32_t r1 = 0;
  EXPECT_TRUE(target.read_register(1, r1));
  EXPECT_EQ(r1, 0x30000000u);

  // A breakpoint on the handler: the fault is what gdb hears, at the handler.
  const uint32_t handler = b.symbol("hardfault");
  ASSERT_EQ(target.insert_breakpoint(gdb::BreakKind::Software, handler, 2), gdb::BreakResult::Ok);
  r = target.resume(gdb::ResumeMode::Continue, none);
  EXPECT_EQ(r.kind, gdb::StopKind::Fault);
  EXPECT_NE(r.message.find("outside mapped memory"), std::string::npos) << r.message;
  EXPECT_EQ(pc(), handler);

  // Continuing from a breakpoint runs its instruction first: the handler's
  // branch to itself comes back to the breakpoint after one instruction.
  const uint64_t insns = b.engine().instructions();
  r = target.resume(gdb::ResumeMode::Continue, none);
  EXPECT_EQ(r.kind, gdb::StopKind::Breakpoint);
  EXPECT_EQ(pc(), handler);
  EXPECT_EQ(b.engine().instructions(), insns + 1);

  // Without the breakpoint, gdb's stop request is what stops the spinning core.
  ASSERT_EQ(target.remove_breakpoint(gdb::BreakKind::Software, handler, 2), gdb::BreakResult::Ok);
  gdb::StopRequest stop;
  stop.request();
  r = target.resume(gdb::ResumeMode::Continue, stop);
  EXPECT_EQ(r.kind, gdb::StopKind::Interrupted);
  EXPECT_EQ(pc(), handler);
  EXPECT_LT(b.board->now() - before, millis(1)) << "virtual time ran on while gdb held the core";
}

// A PC of 0 written by gdb faults at once, as any PC outside the code memory:
// gdb hears the fault, at the HardFault handler whose frame holds PC 0,
// whether it steps or continues there. In the handler the same write locks
// the core up, and so does an empty vector table at reset: gdb hears those too.
TEST(GdbOnTheEngine, APcOfZeroIsAFaultGdbHears) {
  for (const gdb::ResumeMode mode : {gdb::ResumeMode::Step, gdb::ResumeMode::Continue}) {
    SCOPED_TRACE(mode == gdb::ResumeMode::Step ? "step" : "continue");
    ThumbBoard b(image("fault_unmapped.elf"));
    ASSERT_NE(b.board->thumb(), nullptr) << b.board->engine_error();
    GdbTarget target(b.engine());
    drive_for_gdb(b, target);
    b.engine().on_fault([](const Fault&) {});
    ASSERT_TRUE(target.write_register(gdb::kPc, 0));
    gdb::StopRequest none;
    gdb::StopReason r = target.resume(mode, none);
    EXPECT_EQ(r.kind, gdb::StopKind::Fault);
    EXPECT_EQ(r.message, "HardFault at 0x00000000: instruction fetch from 0x00000000, outside the code memory");
    uint32_t pc = 0;
    ASSERT_TRUE(target.read_register(gdb::kPc, pc));
    EXPECT_EQ(pc, b.symbol("hardfault"));
    EXPECT_EQ(b.word(b.engine().reg(13) + 24), 0u);

    ASSERT_TRUE(target.write_register(gdb::kPc, 0));
    r = target.resume(mode, none);
    EXPECT_EQ(r.kind, gdb::StopKind::Fault);
    EXPECT_EQ(r.message.rfind("lockup at 0x00000000: instruction fetch from 0x00000000", 0), 0u) << r.message;
    EXPECT_TRUE(b.engine().locked_up());
  }
  ThumbBoard b(image("zero_vectors.elf"));
  ASSERT_NE(b.board->thumb(), nullptr) << b.board->engine_error();
  GdbTarget target(b.engine());
  drive_for_gdb(b, target);
  b.engine().on_fault([](const Fault&) {});
  gdb::StopRequest none;
  const gdb::StopReason r = target.resume(gdb::ResumeMode::Continue, none);
  EXPECT_EQ(r.kind, gdb::StopKind::Fault);
  EXPECT_EQ(r.message.rfind("lockup at 0x00000000", 0), 0u) << r.message;
}

// With gdb attached a BKPT instruction halts the core on it, every time, and
// no fault is raised; gdb moves the pc past it to go on.
TEST(GdbOnTheEngine, ABkptInstructionHaltsTheCoreOnIt) {
  ThumbBoard b(image("cycles.elf"));
  ASSERT_NE(b.board->thumb(), nullptr) << b.board->engine_error();
  GdbTarget target(b.engine());
  drive_for_gdb(b, target);
  uint32_t pc = 0;
  gdb::StopRequest none;
  for (int again = 0; again < 2; again++) {
    const gdb::StopReason r = target.resume(gdb::ResumeMode::Continue, none);
    EXPECT_EQ(r.kind, gdb::StopKind::Breakpoint) << "stop " << again;
    ASSERT_TRUE(target.read_register(gdb::kPc, pc));
    EXPECT_EQ(pc, b.symbol("done")) << "stop " << again;
  }
  EXPECT_TRUE(b.engine().faults().empty());
  // Past it: the next instruction is the leaf's return, to the BKPT again.
  ASSERT_TRUE(target.write_register(gdb::kPc, pc + 2));
  const gdb::StopReason r = target.resume(gdb::ResumeMode::Step, none);
  EXPECT_EQ(r.kind, gdb::StopKind::Step);
  ASSERT_TRUE(target.read_register(gdb::kPc, pc));
  EXPECT_EQ(pc, b.symbol("done"));
  EXPECT_TRUE(b.engine().faults().empty());
}

// gdb's watchpoints on RAM: the core stops after the instruction that made a
// watched access, once per access; a watch of the other direction stays quiet;
// outside RAM none can be set.
TEST(GdbOnTheEngine, AWatchpointStopsAfterTheAccessingInstruction) {
  ThumbBoard b(image("cycles.elf"));
  ASSERT_NE(b.board->thumb(), nullptr) << b.board->engine_error();
  GdbTarget target(b.engine());
  drive_for_gdb(b, target);
  using gdb::BreakKind;
  EXPECT_EQ(target.insert_breakpoint(BreakKind::WriteWatch, 0x08000000, 4), gdb::BreakResult::Failed);
  EXPECT_EQ(target.insert_breakpoint(BreakKind::WriteWatch, 0x20003FFE, 4), gdb::BreakResult::Failed);
  ASSERT_EQ(target.insert_breakpoint(BreakKind::ReadWatch, 0x20000000, 4), gdb::BreakResult::Ok);
  ASSERT_EQ(target.insert_breakpoint(BreakKind::WriteWatch, 0x20000002, 1), gdb::BreakResult::Ok);
  gdb::StopRequest none;
  uint32_t pc = 0;
  // The loop stores its count, 10 down to 1, at 0x20000000.
  for (uint32_t count = 10; count >= 9; count--) {
    const gdb::StopReason r = target.resume(gdb::ResumeMode::Continue, none);
    ASSERT_EQ(r.kind, gdb::StopKind::Watchpoint) << "store of " << count;
    EXPECT_EQ(r.watch, BreakKind::WriteWatch);
    EXPECT_EQ(r.data_address, 0x20000002u);
    EXPECT_EQ(b.word(0x20000000), count);
    ASSERT_TRUE(target.read_register(gdb::kPc, pc));
    EXPECT_EQ(pc, b.symbol("reset") + 6) << "stopped after the store, at the subtraction";
  }
  // Only the read watch left: nothing reads there, and the run goes on to the BKPT.
  ASSERT_EQ(target.remove_breakpoint(BreakKind::WriteWatch, 0x20000002, 1), gdb::BreakResult::Ok);
  const gdb::StopReason r = target.resume(gdb::ResumeMode::Continue, none);
  EXPECT_EQ(r.kind, gdb::StopKind::Breakpoint);
  EXPECT_EQ(b.word(0x20000000), 1u);
}

}  // namespace
