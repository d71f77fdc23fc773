// The CPU engine: interrupt priorities and pending rules, reset of the static
// data, event timing, the stall guard and block coverage's first runs.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

#include "board/native_blocks.h"
#include "core/firmware_image.h"
#include "core/stall_guard.h"
#include "engine_fw.h"
#include "harness.h"
#include "mcu.h"

namespace {
std::vector<int> log_of() {
  std::vector<int> v;
  for (int i = 0; i < fw_log_len; i++) v.push_back(static_cast<int>(fw_log[i]));
  return v;
}

struct Engine : ::testing::Test {
  void SetUp() override { h.start(); }
  Harness h;
};
}  // namespace

TEST_F(Engine, UrgentLinePreemptsALessUrgentHandlerButNotTheReverse) {
  struct Case {
    int low_prio_line, high_prio_line;
    int pend_from, pend_to;
    bool made_urgent;  // the handler then gives the line it pended priority 0
    std::vector<int> order;
  } cases[] = {
      // line 1 (priority 3) pends line 0 (priority 0) inside its handler: preempted.
      {1, 0, 1, 0, false, {101, 100, 200, 201}},
      // line 0 (priority 0) pends line 1 (priority 3): line 1 waits for the return.
      {1, 0, 0, 1, false, {100, 200, 101, 201}},
      // equal priorities wait too,
      {2, 3, 2, 3, false, {102, 202, 103, 203}},
      // until the priority write that makes the waiting line more urgent.
      {2, 3, 2, 3, true, {102, 103, 203, 302, 202}},
  };
  for (const Case& k : cases) {
    h.call([&] {
      fw_log_len = 0;
      NVIC_SetPriority((IRQn_Type)k.low_prio_line, 3);
      NVIC_SetPriority((IRQn_Type)k.high_prio_line, k.low_prio_line == 2 ? 3 : 0);
      NVIC_EnableIRQ((IRQn_Type)k.low_prio_line);
      NVIC_EnableIRQ((IRQn_Type)k.high_prio_line);
      fw_pend_from = k.pend_from;
      fw_pend_to = k.pend_to;
      fw_pend_made_urgent = k.made_urgent;
      NVIC_SetPendingIRQ((IRQn_Type)k.pend_from);
      fw_spin(200);
      NVIC_DisableIRQ((IRQn_Type)k.low_prio_line);
      NVIC_DisableIRQ((IRQn_Type)k.high_prio_line);
    });
    EXPECT_EQ(log_of(), k.order) << "line " << k.pend_from << " pends line " << k.pend_to
                                 << (k.made_urgent ? ", then makes it urgent" : "");
  }
}

TEST_F(Engine, DisabledLineStaysPendingUntilEnabled) {
  struct Case {
    const char* what;
    bool disable_while_pending;  // pended while enabled (but masked), then disabled
  } cases[] = {{"pended while disabled", false}, {"disabled while pending", true}};
  for (const Case& k : cases) {
    std::vector<int> while_disabled, after_enable;
    h.call([&] {
      fw_log_len = 0;
      if (k.disable_while_pending) {
        NVIC_EnableIRQ((IRQn_Type)2);
        __disable_irq();
        NVIC_SetPendingIRQ((IRQn_Type)2);
        NVIC_DisableIRQ((IRQn_Type)2);
        __enable_irq();
      } else {
        NVIC_DisableIRQ((IRQn_Type)2);
        NVIC_SetPendingIRQ((IRQn_Type)2);
      }
      fw_spin(100);
      while_disabled = log_of();
      NVIC_EnableIRQ((IRQn_Type)2);
      fw_log_event(1);  // the handler must have run before this
      after_enable = log_of();
    });
    EXPECT_TRUE(while_disabled.empty()) << k.what;
    EXPECT_EQ(after_enable, (std::vector<int>{102, 202, 1})) << k.what;
    EXPECT_FALSE(h.board.cpu().nvic().pending(2));
  }
}

