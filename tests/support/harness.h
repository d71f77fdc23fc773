// A board whose firmware is driven by the test: the fiber runs a small loop that
// executes the calls the test posts, so that firmware functions run exactly as
// on the chip, with virtual time, interrupts and the models behind them. The
// board is strict: a firmware module that does what the board would not
// answer as the chip does fails its test there.
#pragma once
#include <gtest/gtest.h>

#include <functional>

#include "board/board.h"
#include "mcu.h"

class Harness {
 public:
  explicit Harness(const sim::BoardOptions& options = {}) : board(strict(options)) {}

  // Powers on; the fiber runs `setup` (on the fiber, as the firmware would),
  // then waits for calls.
  void start(std::function<void()> setup = nullptr) {
    board.power_on([this, setup] {
      if (setup) setup();
      for (;;) {
        if (pending_) {
          auto fn = std::move(pending_);
          pending_ = nullptr;
          fn();
          done_ = true;
        }
        __NOP();
      }
    });
  }

  // Runs fn on the fiber and returns once it has returned.
  void call(std::function<void()> fn, sim::Time limit = sim::seconds(100)) {
    done_ = false;
    pending_ = std::move(fn);
    const sim::Time end = board.now() + limit;
    try {
      while (!done_ && board.now() < end) board.run_for(sim::micros(20));
    } catch (const sim::RunEnded& e) {
      FAIL() << e.why;
    }
    ASSERT_TRUE(done_) << "the firmware call did not return within the time limit";
  }

  sim::Board board;

 private:
  static sim::BoardOptions strict(sim::BoardOptions options) {
    options.strict = true;
    return options;
  }
  std::function<void()> pending_;
  bool done_ = false;
};
