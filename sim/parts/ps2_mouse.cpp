// PS/2 mouse: requests, the sample clock, packets and the hand that moves it.
#include "parts/ps2_mouse.h"

#include <algorithm>

#include "core/cpu.h"

namespace sim {

namespace {
// Turns host requests and hand movements into replies and 3-byte packets. Request bytes arrive
// through the callback set on line_, while move and set_button only change state and ask
// schedule_sample for a tick. Movement passes from moves_ to hand_dx_ and hand_dy_, then at the
// hand's speed into pending_dx_ and pending_dy_, and from there into packets. The tick is
// scheduled again only while has_news() holds, so a mouse at rest leaves no sample event in the
// scheduler.
constexpr Time kSelfTest = millis(500);
constexpr Time kClickHold = millis(100);
}  // namespace

bool parse_mouse_button(const std::string& name, MouseButton& out) {
  if (name == "left") out = MouseButton::Left;
  else if (name == "right") out = MouseButton::Right;
  else if (name == "middle") out = MouseButton::Middle;
  else return false;
  return true;
}

// The order of kNames follows the values of MouseButton, which index it.
const char* mouse_button_name(MouseButton b) {
  static const char* const kNames[] = {"left", "right", "middle"};
  return kNames[static_cast<int>(b)];
}

Ps2Mouse::Ps2Mouse(Cpu& cpu, Net& clock, Net& data) : cpu_(cpu), line_(cpu, clock, data, "PS/2 mouse") {
  line_.on_host_byte([this](uint8_t cmd) { on_command(cmd); });
}

void Ps2Mouse::connect(bool on) {
  line_.connect(on);
  cpu_.scheduler().cancel(sample_event_);
  if (on) {
    schedule_sample();
  } else {
    hand_dx_ = hand_dy_ = 0;  // a hand on a mouse that reaches nothing
    moves_.clear();
  }
}

void Ps2Mouse::power_on() {
  cpu_.scheduler().cancel(self_test_event_);
  cpu_.scheduler().cancel(sample_event_);
  defaults();
  pending_dx_ = pending_dy_ = hand_dx_ = hand_dy_ = 0;
  moves_.clear();
  // A button held through the reset stays in buttons_ but counts as reported, so it makes no
  // packet until it changes.
  reported_buttons_ = buttons_;
  sample_base_ = cpu_.now();
}

void Ps2Mouse::defaults() {
  reporting_ = false;
  rate_ = 100;
  resolution_ = 2;
  awaiting_arg_ = 0;
}

void Ps2Mouse::set_sample_rate(uint32_t per_second) {
  rate_ = per_second;
  // schedule_sample does nothing while a tick is pending, so without the cancel the next tick
  // would still come at the old rate.
  cpu_.scheduler().cancel(sample_event_);
  schedule_sample();
}

void Ps2Mouse::on_command(uint8_t cmd) {
  if (awaiting_arg_ != 0) {
    const uint8_t which = awaiting_arg_;
    // Cleared before the check, so a refused argument also ends the request and the host has to
    // send 0xF3 or 0xE8 again.
    awaiting_arg_ = 0;
    static const uint8_t kRates[] = {10, 20, 40, 60, 80, 100, 200};
    const bool rate_ok = std::find(std::begin(kRates), std::end(kRates), cmd) != std::end(kRates);
    if ((which == 0xF3 && !rate_ok) || (which == 0xE8 && cmd > 3)) {
      line_.reply({0xFE});
      return;
    }
    if (which == 0xF3) set_sample_rate(cmd);
    else resolution_ = cmd;
    line_.reply({0xFA});
    return;
  }
  if (cmd == 0xFE) {
    line_.reply({line_.last_sent()});
    return;
  }
  line_.clear();  // a request drops the reports not sent yet; the answer goes first
  switch (cmd) {
    case 0xFF:
      power_on();
      line_.reply({0xFA});
      // power_on has just cancelled any earlier self-test, so a second reset within 500 ms still
      // gives a single 0xAA 0x00.
      self_test_event_ = cpu_.scheduler().schedule_at(cpu_.now() + kSelfTest, [this] {
        line_.send(0xAA);
        line_.send(0x00);
      });
      return;
    case 0xF6: defaults(); break;
    case 0xF5: reporting_ = false; break;
    case 0xF4:
      reporting_ = true;
      // Reporting starts from here: earlier unreported counts are dropped and the present buttons
      // are taken as known.
      pending_dx_ = pending_dy_ = 0;
      reported_buttons_ = buttons_;
      break;
    case 0xF3:
    case 0xE8: awaiting_arg_ = cmd; break;
    case 0xF2: line_.reply({0xFA, 0x00}); return;
    case 0xEA:  // stream mode, which it is in
    case 0xE6:  // scaling 1:1 and 2:1, not modelled
    case 0xE7: break;
    default: line_.reply({0xFE}); return;
  }
  line_.reply({0xFA});
  schedule_sample();
}

void Ps2Mouse::move(int dx, int dy) {
  if (!connected() || !reporting_ || (dx == 0 && dy == 0)) return;  // a mouse that reports nothing
  // A hand at zero means moves_ is empty too, because sample() loads the next movement as soon as
  // one is used up.
  if (hand_dx_ == 0 && hand_dy_ == 0) {
    hand_dx_ = dx;
    hand_dy_ = dy;
  } else {
    moves_.push_back({dx, dy});
  }
  schedule_sample();
}

void Ps2Mouse::set_button(MouseButton b, bool down) {
  const uint8_t bit = static_cast<uint8_t>(1u << static_cast<int>(b));
  buttons_ = down ? (buttons_ | bit) : (buttons_ & ~bit);
  schedule_sample();
}

void Ps2Mouse::click(MouseButton b) {
  set_button(b, true);
  // A count and not a flag, so that busy() stays true until the last of several overlapping clicks
  // is released.
  clicks_++;
  cpu_.scheduler().schedule_at(cpu_.now() + kClickHold, [this, b] {
    clicks_--;
    set_button(b, false);
  });
}

bool Ps2Mouse::has_news() const {
  return reporting_ && (hand_dx_ != 0 || hand_dy_ != 0 || !moves_.empty() || pending_dx_ != 0 || pending_dy_ != 0 ||
                        buttons_ != reported_buttons_);
}

bool Ps2Mouse::busy() const { return clicks_ > 0 || (connected() && (has_news() || line_.busy())); }

void Ps2Mouse::send_bytes(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) line_.send(b);
}

