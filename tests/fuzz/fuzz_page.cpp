// Fuzz target: a page's WebSocket message as vboard serve reads it. The input
// is the message's text. Checked: nothing escapes the reader but its answer;
// a refused message gives a reason whose log form is one short line of
// printable ASCII; an accepted one holds only values the board takes (a
// button, key, mouse button, device or speed it has, steps, moves, millivolts
// and milliseconds within their bounds, UART bytes that base64 gives back);
// reading the same text again gives the same answer. What the board does with
// the input is left out.
#include <string>

#include "app/serve/page_messages.h"
#include "board/board.h"
#include "fuzz_target.h"
#include "parts/buttons.h"
#include "parts/ps2_keyboard.h"
#include "parts/ps2_mouse.h"

namespace {

using K = sim::BoardInput::Kind;
using M = sim::PageMessage::Kind;

bool same(const sim::PageMessage& a, const sim::PageMessage& b) {
  return a.kind == b.kind && a.input == b.input && a.mode == b.mode && a.factor == b.factor && a.ms == b.ms;
}

// The values of an accepted message, as the board needs them; empty when they are.
std::string fault_of(const sim::PageMessage& m) {
  auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  switch (m.kind) {
    case M::Speed:
      return (m.mode == "realtime" || m.mode == "fast" || m.mode == "max") && within(m.factor, 0, 1000)
                 ? ""
                 : "no such speed";
    case M::Step: return within(m.ms, 1, 10000) ? "" : "milliseconds out of bounds";
    case M::Pause:
    case M::Resume: return "";
    case M::Input: break;
  }
  const sim::BoardInput& in = m.input;
  sim::Button button;
  sim::MouseButton mouse_button;
  sim::Ps2Key key;
  sim::Ps2Device device;
  switch (in.kind) {
    case K::Hold:
    case K::Release:
      return sim::parse_button(sim::button_name(in.button), button) && button == in.button ? "" : "no such button";
    case K::Turn: return in.steps != 0 && within(in.steps, -100, 100) ? "" : "steps out of bounds";
    case K::KeyDown:
    case K::KeyUp: return sim::ps2_key_by_name(in.text, key) ? "" : "no such key";
    case K::MouseMove: return within(in.dx, -10000, 10000) && within(in.dy, -10000, 10000) ? "" : "move out of bounds";
    case K::MouseButton:
      return sim::parse_mouse_button(sim::mouse_button_name(in.mouse), mouse_button) && mouse_button == in.mouse
                 ? ""
                 : "no such mouse button";
    case K::UartSend: {
      std::string back;
      const std::string text = sim::base64(reinterpret_cast<const uint8_t*>(in.text.data()), in.text.size());
      return sim::unbase64(text, back) && back == in.text ? "" : "base64 does not give the bytes back";
    }
    case K::Ps2:
      return sim::parse_ps2_device(sim::ps2_device_name(in.device), device) && device == in.device ? ""
                                                                                                   : "no such device";
    case K::Adc: return within(in.mv, 0, 3300) ? "" : "millivolts out of bounds";
    case K::UartLine:  // checked by the line when it is applied
    case K::Sa2:
    case K::Lines:
    case K::Reset: return "";
    case K::Press:
    case K::Key:
    case K::Type:
    case K::MouseClick: break;
  }
  return "an input no page sends";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::PageMessage first, again;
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
