// Fuzz target: a page's WebSocket message as vboard serve reads it. The input
// is the message's text. Checked: nothing escapes the reader but its answer;
// a refused message gives a reason whose log form is one short line of
// printable ASCII; an accepted one holds only values the board takes (a
// button, key, mouse button, device or speed it has, steps, moves, millivolts
// and milliseconds within their bounds, UART bytes that base64 gives back);
// reading the same text again gives the same answer. What the board does with
// the input is left out.
#include <string>

#include "board.h"
#include "buttons.h"
#include "fuzz_target.h"
#include "app/serve/page_messages.h"
#include "ps2_keyboard.h"
#include "ps2_mouse.h"

namespace {

using Kind = sim::PageInput::Kind;

bool same(const sim::PageInput& a, const sim::PageInput& b) {
  return a.kind == b.kind && a.name == b.name && a.on == b.on && a.a == b.a && a.b == b.b && a.factor == b.factor &&
         a.bytes == b.bytes;
}

// The values of an accepted input, as the board needs them; empty when they are.
std::string fault_of(const sim::PageInput& in) {
  auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  sim::Button button;
  sim::MouseButton mouse_button;
  sim::Ps2Key key;
  sim::Ps2Device device;
  switch (in.kind) {
    case Kind::Button: return sim::parse_button(in.name, button) ? "" : "no such button";
    case Kind::Turn: return in.a != 0 && within(in.a, -100, 100) ? "" : "steps out of bounds";
    case Kind::Key: return sim::ps2_key_by_name(in.name, key) ? "" : "no such key";
    case Kind::Mouse: return within(in.a, -10000, 10000) && within(in.b, -10000, 10000) ? "" : "move out of bounds";
    case Kind::MouseButton: return sim::parse_mouse_button(in.name, mouse_button) ? "" : "no such mouse button";
    case Kind::Uart: {
      std::string back;
      const std::string text = sim::base64(reinterpret_cast<const uint8_t*>(in.bytes.data()), in.bytes.size());
      return sim::unbase64(text, back) && back == in.bytes ? "" : "base64 does not give the bytes back";
    }
    case Kind::Ps2: return sim::parse_ps2_device(in.name, device) ? "" : "no such device";
    case Kind::Adc: return within(in.a, 0, 3300) ? "" : "millivolts out of bounds";
    case Kind::Speed:
      return (in.name == "realtime" || in.name == "fast" || in.name == "max") && within(in.factor, 0, 1000)
                 ? ""
                 : "no such speed";
    case Kind::Step: return within(in.a, 1, 10000) ? "" : "milliseconds out of bounds";
    case Kind::UartLine:  // checked by the line when it is applied
    case Kind::Sa2:
    case Kind::Loopback:
    case Kind::Reset:
    case Kind::Pause:
    case Kind::Resume: return "";
  }
  return "an unknown kind";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::PageInput first, again;
  std::string why, why_again;
  const bool ok = sim::parse_page_message(text, first, why);
  FUZZ_CHECK(ok == sim::parse_page_message(text, again, why_again), fuzz_escaped(text));
  if (!ok) {
    FUZZ_CHECK(!why.empty() && why == why_again, "no reason, or another the second time: " + fuzz_escaped(text));
    const std::string line = sim::loggable(why);
    FUZZ_CHECK(line.size() <= 63, "the logged reason is long: " + fuzz_escaped(line));
    for (unsigned char c : line) FUZZ_CHECK(c >= 0x20 && c < 0x7F, "the logged reason: " + fuzz_escaped(line));
    return 0;
  }
  FUZZ_CHECK(same(first, again), "another input the second time: " + fuzz_escaped(text));
  const std::string fault = fault_of(first);
  FUZZ_CHECK(fault.empty(), fault + ": " + fuzz_escaped(text));
  return 0;
}
