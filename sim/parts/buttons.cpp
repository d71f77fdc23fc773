// Button contacts and their bounce.
#include "parts/buttons.h"

#include "core/cpu.h"

namespace sim {

namespace {
const char* const kNames[kButtonCount] = {"SELECT", "UP", "DOWN", "LEFT", "RIGHT"};
const char* const kPins[kButtonCount] = {"PB10", "PB9", "PB8", "PB3", "PB2"};
// A contact that bounces opens and closes at these fractions of the bounce time
// before it settles at the end of it.
constexpr double kChatter[4] = {0.15, 0.35, 0.55, 0.75};
}  // namespace

const char* button_name(Button b) { return kNames[static_cast<int>(b)]; }
const char* button_pin(Button b) { return kPins[static_cast<int>(b)]; }

bool parse_button(const std::string& name, Button& out) {
  for (int i = 0; i < kButtonCount; i++)
    if (name == kNames[i]) {
      out = static_cast<Button>(i);
      return true;
    }
  return false;
}

Buttons::Buttons(Cpu& cpu, std::array<Net*, kButtonCount> pins) : cpu_(cpu), pins_(pins) {
  for (int i = 0; i < kButtonCount; i++) {
    pins_[i]->drive(pins_[i]->add_driver("board pull-up"), Drive::PullUp);
    drivers_[i] = pins_[i]->add_driver(std::string("button ") + kNames[i]);
  }
}

void Buttons::hold(Button b) { change(static_cast<int>(b), true); }
void Buttons::release(Button b) { change(static_cast<int>(b), false); }

void Buttons::press(Button b, Time down) {
  hold(b);
  cpu_.scheduler().schedule_at(cpu_.now() + down, [this, b] { release(b); });
}

void Buttons::contact(int i, bool closed) { pins_[i]->drive(drivers_[i], closed ? Drive::Low : Drive::None); }

void Buttons::change(int i, bool closed) {
  if (held_[i] == closed) return;
  held_[i] = closed;
  for (auto& ev : chatter_) cpu_.scheduler().cancel(ev[i]);
  contact(i, closed);
  if (bounce_ == 0) return;
  // Open, close, open, close again...: the contact ends where it was asked to.
  for (int k = 0; k < 4; k++) {
    const bool level = (k % 2 == 0) ? !closed : closed;
    chatter_[k][i] = cpu_.scheduler().schedule_at(cpu_.now() + static_cast<Time>(bounce_ * kChatter[k]),
                                                  [this, i, level] { contact(i, level); });
  }
}

}  // namespace sim
