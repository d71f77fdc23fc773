// The board's options: one record of what a front-end sets about the board
// before it powers on (the crystal, the buttons' contacts, the switch SA2 and
// the PS/2 socket, the analog input, the line test connector, the PC end of
// the UART, the backup file, what is recorded and which engine runs the
// firmware), with the readers of the values they take. Leaves out how a
// front-end fills it in: the command line's table of options and the scenario
// file's table of board: entries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/vcd_scope.h"
#include "core/vtime.h"

namespace sim {

// What is plugged into the PS/2 socket.
enum class Ps2Device { Keyboard, Mouse, None };
bool parse_ps2_device(const std::string& name, Ps2Device& out);
const char* ps2_device_name(Ps2Device d);

// A voltage on the analog input: "1650mV" or "1.2V", 0 to 3300 mV.
bool parse_millivolts(const std::string& text, int& mv);

struct BoardOptions {
  bool hse_fails = false;   // the 8 MHz crystal does not start
  Time button_bounce = 0;   // contact bounce of the buttons; 0: clean contacts
  std::string backup_path;  // the backup registers are loaded from and saved to this file
  // Preset date: the backup registers hold the validity markers and this date at power-on.
  int preset_year = 0, preset_month = 0, preset_day = 0;
  bool sa2_encoder = false;              // the switch SA2 connects the encoder to PA0/PA2 instead of the PS/2 socket
  Ps2Device ps2 = Ps2Device::Keyboard;   // what is plugged into the PS/2 socket
  uint32_t ps2_clock_hz = 12500;         // the PS/2 device's clock, 10 to 16.7 kHz
  int adc_mv = 1650;                     // the analog input (ADC channel 7), 0 to 3300 mV
  bool lines_loopback = true;            // the line test connector loops the RS485 and CAN lines back
  std::string uart_line = "115200,8N1";  // the PC end's line settings (see parse_line_settings)
  std::string vcd_path;                  // record every pin change and reset here
  std::string coverage_path;             // the front-end writes the firmware's coverage (LCOV) here at the end
  std::vector<std::string> vcd_signals;  // names or globs of the signals to record; empty: every signal
  Time vcd_from = 0, vcd_to = kNever;    // the window of virtual time recorded
  Time vcd_segment = 0;                  // keep only the last one or two segments of this length (see VcdOptions)
  VcdScope vcd_scope = VcdScope::Both;   // the scopes that name the signals (see vcd_scope.h)
  // The reference path: every SPI word edge by edge, as when someone watches
  // the lines, and every pass of the firmware's idle loops run; the faster
  // paths (whole SPI words, idle passes skipped) are checked against it.
  bool bit_level = false;
  // The engine: empty runs the firmware library natively; a path runs that
  // Cortex-M0 image on the thumb engine.
  std::string thumb_image;
  // A strict board fails the run at the first thing the firmware does that
  // the board would not answer as the chip does (see Board::strict_failure);
  // otherwise each is reported on stderr once and the run goes on.
  bool strict = false;

  bool operator==(const BoardOptions&) const = default;
};

}  // namespace sim
