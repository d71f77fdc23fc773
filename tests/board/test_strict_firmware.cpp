// The whole firmware on a strict board, on both engines: the tour of every
// screen, the watchdog test with its restart, and every scenario file. Each
// must run to its end without the board refusing anything the firmware does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/scenario/scenario.h"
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

// Every scenario file, run by the scenario runner on a board made strict
// before its first step.
struct ScenarioRun {
  std::string file, engine;
};

std::vector<ScenarioRun> scenario_runs() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(SCENARIO_DIR))
    if (e.path().extension() == ".yaml") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::vector<ScenarioRun> runs;
  for (const std::string& engine : engines())
    for (const std::string& f : files) runs.push_back({f, engine});
  return runs;
}

void PrintTo(const ScenarioRun& r, std::ostream* os) { *os << r.engine << " " << r.file; }

class StrictScenario : public testing::TestWithParam<ScenarioRun> {};

TEST_P(StrictScenario, PassesOnAStrictBoard) {
  ScenarioArgs args;
  args.path = GetParam().file;
  args.out_dir = std::string(SCENARIO_OUT) + "/" + GetParam().engine;
  if (GetParam().engine == "thumb") args.board.thumb_image = CM0_IMAGE;
  std::filesystem::create_directories(args.out_dir);
  args.attach = [](Board& b) {
    b.set_strict(true);
    return true;
  };
  EXPECT_EQ(run_scenario(args), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, StrictScenario, testing::ValuesIn(scenario_runs()),
                         [](const testing::TestParamInfo<ScenarioRun>& info) {
                           return info.param.engine + "_" + std::filesystem::path(info.param.file).stem().string();
                         });

}  // namespace
