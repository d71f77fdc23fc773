// A PS/2 mouse on the socket's lines (the line protocol is Ps2Line's), in
// stream mode. It answers every request byte 0xFA; 0xFF resets it (0xFA, then
// 0xAA 0x00 when its self-test is done), 0xF3 and 0xE8 take an argument byte
// (sample rate, resolution), 0xF4 / 0xF5 turn reporting on / off (nothing is
// streamed before 0xF4), 0xF6 restores the defaults, 0xF2 answers its ID 0x00,
// 0xFE has the last byte sent again; an unknown byte is answered 0xFE.
// While reporting, it sends one 3-byte packet per sample period when it has
// moved or a button changed: buttons in bits 0-2, bit 3 set, the X and Y sign
// bits 4-5 and overflow bits 6-7, then X and Y (9-bit two's complement with the
// sign bits, Y positive away from the user). Movement made between two samples
// is added up. The person's hand moves it at a steady speed. Remote and wrap
// modes, scaling and the status request are left out.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/net.h"
#include "core/scheduler.h"
#include "parts/ps2_line.h"

namespace sim {

class Cpu;

enum class MouseButton { Left = 0, Right = 1, Middle = 2 };
bool parse_mouse_button(const std::string& name, MouseButton& out);
const char* mouse_button_name(MouseButton b);  // "left", "right", "middle"

class Ps2Mouse {
 public:
  Ps2Mouse(Cpu& cpu, Net& clock, Net& data);
  Ps2Line& line() { return line_; }
  void set_clock_hz(uint32_t hz) { line_.set_clock_hz(hz); }
  void connect(bool on);  // through the socket and the switch SA2, or not
  bool connected() const { return line_.connected(); }
  // Power comes on (the mouse is plugged in): defaults, reporting off.
  void power_on();

  // The hand moves the mouse by (dx, dy) counts, dy positive away from the
  // user, at `hand_speed` counts per second along each axis; the movement is
  // reported over as many samples as it takes, all of it. Movements queue up.
  void move(int dx, int dy);
  void set_hand_speed(int counts_per_second) { hand_speed_ = counts_per_second > 0 ? counts_per_second : 1; }
  void set_button(MouseButton b, bool down);
  void click(MouseButton b);  // down, and up again 100 ms later
  // The hand is still moving or clicking, or reports are still on the line.
  bool busy() const;

  bool reporting() const { return reporting_; }
  uint32_t sample_rate() const { return rate_; }
  void set_sample_rate(uint32_t per_second);  // as 0xF3 would set it
  uint8_t resolution() const { return resolution_; }
  uint8_t buttons() const { return buttons_; }
  void send_bytes(const std::vector<uint8_t>& bytes);  // raw bytes on the line, for tests
  const std::vector<uint8_t>& received_commands() const { return line_.received_commands(); }

 private:
  void defaults();
  void on_command(uint8_t cmd);
  void schedule_sample();
  void sample();
  bool has_news() const;

  Cpu& cpu_;
  Ps2Line line_;
  bool reporting_ = false;
  uint32_t rate_ = 100;
  uint8_t resolution_ = 2;
  uint8_t buttons_ = 0, reported_buttons_ = 0;
  int pending_dx_ = 0, pending_dy_ = 0;    // moved, not yet reported
  int hand_dx_ = 0, hand_dy_ = 0;          // still to move of the movement under way
  std::deque<std::pair<int, int>> moves_;  // the movements after it
  int hand_speed_ = 300;
  int clicks_ = 0;            // clicks whose release is still to come
  uint8_t awaiting_arg_ = 0;  // 0xF3 or 0xE8 waits for its argument
  Time sample_base_ = 0;      // the sample clock's phase
  Scheduler::EventId sample_event_, self_test_event_;
};

}  // namespace sim
