// Asynchronous serial framing on a wire, used by both ends of a UART line: a
// start bit, 5-8 data bits LSB first, an optional parity bit (odd, even, or
// stuck at 1 or 0) and one or two stop bits, at a bit time in virtual time.
// The receiver samples the middle of each bit as seen from the falling edge of
// the start bit, so two ends with different settings garble or lose bytes as a
// real mismatched line does.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "core/net.h"
#include "core/scheduler.h"

namespace sim {

class Cpu;

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };

struct SerialFormat {
  Time bit_time = 0;  // units per bit
  int data_bits = 8;
  Parity parity = Parity::None;
  int stop_bits = 1;
  int frame_bits() const { return 1 + data_bits + (parity == Parity::None ? 0 : 1) + stop_bits; }
};

// "115200,8N1", "9600,7E2", "57600,8M1" (M: parity bit 1, S: parity bit 0);
// the letter in either case ("9600,8n1"), and the speed alone for 8N1
// ("9600"). Every reader of line settings (the command line, the scenario
// step, the page) takes them here, and kLineSettingsHint says what it takes.
bool parse_line_settings(const std::string& text, uint32_t& baud, SerialFormat& format);
inline constexpr const char* kLineSettingsHint =
    "like 9600, 115200,8N1 or 9600,8E1: the speed, then data bits 5-8, parity N, O, E, M or S, stop bits 1 or 2";
std::string describe(uint32_t baud, const SerialFormat& format);
bool parity_bit(uint8_t byte, const SerialFormat& f);

class SerialTransmitter {
 public:
  using Drive = std::function<void(bool level)>;
  SerialTransmitter(Cpu& cpu, Drive drive) : cpu_(cpu), drive_(std::move(drive)) {}
  void set_format(const SerialFormat& f) { format_ = f; }
  const SerialFormat& format() const { return format_; }
  // Starts a frame now; false if one is on the line.
  bool start(uint8_t byte);
  bool busy() const { return busy_; }
  void stop();
  // Called when the frame's last stop bit ends.
  void on_done(std::function<void()> fn) { done_ = std::move(fn); }

 private:
  void next_bit();
  Cpu& cpu_;
  Drive drive_;
  SerialFormat format_;
  bool busy_ = false;
  uint32_t bits_ = 0;
  int index_ = 0, count_ = 0;
  Scheduler::EventId event_;
  std::function<void()> done_;
};

struct SerialByte {
  uint8_t data = 0;
  bool framing_error = false, parity_error = false, break_condition = false;
};

class SerialReceiver {
 public:
  using Sink = std::function<void(const SerialByte&)>;
  SerialReceiver(Cpu& cpu, Net& line, Sink sink);
  void set_format(const SerialFormat& f) { format_ = f; }
  const SerialFormat& format() const { return format_; }
  // A receiver that is off ignores the line (and abandons a frame in progress).
  void enable(bool on);
  // Optional gate checked at each start edge (for instance the pin's function).
  void set_gate(std::function<bool()> gate) { gate_ = std::move(gate); }

 private:
  void on_edge(bool level);
  void sample();
  Cpu& cpu_;
  Net& line_;
  Sink sink_;
  SerialFormat format_;
  std::function<bool()> gate_;
  bool enabled_ = false;
  bool receiving_ = false;
  int index_ = 0;
  uint32_t bits_ = 0;
  Scheduler::EventId event_;
};

}  // namespace sim
