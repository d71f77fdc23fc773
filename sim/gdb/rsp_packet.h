// The byte level of gdb's remote serial protocol: packets framed as
// $payload#checksum, the acknowledgements + and -, the interrupt byte 0x03
// outside a packet, and the hex and escaped binary encodings of the payloads.
// Run-length encoding is not used, in either direction.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::gdb {

uint8_t checksum(std::string_view payload);
// $payload#xx, the payload as it is (escaped already where it is binary).
std::string frame(std::string_view payload);

std::string to_hex(std::span<const uint8_t> bytes);
// An even count of hex digits into bytes; false for anything else.
bool from_hex(std::string_view text, std::vector<uint8_t>& out);
// 1 to 8 hex digits, as addresses, lengths and register numbers are sent.
bool parse_hex_u32(std::string_view text, uint32_t& out);
// A register's value as the target's little-endian bytes in hex, and back
// (exactly 8 digits).
std::string le32_hex(uint32_t value);
bool parse_le32_hex(std::string_view text, uint32_t& out);

// Binary data: '#', '$', '}' and '*' sent as '}' and the byte xor 0x20.
std::string escape_binary(std::string_view bytes);
// False when the data ends in the middle of an escape.
bool unescape_binary(std::string_view text, std::string& out);

// Splits an incoming byte stream into events. A packet longer than the
// limit is still read to its end and checked, but its payload is dropped.
// The events wait until they are taken, as many as come unless a limit is
// set: then the stream is still read to its end, so that what follows is
// framed right, but events past the limit are dropped.
class PacketReader {
 public:
  enum class Type { Packet, TooLong, BadChecksum, Ack, Nak, Interrupt };
  struct Event {
    Event(Type t, std::string p = {}) : type(t), payload(std::move(p)) {}
    Type type;
    std::string payload;  // Packet only
    bool operator==(const Event&) const = default;
  };

  explicit PacketReader(size_t max_payload) : max_payload_(max_payload) {}
  void feed(std::string_view bytes);
  bool has_event() const { return !events_.empty(); }
  Event pop();
  // Takes out every waiting Interrupt and says whether there was one.
  bool take_interrupts();
  // Between packets: a 0x03 now would be an interrupt.
  bool idle() const { return state_ == State::Idle; }

  // At most this many events wait from now on; further ones are dropped,
  // except gdb's interrupt, which gets in whenever none waits yet. A limit
  // of kNoLimit keeps every event.
  static constexpr size_t kNoLimit = static_cast<size_t>(-1);
  void limit_waiting(size_t events) { max_waiting_ = events; }
  // The bytes of memory the reader holds for its input: the waiting events
  // and the packet being read.
  size_t held() const;

 private:
  enum class State { Idle, Body, Check1, Check2 };
  void finish();
  void push(Event e);

  size_t max_payload_;
  State state_ = State::Idle;
  std::string body_;
  bool too_long_ = false;
  uint8_t sum_ = 0;
  int sent_sum_ = 0;
  bool sent_sum_ok_ = true;
  std::deque<Event> events_;
  size_t max_waiting_ = kNoLimit;
  size_t interrupts_waiting_ = 0;
};

}  // namespace sim::gdb
