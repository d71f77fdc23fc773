// PS/2 keyboard device: frames on the lines, host requests, scan codes.
#include "ps2_keyboard.h"

#include <cctype>
#include <map>

#include "cpu.h"

namespace sim {

namespace {

struct NamedKey {
  const char* name;
  uint8_t code;
  bool extended;
};
const NamedKey kNamed[] = {
    {"ENTER", 0x5A, false},  {"ESC", 0x76, false},     {"BACKSPACE", 0x66, false}, {"TAB", 0x0D, false},
    {"SPACE", 0x29, false},  {"LSHIFT", 0x12, false},  {"RSHIFT", 0x59, false},    {"LCTRL", 0x14, false},
    {"LALT", 0x11, false},   {"CAPSLOCK", 0x58, false}, {"NUMLOCK", 0x77, false},  {"F1", 0x05, false},
    {"F2", 0x06, false},     {"F3", 0x04, false},      {"F4", 0x0C, false},        {"F5", 0x03, false},
    {"F6", 0x0B, false},     {"F7", 0x83, false},      {"F8", 0x0A, false},        {"F9", 0x01, false},
    {"F10", 0x09, false},    {"F11", 0x78, false},     {"F12", 0x07, false},       {"UP", 0x75, true},
    {"DOWN", 0x72, true},    {"LEFT", 0x6B, true},     {"RIGHT", 0x74, true},      {"DELETE", 0x71, true},
    {"HOME", 0x6C, true},    {"END", 0x69, true},      {"PGUP", 0x7D, true},       {"PGDN", 0x7A, true},
    {"INSERT", 0x70, true},  {"KP_ENTER", 0x5A, true}, {"KP_SLASH", 0x4A, true},   {"RALT", 0x11, true},
    {"RCTRL", 0x14, true},   {"KP0", 0x70, false},     {"KP1", 0x69, false},       {"KP2", 0x72, false},
    {"KP3", 0x7A, false},    {"KP4", 0x6B, false},     {"KP5", 0x73, false},       {"KP6", 0x74, false},
    {"KP7", 0x6C, false},    {"KP8", 0x75, false},     {"KP9", 0x7D, false},       {"KP_DOT", 0x71, false},
    {"KP_PLUS", 0x79, false}, {"KP_MINUS", 0x7B, false}, {"KP_STAR", 0x7C, false},
};

// US layout: a character and whether it needs Shift.
bool char_key(char c, Ps2Key& key, bool& shift) {
  static const uint8_t kLetterCodes[26] = {0x1C, 0x32, 0x21, 0x23, 0x24, 0x2B, 0x34, 0x33, 0x43, 0x3B, 0x42, 0x4B, 0x3A,
                                           0x31, 0x44, 0x4D, 0x15, 0x2D, 0x1B, 0x2C, 0x3C, 0x2A, 0x1D, 0x22, 0x35, 0x1A};
  static const uint8_t kDigitCodes[10] = {0x45, 0x16, 0x1E, 0x26, 0x25, 0x2E, 0x36, 0x3D, 0x3E, 0x46};
  static const std::map<char, std::pair<uint8_t, bool>> kOther = {
      {' ', {0x29, false}},  {'\n', {0x5A, false}}, {'\b', {0x66, false}}, {'\t', {0x0D, false}},
      {'\x1b', {0x76, false}}, {'`', {0x0E, false}}, {'~', {0x0E, true}},  {'-', {0x4E, false}},
      {'_', {0x4E, true}},   {'=', {0x55, false}},  {'+', {0x55, true}},   {'[', {0x54, false}},
      {'{', {0x54, true}},   {']', {0x5B, false}},  {'}', {0x5B, true}},   {'\\', {0x5D, false}},
      {'|', {0x5D, true}},   {';', {0x4C, false}},  {':', {0x4C, true}},   {'\'', {0x52, false}},
      {'"', {0x52, true}},   {',', {0x41, false}},  {'<', {0x41, true}},   {'.', {0x49, false}},
      {'>', {0x49, true}},   {'/', {0x4A, false}},  {'?', {0x4A, true}},   {'!', {0x16, true}},
      {'@', {0x1E, true}},   {'#', {0x26, true}},   {'$', {0x25, true}},   {'%', {0x2E, true}},
      {'^', {0x36, true}},   {'&', {0x3D, true}},   {'*', {0x3E, true}},   {'(', {0x46, true}},
      {')', {0x45, true}},
  };
  key = Ps2Key{};
  shift = false;
  if (c >= 'a' && c <= 'z') {
    key.code = kLetterCodes[c - 'a'];
    return true;
  }
  if (c >= 'A' && c <= 'Z') {
    key.code = kLetterCodes[c - 'A'];
    shift = true;
    return true;
  }
  if (c >= '0' && c <= '9') {
    key.code = kDigitCodes[c - '0'];
    return true;
  }
  auto it = kOther.find(c);
  if (it == kOther.end()) return false;
  key.code = it->second.first;
  shift = it->second.second;
  return true;
}

}  // namespace

bool ps2_key_for_char(char c, Ps2Key& key, bool* shift) {
  bool sh = false;
  const bool ok = char_key(c, key, sh);
  if (shift) *shift = sh;
  return ok;
}

bool ps2_key_by_name(const std::string& name, Ps2Key& key) {
  for (const NamedKey& k : kNamed)
    if (name == k.name) {
      key = Ps2Key{k.code, k.extended};
      return true;
    }
  bool shift;
  return name.size() == 1 && char_key(name[0], key, shift) && !shift;
}

Ps2Keyboard::Ps2Keyboard(Cpu& cpu, Net& clock, Net& data)
    : cpu_(cpu), clock_(clock), data_(data), clock_drv_(clock.add_driver("PS/2 keyboard")),
      data_drv_(data.add_driver("PS/2 keyboard")) {
  set_clock_hz(clock_hz_);
  clock_.listen([this](bool level) { on_host_clock(level); });
}

void Ps2Keyboard::set_clock_hz(uint32_t hz) {
  clock_hz_ = hz;
  half_ = kUnitsPerSecond / hz / 2;
}

void Ps2Keyboard::connect(bool on) {
  connected_ = on;
  if (!on) {
    cpu_.scheduler().cancel(event_);
    in_frame_ = receiving_ = holding_ = false;
    queue_.clear();
    pull(clock_, clock_drv_, false);
    pull(data_, data_drv_, false);
  } else {
    pump();
  }
}

void Ps2Keyboard::pull(Net& n, int drv, bool low) { n.drive(drv, low ? Drive::Low : Drive::None); }

bool Ps2Keyboard::clock_inhibited() const { return !clock_.level(); }

void Ps2Keyboard::queue_byte(uint8_t b, Time gap_after) {
  if (!connected_) return;  // keys pressed on an unplugged keyboard reach nothing
  queue_.push_back({b, gap_after});
  pump();
}

void Ps2Keyboard::send_bytes(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) queue_byte(b, byte_gap_);
}