TEST_F(Engine, PrimaskHoldsInterruptsBack) {
  std::vector<int> masked, unmasked;
  h.call([&] {
    fw_log_len = 0;
    NVIC_EnableIRQ((IRQn_Type)3);
    __disable_irq();
    NVIC_SetPendingIRQ((IRQn_Type)3);
    fw_spin(100);
    masked = log_of();
    __enable_irq();
    fw_log_event(1);
    unmasked = log_of();
  });
  EXPECT_TRUE(masked.empty());
  EXPECT_EQ(unmasked, (std::vector<int>{103, 203, 1}));
}

// The handler statistics: each handler's own cycles, without those of a
// handler that preempted it. Line 1's handler pends line 0 twice, the second
// time with line 0 enabled and more urgent, so it runs inside: line 1 is
// charged the same both times.
TEST_F(Engine, HandlerStatsLeaveOutNestedHandlers) {
  h.call([] {
    NVIC_SetPriority((IRQn_Type)1, 3);
    NVIC_SetPriority((IRQn_Type)0, 0);
    NVIC_EnableIRQ((IRQn_Type)1);
    fw_pend_from = 1;
    fw_pend_to = 0;
    NVIC_SetPendingIRQ((IRQn_Type)1);
    fw_spin(200);
    NVIC_ClearPendingIRQ((IRQn_Type)0);
    NVIC_EnableIRQ((IRQn_Type)0);
    NVIC_SetPendingIRQ((IRQn_Type)1);
    fw_spin(200);
  });
  const std::map<int, sim::HandlerStats>& stats = h.board.cpu().handler_stats();
  ASSERT_EQ(stats.count(16 + 1), 1u);
  ASSERT_EQ(stats.count(16 + 0), 1u);
  const sim::HandlerStats& outer = stats.at(16 + 1);
  const sim::HandlerStats& inner = stats.at(16 + 0);
  ASSERT_EQ(outer.runs, 2u);
  ASSERT_EQ(inner.runs, 1u);
  EXPECT_GE(outer.cycle_samples[0], 50u) << "its spin of 50 passes";
  EXPECT_GT(inner.cycle_samples[0], 0u);
  EXPECT_EQ(outer.cycle_samples[1], outer.cycle_samples[0]);
  EXPECT_EQ(outer.cycles_total, 2u * outer.cycle_samples[0]);
  EXPECT_EQ(outer.cycles_max, outer.cycle_samples[0]);
}

// A line raised by a model at a set time is taken within a few cycles of it,
// even while the firmware runs a long loop.
TEST_F(Engine, RaisedLineIsTakenOnTime) {
  sim::Time entered = 0;
  h.board.cpu().on_irq_entry([&](int irq) {
    if (irq == 3) entered = h.board.now();
  });
  h.call([] { NVIC_EnableIRQ((IRQn_Type)3); });
  const sim::Time at = h.board.now() + sim::micros(777);
  h.board.scheduler().schedule_at(at, [&] { h.board.cpu().nvic().set_line(3, true); });
  h.board.scheduler().schedule_at(at + sim::micros(1), [&] { h.board.cpu().nvic().set_line(3, false); });
  h.call([] { fw_spin(100000); });
  ASSERT_NE(entered, 0u);
  EXPECT_GE(entered, at);
  EXPECT_LE(entered - at, 40 * h.board.cpu().cycle());
}

TEST(EngineReset, RestoresInitialisedAndZeroedData) {
  Harness h;
  h.start();
  h.call([] {
    fw_initialised = 5;
    fw_zeroed = 7;
  });
  ASSERT_EQ(fw_initialised, 5);
  h.board.power_on();
  EXPECT_EQ(fw_initialised, 1234);
  EXPECT_EQ(fw_zeroed, 0);
  EXPECT_EQ(h.board.cpu().reset_count(), 2u);
}