// The next tick of the sample clock, when there is something to report.
void Ps2Mouse::schedule_sample() {
  Scheduler& s = cpu_.scheduler();
  if (!connected() || s.pending(sample_event_) || !has_news()) return;
  const Time period = kUnitsPerSecond / (rate_ != 0 ? rate_ : 1);
  const Time since = cpu_.now() - sample_base_;
  // Ticks fall on whole periods after sample_base_, strictly later than now: at rate 100, 25 ms
  // after the base gives 25 / 10 + 1 = 3 periods, so 30 ms.
  sample_event_ = s.schedule_at(sample_base_ + (since / period + 1) * period, [this] { sample(); });
}

void Ps2Mouse::sample() {
  if (!reporting_) return;
  // The hand's movement during this sample period.
  const int step = std::max(1, hand_speed_ / static_cast<int>(rate_ != 0 ? rate_ : 1));
  // With speed 300 and rate 100 step is 3, so a hand_dx_ of -7 goes out as -3, -3 and -1 over
  // three ticks.
  const int mx = std::clamp(hand_dx_, -step, step), my = std::clamp(hand_dy_, -step, step);
  hand_dx_ -= mx;
  hand_dy_ -= my;
  if (hand_dx_ == 0 && hand_dy_ == 0 && !moves_.empty()) {
    hand_dx_ = moves_.front().first;
    hand_dy_ = moves_.front().second;
    moves_.pop_front();
  }
  pending_dx_ += mx;
  pending_dy_ += my;
  // A packet once the last one is out; what it cannot carry waits for the next.
  if (!line_.busy() && (pending_dx_ != 0 || pending_dy_ != 0 || buttons_ != reported_buttons_)) {
    // The range of a 9-bit signed value: 300 pending counts send 255 with the overflow bit set,
    // and 45 stay for a later packet.
    const int x = std::clamp(pending_dx_, -256, 255), y = std::clamp(pending_dy_, -256, 255);
    const bool x_over = x != pending_dx_, y_over = y != pending_dy_;
    const uint8_t first = static_cast<uint8_t>(buttons_ | 0x08 | (x < 0 ? 0x10 : 0) | (y < 0 ? 0x20 : 0) |
                                               (x_over ? 0x40 : 0) | (y_over ? 0x80 : 0));
    line_.send(first);
    line_.send(static_cast<uint8_t>(x & 0xFF));
    line_.send(static_cast<uint8_t>(y & 0xFF));
    pending_dx_ -= x;
    pending_dy_ -= y;
    reported_buttons_ = buttons_;
  }
  schedule_sample();
}

}  // namespace sim
