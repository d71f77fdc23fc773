// Tick counter: the interval rule, its wrap, and the TIMER2 period.
#include <gtest/gtest.h>

#include "harness.h"
#include "itmr.h"
#include "main.h"

namespace {
// A fresh firmware whose counter has been advanced by n ticks.
struct TickAt {
  explicit TickAt(unsigned n) {
    board.power_on([] {});
    for (unsigned i = 0; i < n; i++) itmr_AddTickCnt();
  }
  sim::Board board;
};
}  // namespace

TEST(TickInterval, MoreThanIvalTicksMustHavePassed) {
  struct Case {
    unsigned counter, stime, ival;
    bool expect;
  } cases[] = {
      {7, 7, 0, false},
      {8, 7, 0, true},
      {17, 7, 10, false},
      {18, 7, 10, true},
      {0, 0, 0xFFFFFFFFu, true},
      // stime 16 ticks before the wrap, counter wrapped to 5: 21 ticks elapsed.
      {5, 0xFFFFFFF0u, 20, true},
      {5, 0xFFFFFFF0u, 21, false},
  };
  for (const Case& k : cases) {
    TickAt at(k.counter);
    EXPECT_EQ(itmr_GetTick(), k.counter);
    EXPECT_EQ(itmr_IsTime(k.stime, k.ival), k.expect)
        << "counter " << k.counter << " stime " << k.stime << " ival " << k.ival;
  }
}

TEST(TickTimer, DelayZeroEndsAtTheNextTick) {
  Harness h;
  h.start([] {
    SystemInit();
    itmr_Init();
  });
  unsigned before = 0, after = 0;
  sim::Time took = 0;
  h.call([&] {
    before = itmr_GetTick();
    const sim::Time t = h.board.now();
    itmr_Delay(0);
    took = h.board.now() - t;
    after = itmr_GetTick();
  });
  EXPECT_EQ(after, before + 1);
  EXPECT_LE(took, sim::micros(2002));
}
