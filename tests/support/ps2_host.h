// The host's end of the PS/2 lines, written from the protocol, for testing the
// device models without the firmware: it reads device-to-host frames (a host
// that resynchronises after 200 us without a clock) and sends request bytes
// (clock held low 150 us, data low, clock let go, then the next bit after each
// falling edge the device makes, and the acknowledge read at the 11th).
#pragma once
#include <cstdint>
#include <vector>

#include "board/board.h"

class Ps2Host {
 public:
  explicit Ps2Host(sim::Board& board)
      : board_(board),
        clock_(board.pin("PA0")),
        data_(board.pin("PA2")),
        clock_drv_(clock_.add_driver("test host")),
        data_drv_(data_.add_driver("test host")) {
    clock_.listen([this](bool level) {
      if (!level) on_falling_edge();
    });
  }

  // Holds the clock low (inhibit) or lets it go.
  void inhibit(bool on) { clock_.drive(clock_drv_, on ? sim::Drive::Low : sim::Drive::None); }

  // Sends one request byte and runs the board until the device has clocked it
  // in (or for 20 ms); false when the device did not take it whole.
  bool request(uint8_t byte, bool good_parity = true) {
    const bool parity = (__builtin_popcount(byte) % 2 == 0) == good_parity;
    frame_ = byte | (parity ? 1u << 8 : 0u) | 1u << 9;
    bit_ = 0;
    acked_ = false;
    sending_ = true;
    sim::Scheduler& s = board_.scheduler();
    const sim::Time t0 = board_.now();
    s.schedule_at(t0, [this] { clock_.drive(clock_drv_, sim::Drive::Low); });
    s.schedule_at(t0 + sim::micros(150), [this] { data_.drive(data_drv_, sim::Drive::Low); });
    s.schedule_at(t0 + sim::micros(170), [this] { clock_.drive(clock_drv_, sim::Drive::None); });
    for (int i = 0; i < 20 && sending_; i++) board_.run_for(sim::millis(1));
    if (sending_) {
      sending_ = false;
      data_.drive(data_drv_, sim::Drive::None);
    }
    return acked_;
  }

  // Frames read from the device, and those cut off before their 11th bit.
  std::vector<unsigned> bytes;
  int aborted = 0;

 private:
  void on_falling_edge() {
    if (clock_.driving(clock_drv_) == sim::Drive::Low) return;
    if (sending_) {
      if (bit_ < 10) {
        data_.drive(data_drv_, (frame_ >> bit_) & 1 ? sim::Drive::None : sim::Drive::Low);
        bit_++;
      } else {
        acked_ = !data_.level();
        sending_ = false;
      }
      return;
    }
    const sim::Time now = board_.now();
    if (now - last_ > sim::micros(200)) aborted += bits_.empty() ? 0 : 1, bits_.clear();
    last_ = now;
    bits_.push_back(data_.level() ? 1 : 0);
    if (bits_.size() == 11) {
      unsigned b = 0;
      for (int i = 0; i < 8; i++) b |= static_cast<unsigned>(bits_[1 + i]) << i;
      bytes.push_back(b);
      bits_.clear();
    }
  }

  sim::Board& board_;
  sim::Net& clock_;
  sim::Net& data_;
  sim::DriverId clock_drv_, data_drv_;
  bool sending_ = false;
  bool acked_ = false;
  unsigned frame_ = 0;
  int bit_ = 0;
  std::vector<int> bits_;
  sim::Time last_ = 0;
};
