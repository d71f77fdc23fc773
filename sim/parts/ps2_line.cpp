// Frames, host inhibit and host requests on a PS/2 device's lines.
#include "parts/ps2_line.h"

#include "core/cpu.h"

namespace sim {

Ps2Line::Ps2Line(Cpu& cpu, Net& clock, Net& data, const std::string& who)
    : cpu_(cpu), clock_(clock), data_(data), clock_drv_(clock.add_driver(who)), data_drv_(data.add_driver(who)) {
  set_clock_hz(clock_hz_);
  clock_.listen([this](bool level) { on_clock(level); });
}

void Ps2Line::set_clock_hz(uint32_t hz) {
  clock_hz_ = hz;
  half_ = kUnitsPerSecond / hz / 2;
}

void Ps2Line::connect(bool on) {
  if (on == connected_) return;
  connected_ = on;
  cpu_.scheduler().cancel(event_);
  in_frame_ = receiving_ = false;
  hung_ = false;
  pull(clock_, clock_drv_, false);
  pull(data_, data_drv_, false);
  if (!on) queue_.clear();
  else pump();
}

void Ps2Line::pull(Net& n, DriverId drv, bool low) { n.drive(drv, low ? Drive::Low : Drive::None); }

void Ps2Line::send(uint8_t b, Time gap_after) {
  if (!connected_) return;  // bytes of an unplugged device reach nothing
  queue_.push_back({b, gap_after});
  pump();
}

void Ps2Line::reply(std::initializer_list<uint8_t> bytes) {
  if (!connected_) return;
  // A frame the host cut off is still at the front; the answer goes before it.
  auto at = queue_.begin();
  for (uint8_t b : bytes) at = queue_.insert(at, Pending{b, kBurstGap}) + 1;
  pump();
}

void Ps2Line::clear() {
  // A frame on the wire finishes.
  queue_.erase(in_frame_ ? queue_.begin() + 1 : queue_.begin(), queue_.end());
}

// Starts the next frame when the line allows it, or looks again a little later.
void Ps2Line::pump() {
  if (!connected_ || hung_ || in_frame_ || receiving_ || queue_.empty() || cpu_.scheduler().pending(event_)) return;
  const Time now = cpu_.now();
  if (now < ready_at_ || clock_inhibited()) {
    const Time at = now < ready_at_ ? ready_at_ : now + micros(100);
    event_ = cpu_.scheduler().schedule_at(at, [this] { pump(); });
    return;
  }
  start_frame();
}

void Ps2Line::start_frame() {
  const uint8_t b = queue_.front().byte;
  const bool even = __builtin_popcount(b) % 2 == 0;
  frame_ = static_cast<uint16_t>((b << 1) | (even ? (1u << 9) : 0) | (1u << 10));
  in_frame_ = true;
  step_ = 0;
  frame_step();
}

// Three steps a bit: data set, clock low a quarter period later (the host
// reads), clock high half a period after that; the next bit's data comes a
// quarter period after the rising edge.
void Ps2Line::frame_step() {
  const int bit = step_ / 3;
  const int phase = step_ % 3;
  step_++;
  const Time q = half_ / 2;
  switch (phase) {
    case 0: pull(data_, data_drv_, !((frame_ >> bit) & 1u)); break;
    case 1:
      if (drop_after_ == 0) {
        drop_after_ = -1;  // this falling edge never reaches the line
      } else {
        if (drop_after_ > 0) drop_after_--;
        pull(clock_, clock_drv_, true);
      }
      event_ = cpu_.scheduler().schedule_at(cpu_.now() + half_, [this] { frame_step(); });
      return;
    default:
      pull(clock_, clock_drv_, false);
      if (clock_inhibited() && bit < 10) {
        // The host holds the clock: give up and send the byte again later.
        in_frame_ = false;
        pull(data_, data_drv_, false);
        ready_at_ = cpu_.now() + micros(50);
        pump();
        return;
      }
      if (bit == 10) {
        in_frame_ = false;
        pull(data_, data_drv_, false);
        last_sent_ = queue_.front().byte;
        ready_at_ = cpu_.now() + micros(50) + queue_.front().gap_after;
        queue_.pop_front();
        pump();
        return;
      }
      break;
  }
  event_ = cpu_.scheduler().schedule_at(cpu_.now() + q, [this] { frame_step(); });
}

// A host that holds the clock low for 100 us or more, with the data line low
// when it lets the clock go, asks to send a byte.
void Ps2Line::on_clock(bool level) {
  if (!connected_ || hung_ || clock_.driving(clock_drv_) == Drive::Low) return;
  const Time now = cpu_.now();
  if (!level) {
    host_low_since_ = now;
    return;
  }
  if (in_frame_ || receiving_ || data_.level() || now - host_low_since_ < micros(100)) return;
  receiving_ = true;
  rx_bit_ = 0;
  rx_frame_ = 0;
  cpu_.scheduler().cancel(event_);
  event_ = cpu_.scheduler().schedule_at(now + half_, [this] { request_step(); });
}

// Eleven clocks: data bits and parity read at the rising edges, then the stop
// bit, then the device's acknowledge (data low for one clock).
void Ps2Line::request_step() {
  const bool clock_low = clock_.driving(clock_drv_) == Drive::Low;
  if (!clock_low) {
    if (rx_bit_ == hang_after_) {
      // The device stops clocking for good, lines released.
      hang_after_ = -1;
      hung_ = true;
      receiving_ = false;
      pull(data_, data_drv_, false);
      return;
    }
    if (rx_bit_ == 10) pull(data_, data_drv_, true);  // acknowledge
    pull(clock_, clock_drv_, true);
  } else {
    pull(clock_, clock_drv_, false);
    if (rx_bit_ < 10) rx_frame_ |= static_cast<uint16_t>(data_.level() ? 1u : 0u) << rx_bit_;
    rx_bit_++;
    if (rx_bit_ == 11) {
      pull(data_, data_drv_, false);
      receiving_ = false;
      ready_at_ = cpu_.now() + micros(500);
      const uint8_t cmd = static_cast<uint8_t>(rx_frame_ & 0xFF);
      const bool odd = __builtin_popcount(rx_frame_ & 0x1FFu) % 2 == 1;
      const bool stop = (rx_frame_ >> 9) & 1;
      if (!odd || !stop) {
        reply({0xFE});  // a bad parity or stop bit: "resend"
      } else {
        commands_.push_back(cmd);
        if (host_byte_) host_byte_(cmd);
      }
      pump();
      return;
    }
  }
  event_ = cpu_.scheduler().schedule_at(cpu_.now() + half_, [this] { request_step(); });
}

}  // namespace sim
