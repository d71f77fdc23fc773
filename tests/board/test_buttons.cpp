// Button debounce with the contact-bounce model on.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "button.h"
#include "console.h"
#include "harness.h"
#include "itmr.h"
#include "main.h"

namespace {
struct Report {
  unsigned tick;
  unsigned short code;
};

// Polls button_Press as the console does, for `ticks` ticks, while `act`
// operates the buttons at the given virtual times after the start.
std::vector<Report> poll(sim::Time bounce, bool fast, unsigned ticks,
                         std::vector<std::pair<sim::Time, std::function<void(sim::Buttons&)>>> acts,
                         unsigned* start_tick = nullptr) {
  sim::BoardOptions options;
  options.button_bounce = bounce;
  Harness h(options);
  h.start([] {
    SystemInit();
    itmr_Init();
    button_Init();
  });
  h.call([] {});
  for (auto& [at, fn] : acts) {
    auto f = fn;
    h.board.scheduler().schedule_at(h.board.now() + at, [&h, f] { f(h.board.buttons()); });
  }
  std::vector<Report> out;
  h.call([&] {
    button_SetFastMode(fast ? 1 : 0);
    const unsigned t0 = itmr_GetTick();
    if (start_tick) *start_tick = t0;
    while (itmr_GetTick() - t0 < ticks) {
      const unsigned short code = button_Press();
      if (code != NOPRESS) out.push_back({itmr_GetTick() - t0, code});
    }
  });
  return out;
}
const sim::Time kBounce = sim::millis(5);
}  // namespace

TEST(Buttons, PressIsReportedOnceJustOverFiveTicksAfterIt) {
  auto r = poll(kBounce, false, 200, {{sim::millis(20), [](sim::Buttons& b) { b.hold(sim::Button::Select); }},
                                       {sim::millis(200), [](sim::Buttons& b) { b.release(sim::Button::Select); }}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, SELECT);
  // Pressed at 20 ms = tick 10; reported once more than 5 ticks have passed.
  EXPECT_GE(r[0].tick, 10u + 6);
  EXPECT_LE(r[0].tick, 10u + 7);
}

TEST(Buttons, ShortTapWithinTheWindowYieldsNothing) {
  auto r = poll(0, false, 100, {{sim::millis(20), [](sim::Buttons& b) { b.hold(sim::Button::Up); }},
                                {sim::millis(24), [](sim::Buttons& b) { b.release(sim::Button::Up); }}});
  EXPECT_TRUE(r.empty());
}

TEST(Buttons, TwoButtonsTogetherGiveTheirCombinedCode) {
  auto r = poll(kBounce, false, 100, {{sim::millis(20), [](sim::Buttons& b) {
                                         b.hold(sim::Button::Up);
                                         b.hold(sim::Button::Select);
                                       }}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0x10C);
}

TEST(Buttons, ChangeWhileSettlingReportsTheNewButton) {
  auto r = poll(0, false, 100, {{sim::millis(20), [](sim::Buttons& b) { b.hold(sim::Button::Up); }},
                                {sim::millis(26), [](sim::Buttons& b) {
                                   b.release(sim::Button::Up);
                                   b.hold(sim::Button::Down);
                                 }}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, DOWN);
}

TEST(Buttons, FastModeRepeatsAboutEverySixTicks) {
  auto r = poll(kBounce, true, 300, {{sim::millis(20), [](sim::Buttons& b) { b.hold(sim::Button::Down); }}});
  ASSERT_GT(r.size(), 20u);
  for (size_t i = 1; i < r.size(); i++) {
    EXPECT_EQ(r[i].code, DOWN);
    EXPECT_GE(r[i].tick - r[i - 1].tick, 6u);
    EXPECT_LE(r[i].tick - r[i - 1].tick, 7u);
  }
}
