// The other end of the board's UART: the PC's serial port behind the board's
// line driver. It has its own settings (default 115200,8N1); it decodes what
// the board sends on PB0 with them and sends on PB1 with them, so settings that
// differ from the firmware's garble or drop bytes on both sides. Line errors it
// sees are reported on stderr, once per burst.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "core/net.h"
#include "core/serial.h"

namespace sim {

class Cpu;

class UartLine {
 public:
  UartLine(Cpu& cpu, Net& board_tx, Net& board_rx);
  // "9600,8E1"; false for a malformed text.
  bool set_settings(const std::string& text);
  std::string settings() const { return describe(baud_, format_); }

  // The host sends bytes, one frame after another.
  void send(const std::string& bytes);
  bool sending() const { return tx_.busy() || !queue_.empty(); }
  // How many more bytes the host may hand over now: enough to keep the line
  // busy for `span` of virtual time at its settings, less those still waiting.
  // A host that sends no more than this holds at most a slice's worth here.
  size_t room(Time span) const;
  // Forgets the bytes still waiting; the frame on the line is finished.
  void drop_waiting() { queue_.clear(); }
  // Every byte the host received, in order, and a callback for each.
  const std::string& received() const { return received_; }
  void on_byte(std::function<void(uint8_t)> fn) { on_byte_ = std::move(fn); }
  uint64_t line_errors() const { return errors_; }
  // Quiet: the line errors are not reported on stderr (the front-end says so
  // its own way, from on_error).
  void quiet(bool q) { quiet_ = q; }
  // Called for each line error, with its report: "UART line at 9600,8N1:
  // framing error; does the board use other line settings?".
  void on_error(std::function<void(const std::string&)> fn) { on_error_ = std::move(fn); }

 private:
  void on_received(const SerialByte& b);
  void next();

  Cpu& cpu_;
  Net& rx_line_;
  DriverId driver_;
  uint32_t baud_ = 115200;
  SerialFormat format_;
  SerialTransmitter tx_;
  SerialReceiver rx_;
  std::deque<uint8_t> queue_;
  std::string received_;
  std::function<void(uint8_t)> on_byte_;
  std::function<void(const std::string&)> on_error_;
  uint64_t errors_ = 0;
  Time last_error_report_ = 0;
  bool reported_ = false;
  bool quiet_ = false;
};

}  // namespace sim
