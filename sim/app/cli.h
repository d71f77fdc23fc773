// Command line of the vboard program.
#pragma once
#include <string>

#include "vtime.h"

namespace sim {

struct RunArgs {
  bool has_duration = false;
  Time duration = 0;
  std::string vcd_path;
  bool hse_fail = false;
  bool realtime = false;
  std::string screenshot_path;  // PNG of the LCD at the end of the run
  int scale = 4;
  bool text = false;            // print the LCD text at the end of the run
  bool mark_inverted = false;
  bool show = false;            // draw the LCD live in the terminal
  std::string uart;             // stdio, pty or tcp:PORT
  std::string uart_line = "115200,8N1";
  std::string backup_path;
  bool sa2_encoder = false;  // the switch SA2 connects the encoder
  std::string ps2 = "keyboard";  // what is in the PS/2 socket: keyboard, mouse or none
  int adc_mv = 1650;             // the analog input
  bool lines_loopback = true;    // the line test connector loops the lines back
};

struct ScenarioCommand {
  std::string path;
  std::string out_dir = ".";
  std::string vcd_path;
};

struct Command {
  enum class Kind { Run, Scenario, Help, Version } kind = Kind::Help;
  RunArgs run;
  ScenarioCommand scenario;
};

// A voltage on the analog input: "1650mV" or "1.2V", 0 to 3300 mV.
bool parse_millivolts(const std::string& text, int& mv);

// Parses argv; on a bad command line returns false with a one-line message.
bool parse_command_line(int argc, char** argv, Command& out, std::string& error);
const char* usage_text();

}  // namespace sim
