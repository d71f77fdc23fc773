// Command line of the vboard program: the commands, their options and the
// checks of each value, read with CLI11. Checks that need the file system
// (output paths) are here too, for the program to make before the board starts.
#pragma once
#include <string>
#include <vector>

#include "vtime.h"

namespace sim {

// The board events vboard run prints: which kinds, and whether every change
// is a line of its own or a pin changing faster than a person can see is
// summed up once per burst.
struct EventChoice {
  bool reset = true, led = true, buzzer = true, ethernet = true;
  bool every_change = false;
};

// Which engine runs the firmware: the firmware library natively (default) or
// the Cortex-M0 image on the thumb engine.
struct EngineChoice {
  bool thumb = false;
  std::string image;  // the image's ELF file; empty: the one the cm0 build makes
  int gdb_port = -1;  // gdb's port on 127.0.0.1 (0: any free one); -1: no gdb
};

struct RunArgs {
  bool has_duration = false;
  Time duration = 0;
  std::string vcd_path;
  std::vector<std::string> vcd_signals;  // names or globs; empty: every signal
  Time vcd_from = 0, vcd_to = kNever;    // the window of virtual time recorded
  Time vcd_segment = 0;                  // vboard serve's session trace: the last segments of this length
  bool hse_fail = false;
  bool realtime = false;
  std::string screenshot_path;  // PNG of the LCD at the end of the run
  int scale = 4;
  bool text = false;            // print the LCD text at the end of the run
  bool mark_inverted = false;   // with text: inverted cells in [ ] (asking for it asks for the text)
  bool show = false;            // draw the LCD live in the terminal
  std::string uart;             // stdio, pty or tcp:PORT
  std::string uart_line = "115200,8N1";
  std::string backup_path;
  bool sa2_encoder = false;  // the switch SA2 connects the encoder
  std::string ps2 = "keyboard";  // what is in the PS/2 socket: keyboard, mouse or none
  int adc_mv = 1650;             // the analog input
  bool lines_loopback = true;    // the line test connector loops the lines back
  EventChoice events;            // what of the board's events is printed
  bool bit_level = false;        // the reference path: SPI edge by edge, every idle pass run
  EngineChoice engine;
};

struct ScenarioCommand {
  std::string path;
  std::string out_dir = ".";
  std::string vcd_path;
  std::vector<std::string> vcd_signals;  // as for run
  Time vcd_from = 0, vcd_to = kNever;
  bool bit_level = false;
  std::string trace_path;  // a digest of what could be observed, per 10 ms
  EngineChoice engine;
};

// vboard serve: the board in a web page on 127.0.0.1, with the board options
// of run (the rest of RunArgs stays at its defaults).
struct ServeArgs {
  RunArgs board;
  int port = 8080;       // 0: any free port
  std::string web_root;  // empty: the web folder beside the program's own
  bool show = false;     // the terminal view of the same board as well
  std::string speed = "realtime";  // realtime, fast (with factor), max or paused, at the start
  int factor = 1;
};

struct Command {
  enum class Kind { Run, Scenario, Serve, Help, Version } kind = Kind::Help;
  RunArgs run;
  ScenarioCommand scenario;
  ServeArgs serve;
};

// A voltage on the analog input: "1650mV" or "1.2V", 0 to 3300 mV.
bool parse_millivolts(const std::string& text, int& mv);

// "reset,led", "all" (every change of every kind) or "none".
bool parse_event_choice(const std::string& text, EventChoice& out);

// Parses argv; on a bad command line returns false with a one-line message.
bool parse_command_line(int argc, char** argv, Command& out, std::string& error);
const char* usage_text();

// A file the program is going to write (what: "--vcd" and so on): false with
// a one-line message when it is a folder, or its folder is missing or cannot
// be written in, or it exists and cannot be written.
bool check_output_file(const std::string& path, const char* what, std::string& error);

}  // namespace sim
