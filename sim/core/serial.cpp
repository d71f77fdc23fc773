// Serial frames out and in.
#include "core/serial.h"

#include <cctype>
#include <cstdio>

#include "core/cpu.h"

namespace sim {

bool parse_line_settings(const std::string& text, uint32_t& baud, SerialFormat& format) {
  // The speed alone is the common frame, 8N1.
  const size_t comma = text.find(',');
  const std::string frame = comma == std::string::npos ? std::string("8N1") : text.substr(comma + 1);
  const size_t digits = comma == std::string::npos ? text.size() : comma;
  if (digits == 0 || frame.size() != 3) return false;
  unsigned long b = 0;
  for (size_t i = 0; i < digits; i++) {
    if (text[i] < '0' || text[i] > '9' || b > 10000000) return false;
    b = b * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  if (b < 50 || b > 4000000) return false;
  const char bits = frame[0], stop = frame[2];
  if (bits < '5' || bits > '8' || (stop != '1' && stop != '2')) return false;
  SerialFormat f;
  f.data_bits = bits - '0';
  f.stop_bits = stop - '0';
  // The parity's letter either way: terminal programs write 8n1 as often as 8N1.
  switch (std::toupper(static_cast<unsigned char>(frame[1]))) {
    case 'N': f.parity = Parity::None; break;
    case 'O': f.parity = Parity::Odd; break;
    case 'E': f.parity = Parity::Even; break;
    case 'M': f.parity = Parity::Mark; break;
    case 'S': f.parity = Parity::Space; break;
    default: return false;
  }
  f.bit_time = (kUnitsPerSecond + b / 2) / b;
  baud = static_cast<uint32_t>(b);
  format = f;
  return true;
}

std::string describe(uint32_t baud, const SerialFormat& f) {
  // The letters follow the order of the Parity enum.
  const char par = "NOEMS"[static_cast<int>(f.parity)];
  return std::to_string(baud) + "," + std::to_string(f.data_bits) + par + std::to_string(f.stop_bits);
}

bool parity_bit(uint8_t byte, const SerialFormat& f) {
  int ones = 0;
  for (int i = 0; i < f.data_bits; i++) ones += (byte >> i) & 1;
  switch (f.parity) {
    // The parity bit makes the total of ones odd: 0x41 has two, so Odd gives 1 and Even gives 0.
    case Parity::Odd: return (ones % 2) == 0;
    case Parity::Even: return (ones % 2) == 1;
    case Parity::Mark: return true;
    case Parity::Space: return false;
    case Parity::None: break;
  }
  return true;
}

bool SerialTransmitter::start(uint8_t byte) {
  if (busy_ || format_.bit_time == 0) return false;
  // Frame bits, first on the wire in bit 0: start, data, parity, stop.
  bits_ = 0;
  int n = 0;
  n++;  // start bit 0
  // For 0x41 as 8N1 the data gives 0x82 and the stop bit 0x200: bits_ is 0x282, with 10 bits to
  // send.
  for (int i = 0; i < format_.data_bits; i++) bits_ |= static_cast<uint32_t>((byte >> i) & 1) << n++;
  if (format_.parity != Parity::None) bits_ |= static_cast<uint32_t>(parity_bit(byte, format_)) << n++;
  for (int i = 0; i < format_.stop_bits; i++) bits_ |= 1u << n++;
  count_ = n;
  index_ = 0;
  busy_ = true;
  next_bit();
  return true;
}

void SerialTransmitter::next_bit() {
  if (index_ == count_) {
    // Cleared before done_ runs, so that the callback can start the next frame at once.
    busy_ = false;
    drive_(true);
    if (done_) done_();
    return;
  }
  drive_((bits_ >> index_) & 1u);
  index_++;
  event_ = cpu_.scheduler().schedule_at(cpu_.now() + format_.bit_time, [this] { next_bit(); });
}

void SerialTransmitter::stop() {
  // The pending bit event is dropped, and done_ is not called for the cut frame.
  cpu_.scheduler().cancel(event_);
  busy_ = false;
}

SerialReceiver::SerialReceiver(Cpu& cpu, Net& line, Sink sink) : cpu_(cpu), line_(line), sink_(std::move(sink)) {
  // The listener holds this, and Net has no call to remove it, so the receiver must outlive the
  // net's notifications.
  line_.listen([this](bool level) { on_edge(level); });
}

void SerialReceiver::enable(bool on) {
  if (!on) {
    cpu_.scheduler().cancel(event_);
    receiving_ = false;
  }
  enabled_ = on;
}

void SerialReceiver::on_edge(bool level) {
  // Falling edges inside a frame are data, so they are ignored while receiving_ is set.
  if (!enabled_ || receiving_ || level || format_.bit_time == 0) return;
  if (gate_ && !gate_()) return;
  receiving_ = true;
  index_ = 0;
  bits_ = 0;
  // Half a bit puts the samples at 0.5, 1.5, 2.5 bit times, mid-bit.
  event_ = cpu_.scheduler().schedule_at(cpu_.now() + format_.bit_time / 2, [this] { sample(); });
}

void SerialReceiver::sample() {
  const bool level = line_.level();
  if (index_ == 0 && level) {  // the start bit did not hold: a glitch
    receiving_ = false;
    return;
  }
  bits_ |= static_cast<uint32_t>(level) << index_;
  index_++;
  // 8N1 takes 10 samples, the last 9.5 bit times after the edge; a second stop bit is not waited
  // for.
  const int parity_bits = format_.parity == Parity::None ? 0 : 1;
  // Start, data, parity and the first stop bit are sampled; then the byte is done.
  if (index_ < 1 + format_.data_bits + parity_bits + 1) {
    event_ = cpu_.scheduler().schedule_at(cpu_.now() + format_.bit_time, [this] { sample(); });
    return;
  }
  receiving_ = false;
  SerialByte b;
  for (int i = 0; i < format_.data_bits; i++) b.data |= static_cast<uint8_t>(((bits_ >> (1 + i)) & 1u) << i);
  if (parity_bits) b.parity_error = ((bits_ >> (1 + format_.data_bits)) & 1u) != parity_bit(b.data, format_);
  const bool stop = (bits_ >> (index_ - 1)) & 1u;
  b.framing_error = !stop;
  // Every sample was low, the stop bit included, so a break is also a framing error.
  b.break_condition = bits_ == 0;
  sink_(b);
  // A line held low past the stop bit is a new start edge only once it rises and falls again;
  // if it is low now, look again when it next falls.
}

}  // namespace sim
