// The five board buttons: each a contact from its port B pin to ground, with the
// board's external pull-up, so a pressed button reads 0. Optional contact
// bounce: on every press or release the contact chatters for the bounce time
// before it settles.
#pragma once
#include <array>
#include <string>

#include "core/net.h"
#include "core/scheduler.h"

namespace sim {

class Cpu;

enum class Button { Select, Up, Down, Left, Right };
constexpr int kButtonCount = 5;
const char* button_name(Button b);
bool parse_button(const std::string& name, Button& out);
// The MCU pin each button is wired to.
const char* button_pin(Button b);

class Buttons {
 public:
  Buttons(Cpu& cpu, std::array<Net*, kButtonCount> pins);
  void set_bounce(Time t) { bounce_ = t; }
  Time bounce() const { return bounce_; }
  void hold(Button b);
  void release(Button b);
  // Holds the button for `down` of virtual time, then lets it go.
  void press(Button b, Time down);
  bool held(Button b) const { return held_[static_cast<int>(b)]; }

 private:
  void change(int i, bool closed);
  void contact(int i, bool closed);

  Cpu& cpu_;
  std::array<Net*, kButtonCount> pins_;
  std::array<DriverId, kButtonCount> drivers_;
  std::array<bool, kButtonCount> held_{};
  std::array<Scheduler::EventId, kButtonCount> chatter_[4];
  Time bounce_ = 0;
};

}  // namespace sim
