// One input a person gives the board: a button pressed, held or let go; a PS/2
// key tapped, held or let go, or characters typed; the encoder turned; the
// PS/2 mouse moved, its buttons pressed or clicked; the switch SA2, the device
// in the PS/2 socket, the analog input, the line test connector; bytes or line
// settings at the PC end of the UART; the reset button. Every front-end gives
// the board its inputs as these (the scenario runner from its steps, the page
// session from the pages' messages, the terminal view from the person's keys)
// and the recorder writes them back as steps. Leaves out their forms in files
// and messages (app/scenario/input_steps.h, app/serve/page_messages.h).
#pragma once
#include <optional>
#include <string>

#include "board/board_options.h"
#include "core/vtime.h"
#include "parts/buttons.h"
#include "parts/ps2_mouse.h"

namespace sim {

class Board;

struct BoardInput {
  enum class Kind {
    Press,
    Hold,
    Release,  // a board button
    Key,
    KeyDown,
    KeyUp,
    Type,  // the PS/2 keyboard
    Turn,  // the rotary encoder
    MouseMove,
    MouseButton,
    MouseClick,  // the PS/2 mouse
    Sa2,
    Ps2,
    Adc,
    Lines,  // the switch, the socket, the analog input, the line test connector
    UartSend,
    UartLine,  // the PC end of the UART
    Reset,     // the reset button: an external reset, the parts outside the MCU kept powered
  };
  // How long a press holds its button down, and leaves it up after, unless
  // it says otherwise: as a person presses.
  static constexpr Time kPersonsPress = millis(150);

  Kind kind = Kind::Reset;
  Button button = Button::Select;  // Press, Hold, Release
  // Every field has its own initializer, so that designated initializers may
  // give only the fields of their kind.
  std::optional<Time> down = {}, up = {};  // Press: held for down, then left up for up
  // Key, KeyDown, KeyUp: the key's name (as ps2_key_by_name knows it); Type:
  // the characters; UartSend: the bytes; UartLine: the settings ("9600,8E1").
  std::string text = {};
  int steps = 0;                           // Turn: negative turns the other way
  int dx = 0, dy = 0;                      // MouseMove, in PS/2 counts (dy up, away from the person)
  MouseButton mouse = MouseButton::Left;   // MouseButton, MouseClick
  bool on = false;                         // MouseButton: down; Sa2: to the encoder; Lines: looped back
  Ps2Device device = Ps2Device::Keyboard;  // Ps2
  int mv = 0;                              // Adc

  bool operator==(const BoardInput&) const = default;
};

// The input given to the board now. What lasts goes on in the board's models:
// a press lets its button go `down` later (the time it leaves it up is the
// runner's to wait), a click its mouse button 100 ms later. False when the
// board cannot take it (line settings the PC end does not have, a key the
// keyboard has not), leaving the board as it was.
bool apply(Board& board, const BoardInput& in);

}  // namespace sim
