// A person's input given to the board; see board_input.h.
#include "board/board_input.h"

#include "board/board.h"

namespace sim {

// Dispatches on the kind of input to one call on the board or the model concerned, reading just
// the fields that kind uses. The key kinds can fail on their name and the UART settings on their
// text; the other kinds report true without asking the model.
bool apply(Board& b, const BoardInput& in) {
  using K = BoardInput::Kind;
  switch (in.kind) {
    // Without a duration of its own the press lasts 150 ms; the up time is not read here.
    case K::Press: b.buttons().press(in.button, in.down.value_or(BoardInput::kPersonsPress)); return true;
    case K::Hold: b.buttons().hold(in.button); return true;
    case K::Release: b.buttons().release(in.button); return true;
    case K::Key:
    case K::KeyDown:
    case K::KeyUp: {
      Ps2Key key;
      // Looked up before the keyboard is touched, so an unknown name sends no key event.
      if (!ps2_key_by_name(in.text, key)) return false;
      if (in.kind == K::Key) b.keyboard().tap(key);
      else if (in.kind == K::KeyDown) b.keyboard().down(key);
      else b.keyboard().up(key);
      return true;
    }
    case K::Type: b.keyboard().type(in.text); return true;
    case K::Turn: b.encoder().turn(in.steps); return true;
    case K::MouseMove: b.mouse().move(in.dx, in.dy); return true;
    case K::MouseButton: b.mouse().set_button(in.mouse, in.on); return true;
    case K::MouseClick: b.mouse().click(in.mouse); return true;
    case K::Sa2: b.set_sa2_encoder(in.on); return true;
    case K::Ps2: b.set_ps2_device(in.device); return true;
    case K::Adc: b.set_analog_input_mv(in.mv); return true;
    case K::Lines: b.lines().set_loopback(in.on); return true;
    case K::UartSend: b.uart_line().send(in.text); return true;
    case K::UartLine: return b.uart_line().set_settings(in.text);
    case K::Reset: b.cpu().request_reset(ResetCause::External); return true;
  }
  return false;
}

}  // namespace sim