TEST(EngineStall, ReportsACallLessEndlessLoop) {
  EXPECT_EXIT(
      {
        Harness h;
        h.start();
        h.call([] { fw_stuck_loop(); });
      },
      ::testing::ExitedWithCode(3), "firmware stalled.*fw_stuck_loop");
}

// The firmware's thread held still on the fiber, as the host's gdb holds it at
// a breakpoint in its non-stop mode, while another thread of the program works
// (a web page's server): no stall, since the firmware's thread runs nothing.
TEST(EngineStall, AFirmwareThreadThatDoesNotRunIsNoStall) {
  EXPECT_EXIT(
      {
        Harness h;
        h.start();
        sim::StallGuard::arm(0.2);
        std::atomic<bool> done{false};
        h.call([&done] {
          std::thread busy([] {
            // 1 s of CPU time, five times the guard's.
            const std::clock_t end = std::clock() + CLOCKS_PER_SEC;
            while (std::clock() < end) {}
          });
          busy.join();
          done = true;
        });
        std::exit(done ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Register records reach the models on every access, with each register's rules:
// set and clear views of the NVIC, write-1-to-clear flags, and clock gates.
TEST_F(Engine, RegisterRecordsReachTheModels) {
  unsigned iser = 0, icer_after = 0, ie_off = 1, ie = 0, status = 1;
  h.call([&] {
    NVIC->ISER = 1u << 5;
    NVIC->ISER = 1u << 6;  // a 0 bit in a set register leaves line 5 enabled
    iser = NVIC->ISER;
    NVIC->ICER = 1u << 5;
    icer_after = NVIC->ICER;
    fw_timer2_registers(&ie_off, &ie, &status);
  });
  EXPECT_EQ(iser, (1u << 5) | (1u << 6));
  EXPECT_EQ(icer_after, 1u << 6);
  EXPECT_TRUE(h.board.cpu().nvic().enabled(6));
  EXPECT_EQ(ie_off, 0u) << "a peripheral without its clock ignores writes";
  EXPECT_EQ(ie, TIMER_STATUS_CNT_ARR);

  // The flag a model sets is cleared by writing 1 to it, not by writing 0.
  unsigned flags = 0, after_zero = 0, after_one = 1;
  h.call([&] {
    TIMER_CntInitTypeDef c = {};
    c.TIMER_Period = 10;
    TIMER_BRGInit(MCU_TIMER2, TIMER_HCLKdiv1);
    TIMER_CntInit(MCU_TIMER2, &c);
    TIMER_Cmd(MCU_TIMER2, ENABLE);
    fw_spin(100);
    TIMER_Cmd(MCU_TIMER2, DISABLE);
    flags = MCU_TIMER2->STATUS;
    MCU_TIMER2->STATUS = 0;
    after_zero = MCU_TIMER2->STATUS;
    MCU_TIMER2->STATUS = TIMER_STATUS_CNT_ARR;
    after_one = MCU_TIMER2->STATUS;
  });
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(flags & TIMER_STATUS_CNT_ARR);
  EXPECT_TRUE(after_zero & TIMER_STATUS_CNT_ARR) << "writing 0 clears nothing";
  EXPECT_FALSE(after_one & TIMER_STATUS_CNT_ARR);
}

// Idle passes: a loop that only reads its own memory is skipped to the next
// event, and the interrupt that ends it comes at the same time as when every
// pass runs; a loop whose state moves on each pass (a counter in a register or
// in memory) is never skipped, so it counts the same passes.
TEST(EngineIdle, SkippedPassesChangeNothing) {
  struct Case {
    const char* loop;
    void (*fn)();
    bool skipped;
  } cases[] = {
      {"reads a flag", fw_wait_for_flag, true},
      {"counts in a register", fw_count_until_flag, false},
      {"counts in memory", fw_count_in_memory_until_flag, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    struct Outcome {
      sim::Time entered = 0, returned = 0;
      unsigned passes = 0, in_memory = 0;
      sim::Time skipped = 0;
    } outcome[2];
    for (int reference = 0; reference < 2; reference++) {
      sim::BoardOptions options;
      options.bit_level = reference == 1;  // every pass run
      Harness h(options);
      h.start();
      Outcome& o = outcome[reference];
      h.board.cpu().on_irq_entry([&](int irq) {
        if (irq == 3) o.entered = h.board.now();
      });
      h.call([] {
        fw_flag = 0;
        fw_flag_line = 3;
        NVIC_EnableIRQ((IRQn_Type)3);
      });
      const sim::Time at = h.board.now() + sim::micros(3777);
      h.board.scheduler().schedule_at(at, [&] { h.board.cpu().nvic().set_line(3, true); });
      h.board.scheduler().schedule_at(at + sim::micros(1), [&] { h.board.cpu().nvic().set_line(3, false); });
      h.call([&] {
        c.fn();
        o.returned = h.board.now();
      });
      o.passes = fw_passes;
      o.in_memory = fw_passes_in_memory;
      o.skipped = h.board.cpu().idle_time_skipped();
      EXPECT_GE(o.entered, at);
    }
    EXPECT_EQ(outcome[0].entered, outcome[1].entered);
    EXPECT_EQ(outcome[0].returned, outcome[1].returned);
    EXPECT_EQ(outcome[0].passes, outcome[1].passes);
    EXPECT_EQ(outcome[0].in_memory, outcome[1].in_memory);
    EXPECT_EQ(outcome[1].skipped, 0u) << "the reference runs every pass";
    // Most of the 3.8 ms wait (the harness runs in slices of 20 us, each probed afresh).
    if (c.skipped) EXPECT_GT(outcome[0].skipped, sim::millis(2)) << "the wait was not skipped";
    else EXPECT_EQ(outcome[0].skipped, 0u) << "a loop that moves on was skipped";
  }
}

// Block coverage: each block's first run goes through the slow path and back
// with the clock as it was, even in a slice whose next event is far beyond
// the mark a first run carries (every pass run, so nothing else keeps the
// hook's limit near): a loop counts the same passes and takes its interrupt
// at the same time with coverage as without, and its blocks are noted.
TEST(EngineCoverage, FirstRunsChangeNoTime) {
  struct Outcome {
    sim::Time entered = 0;
    unsigned passes = 0;
    size_t noted = 0;
  } outcome[2];
  for (int covered = 0; covered < 2; covered++) {
    sim::BoardOptions options;
    options.bit_level = true;
    sim::Board board(options);
    Outcome& o = outcome[covered];
    if (covered == 1) {
      sim::NativeBlocks blocks;
      std::string error;
      ASSERT_TRUE(sim::read_native_blocks(sim::firmware_image().path(), &blocks, &error)) << error;
      std::vector<uintptr_t> sites;
      for (uint64_t s : blocks.sites) sites.push_back(sim::firmware_image().load_base() + s);
      board.cpu().cover_blocks(sites);
    }
    board.cpu().on_irq_entry([&](int irq) {
      if (irq == 3) o.entered = board.now();
    });
    board.power_on([] {
      fw_flag = 0;
      fw_flag_line = 3;
      NVIC_EnableIRQ((IRQn_Type)3);
      fw_count_until_flag();
      for (;;) __NOP();
    });
    board.scheduler().schedule_at(sim::seconds(30), [&] { board.cpu().nvic().set_line(3, true); });
    board.scheduler().schedule_at(sim::seconds(30) + sim::micros(1), [&] { board.cpu().nvic().set_line(3, false); });
    board.run_until(sim::seconds(40));  // one slice
    o.passes = fw_passes;
    for (uint8_t ran : board.cpu().blocks_run()) o.noted += ran;
  }
  EXPECT_EQ(outcome[0].entered, outcome[1].entered);
  EXPECT_GE(outcome[0].entered, sim::seconds(30));
  EXPECT_EQ(outcome[0].passes, outcome[1].passes);
  EXPECT_GT(outcome[1].noted, 3u) << "the loop's and the handler's blocks";
}
