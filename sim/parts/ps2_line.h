// The device end of a PS/2 connection, shared by the keyboard and the mouse:
// open-collector clock and data lines (the device pulls low or lets go).
// Device-to-host frames: start 0, 8 data bits LSB first, odd parity, stop 1, at
// a clock of 10 to 16.7 kHz (default 12.5 kHz); data changes while the clock is
// high, a quarter period after its rising edge, and is valid while it is low.
// A frame starts only after 50 us of idle, high clock. A host holding the clock
// low inhibits the device: no frame starts, and a frame interrupted before its
// 11th clock is sent again later. A host request (clock held low for at least
// 100 us, data low, clock let go) is clocked in over eleven clocks, the byte
// and parity read at the rising edges, and acknowledged; a frame with a wrong
// parity or stop bit is answered 0xFE (resend) by the line itself, any other
// byte goes to the device.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/net.h"
#include "core/scheduler.h"

namespace sim {

class Cpu;

class Ps2Line {
 public:
  // Idle time after the frames of one key action or one packet, on top of the
  // 50 us every frame waits for: the bytes follow each other about 1 ms apart.
  static constexpr Time kBurstGap = micros(50);

  Ps2Line(Cpu& cpu, Net& clock, Net& data, const std::string& who);
  void set_clock_hz(uint32_t hz);
  uint32_t clock_hz() const { return clock_hz_; }
  // Connected to the MCU's pins (through the socket and the switch SA2), or not:
  // a device that is not connected drives nothing and hears nothing.
  void connect(bool on);
  bool connected() const { return connected_; }
  // A host byte that arrived whole with a good parity and stop bit.
  void on_host_byte(std::function<void(uint8_t)> fn) { host_byte_ = std::move(fn); }

  // Queues a byte; `gap_after` is the idle time after its frame before the next.
  void send(uint8_t b, Time gap_after = kBurstGap);
  // Bytes that go out before anything queued (answers to the host).
  void reply(std::initializer_list<uint8_t> bytes);
  void clear();  // drops the bytes not sent yet, also a frame the host cut off
  bool busy() const { return !queue_.empty() || in_frame_ || receiving_; }
  uint8_t last_sent() const { return last_sent_; }
  const std::vector<uint8_t>& received_commands() const { return commands_; }

  // Faults, for tests: a falling clock edge of a frame never reaches the line
  // (the next one, or the one after `after` more); the next host request stops
  // after `clocks` clock pulses and the device clocks nothing more until it is
  // connected again.
  void drop_edge(int after = 0) { drop_after_ = after; }
  void hang_after(int clocks) { hang_after_ = clocks; }

 private:
  void pump();
  void start_frame();
  void frame_step();
  void on_clock(bool level);
  void request_step();
  bool clock_inhibited() const { return !clock_.level(); }
  void pull(Net& n, DriverId drv, bool low);

  Cpu& cpu_;
  Net& clock_;
  Net& data_;
  DriverId clock_drv_, data_drv_;
  bool connected_ = false;
  uint32_t clock_hz_ = 12500;
  Time half_ = 0;
  struct Pending {
    uint8_t byte;
    Time gap_after;
  };
  std::deque<Pending> queue_;
  Time ready_at_ = 0;  // not before this time may the next frame start
  bool in_frame_ = false;
  uint16_t frame_ = 0;
  int step_ = 0;
  uint8_t last_sent_ = 0;
  int drop_after_ = -1;
  int hang_after_ = -1;
  bool hung_ = false;
  Scheduler::EventId event_;
  std::function<void(uint8_t)> host_byte_;
  // Host-to-device reception.
  Time host_low_since_ = 0;
  bool receiving_ = false;
  int rx_bit_ = 0;
  uint16_t rx_frame_ = 0;
  std::vector<uint8_t> commands_;
};

}  // namespace sim
