// A PS/2 keyboard on the socket's lines (the line protocol is Ps2Line's):
// scan code set 2, with make, break (F0) and extended (E0) codes, typematic
// repeat of the last key held (500 ms, then 10.9 per second), and a person's
// typing pace. Host requests are answered 0xFA, and 0xFF with 0xFA 0xAA; the
// keyboard keeps no settings (LEDs, rates) from them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/net.h"
#include "core/scheduler.h"
#include "parts/ps2_line.h"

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
  Ps2Line& line() { return line_; }
  void set_clock_hz(uint32_t hz) { line_.set_clock_hz(hz); }
  uint32_t clock_hz() const { return line_.clock_hz(); }
  void connect(bool on);  // plugged in through the board's switch, or not
  bool connected() const { return line_.connected(); }
  // A person's typing: how long a tapped key is held, and the pause after its
  // release before the next key. The bytes of one press or release follow
  // each other at once (about 1 ms apart). Zero for both: keys back to back,
  // as fast as the line carries them.
  void set_typing(Time hold, Time interval) {
    hold_ = hold;
    interval_ = interval;
  }
  // Drops the next falling clock edge, or the one after `after` more (a lost
  // edge on the line).
  void drop_edge(int after = 0) { line_.drop_edge(after); }

  // Characters mapped to key presses, with Shift where needed; false if a
  // character has no key.
  bool type(const std::string& text);
  void tap(const Ps2Key& key);
  void down(const Ps2Key& key);
  void up(const Ps2Key& key);
  void send_bytes(const std::vector<uint8_t>& bytes);  // raw bytes, back to back, as the keyboard would send
  bool busy() const { return line_.busy(); }
  const std::vector<uint8_t>& received_commands() const { return line_.received_commands(); }

 private:
  void make(const Ps2Key& key, Time gap_after);
  void brk(const Ps2Key& key, Time gap_after);
  void repeat();

  Cpu& cpu_;
  Ps2Line line_;
  Time hold_ = millis(40);
  Time interval_ = millis(40);
  Scheduler::EventId repeat_event_;
  Ps2Key held_;
  bool holding_ = false;
};

}  // namespace sim
