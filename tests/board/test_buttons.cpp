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
// One non-idle result of button_Press. The tick counts from the start of polling, not from
// power-on, so it can be compared directly with the times at which a test operates the buttons.
struct Report {
  unsigned tick;
  unsigned short code;
};

// Polls button_Press as the console does, for `ticks` ticks, while `act`
// operates the buttons at the given virtual times after the start. The start
// is taken as 20 ms before tick 10 begins, so that "20 ms" is the start of
// tick 10 however long the set-up before the polling took.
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
  std::vector<Report> out;
  h.call([&] {
    button_SetFastMode(fast ? 1 : 0);
    const unsigned t0 = itmr_GetTick();
    if (start_tick) *start_tick = t0;
    bool scheduled = false;
    while (itmr_GetTick() - t0 < ticks) {
      if (!scheduled && itmr_GetTick() - t0 == 10) {
        scheduled = true;
        const sim::Time start = h.board.now() - sim::millis(20);
        for (auto& [at, fn] : acts) {
          auto f = fn;
          h.board.scheduler().schedule_at(std::max(h.board.now(), start + at), [&h, f] { f(h.board.buttons()); });
        }
      }
      const unsigned short code = button_Press();
      if (code != NOPRESS) out.push_back({itmr_GetTick() - t0, code});
    }
  });
  return out;
}
const sim::Time kBounce = sim::millis(5);
}  // namespace

TEST(Buttons, PressIsReportedOnceJustOverFiveTicksAfterIt) {
  auto r = poll(kBounce, false, 200,
                {{sim::millis(20), [](sim::Buttons& b) { b.hold(sim::Button::Select); }},
                 {sim::millis(200), [](sim::Buttons& b) { b.release(sim::Button::Select); }}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, SELECT);
  // Pressed at 20 ms = tick 10; reported once more than 5 ticks have passed.
  EXPECT_GE(r[0].tick, 10u + 6);
  EXPECT_LE(r[0].tick, 10u + 7);
}

TEST(Buttons, ShortTapWithinTheWindowYieldsNothing) {
  auto r = poll(0, false, 100,
                {{sim::millis(20), [](sim::Buttons& b) { b.hold(sim::Button::Up); }},
                 {sim::millis(24), [](sim::Buttons& b) { b.release(sim::Button::Up); }}});
  EXPECT_TRUE(r.empty());
}

TEST(Buttons, TwoButtonsTogetherGiveTheirCombinedCode) {
  // Both buttons go down in one callback, at the same virtual time, so neither can settle alone
  // first.
  auto r = poll(kBounce, false, 100, {{sim::millis(20), [](sim::Buttons& b) {
                                         b.hold(sim::Button::Up);
                                         b.hold(sim::Button::Select);
                                       }}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0x10C);
}

TEST(Buttons, ChangeWhileSettlingReportsTheNewButton) {
  auto r =
      poll(0, false, 100,
           {{sim::millis(20), [](sim::Buttons& b) { b.hold(sim::Button::Up); }}, {sim::millis(26), [](sim::Buttons& b) {
                                                                                    b.release(sim::Button::Up);
                                                                                    b.hold(sim::Button::Down);
                                                                                  }}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, DOWN);
}

TEST(Buttons, FastModeRepeatsAHeldUpOrDownAboutEverySixTicksAfter200) {
  // Pressed at 20 ms = tick 10: the press itself just over 5 ticks later, the
  // first repeat once the button has been held more than 200 ticks (and the
  // settling wait after that), then one about every 6 ticks.
  for (sim::Button b : {sim::Button::Up, sim::Button::Down}) {
    const unsigned short code = b == sim::Button::Up ? UP : DOWN;
    auto r = poll(kBounce, true, 500, {{sim::millis(20), [b](sim::Buttons& bs) { bs.hold(b); }}});
    // A loose floor that also guards the r[0] and r[1] reads below. With the first repeat near
    // tick 218 and gaps of at most 7, about 40 repeats fit into the 500 ticks.
    ASSERT_GT(r.size(), 20u) << code;
    EXPECT_GE(r[0].tick, 10u + 6);
    EXPECT_LE(r[0].tick, 10u + 7);
    EXPECT_GE(r[1].tick, 10u + 201 + 6) << code;
    EXPECT_LE(r[1].tick, 10u + 201 + 8) << code;
    for (size_t i = 0; i < r.size(); i++) EXPECT_EQ(r[i].code, code);
    // Starts at 2 because the gap between the press and the first repeat is the long hold delay,
    // checked above.
    for (size_t i = 2; i < r.size(); i++) {
      EXPECT_GE(r[i].tick - r[i - 1].tick, 6u);
      EXPECT_LE(r[i].tick - r[i - 1].tick, 7u);
    }
  }
}

TEST(Buttons, InFastModeOnlyAHeldUpOrDownRepeats) {
  // Held from 20 ms for `held`, polled for 700 ticks (1.4 s) in fast mode.
  struct Case {
    const char* what;
    std::vector<sim::Button> buttons;
    sim::Time held;
    unsigned short code;
    bool repeats;
  };
  using B = sim::Button;
  const Case cases[] = {
      {"SELECT pressed", {B::Select}, sim::millis(150), SELECT, false},
      {"SELECT held", {B::Select}, sim::millis(1000), SELECT, false},
      {"LEFT held", {B::Left}, sim::millis(1000), LEFT, false},
      {"RIGHT held", {B::Right}, sim::millis(1000), RIGHT, false},
      {"UP pressed", {B::Up}, sim::millis(150), UP, false},
      {"DOWN pressed", {B::Down}, sim::millis(150), DOWN, false},
      {"DOWN pressed for nearly 400 ms", {B::Down}, sim::millis(380), DOWN, false},
      {"UP and SELECT held together", {B::Up, B::Select}, sim::millis(1000), 0x10C, false},
      {"UP held", {B::Up}, sim::millis(1000), UP, true},
      {"DOWN held", {B::Down}, sim::millis(1000), DOWN, true},
  };
  for (const Case& c : cases) {
    auto bs = c.buttons;
    auto r = poll(kBounce, true, 700,
                  {{sim::millis(20),
                    [bs](sim::Buttons& b) {
                      for (auto x : bs) b.hold(x);
                    }},
                   {sim::millis(20) + c.held, [bs](sim::Buttons& b) {
                      for (auto x : bs) b.release(x);
                    }}});
    ASSERT_FALSE(r.empty()) << c.what;
    for (const Report& x : r) EXPECT_EQ(x.code, c.code) << c.what;
    if (c.repeats) EXPECT_GT(r.size(), 50u) << c.what;
    else EXPECT_EQ(r.size(), 1u) << c.what;
  }
}
