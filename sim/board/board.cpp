// Board wiring and event reporting.
#include "board.h"

#include "stall_guard.h"

namespace sim {

const std::vector<Board::LedWire>& Board::led_wiring() {
  static const std::vector<LedWire> wiring = {{2, "PB3"}, {3, "PA7"}, {4, "PA6"}, {5, "PA8"}, {6, "PA9"}};
  return wiring;
}

std::string describe(const BoardEvent& e) {
  const std::string at = "[" + format_time(e.time) + "] ";
  switch (e.kind) {
    case BoardEvent::Kind::Led: return at + "LED" + std::to_string(e.led) + (e.on ? " on" : " off");
    case BoardEvent::Kind::Buzzer: return at + (e.on ? "buzzer on" : "buzzer off");
    case BoardEvent::Kind::Reset: return at + "reset: " + reset_cause_name(e.cause);
  }
  return at;
}

Board::Board(const BoardOptions& options) : cpu_(scheduler_), mcu_(cpu_, McuOptions{options.hse_fails}) {
  for (const LedWire& w : led_wiring()) {
    const int number = w.number;
    leds_.push_back(std::make_unique<Indicator>("LED" + std::to_string(number), mcu_.pin(w.pin),
                                                [this, number](const Indicator&, bool on) {
                                                  emit({BoardEvent::Kind::Led, now(), number, on});
                                                }));
  }
  buzzer_ = std::make_unique<Indicator>("buzzer", mcu_.pin(kBuzzerPin), [this](const Indicator&, bool on) {
    emit({BoardEvent::Kind::Buzzer, now(), 0, on});
  });
  if (!options.vcd_path.empty()) {
    vcd_ = std::make_unique<VcdWriter>(cpu_, options.vcd_path);
    for (char p = 'A'; p <= 'C'; p++)
      for (int n = 0; n < 16; n++) vcd_->trace(mcu_.pin(p, n));
    vcd_->start();
  }
  cpu_.on_reset([this](ResetCause cause) {
    if (vcd_) vcd_->reset_event(static_cast<int>(cause));
    BoardEvent e{BoardEvent::Kind::Reset, now()};
    e.cause = cause;
    emit(e);
  });
  StallGuard::arm();
}

Board::~Board() { StallGuard::disarm(); }

void Board::power_on(std::function<void()> entry) { cpu_.power_on(std::move(entry)); }

void Board::run_until(Time t) { cpu_.run_until(t); }

bool Board::led(int number) const {
  for (size_t i = 0; i < led_wiring().size(); i++)
    if (led_wiring()[i].number == number) return leds_[i]->on();
  return false;
}

void Board::emit(const BoardEvent& e) {
  for (auto& fn : listeners_) fn(e);
}

}  // namespace sim
