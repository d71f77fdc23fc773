// The rotary encoder through its model: the capture interrupt takes the first
// edge of a step and disarms itself, so a bouncing contact still counts once.
#include <gtest/gtest.h>

#include <vector>

#include "encoder.h"
#include "harness.h"
#include "itmr.h"
#include "main.h"

namespace {

// Turns the encoder up `up` steps, then down `down` steps, with the contact
// bouncing for `bounce`; returns the positions the firmware reported, and the
// number of TIMER1 interrupts in `irqs`.
std::vector<unsigned> turn_and_read(sim::Time bounce, int up, int down, int& irqs) {
  sim::BoardOptions options;
  options.sa2_encoder = true;
  Harness h(options);
  irqs = 0;
  h.board.cpu().on_irq_entry([&](int irq) { irqs += irq == TIMER1_IRQn; });
  h.start([] {
    SystemInit();
    itmr_Init();
    wnd_choose = 1;
    encoder_Init();
  });
  h.call([] {});
  h.board.encoder().set_bounce(bounce);
  h.board.encoder().turn(up);
  h.board.encoder().turn(-down);
  std::vector<unsigned> seen;
  h.call([&] {
    unsigned quiet_since = itmr_GetTick();
    while (!itmr_IsTime(quiet_since, 50)) {
      if (h.board.encoder().pending() != 0) quiet_since = itmr_GetTick();
      unsigned v;
      if (encoder_GetValue(&v)) seen.push_back(v);
    }
  });
  return seen;
}

}  // namespace

TEST(Encoder, EveryStepCountsOnceAlsoWithContactBounce) {
  const std::vector<unsigned> expected = {1, 2, 3, 4, 5, 6, 5, 4};
  for (sim::Time bounce : {sim::Time(0), sim::millis(1), sim::millis(3)}) {
    int irqs = 0;
    EXPECT_EQ(turn_and_read(bounce, 6, 2, irqs), expected) << "bounce " << sim::to_seconds(bounce) * 1e3 << " ms";
    EXPECT_EQ(irqs, 8) << "one capture per step; the bounce edges find the capture disarmed";
  }
}
