// The whole firmware on a strict board, on both engines: the tour of every
// screen and the watchdog test with its restart. Each must run to its end
// without the board refusing anything the firmware does. (Every scenario file
// runs strict as its own ctest, through vboard scenario --strict.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "tour.h"

using namespace sim;

namespace {

std::vector<std::string> engines() { return {"native", "thumb"}; }

BoardOptions strict_options(const std::string& engine) {
  BoardOptions o;
  o.strict = true;
  if (engine == "thumb") o.thumb_image = CM0_IMAGE;
  return o;
}

// Runs fn on the board; a strict failure ends it with RunEnded.
std::string refusal(Board& b, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const RunEnded& e) {
    return e.why;
  }
  return b.strict_failure() ? b.strict_failure()->text() : "";
}

class StrictFirmware : public testing::TestWithParam<std::string> {};

TEST_P(StrictFirmware, TourOfEveryScreen) {
  Board b(strict_options(GetParam()));
  ASSERT_EQ(b.engine_error(), "");
  EXPECT_EQ(refusal(b, [&] { tour::run(b); }), "");
  EXPECT_GT(b.now(), seconds(60));
}

TEST_P(StrictFirmware, WatchdogTestRestartsTheBoard) {
  Board b(strict_options(GetParam()));
  ASSERT_EQ(b.engine_error(), "");
  int watchdog_resets = 0;
  b.on_event([&](const BoardEvent& e) {
    if (e.kind == BoardEvent::Kind::Reset && e.cause == ResetCause::Watchdog) watchdog_resets++;
  });
  EXPECT_EQ(refusal(b,
                    [&] {
                      b.power_on();
                      b.run_for(seconds(12));
                      for (int i = 0; i < 8; i++) {
                        tour::press(b, Button::Down);
                        b.run_for(seconds(1));
                      }
                      tour::press(b, Button::Select);
                      b.run_for(seconds(20));
                    }),
            "");
  EXPECT_EQ(watchdog_resets, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, StrictFirmware, testing::ValuesIn(engines()));

}  // namespace