// Starts the next frame when the line allows it, or looks again a little later.
void Ps2Keyboard::pump() {
  if (!connected_ || in_frame_ || receiving_ || queue_.empty() || cpu_.scheduler().pending(event_)) return;
  const Time now = cpu_.now();
  if (now < ready_at_ || clock_inhibited()) {
    const Time at = now < ready_at_ ? ready_at_ : now + micros(100);
    event_ = cpu_.scheduler().schedule_at(at, [this] { pump(); });
    return;
  }
  start_frame();
}

void Ps2Keyboard::start_frame() {
  const uint8_t b = queue_.front().byte;
  int ones = 0;
  for (int i = 0; i < 8; i++) ones += (b >> i) & 1;
  frame_ = static_cast<uint16_t>((b << 1) | ((ones % 2 == 0) ? (1u << 9) : 0) | (1u << 10));
  in_frame_ = true;
  step_ = 0;
  frame_step();
}

// Three steps a bit: data set, clock low a quarter period later (the host
// reads), clock high half a period after that; the next bit's data comes a
// quarter period after the rising edge.
void Ps2Keyboard::frame_step() {
  const int bit = step_ / 3;
  const int phase = step_ % 3;
  step_++;
  const Time q = half_ / 2;
  switch (phase) {
    case 0:
      pull(data_, data_drv_, !((frame_ >> bit) & 1u));
      break;
    case 1:
      if (drop_edge_) {
        drop_edge_ = false;  // this falling edge never reaches the line
      } else {
        pull(clock_, clock_drv_, true);
      }
      event_ = cpu_.scheduler().schedule_at(cpu_.now() + half_, [this] { frame_step(); });
      return;
    default:
      pull(clock_, clock_drv_, false);
      if (clock_inhibited() && bit < 10) {
        // The host holds the clock: give up and send the byte again later.
        in_frame_ = false;
        pull(data_, data_drv_, false);
        ready_at_ = cpu_.now() + micros(50);
        pump();
        return;
      }
      if (bit == 10) {
        in_frame_ = false;
        pull(data_, data_drv_, false);
        ready_at_ = cpu_.now() + micros(50) + queue_.front().gap_after;
        queue_.pop_front();
        pump();
        return;
      }
      break;
  }
  event_ = cpu_.scheduler().schedule_at(cpu_.now() + q, [this] { frame_step(); });
}

