// Framing, checksums and encodings of gdb's remote serial protocol.
#include "gdb/rsp_packet.h"

#include <algorithm>

namespace sim::gdb {

namespace {

// Turns payloads into packets and text encodings, and rebuilds packets from a byte stream that may
// be cut anywhere. The encoders and parsers are free functions without state, and both hex
// directions share the digit helpers here. PacketReader::feed keeps its place between calls in a
// four-state machine; finish judges a completed packet, and push queues the result. Callers take
// events in arrival order with pop, or pull the interrupts out ahead of the rest with
// take_interrupts.
constexpr char kDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The sum wraps modulo 256: "OK" is 0x4f + 0x4b = 0x9a, so frame gives "$OK#9a".
uint8_t checksum(std::string_view payload) {
  uint8_t sum = 0;
  for (char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return sum;
}

std::string frame(std::string_view payload) {
  const uint8_t sum = checksum(payload);
  std::string out;
  out.reserve(payload.size() + 4);
  out += '$';
  out += payload;
  out += '#';
  out += kDigits[sum >> 4];
  out += kDigits[sum & 15];
  return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// On a bad digit, out keeps the bytes decoded before it, so callers must not use it after false.
bool from_hex(std::string_view text, std::vector<uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

bool parse_hex_u32(std::string_view text, uint32_t& out) {
  // Eight digits fill 32 bits exactly, so the shifts below cannot push a digit out; out is written
  // only on success.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    const int d = hex_value(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

std::string le32_hex(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return to_hex(bytes);
}

bool parse_le32_hex(std::string_view text, uint32_t& out) {
  std::vector<uint8_t> b;
  if (text.size() != 8 || !from_hex(text, b)) return false;
  // The first pair is the lowest byte: "78563412" gives 0x12345678.
  out = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

std::string escape_binary(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      out += '}';
      // Flipping bit 5 turns '}' (0x7d) into ']' (0x5d), and the same xor restores it.
      out += static_cast<char>(c ^ 0x20);
    } else {
      out += c;
    }
  }
  return out;
}

bool unescape_binary(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '}') {
      out += text[i];
      continue;
    }
    // Steps over the '}' to the byte it escapes.
    if (++i == text.size()) return false;
    out += static_cast<char>(text[i] ^ 0x20);
  }
  return true;
}

void PacketReader::feed(std::string_view bytes) {
  for (char c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Body;
          body_.clear();
          too_long_ = false;
          sum_ = 0;
        } else if (c == '+') {
          push({Type::Ack});
        } else if (c == '-') {
          push({Type::Nak});
        } else if (c == '\x03') {
          push({Type::Interrupt});
        }
        // Anything else between packets is line noise.
        break;
      case State::Body:
        if (c == '#') {
          state_ = State::Check1;
        } else if (c == '$') {
          // A packet cut short by a new one: the sender gave up on it.
          body_.clear();
          too_long_ = false;
          sum_ = 0;
        } else {
          // The sum covers bytes beyond the limit too, so an overlong packet's checksum can still
          // be verified.
          sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
          if (body_.size() < max_payload_) body_ += c;
          else too_long_ = true;
        }
        break;
      case State::Check1:
        sent_sum_ok_ = hex_value(c) >= 0;
        // A bad digit counts as 0 here, because sent_sum_ok_ already condemns the packet.
        sent_sum_ = std::max(hex_value(c), 0) << 4;
        state_ = State::Check2;
        break;
      case State::Check2:
        sent_sum_ok_ = sent_sum_ok_ && hex_value(c) >= 0;
        sent_sum_ |= std::max(hex_value(c), 0);
        finish();
        break;
    }
  }
}

void PacketReader::finish() {
  state_ = State::Idle;
  // The checksum is judged first, so a damaged overlong packet is reported as BadChecksum, not
  // TooLong.
  if (!sent_sum_ok_ || sent_sum_ != sum_) push({Type::BadChecksum});
  else if (too_long_) push({Type::TooLong});
  else push({Type::Packet, std::move(body_)});
  // A moved-from string has unspecified contents, hence the explicit clear.
  body_.clear();
}

void PacketReader::push(Event e) {
  const bool interrupt = e.type == Type::Interrupt;
  // With a limit of 16 and 16 events waiting, a 17th gets in only if it is an interrupt and no
  // other one waits.
  if (events_.size() >= max_waiting_ && !(interrupt && interrupts_waiting_ == 0)) return;
  interrupts_waiting_ += interrupt;
  events_.push_back(std::move(e));
}

// Call only when has_event() is true; front() of an empty deque is undefined.
PacketReader::Event PacketReader::pop() {
  Event e = std::move(events_.front());
  events_.pop_front();
  interrupts_waiting_ -= e.type == Type::Interrupt;
  return e;
}

bool PacketReader::take_interrupts() {
  // The other events keep their order. interrupts_waiting_ mirrors the Interrupt events in the
  // queue, so it is zeroed along with their removal.
  std::erase_if(events_, [](const Event& e) { return e.type == Type::Interrupt; });
  const bool any = interrupts_waiting_ > 0;
  interrupts_waiting_ = 0;
  return any;
}

size_t PacketReader::held() const {
  // Capacity rather than size, since a cleared string may keep its allocation.
  size_t bytes = body_.capacity();
  for (const Event& e : events_) bytes += sizeof e + e.payload.capacity();
  return bytes;
}

}  // namespace sim::gdb
