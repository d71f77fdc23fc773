// The tour of every screen that the image's measurements and the native
// engine's calibration share: the logos, typing on the main menu, then each
// item of the main menu but the watchdog test (which stops the board) opened,
// left to run, typed on, pressed and closed. Presses are a person's, 150 ms
// down and 150 ms up: the image's status-line refresh keeps the buttons
// unread for up to about 80 ms.
#pragma once
#include "board/board.h"

namespace sim::tour {

inline void press(Board& b, Button button) {
  b.buttons().hold(button);
  b.run_for(millis(150));
  b.buttons().release(button);
  b.run_for(millis(150));
}

inline void run(Board& b) {
  b.power_on();
  b.run_for(seconds(12));
  b.keyboard().type("the quick brown fox 0123456789");
  b.run_for(seconds(2));
  for (int item = 0; item < 11; item++) {
    if (item != 8) {
      press(b, Button::Select);
      b.run_for(seconds(2));
      b.keyboard().type("abc");
      b.run_for(millis(500));
      press(b, Button::Select);
      b.run_for(seconds(1));
      press(b, Button::Left);
      press(b, Button::Left);
      b.run_for(seconds(1));
    }
    // The seventh step scrolls the menu, whose whole window is then drawn
    // again: the next press waits for it.
    press(b, Button::Down);
    b.run_for(seconds(1));
  }
}

}  // namespace sim::tour