// A host that holds the clock low, pulls data low and lets the clock go asks to send.
void Ps2Keyboard::on_host_clock(bool level) {
  if (!connected_ || in_frame_ || receiving_ || !level) return;
  if (clock_.driving(clock_drv_) == Drive::Low) return;
  if (data_.level()) return;
  receiving_ = true;
  rx_bit_ = 0;
  rx_frame_ = 0;
  cpu_.scheduler().cancel(event_);
  event_ = cpu_.scheduler().schedule_at(cpu_.now() + half_, [this] { host_request_step(); });
}

// Eleven clocks: data bits and parity read while the clock is high, then the
// stop bit, then the keyboard's acknowledge (data low for one clock).
void Ps2Keyboard::host_request_step() {
  const bool clock_low = clock_.driving(clock_drv_) == Drive::Low;
  if (!clock_low) {
    if (rx_bit_ == 10) pull(data_, data_drv_, true);  // acknowledge
    pull(clock_, clock_drv_, true);
  } else {
    pull(clock_, clock_drv_, false);
    if (rx_bit_ < 10) rx_frame_ |= static_cast<uint16_t>(data_.level() ? 1u : 0u) << rx_bit_;
    rx_bit_++;
    if (rx_bit_ == 11) {
      pull(data_, data_drv_, false);
      receiving_ = false;
      const uint8_t cmd = static_cast<uint8_t>(rx_frame_ & 0xFF);
      int ones = 0;
      for (int i = 0; i < 9; i++) ones += (rx_frame_ >> i) & 1;
      const bool stop = (rx_frame_ >> 9) & 1;
      if (ones % 2 == 0 || !stop) {
        queue_.push_front({0xFE, millis(1)});  // a bad parity or stop bit: "resend"
      } else {
        commands_.push_back(cmd);
        queue_.push_front({0xFA, millis(1)});
        if (cmd == 0xFF) queue_.insert(queue_.begin() + 1, Pending{0xAA, byte_gap_});
      }
      ready_at_ = cpu_.now() + micros(500);
      pump();
      return;
    }
  }
  event_ = cpu_.scheduler().schedule_at(cpu_.now() + half_, [this] { host_request_step(); });
}

void Ps2Keyboard::down(const Ps2Key& key) {
  if (key.extended) queue_byte(0xE0, byte_gap_);
  queue_byte(key.code, byte_gap_);
  held_ = key;
  holding_ = true;
  cpu_.scheduler().cancel(repeat_event_);
  repeat_event_ = cpu_.scheduler().schedule_at(cpu_.now() + millis(500), [this] { repeat(); });
}

void Ps2Keyboard::repeat() {
  if (!holding_) return;
  // A repeat is skipped while earlier bytes are still to be sent.
  if (queue_.empty()) {
    if (held_.extended) queue_byte(0xE0, byte_gap_);
    queue_byte(held_.code, byte_gap_);
  }
  repeat_event_ = cpu_.scheduler().schedule_at(cpu_.now() + kUnitsPerSecond * 10 / 109, [this] { repeat(); });
}

void Ps2Keyboard::up(const Ps2Key& key) {
  if (holding_ && held_.code == key.code && held_.extended == key.extended) {
    holding_ = false;
    cpu_.scheduler().cancel(repeat_event_);
  }
  if (key.extended) queue_byte(0xE0, byte_gap_);
  queue_byte(0xF0, byte_gap_);
  queue_byte(key.code, byte_gap_);
}

void Ps2Keyboard::tap(const Ps2Key& key) {
  // Press and release without typematic repeat: the bytes of both, in order.
  if (key.extended) queue_byte(0xE0, byte_gap_);
  queue_byte(key.code, byte_gap_);
  if (key.extended) queue_byte(0xE0, byte_gap_);
  queue_byte(0xF0, byte_gap_);
  queue_byte(key.code, byte_gap_);
}

bool Ps2Keyboard::type(const std::string& text) {
  std::vector<std::pair<Ps2Key, bool>> keys;
  for (char c : text) {
    Ps2Key k;
    bool shift;
    if (!char_key(c, k, shift)) return false;
    keys.push_back({k, shift});
  }
  const Ps2Key lshift{0x12, false};
  for (auto& [k, shift] : keys) {
    if (shift) queue_byte(lshift.code, byte_gap_);
    tap(k);
    if (shift) {
      queue_byte(0xF0, byte_gap_);
      queue_byte(lshift.code, byte_gap_);
    }
  }
  return true;
}

}  // namespace sim
