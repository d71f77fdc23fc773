// LED toggles and the buzzer state machine, on the board's pins.
#include <gtest/gtest.h>

#include "buzzer.h"
#include "harness.h"
#include "itmr.h"
#include "led.h"
#include "main.h"

namespace {
struct LedBoard : ::testing::Test {
  void SetUp() override {
    h.start([] {
      SystemInit();
      itmr_Init();
      led_Init();
      buzzer_Init();
    });
    h.call([] {});
  }
  bool level(const char* pin) { return h.board.pin(pin).level(); }
  Harness h;
};
}  // namespace

TEST_F(LedBoard, ToggleDrivesTheLedsPinHighThenLow) {
  ASSERT_FALSE(level("PA9"));
  h.call([] { led_Toggle(6); });
  EXPECT_TRUE(level("PA9"));
  h.call([] { led_Toggle(6); });
  EXPECT_FALSE(level("PA9"));
}

TEST_F(LedBoard, NumbersWithoutAPinChangeNoPin) {
  int changes = 0;
  for (const char* pin : {"PA6", "PA7", "PA8", "PA9", "PB3", "PA5"}) h.board.pin(pin).listen([&](bool) { changes++; });
  h.call([] {
    led_Toggle(9);
    led_Toggle(1);
    led_Toggle(0);
    led_Toggle(7);
    led_Write(8, true);
  });
  EXPECT_EQ(changes, 0);
  // LED 1 kept its own flag: two more toggles of LED 6 still start from off.
  h.call([] { led_Toggle(6); });
  EXPECT_TRUE(level("PA9"));
}

TEST_F(LedBoard, WriteLeavesTheToggleFlag) {
  h.call([] { led_Write(3, true); });
  EXPECT_TRUE(level("PA7"));
  h.call([] { led_Toggle(3); });  // flag was off: toggles to on
  EXPECT_TRUE(level("PA7"));
}

TEST_F(LedBoard, BeepStartsOnTheSecondWorkAndLastsJustOverItsLength) {
  struct Case {
    unsigned first, second;  // a request, and a second request while it sounds (0: none)
    unsigned second_after;   // ticks into the beep when the second request comes
    unsigned expect_ticks;   // beep length in ticks
  } cases[] = {{200, 0, 0, 201}, {200, 50, 100, 100}, {200, 50, 20, 51}, {200, 500, 100, 501}};
  for (const Case& k : cases) {
    unsigned start = 0, end = 0;
    bool high_after_first = true, second_beep = false;
    h.call([&] {
      buzzer_On(k.first);
      buzzer_Work();
      high_after_first = h.board.buzzer();
      buzzer_Work();
      start = itmr_GetTick();
      bool asked = k.second == 0;
      while (h.board.buzzer()) {
        if (!asked && itmr_GetTick() - start >= k.second_after) {
          buzzer_On(k.second);
          asked = true;
        }
        buzzer_Work();
      }
      end = itmr_GetTick();
      const unsigned quiet_until = itmr_GetTick() + 50;
      while (itmr_GetTick() < quiet_until) {
        buzzer_Work();
        second_beep |= h.board.buzzer();
      }
    });
    EXPECT_FALSE(high_after_first) << "the first pass only takes the request";
    EXPECT_EQ(end - start, k.expect_ticks) << "beep " << k.first << " then " << k.second;
    EXPECT_FALSE(second_beep) << "the end of a beep clears the request";
  }
}
