// A PS/2 keyboard on the socket's clock and data lines (open collector: it
// pulls low or lets go). Device-to-host frames: start 0, 8 data bits LSB first,
// odd parity, stop 1, at a clock of 10 to 16.7 kHz (default 12.5 kHz); data
// changes while the clock is high, a quarter period after its rising edge, and
// is valid while it is low. Frames start only after 50 us of idle, high clock.
// A host holding the clock low inhibits it: no frame starts, and a frame
// interrupted before its 11th clock is sent again later. Host-to-device
// requests (the host pulls the clock low, then data low, then releases the
// clock) are clocked in and acknowledged; 0xFF answers 0xFA and 0xAA, every other
// byte 0xFA, and a frame with a wrong parity or stop bit 0xFE (resend). Scan
// code set 2, with make, break (F0) and extended (E0) codes, and typematic
// repeat of the last key held (500 ms, then 10.9 per second).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "net.h"
#include "scheduler.h"

namespace sim {

class Cpu;

struct Ps2Key {
  uint8_t code = 0;
  bool extended = false;
};
// A key by name: "ENTER", "ESC", "UP", "F1", "LSHIFT", "SPACE", or one character ("a", "1").
bool ps2_key_by_name(const std::string& name, Ps2Key& key);
// The key that types a character (US layout) and whether it takes Shift.
bool ps2_key_for_char(char c, Ps2Key& key, bool* shift = nullptr);

class Ps2Keyboard {
 public:
  Ps2Keyboard(Cpu& cpu, Net& clock, Net& data);
  void set_clock_hz(uint32_t hz);
  uint32_t clock_hz() const { return clock_hz_; }
  void connect(bool on);  // plugged in through the board's switch, or not
  bool connected() const { return connected_; }
  // Time between bytes that belong to one key action, and between keys, so that
  // a firmware polling one byte at a time takes each before the next.
  void set_byte_gap(Time t) { byte_gap_ = t; }
  // Drops the next falling clock edge (a lost edge on the line).
  void drop_next_edge() { drop_edge_ = true; }

  // Characters mapped to key presses, with Shift where needed; false if a
  // character has no key.
  bool type(const std::string& text);
  void tap(const Ps2Key& key);
  void down(const Ps2Key& key);
  void up(const Ps2Key& key);
  void send_bytes(const std::vector<uint8_t>& bytes);  // raw bytes, as the keyboard would send
  bool busy() const { return !queue_.empty() || in_frame_; }
  const std::vector<uint8_t>& received_commands() const { return commands_; }

 private:
  void queue_byte(uint8_t b, Time gap_after);
  void pump();
  void start_frame();
  void frame_step();
  void on_host_clock(bool level);
  void host_request_step();
  void repeat();
  bool clock_inhibited() const;
  void pull(Net& n, int drv, bool low);

  Cpu& cpu_;
  Net& clock_;
  Net& data_;
  int clock_drv_, data_drv_;
  bool connected_ = true;
  uint32_t clock_hz_ = 12500;
  Time half_ = 0;
  Time byte_gap_ = millis(70);
  struct Pending {
    uint8_t byte;
    Time gap_after;
  };
  std::deque<Pending> queue_;
  Time ready_at_ = 0;  // not before this time may the next frame start
  bool in_frame_ = false;
  uint16_t frame_ = 0;
  int step_ = 0;
  bool drop_edge_ = false;
  Scheduler::EventId event_, repeat_event_;
  Ps2Key held_;
  bool holding_ = false;
  // Host-to-device reception.
  bool receiving_ = false;
  int rx_bit_ = 0;
  uint16_t rx_frame_ = 0;
  std::vector<uint8_t> commands_;
};

}  // namespace sim
