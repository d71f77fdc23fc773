// PS/2 keyboard device: frames on the lines, host requests, scan codes.
#include "parts/ps2_keyboard.h"

#include <cctype>
#include <map>

#include "core/cpu.h"

namespace sim {

namespace {

// The code alone does not identify a key: 0x75 is KP8, but UP when extended, which puts 0xE0 in
// front of it.
struct NamedKey {
  const char* name;
  uint8_t code;
  bool extended;
};
const NamedKey kNamed[] = {
    {"ENTER", 0x5A, false},   {"ESC", 0x76, false},      {"BACKSPACE", 0x66, false}, {"TAB", 0x0D, false},
    {"SPACE", 0x29, false},   {"LSHIFT", 0x12, false},   {"RSHIFT", 0x59, false},    {"LCTRL", 0x14, false},
    {"LALT", 0x11, false},    {"CAPSLOCK", 0x58, false}, {"NUMLOCK", 0x77, false},   {"F1", 0x05, false},
    {"F2", 0x06, false},      {"F3", 0x04, false},       {"F4", 0x0C, false},        {"F5", 0x03, false},
    {"F6", 0x0B, false},      {"F7", 0x83, false},       {"F8", 0x0A, false},        {"F9", 0x01, false},
    {"F10", 0x09, false},     {"F11", 0x78, false},      {"F12", 0x07, false},       {"UP", 0x75, true},
    {"DOWN", 0x72, true},     {"LEFT", 0x6B, true},      {"RIGHT", 0x74, true},      {"DELETE", 0x71, true},
    {"HOME", 0x6C, true},     {"END", 0x69, true},       {"PGUP", 0x7D, true},       {"PGDN", 0x7A, true},
    {"INSERT", 0x70, true},   {"KP_ENTER", 0x5A, true},  {"KP_SLASH", 0x4A, true},   {"RALT", 0x11, true},
    {"RCTRL", 0x14, true},    {"KP0", 0x70, false},      {"KP1", 0x69, false},       {"KP2", 0x72, false},
    {"KP3", 0x7A, false},     {"KP4", 0x6B, false},      {"KP5", 0x73, false},       {"KP6", 0x74, false},
    {"KP7", 0x6C, false},     {"KP8", 0x75, false},      {"KP9", 0x7D, false},       {"KP_DOT", 0x71, false},
    {"KP_PLUS", 0x79, false}, {"KP_MINUS", 0x7B, false}, {"KP_STAR", 0x7C, false},
};

// US layout: a character and whether it needs Shift.
bool char_key(char c, Ps2Key& key, bool& shift) {
  // Indexed by distance from 'a' or 'A', so both cases share a code: 'c' and 'C' take entry 2,
  // 0x21, and differ only in shift.
  static const uint8_t kLetterCodes[26] = {0x1C, 0x32, 0x21, 0x23, 0x24, 0x2B, 0x34, 0x33, 0x43,
                                           0x3B, 0x42, 0x4B, 0x3A, 0x31, 0x44, 0x4D, 0x15, 0x2D,
                                           0x1B, 0x2C, 0x3C, 0x2A, 0x1D, 0x22, 0x35, 0x1A};
  static const uint8_t kDigitCodes[10] = {0x45, 0x16, 0x1E, 0x26, 0x25, 0x2E, 0x36, 0x3D, 0x3E, 0x46};
  // The symbols above the digits reuse the digit codes with Shift: '!' is 0x16, the key of '1'.
  static const std::map<char, std::pair<uint8_t, bool>> kOther = {
      {' ', {0x29, false}},    {'\n', {0x5A, false}}, {'\b', {0x66, false}}, {'\t', {0x0D, false}},
      {'\x1b', {0x76, false}}, {'`', {0x0E, false}},  {'~', {0x0E, true}},   {'-', {0x4E, false}},
      {'_', {0x4E, true}},     {'=', {0x55, false}},  {'+', {0x55, true}},   {'[', {0x54, false}},
      {'{', {0x54, true}},     {']', {0x5B, false}},  {'}', {0x5B, true}},   {'\\', {0x5D, false}},
      {'|', {0x5D, true}},     {';', {0x4C, false}},  {':', {0x4C, true}},   {'\'', {0x52, false}},
      {'"', {0x52, true}},     {',', {0x41, false}},  {'<', {0x41, true}},   {'.', {0x49, false}},
      {'>', {0x49, true}},     {'/', {0x4A, false}},  {'?', {0x4A, true}},   {'!', {0x16, true}},
      {'@', {0x1E, true}},     {'#', {0x26, true}},   {'$', {0x25, true}},   {'%', {0x2E, true}},
      {'^', {0x36, true}},     {'&', {0x3D, true}},   {'*', {0x3E, true}},   {'(', {0x46, true}},
      {')', {0x45, true}},
  };
  // Both outputs are reset first, so a character without a key leaves code 0 and no Shift.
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

// The table is searched first, with exact case, then a single character is tried. One that needs
// Shift is refused, since the result could not say so: "a" works, "A" and "!" do not. After a
// false return, key may have been overwritten and must not be used.
bool ps2_key_by_name(const std::string& name, Ps2Key& key) {
  for (const NamedKey& k : kNamed)
    if (name == k.name) {
      key = Ps2Key{k.code, k.extended};
      return true;
    }
  bool shift;
  return name.size() == 1 && char_key(name[0], key, shift) && !shift;
}

Ps2Keyboard::Ps2Keyboard(Cpu& cpu, Net& clock, Net& data) : cpu_(cpu), line_(cpu, clock, data, "PS/2 keyboard") {
  // reply() puts the answer ahead of scan codes still queued, so the host sees it before any
  // earlier typing that is waiting.
  line_.on_host_byte([this](uint8_t cmd) {
    if (cmd == 0xFF) line_.reply({0xFA, 0xAA});
    else line_.reply({0xFA});
  });
}

void Ps2Keyboard::connect(bool on) {
  // Without this the repeat would keep rescheduling itself while unplugged, and the key would
  // start repeating again after reconnecting.
  if (!on) {
    holding_ = false;
    cpu_.scheduler().cancel(repeat_event_);
  }
  line_.connect(on);
}

void Ps2Keyboard::send_bytes(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) line_.send(b);
}

// Only queues bytes and returns; the line sends them later. gap_after applies to the last byte, so
// a 0xE0 prefix is followed by the normal short gap.
void Ps2Keyboard::make(const Ps2Key& key, Time gap_after) {
  if (key.extended) line_.send(0xE0);
  line_.send(key.code, gap_after);
}

// The prefix order matters: releasing UP sends E0 F0 75, releasing KP8 only F0 75.
void Ps2Keyboard::brk(const Ps2Key& key, Time gap_after) {
  if (key.extended) line_.send(0xE0);
  line_.send(0xF0);
  line_.send(key.code, gap_after);
}

void Ps2Keyboard::down(const Ps2Key& key) {
  make(key, Ps2Line::kBurstGap);
  // Only one key is remembered, so a second key pressed takes over the repeat from the first,
  // which gets no break code until its own up().
  held_ = key;
  holding_ = true;
  // The old event must go before a new one is scheduled, or two chains of repeats would run side
  // by side.
  cpu_.scheduler().cancel(repeat_event_);
  repeat_event_ = cpu_.scheduler().schedule_at(cpu_.now() + millis(500), [this] { repeat(); });
}

void Ps2Keyboard::repeat() {
  if (!holding_) return;
  // A repeat is skipped while earlier bytes are still to be sent.
  if (!line_.busy()) make(held_, Ps2Line::kBurstGap);
  // Rescheduled even when the repeat was skipped, or one busy moment would end the repeating. The
  // multiplication comes first because 10 / 109 alone is 0 in integers; the result is about 92 ms.
  repeat_event_ = cpu_.scheduler().schedule_at(cpu_.now() + kUnitsPerSecond * 10 / 109, [this] { repeat(); });
}

void Ps2Keyboard::up(const Ps2Key& key) {
  // Releasing a key other than the held one leaves the repeat running. Both fields are compared
  // because ENTER and KP_ENTER share code 0x5A.
  if (holding_ && held_.code == key.code && held_.extended == key.extended) {
    holding_ = false;
    cpu_.scheduler().cancel(repeat_event_);
  }
  brk(key, Ps2Line::kBurstGap);
}

// The hold time is the idle gap after the make code, so the call returns at once and no timer is
// needed. A key held by down() stays held.
void Ps2Keyboard::tap(const Ps2Key& key) {
  // Press and release without typematic repeat.
  make(key, hold_);
  brk(key, interval_);
}

// Maps the whole text before sending anything, so a character without a key means that nothing is
// typed. True means the keys were handed to the line, not that they have gone out; busy() tells
// that.
bool Ps2Keyboard::type(const std::string& text) {
  std::vector<std::pair<Ps2Key, bool>> keys;
  for (char c : text) {
    Ps2Key k;
    bool shift;
    if (!char_key(c, k, shift)) return false;
    keys.push_back({k, shift});
  }
  const Ps2Key lshift{0x12, false};
  // Shift is pressed and released around each character that needs it: 'A' gives 12, 1C, F0 1C, F0
  // 12, and "AB" does this twice.
  for (auto& [k, shift] : keys) {
    if (shift) make(lshift, hold_);
    tap(k);
    if (shift) brk(lshift, interval_);
  }
  return true;
}

}  // namespace sim
