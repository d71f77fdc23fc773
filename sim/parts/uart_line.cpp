// Host end of the UART line.
#include "parts/uart_line.h"

#include <cstdio>

#include "core/cpu.h"

namespace sim {

UartLine::UartLine(Cpu& cpu, Net& board_tx, Net& board_rx)
    : cpu_(cpu),
      rx_line_(board_rx),
      driver_(board_rx.add_driver("host serial port")),
      tx_(cpu, [this](bool level) { rx_line_.drive(driver_, level ? Drive::High : Drive::Low); }),
      rx_(cpu, board_tx, [this](const SerialByte& b) { on_received(b); }) {
  set_settings("115200,8N1");
  rx_line_.drive(driver_, Drive::High);  // an idle line is high
  rx_.enable(true);
  tx_.on_done([this] { next(); });
}

bool UartLine::set_settings(const std::string& text) {
  uint32_t baud;
  SerialFormat f;
  if (!parse_line_settings(text, baud, f)) return false;
  baud_ = baud;
  format_ = f;
  tx_.set_format(f);
  rx_.set_format(f);
  reported_ = false;
  return true;
}

void UartLine::send(const std::string& bytes) {
  for (char c : bytes) queue_.push_back(static_cast<uint8_t>(c));
  if (!tx_.busy()) next();
}

size_t UartLine::room(Time span) const {
  const Time frame = format_.bit_time * static_cast<Time>(format_.frame_bits());
  // The frames that fit, rounded up, and one more: the line does not fall idle between two slices.
  const size_t want = static_cast<size_t>(frame > 0 ? span / frame : 0) + 2;
  return want > queue_.size() ? want - queue_.size() : 0;
}

void UartLine::next() {
  if (queue_.empty()) return;
  const uint8_t b = queue_.front();
  queue_.pop_front();
  tx_.start(b);
}

void UartLine::on_received(const SerialByte& b) {
  if (b.framing_error || b.parity_error) {
    errors_++;
    const bool report = !reported_ || cpu_.now() - last_error_report_ > kUnitsPerSecond;
    if ((report && !quiet_) || on_error_) {
      const std::string text = "UART line at " + settings() + ": " + (b.framing_error ? "framing" : "parity") +
                               " error; does the board use other line settings?";
      if (on_error_) on_error_(text);
      // One report per burst of errors: again only after a quiet second.
      if (report && !quiet_) {
        std::fprintf(stderr, "vboard: %s\n", text.c_str());
        reported_ = true;
      }
    }
    last_error_report_ = cpu_.now();
  }
  // A framing error with nothing but zeros is a break, not a byte.
  if (b.break_condition) return;
  received_ += static_cast<char>(b.data);
  if (on_byte_) on_byte_(b.data);
}

}  // namespace sim
