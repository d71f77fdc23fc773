// Command line of the vboard program: the commands, their options and the
// checks of each value, read with CLI11 from one table of every option. The
// board's options fill the command's BoardOptions whole. Checks that need the
// file system (output paths) are here too, for the program to make before the
// board starts.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "app/serve/serve.h"
#include "app/terminal/event_log.h"
#include "board/board_options.h"
#include "core/vtime.h"

namespace sim {

// vboard run: the board with its options, for how long, paced how, and what
// of it is shown or written at the end.
struct RunArgs {
  BoardOptions board;
  bool has_duration = false;
  Time duration = 0;
  bool realtime = false;
  std::string screenshot_path;  // PNG of the LCD at the end of the run
  int scale = 4;
  bool text = false;           // print the LCD text at the end of the run
  bool mark_inverted = false;  // with text: inverted cells in [ ] (asking for it asks for the text)
  bool show = false;           // draw the LCD live in the terminal
  std::string uart;            // stdio, pty or tcp:PORT
  EventChoice events;          // what of the board's events is printed
  int gdb_port = -1;           // with the thumb engine: gdb's port on 127.0.0.1 (0: any free one); -1: no gdb
};

// vboard scenario: the files (or folders of them), where their screenshots
// and trace go, and the board options the command line gives (those of run
// that set the board, the VCD, the reference path, the engine); each file's
// board: entries give the rest, and win over the same option here. Of many
// files, how many run at once, how often each runs, which slice of them runs,
// and where their JUnit report goes.
struct ScenarioCommand {
  std::vector<std::string> paths;
  int jobs = 1;
  int repeat = 1;
  int shard = 1, shards = 1;  // the shard-th (from 1) of `shards` slices
  bool no_share = false;      // every file on a board of its own from power-on
  std::string junit_path;
  std::string out_dir = ".";
  std::string trace_path;  // a digest of what could be observed, per 10 ms
  BoardOptions board;
  int gdb_port = -1;  // as for run
  // The options given, each as typed ({"--adc", "1.2V"}; a flag's value
  // empty), for a run's report to name the one a file's board: overrides.
  std::vector<std::pair<std::string, std::string>> given;
};

struct Command {
  enum class Kind { Run, Scenario, Serve, Help, Version } kind = Kind::Help;
  RunArgs run;
  ScenarioCommand scenario;
  ServeArgs serve;
};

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
