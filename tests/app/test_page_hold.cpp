// The board of vboard serve while a debugger holds it: the pages are told, and
// what they send meanwhile waits, entering once the board runs again, spaced as
// it came. The debugger here is a stand-in that holds the board's thread at
// the start of a slice, as gdb on the image does at its end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "app/scenario/values.h"
#include "app/serve/page_session.h"
#include "app/terminal/pacing.h"
#include "board/board.h"

namespace {

// Holds the board when asked: its thread waits at the next slice until let go.
class StandInDebugger final : public sim::BoardDebugger {
 public:
  explicit StandInDebugger(sim::Board& board) : board_(board) {
    board.run_through([this](sim::Time t) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (hold_) {
          held_at_ = board_.now();
          waiting_ = true;
          turn_.notify_all();
          turn_.wait(lock, [this] { return !hold_; });
          waiting_ = false;
        }
      }
      board_.cpu().run_until(t);
    });
  }
  ~StandInDebugger() override { board_.run_through(nullptr); }
  bool holds() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return hold_ && waiting_;
  }
  void between_slices() override {}
  void finish() override { let_go(); }

  // Returns once the board's thread waits, with the virtual time it waits at.
  sim::Time hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    hold_ = true;
    turn_.wait(lock, [this] { return waiting_; });
    return held_at_;
  }
  void let_go() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    turn_.notify_all();
  }

 private:
  sim::Board& board_;
  std::mutex mutex_;
  std::condition_variable turn_;
  bool hold_ = false, waiting_ = false;
  sim::Time held_at_ = 0;
};

class HeldPageSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/page-hold-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    args_.speed = "max";
    args_.attach = [this](sim::Board& board) {
      auto d = std::make_unique<StandInDebugger>(board);
      debugger_ = d.get();
      return d;
    };
    session_ = std::make_unique<sim::PageSession>(args_, dir_ + "/session.vcd");
    ASSERT_TRUE(session_->start());
    session_->set_sender([this](std::shared_ptr<const std::string> msg) {
      const auto j = nlohmann::json::parse(*msg, nullptr, false);
      if (!j.is_object()) return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (j.value("t", "") == "state") board_ns_ = j.value("time_ns", uint64_t{0});
      if (j.value("t", "") == "gdb") told_held_.push_back(j.value("held", false));
    });
    board_ = std::thread([this] { session_->run(); });
  }
  void TearDown() override {
    debugger_->let_go();
    session_->stop();
    board_.join();
    session_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Waits until the board has run past virtual time t (in ns).
  void run_past(uint64_t ns) {
    for (int i = 0; i < 4000 && board_ns() < ns; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(board_ns(), ns);
  }
  uint64_t board_ns() {
    std::lock_guard<std::mutex> lock(mutex_);
    return board_ns_;
  }
  std::vector<bool> told_held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return told_held_;
  }
  // The virtual time at which the recording's step `line` comes: the sum of
  // the waits before it.
  static sim::Time time_of(const std::string& yaml, const std::string& line) {
    std::istringstream lines(yaml);
    sim::Time t = 0;
    for (std::string l; std::getline(lines, l);) {
      if (l == line) return t;
      const size_t at = l.find("- wait: ");
      sim::Time w = 0;
      if (at != std::string::npos && sim::parse_duration(l.substr(at + 8), w)) t += w;
    }
    ADD_FAILURE() << "no step '" << line << "' in\n" << yaml;
    return 0;
  }

  sim::ServeArgs args_;
  std::string dir_;
  std::unique_ptr<sim::PageSession> session_;
  StandInDebugger* debugger_ = nullptr;
  std::thread board_;
  std::mutex mutex_;
  uint64_t board_ns_ = 0;
  std::vector<bool> told_held_;
};

TEST_F(HeldPageSessionTest, InputsWaitWhileHeldAndEnterAfterSpacedAsTheyCame) {
  run_past(500'000'000);
  const sim::Time held_at = debugger_->hold();
  session_->watch_hold();
  EXPECT_EQ(told_held(), std::vector<bool>{true});
  EXPECT_EQ(session_->greeting().back(), R"({"t":"gdb","held":true})") << "a page opened now is told";

  // A click of 237 ms and a key typed 40 ms later, while the board waits.
  const double t0 = sim::wall_seconds();
  session_->take_message(R"({"t":"button","name":"UP","down":true})", nullptr, t0);
  session_->take_message(R"({"t":"button","name":"UP","down":false})", nullptr, t0 + 0.237);
  session_->take_message(R"({"t":"key","code":"KeyQ","down":true})", nullptr, t0 + 0.277);
  session_->take_message(R"({"t":"key","code":"KeyQ","down":false})", nullptr, t0 + 0.3);
  debugger_->let_go();
  session_->watch_hold();
  EXPECT_EQ(told_held(), (std::vector<bool>{true, false}));
  // Sent after the board runs again: it enters after those that waited.
  session_->take_message(R"({"t":"adc","mv":1200})");
  run_past(sim::to_seconds(held_at) * 1e9 + 1e9);

  std::string yaml;
  ASSERT_TRUE(session_->scenario_yaml(yaml));
  const sim::Time down = time_of(yaml, "  - hold: UP"), up = time_of(yaml, "  - release: UP"),
                  key = time_of(yaml, "  - key_down: 'q'"), key_up = time_of(yaml, "  - key_up: 'q'"),
                  adc = time_of(yaml, "  - adc: 1200mV");
  EXPECT_GE(down, held_at) << "not given to the board while it was held\n" << yaml;
  // Each at the first slice boundary after its time: within 10 ms of it (and
  // a block of the firmware, by which a slice can run past its end).
  const auto near = [](sim::Time a, double ms) {
    return static_cast<double>(a) >= ms * sim::kUnitsPerSecond / 1000 &&
           static_cast<double>(a) <= (ms + 10.1) * sim::kUnitsPerSecond / 1000;
  };
  EXPECT_TRUE(near(up - down, 237)) << yaml;
  EXPECT_TRUE(near(key - down, 277)) << yaml;
  EXPECT_TRUE(near(key_up - down, 300)) << yaml;
  EXPECT_GE(adc, key_up) << yaml;
}

}  // namespace
