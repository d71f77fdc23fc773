// Parsing of the vboard command line with CLI11: every option at most once,
// every value checked whole (no spaces around numbers, no stray words), one
// line for whatever is wrong. The help is usage_text(), not CLI11's own.
#include "app/cli/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/serial.h"

namespace sim {

// Turns argv into a Command through CLI11, driven by one table, kOptions, that says which commands
// take an option and how its value is checked and stored. parse_command_line registers each
// command's rows with add_options, parses, then checks options against each other before copying
// its local Command to out, so a failure leaves out untouched. Readers return an empty string or
// the message to print; add_options throws that message through CLI11, and parse_command_line
// catches it and returns it in error. left_over words the message for arguments CLI11 could not
// place. check_output_file stands apart and tests whether a path could be written.
const char* usage_text() {
  return "usage: vboard run [--for DURATION] [--vcd FILE] [--vcd-signals LIST] [--vcd-from DURATION]\n"
         "                  [--vcd-to DURATION] [--vcd-scope both|board|pins]\n"
         "                  [--hse-fail] [--realtime] [--events LIST]\n"
         "                  [--screenshot FILE.png] [--scale N] [--text] [--mark-inverted] [--show]\n"
         "                  [--uart stdio|pty|tcp:PORT] [--uart-line SETTINGS] [--backup FILE]\n"
         "                  [--sa2 ps2|encoder] [--ps2 keyboard|mouse|none]\n"
         "                  [--adc VOLTAGE] [--lines loopback|open] [--bit-level] [--strict]\n"
         "                  [--engine native|thumb] [--image FILE.elf] [--gdb PORT] [--coverage FILE.info]\n"
         "       vboard serve [--port N] [--web-root DIR] [--show] [--speed SPEED] [--hse-fail]\n"
         "                  [--uart-line SETTINGS]\n"
         "                  [--backup FILE] [--sa2 ps2|encoder] [--ps2 keyboard|mouse|none]\n"
         "                  [--adc VOLTAGE] [--lines loopback|open] [--bit-level] [--strict]\n"
         "                  [--engine native|thumb] [--image FILE.elf] [--gdb PORT]\n"
         "       vboard scenario FILE.yaml [--out DIR] [--vcd FILE] [--vcd-signals LIST]\n"
         "                  [--vcd-from DURATION] [--vcd-to DURATION] [--vcd-scope both|board|pins]\n"
         "                  [--bit-level] [--strict] [--trace FILE] [--engine native|thumb]\n"
         "                  [--image FILE.elf] [--gdb PORT] [--coverage FILE.info] [BOARD OPTIONS]\n"
         "       vboard scenario FILE.yaml|FOLDER... [--jobs N] [--junit FILE] [--repeat N]\n"
         "                  [--shard K/N] [--no-share] [--trace DIR] [--out DIR] [--bit-level]\n"
         "                  [--strict] [--engine native|thumb] [--image FILE.elf] [BOARD OPTIONS]\n"
         "       vboard --help | --version\n"
         "\n"
         "  run            power the virtual board on and run its firmware; LED, buzzer,\n"
         "                 reset and Ethernet events are printed with their virtual time\n"
         "  --for DURATION stop after this much virtual time (10s, 1.5s, 500ms, 250us,\n"
         "                 2min); without it the board runs until interrupted or its\n"
         "                 terminal goes away\n"
         "  --vcd FILE     record every MCU pin change and reset as a VCD file; the\n"
         "                 whole board is large (run --for 12s: 47 MB, 8.5 M of its\n"
         "                 11.1 M changes on SPI_SCK, the display's SPI clock):\n"
         "                 --vcd-signals keeps it small (UART_*,LED*,BTN_*: 48 kB)\n"
         "  --vcd-signals LIST\n"
         "                 with --vcd: only these signals, names or globs separated by\n"
         "                 commas (PA*,LED5), in either scope\n"
         "  --vcd-from DURATION, --vcd-to DURATION\n"
         "                 with --vcd: only this window of virtual time\n"
         "  --vcd-scope both|board|pins\n"
         "                 with --vcd: the names in the file: both (default): the pins'\n"
         "                 own (scope pins) and the board's (scope board), one\n"
         "                 identifier code for the two; board: the board's alone, each\n"
         "                 with a code of its own, for tools that keep one channel per\n"
         "                 code (sigrok-cli -P uart:rx=UART_TX); pins: the pins' alone\n"
         "  --events LIST  the events printed: reset, led, buzzer, ethernet separated by\n"
         "                 commas (a pin changing more than 5 times in 200 ms is one\n"
         "                 line per burst), all (every kind, every change) or none;\n"
         "                 default: every kind, bursts summed up\n"
         "  --hse-fail     the 8 MHz crystal does not start\n"
         "  --realtime     pace virtual time to the wall clock\n"
         "  --screenshot FILE.png\n"
         "                 write the LCD as it is at the end of the run\n"
         "  --scale N      screen pixels per LCD pixel in the screenshot (1-16, default 4)\n"
         "  --text         print the LCD text (21 x 8 characters) at the end of the run\n"
         "  --mark-inverted\n"
         "                 print the LCD text (as --text) with inverted cells in [ ]\n"
         "  --show         draw the LCD live in the terminal (best with --realtime), fitted\n"
         "                 to its size, with the last reset and the board's warnings\n"
         "                 under it; with a terminal on standard input the plain arrow\n"
         "                 keys and Enter are the board's buttons, other keys the PS/2\n"
         "                 keyboard's, PgUp/PgDn turn the encoder, Ctrl-T flips SA2,\n"
         "                 Ctrl-P plugs the next PS/2 device in (keyboard, mouse, none),\n"
         "                 Ctrl-C or Ctrl-D quits (so does a terminal that goes away);\n"
         "                 the terminal's pointer over the LCD moves the PS/2 mouse\n"
         "  --uart stdio|pty|tcp:PORT\n"
         "                 connect the board's UART to this program's input and output,\n"
         "                 to a pseudo-terminal (its path is printed; use picocom or\n"
         "                 screen), or to a TCP port on 127.0.0.1\n"
         "  --uart-line SETTINGS\n"
         "                 the PC end's line settings (default 115200,8N1; e.g. 9600,8E1,\n"
         "                 9600,8e1, or 9600 alone for 9600,8N1)\n"
         "  --backup FILE  keep the backup registers (the date) in FILE across runs\n"
         "  --sa2 ps2|encoder\n"
         "                 the switch SA2 at power-on: PA0/PA2 to the PS/2 socket\n"
         "                 (default) or to the rotary encoder\n"
         "  --ps2 keyboard|mouse|none\n"
         "                 what is plugged into the PS/2 socket (default keyboard)\n"
         "  --adc VOLTAGE  the analog input on ADC channel 7 (1650mV, 1.2V; 0-3300 mV,\n"
         "                 default 1650mV; the ADC's reference is 3.3 V)\n"
         "  --lines loopback|open\n"
         "                 the line test connector: RS485 and CAN lines looped back to\n"
         "                 their receivers (default) or open\n"
         "  --bit-level    the reference path: every SPI word edge by edge and every\n"
         "                 pass of the firmware's idle loops run (slower; the faster\n"
         "                 paths are tested against it)\n"
         "  --strict       a strict board: the run fails (exit status 1) at the first\n"
         "                 thing the firmware does that the board would not answer as\n"
         "                 the chip does (a register where none sits, bits a model\n"
         "                 keeps but does not act on, a net driven both ways, a refused\n"
         "                 platform argument), named with its virtual time and function\n"
         "  --engine native|thumb\n"
         "                 native (default): the firmware compiled for this computer;\n"
         "                 thumb: the Cortex-M0 image itself, instruction by\n"
         "                 instruction with the core's cycle counts\n"
         "  --image FILE.elf\n"
         "                 with --engine thumb: the image to run (default: the one the\n"
         "                 cm0 build makes, build/cm0/bin/demoboard.elf)\n"
         "  --gdb PORT     with --engine thumb: the board halts at reset and waits for\n"
         "                 gdb on 127.0.0.1:PORT (0: any free port, printed); it runs\n"
         "                 while gdb has it continue or step, and on after a detach\n"
         "  --coverage FILE.info\n"
         "                 write the firmware's lines, functions (and on the image its\n"
         "                 branches) that ran, as an LCOV tracefile (genhtml reads it);\n"
         "                 noting them changes no virtual time\n"
         "\n"
         "  serve          run the board in real time and show it as a web page on\n"
         "                 http://127.0.0.1:PORT/ (this machine only; over ssh, forward\n"
         "                 the port); the other options are those of run\n"
         "  --port N       the TCP port (default 8080; 0: any free port, printed)\n"
         "  --web-root DIR the page's files (default: the web folder beside the\n"
         "                 folder of the vboard program)\n"
         "  --show         the terminal view of run --show on the same board as well\n"
         "  --speed SPEED  at the start: realtime (default), max (as fast as it goes),\n"
         "                 paused, or a factor from 1 to 1000 (that many times real time)\n"
         "  --engine native|thumb, --image FILE.elf, --gdb PORT\n"
         "                 as for run; while gdb holds the board the page says so, and\n"
         "                 what is done on the page waits until the board runs again\n"
         "\n"
         "  scenario       run the steps of a scenario file on a freshly powered board;\n"
         "                 exit status 0: every expectation held, 1: one failed, 2: the\n"
         "                 file is malformed\n"
         "  --out DIR      where screenshots go (default: the current directory)\n"
         "  --vcd FILE, --vcd-signals LIST, --vcd-from DURATION, --vcd-to DURATION,\n"
         "  --vcd-scope both|board|pins\n"
         "                 as for run\n"
         "  --bit-level, --strict, --engine native|thumb, --image FILE.elf, --gdb PORT,\n"
         "  --coverage FILE.info\n"
         "                 as for run\n"
         "  BOARD OPTIONS  --hse-fail, --uart-line SETTINGS, --backup FILE, --sa2 ps2|encoder,\n"
         "                 --ps2 keyboard|mouse|none, --adc VOLTAGE, --lines loopback|open:\n"
         "                 as for run, for every file; where a file's board: sets the same\n"
         "                 (hse, sa2, ps2, adc, lines, strict, backup) the file's wins, and\n"
         "                 its run's report says which of the two it used\n"
         "  --trace FILE   write a digest of what could be observed from outside the\n"
         "                 SPI lines, per 10 ms of virtual time (two runs that agree\n"
         "                 write the same file)\n"
         "  FILE.yaml|FOLDER...\n"
         "                 several files, or a folder's *.yaml files: all checked before\n"
         "                 any runs, then each run on a board of its own, printing a line\n"
         "                 per file (PASS or FAIL, its steps, virtual and wall time) and\n"
         "                 a summary; each file's screenshots go to a folder of its own\n"
         "                 under --out\n"
         "  --jobs N       run N files at once (1-256, default 1)\n"
         "  --junit FILE   write a JUnit XML report of the files, for CI servers\n"
         "                 Files whose boards are alike (the same board: entries, timing\n"
         "                 and press lengths) share the steps they begin with: those run\n"
         "                 once, and each file goes on from where they part on a copy of\n"
         "                 that board, as it would have alone\n"
         "  --no-share     run every file on a board of its own from power-on\n"
         "  --trace DIR    keep each file's --trace digest in DIR (FILE-ID.trace; with\n"
         "                 --repeat, FILE-ID.N.trace for run N)\n"
         "  --repeat N     run each file N times (1-1000): it fails when two runs could\n"
         "                 be told apart (their --trace digests differ), naming the\n"
         "                 first 10 ms window that differs; the first run of each file\n"
         "                 shares its first steps with the other files, the later runs\n"
         "                 each have a board of their own, so the runs compare the\n"
         "                 sharing too\n"
         "  --shard K/N    run only the K-th of N slices of the files sorted by path\n"
         "                 (1/4, 2/4, 3/4 and 4/4 run them all)\n";
}

// Reads the --events value. The words "all" and "none" set every field alike; otherwise each word
// between commas switches on one kind, so "led,reset" turns on those two and leaves the others
// off. Naming a kind twice changes nothing. An empty text, a trailing comma, or "all" inside a
// list produces a word that matches no kind and is refused. out is written only on success.
bool parse_event_choice(const std::string& text, EventChoice& out) {
  if (text == "all" || text == "none") {
    const bool all = text == "all";
    // Five values are set, but a list has words for only four fields, so the one without a word is
    // on only with "all".
    out = EventChoice{all, all, all, all, all};
    return true;
  }
  EventChoice c{false, false, false, false, false};
  size_t start = 0;
  // The last word has no comma behind it, so the end is tested after the word has been handled.
  // For "led,reset" the comma is at 3, the next start is 4, and the second round finds no comma
  // and leaves.
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string kind = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (kind == "reset") c.reset = true;
    else if (kind == "led") c.led = true;
    else if (kind == "buzzer") c.buzzer = true;
    else if (kind == "ethernet") c.ethernet = true;
    else return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  out = c;
  return true;
}

namespace {

// Shared so that the duration messages offer the same examples. It is a plain C string, so next to
// a string literal it has to be wrapped in std::string before the two can be joined.
const char* const kDurationHint = "(like 10s, 1.5s, 500ms, 250us or 2min)";

// A duration as a person typed it; the message says what is wrong with it.
std::string read_duration(const std::string& option, const std::string& v, Time& out) {
  // Empty and negative values are caught before parse_duration so that each gets a message of its
  // own. Zero is not refused here; --for, which needs more than 0, tests for that itself.
  if (v.empty()) return option + " needs a duration " + kDurationHint;
  if (v[0] == '-') return "bad duration '" + v + "' for " + option + ": it cannot be negative";
  if (parse_duration(v, out)) return "";
  // The right shape with a value too large for virtual time.
  size_t i = 0;
  while (i < v.size() && (std::isdigit(static_cast<unsigned char>(v[i])) || v[i] == '.')) i++;
  // Reached only after parse_duration has refused the text, to choose the message. For
  // "99999999999min" the scan stops after 11 digits and the unit is "min", which is known, so the
  // size is blamed; "10x" leaves the unit "x" and gets the general hint.
  const std::string unit = v.substr(i);
  if (i > 0 && (unit == "s" || unit == "ms" || unit == "us" || unit == "min"))
    return "bad duration '" + v + "' for " + option + ": longer than virtual time runs (about 4500 years)";
  return "bad duration '" + v + "' for " + option + " " + kDurationHint;
}

// "PA*,LED5": names or globs, none empty, no spaces.
bool split_signals(const std::string& text, std::vector<std::string>& out) {
  // Replaces whatever out held. After false it may still hold the names read before the bad one;
  // that does no harm here, because parse_command_line drops its whole Command on an error.
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // An empty name comes from an empty text, a comma at either end, or two commas in a row:
    // "PA*,,LED5" fails at its second name.
    if (name.empty()) return false;
    // The cast to unsigned char is needed because isspace and iscntrl are undefined for negative
    // values, which bytes above 127 become where char is signed.
    for (char c : name)
      if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) return false;
    out.push_back(name);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Digits only, no sign or spaces, from lo to hi.
bool whole_number(const std::string& text, int lo, int hi, int& out) {
  // Four digits are enough for the largest limit passed in, 1000, and keep stoi from overflowing.
  // Leading zeros count as digits: "0008" is 8, but "00008" is too long. A larger limit than 9999
  // would need this length raised as well. out is written only on success.
  if (text.empty() || text.size() > 4) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const int n = std::stoi(text);
  if (n < lo || n > hi) return false;
  out = n;
  return true;
}

// Tells whether the text is a port number in digits alone. Five digits at most keep the value
// below 100000, so the conversion cannot overflow, and callers may run stoi on the text afterwards
// without a failure.
bool is_port(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const long port = std::stol(text);
  return port >= 0 && port <= 65535;  // 0: any free port
}

// The common reader for options that take a path: it refuses only an empty value and does not look
// at the file system. Like the table's readers it returns an empty string on success.
std::string needs_a_name(const std::string& option, const std::string& v, std::string& out) {
  if (v.empty()) return option + " needs a file name";
  out = v;
  return "";
}

// The engine options, as given: the image is resolved once all are read.
struct EngineChoice {
  // False both for "native" and when --engine is absent, so the two cannot be told apart later.
  bool thumb = false;
  std::string image;  // empty: the one the cm0 build makes
  // -1 means that --gdb was not given. 0 cannot serve for that, because it asks for any free port.
  int gdb_port = -1;
};

// What one command's options fill: its board options, its engine options and
// its own fields (in the command).
struct Into {
  // The board options inside the command's own struct, so the same table row fills run.board,
  // serve.board or scenario.board depending on which Into it is handed. All three members are
  // references, and what they refer to must live until CLI11 has finished parsing.
  BoardOptions& board;
  EngineChoice& engine;
  Command& cmd;
};

// One bit for each command, so that a row can name several: kRun | kScenario is 5. left_over
// relies on this when it collects the commands that take an option.
enum : unsigned { kRun = 1, kServe = 2, kScenario = 4 };

// An option of the command line: the commands that take it, and either the
// flag it sets (at most once, and with no value: "--text=0" is refused) or
// the reader that checks its value and stores it, returning what is wrong
// with it (empty when nothing is). CLI11 has already refused a second
// occurrence and a missing value.
struct CliOption {
  // Written with its dashes, which is the form add_options registers and left_over compares. One
  // name may have two rows with different masks, as --show does because its flag sits in a
  // different struct for run and for serve; two rows for the same command would register it twice.
  const char* name;
  unsigned commands;
  // Each row sets either flag or read and leaves the other null; add_options tests flag first and
  // calls read otherwise. Both are plain function pointers, so the lambdas in the table can
  // capture nothing and reach their storage through Into.
  bool& (*flag)(Into&);
  std::string (*read)(const std::string& value, Into&);
};

// Every option of every command, in the order each command checks them (the
// first of several bad values is the one reported). A board option is a line
// here that fills `board`.
const CliOption kOptions[] = {
    {"--for", kRun, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       RunArgs& r = i.cmd.run;
       const std::string problem = read_duration("--for", v, r.duration);
       if (!problem.empty()) return problem;
       // read_duration lets zero through, so it is refused here, before has_duration is set.
       if (r.duration == 0) return "--for needs a duration longer than 0 " + std::string(kDurationHint);
       r.has_duration = true;
       return "";
     }},
    {"--port", kServe, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (!is_port(v)) return "bad --port '" + v + "' (a port from 0 to 65535, 0 for any free one)";
       // stoi cannot fail here, since is_port has allowed only one to five digits.
       i.cmd.serve.port = std::stoi(v);
       return "";
     }},
    {"--web-root", kServe, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (v.empty()) return "--web-root needs a folder";
       i.cmd.serve.web_root = v;
       return "";
     }},
    {"--show", kServe, [](Into& i) -> bool& { return i.cmd.serve.show; }, nullptr},
    {"--speed", kServe, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       ServeArgs& sv = i.cmd.serve;
       // The limit of four characters keeps stoi in range and still admits 1000, the largest
       // factor.
       const bool digits = !v.empty() && v.size() <= 4 && std::all_of(v.begin(), v.end(), [](char c) {
         return std::isdigit(static_cast<unsigned char>(c));
       });
       // "10" is stored as speed "fast" with factor 10. A number outside 1 to 1000, such as "0",
       // falls through to the test of the three words, matches none and is refused with the same
       // message as any other bad value.
       if (digits && std::stoi(v) >= 1 && std::stoi(v) <= 1000) {
         sv.speed = "fast";
         sv.factor = std::stoi(v);
         return "";
       }
       if (v != "realtime" && v != "max" && v != "paused")
         return "bad --speed '" + v + "' (realtime, max, paused, or a factor from 1 to 1000)";
       sv.speed = v;
       return "";
     }},
    {"--out", kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (v.empty()) return "--out needs a folder";
       i.cmd.scenario.out_dir = v;
       return "";
     }},
    {"--vcd", kRun | kScenario, nullptr,
     [](const std::string& v, Into& i) { return needs_a_name("--vcd", v, i.board.vcd_path); }},
    {"--vcd-signals", kRun | kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       // Fills the list in place, so the names are already stored when this returns success.
       if (!split_signals(v, i.board.vcd_signals))
         return "bad --vcd-signals '" + v + "' (names or globs separated by commas, like PA*,LED5)";
       return "";
     }},
    {"--vcd-from", kRun | kScenario, nullptr,
     [](const std::string& v, Into& i) { return read_duration("--vcd-from", v, i.board.vcd_from); }},
    {"--vcd-to", kRun | kScenario, nullptr,
     [](const std::string& v, Into& i) { return read_duration("--vcd-to", v, i.board.vcd_to); }},
    {"--vcd-scope", kRun | kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (!parse_vcd_scope(v, i.board.vcd_scope)) return "bad --vcd-scope '" + v + "' (both, board or pins)";
       return "";
     }},
    {"--hse-fail", kRun | kServe | kScenario, [](Into& i) -> bool& { return i.board.hse_fails; }, nullptr},
    {"--realtime", kRun, [](Into& i) -> bool& { return i.cmd.run.realtime; }, nullptr},
    {"--events", kRun, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (!parse_event_choice(v, i.cmd.run.events))
         return "bad --events '" + v + "' (reset, led, buzzer, ethernet separated by commas, all or none)";
       return "";
     }},
    {"--screenshot", kRun, nullptr,
     [](const std::string& v, Into& i) { return needs_a_name("--screenshot", v, i.cmd.run.screenshot_path); }},
    {"--scale", kRun, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       // One or two digits and nothing else: "16" passes, while "4x", "+4" and "016" do not.
       const bool digits = !v.empty() && v.size() <= 2 && std::isdigit(static_cast<unsigned char>(v[0])) &&
                           (v.size() == 1 || std::isdigit(static_cast<unsigned char>(v[1])));
       // Text that is not a number becomes 0, which the range test below refuses along with a real
       // 0.
       const int n = digits ? std::stoi(v) : 0;
       if (n < 1 || n > 16) return "bad scale '" + v + "' (a whole number from 1 to 16)";
       i.cmd.run.scale = n;
       return "";
     }},
    {"--text", kRun, [](Into& i) -> bool& { return i.cmd.run.text; }, nullptr},
    {"--mark-inverted", kRun, [](Into& i) -> bool& { return i.cmd.run.mark_inverted; }, nullptr},
    {"--show", kRun, [](Into& i) -> bool& { return i.cmd.run.show; }, nullptr},
    {"--uart", kRun, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       // The port is checked here as well as the prefix: for "tcp:5000" the text from position 4,
       // "5000", goes to is_port, so a bare "tcp:" is refused for its empty port.
       if (v != "stdio" && v != "pty" && !(v.rfind("tcp:", 0) == 0 && is_port(v.substr(4))))
         return "bad --uart '" + v + "' (stdio, pty or tcp:PORT with a port from 0 to 65535, 0 for any free one)";
       i.cmd.run.uart = v;
       return "";
     }},
    {"--uart-line", kRun | kServe | kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       // Parsed only to find out whether the text is valid. The two results are dropped and the
       // text itself is stored, so it is still in the form in which it was typed.
       uint32_t baud;
       SerialFormat format;
       if (!parse_line_settings(v, baud, format))
         return "bad line settings '" + v + "' for --uart-line (" + kLineSettingsHint + ")";
       i.board.uart_line = v;
       return "";
     }},
    {"--backup", kRun | kServe | kScenario, nullptr,
     [](const std::string& v, Into& i) { return needs_a_name("--backup", v, i.board.backup_path); }},
    {"--sa2", kRun | kServe | kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (v != "ps2" && v != "encoder") return "bad --sa2 '" + v + "' (ps2 or encoder)";
       i.board.sa2_encoder = v == "encoder";
       return "";
     }},
    {"--ps2", kRun | kServe | kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (!parse_ps2_device(v, i.board.ps2)) return "bad --ps2 '" + v + "' (keyboard, mouse or none)";
       return "";
     }},
    {"--adc", kRun | kServe | kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (!parse_millivolts(v, i.board.adc_mv)) return "bad --adc '" + v + "' (0 to 3300 mV, like 1650mV or 1.2V)";
       return "";
     }},
    {"--lines", kRun | kServe | kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (v != "loopback" && v != "open") return "bad --lines '" + v + "' (loopback or open)";
       i.board.lines_loopback = v == "loopback";
       return "";
     }},
    {"--bit-level", kRun | kServe | kScenario, [](Into& i) -> bool& { return i.board.bit_level; }, nullptr},
    {"--strict", kRun | kServe | kScenario, [](Into& i) -> bool& { return i.board.strict; }, nullptr},
    {"--engine", kRun | kServe | kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (v != "native" && v != "thumb") return "bad --engine '" + v + "' (native or thumb)";
       // The image and port are not looked at yet, because --image and --gdb may come later on the
       // line; take_engine compares them once all are read.
       i.engine.thumb = v == "thumb";
       return "";
     }},
    {"--image", kRun | kServe | kScenario, nullptr,
     [](const std::string& v, Into& i) { return needs_a_name("--image", v, i.engine.image); }},
    {"--gdb", kRun | kServe | kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (!is_port(v)) return "bad --gdb '" + v + "' (a port from 0 to 65535, 0 for any free one)";
       i.engine.gdb_port = std::stoi(v);
       return "";
     }},
    {"--coverage", kRun | kScenario, nullptr,
     [](const std::string& v, Into& i) { return needs_a_name("--coverage", v, i.board.coverage_path); }},
    {"--no-share", kScenario, [](Into& i) -> bool& { return i.cmd.scenario.no_share; }, nullptr},
    {"--trace", kScenario, nullptr,
     [](const std::string& v, Into& i) { return needs_a_name("--trace", v, i.cmd.scenario.trace_path); }},
    {"--jobs", kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (!whole_number(v, 1, 256, i.cmd.scenario.jobs))
         return "bad --jobs '" + v + "' (a whole number from 1 to 256)";
       return "";
     }},
    {"--junit", kScenario, nullptr,
     [](const std::string& v, Into& i) { return needs_a_name("--junit", v, i.cmd.scenario.junit_path); }},
    {"--repeat", kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       if (!whole_number(v, 1, 1000, i.cmd.scenario.repeat))
         return "bad --repeat '" + v + "' (a whole number from 1 to 1000)";
       return "";
     }},
    {"--shard", kScenario, nullptr,
     [](const std::string& v, Into& i) -> std::string {
       ScenarioCommand& sc = i.cmd.scenario;
       const size_t slash = v.find('/');
       // Read into locals first, so the scenario's shard fields change only when both numbers and
       // their order are right. "2/4" splits at position 1 into 2 and 4. "4/2" fails because K
       // exceeds N, and "1/2/3" because "2/3" is not made of digits alone.
       int k = 0, n = 0;
       if (slash == std::string::npos || !whole_number(v.substr(0, slash), 1, 1000, k) ||
           !whole_number(v.substr(slash + 1), 1, 1000, n) || k > n)
         return "bad --shard '" + v + "' (K/N: the K-th of N slices, K from 1 to N, N up to 1000, like 2/4)";
       sc.shard = k;
       sc.shards = n;
       return "";
     }},
};

// A flag: at most once, and with no value.
void flag(CLI::App* app, const std::string& name, bool& out) {
  // The Throw policy makes a second occurrence an error, and disabling the override refuses a
  // value attached with an equals sign. out is bound by reference and written during the parse, so
  // it has to outlive it.
  app->add_flag(name, out)->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
}

// The options of the table that `command` takes, filling `into`.
void add_options(CLI::App* app, unsigned command, Into& into) {
  for (const CliOption& o : kOptions) {
    // A row that does not name this command is never registered with it, so CLI11 reports the
    // option as left over and left_over can say which commands do take it.
    if ((o.commands & command) == 0) continue;
    if (o.flag != nullptr) {
      // Calling o.flag here only fetches a reference to the bool inside the command's struct;
      // CLI11 sets it later, during the parse.
      flag(app, o.name, o.flag(into));
      continue;
    }
    // Runs later, inside app.parse. The function pointer is copied into the lambda, but into is
    // captured by reference, so the caller's Into object has to stay alive until the parse is
    // over.
    app->add_option_function<std::string>(o.name, [read = o.read, &into](const std::string& v) {
      const std::string problem = read(v, into);
      // A ValidationError is a ParseError, so it leaves app.parse and reaches the handler in
      // parse_command_line, where one_line takes the reader's message from it.
      if (!problem.empty()) throw CLI::ValidationError(problem);
    });
  }
}

// A choice of VCD signals, window or scope without a VCD file would do nothing.
std::string check_vcd(const CLI::App* app, const BoardOptions& b) {
  // Must be given the run or the scenario command: count throws for an option the command does not
  // have, and serve has none of the VCD options.
  if (b.vcd_path.empty()) {
    // Asks whether the option was typed, not what its value is, so even a value equal to the
    // default is refused without --vcd. The first one in this order is the one named.
    for (const char* option : {"--vcd-signals", "--vcd-from", "--vcd-to", "--vcd-scope"})
      if (app->count(option) > 0) return std::string(option) + " needs --vcd FILE";
  }
  // A window of no length is refused as well: from 2s to 2s has nothing in it.
  if (b.vcd_to <= b.vcd_from) return "the VCD window ends before it begins (--vcd-to after --vcd-from)";
  return "";
}

#ifndef VBOARD_CM0_IMAGE
// Used when the build does not define the path itself; this one is relative.
#define VBOARD_CM0_IMAGE "build/cm0/bin/demoboard.elf"
#endif

// The engine options checked together, and the image the thumb engine runs
// (the one asked for, or the cm0 build's) in the board's options.
std::string take_engine(const EngineChoice& e, BoardOptions& board, int& gdb_port) {
  // Runs after the parse, so the order of --engine, --image and --gdb on the line does not matter.
  // The two refusals come before anything is written to board or gdb_port.
  if (!e.thumb && !e.image.empty()) return "--image needs --engine thumb";
  if (!e.thumb && e.gdb_port >= 0) return "--gdb needs --engine thumb (gdb debugs the Cortex-M0 image)";
  // With the native engine thumb_image is left as it was; with thumb it takes the path given by
  // --image, or the build's image when there was none.
  if (e.thumb) board.thumb_image = e.image.empty() ? VBOARD_CM0_IMAGE : e.image;
  // Passes -1 on when --gdb was not given.
  gdb_port = e.gdb_port;
  return "";
}

// One line of CLI11's message, with a hint where the person has typed a word
// that means nothing here.
std::string one_line(const CLI::ParseError& e) {
  // Line breaks become spaces and trailing spaces are cut, since callers print error as a single
  // line.
  std::string m = e.what();
  for (char& c : m)
    if (c == '\n' || c == '\r') c = ' ';
  while (!m.empty() && m.back() == ' ') m.pop_back();
  // ExtrasError is what CLI11 throws for arguments it has no place for, which is where a look at
  // the help is of use.
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) m += " (try 'vboard --help')";
  return m;
}

// "'vboard run'", "'vboard run' and 'vboard serve'": the commands of a mask.
std::string commands_named(unsigned commands) {
  // Tests the bits in a fixed order, so the names come out as run, serve, scenario whatever order
  // the table rows were in.
  std::vector<std::string> names;
  for (const auto& [bit, name] : {std::pair{kRun, "run"}, {kServe, "serve"}, {kScenario, "scenario"}})
    if (commands & bit) names.push_back("'vboard " + std::string(name) + "'");
  std::string text;
  // Puts nothing before the first name, " and " before the last and a comma before those between:
  // a mask of 7 gives "'vboard run', 'vboard serve' and 'vboard scenario'".
  for (size_t i = 0; i < names.size(); i++) text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// What CLI11 left over, as the person typed it: the first option the command
// does not take (named with the command, and with the commands that do take
// it), else the first word it has no place for. Empty when the words show
// none (CLI11's own message stands then).
std::string left_over(int argc, char** argv) {
  // Needs argc of at least 2, which parse_command_line has made sure of.
  const std::string first = argv[1];
  unsigned command = 0;
  if (first == "run") command = kRun;
  else if (first == "serve") command = kServe;
  else if (first == "scenario") command = kScenario;
  const std::string where = command != 0 ? "'vboard " + first + "'" : "vboard";
  std::string stray;
  // Starts behind the command when there is one; otherwise argv[1] is itself an option and has to
  // be examined too.
  for (int i = command != 0 ? 2 : 1; i < argc; i++) {
    const std::string word = argv[i];
    // A word without a leading dash, or a dash alone, is not an option. Only the first such word
    // is remembered, and it is reported only if the rest of the line holds no foreign option.
    if (word.size() < 2 || word[0] != '-') {
      // A scenario's words are its files; the other commands take none.
      if (command != kScenario && stray.empty()) stray = word;
      continue;
    }
    // Cuts an attached value off, so "--for=10s" is looked up as "--for".
    const std::string name = word.substr(0, word.find('='));
    if (name == "--help" || name == "-h") continue;
    if (name == "--version") {
      // Before any command --version is a valid flag and cannot be the stray argument. After a
      // command it can, and gets the same message that parse_command_line gives for "--version
      // run".
      if (command == 0) continue;
      return "--version takes no command";
    }
    unsigned takers = 0;
    const CliOption* own = nullptr;
    // Goes through the whole table rather than stopping at the first match, because --show has two
    // rows and takers has to collect the commands of both. own is set only by a row that belongs
    // to the current command.
    for (const CliOption& o : kOptions) {
      if (name != o.name) continue;
      takers |= o.commands;
      if (o.commands & command) own = &o;
    }
    if (own != nullptr) {
      // The value may be the next word; it is stepped over so that the 10s of "--for 10s" is not
      // taken for a stray word. With "--for=10s" the value is in the same word, and a flag has
      // none.
      if (own->read != nullptr && word.find('=') == std::string::npos) i++;  // its value
      continue;
    }
    const std::string hint = "; try 'vboard --help')";
    if (takers == 0) return "unknown option " + name + " for " + where + " (try 'vboard --help')";
    // Clearing the lowest set bit leaves 0 when there was only one: 4 & 3 is 0, so one command
    // takes it, while 3 & 2 is 2, so there are more.
    const bool one = (takers & (takers - 1)) == 0;
    const std::string taken = commands_named(takers) + (one ? " takes it" : " take it");
    // For "vboard --realtime" this gives "--realtime needs a command ('vboard run' takes it; try
    // 'vboard --help')"; the hint supplies the closing bracket.
    if (command == 0) return name + " needs a command (" + taken + hint;
    return name + " is not an option of " + where + " (" + taken + hint;
  }
  // With no known command, where is only the program's name, so the message speaks of an
  // unexpected word instead.
  if (!stray.empty())
    return (command != 0 ? where + " takes no word '" : "unexpected word '") + stray + "' (try 'vboard --help')";
  return "";
}

}  // namespace

// On false only error has been changed; out is assigned on the successful returns alone. The cheap
// cases, no word at all, "help" and an unknown command, are settled before CLI11 is set up.
bool parse_command_line(int argc, char** argv, Command& out, std::string& error) {
  if (argc < 2) {
    error = "missing command (try 'vboard --help')";
    return false;
  }
  const std::string first = argv[1];
  if (first == "help") {
    out = Command{};
    out.kind = Command::Kind::Help;
    return true;
  }
  // Words that begin with a dash are let through, because --help and --version are left to CLI11.
  // The test for an empty word comes before first[0] is read.
  if (first != "run" && first != "scenario" && first != "serve" && (first.empty() || first[0] != '-')) {
    error = "unknown command '" + first + "' (try 'vboard --help')";
    return false;
  }

  // Filled by the callbacks during the parse. r and sc are references into it, so it must not be
  // replaced before the end of the function.
  Command cmd;
  RunArgs& r = cmd.run;
  ScenarioCommand& sc = cmd.scenario;
  CLI::App app{"vboard"};
  // A subcommand copies its parent's help flag and option defaults when it is created, so this and
  // the Throw policy below have to be set before the add_subcommand calls.
  app.set_help_flag("--help,-h");
  // Every option at most once.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // Zero commands are allowed so that "vboard --version" parses; a line that really lacks its
  // command is refused at the end of this function.
  app.require_subcommand(0, 1);
  bool version = false;
  flag(&app, "--version", version);

  // Each command gets an EngineChoice and an Into of its own. The callbacks keep references to
  // them, so they are declared here, where they outlive app.parse.
  EngineChoice run_engine, scenario_engine, serve_engine;
  Into run_into{r.board, run_engine, cmd}, serve_into{cmd.serve.board, serve_engine, cmd},
      scenario_into{sc.board, scenario_engine, cmd};
  CLI::App* run = app.add_subcommand("run");
  add_options(run, kRun, run_into);
  CLI::App* serve = app.add_subcommand("serve");
  add_options(serve, kServe, serve_into);
  CLI::App* scenario = app.add_subcommand("scenario");
  // The option without dashes takes the bare words: each one is added to paths as a file or
  // folder.
  scenario->add_option("file", sc.paths);
  add_options(scenario, kScenario, scenario_into);

  try {
    // The table's readers and flags run inside this call. Help has a handler of its own, placed
    // first, because CallForHelp is itself a ParseError and the general handler would turn it into
    // an error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out = Command{};
    out.kind = Command::Kind::Help;
    return true;
  } catch (const CLI::ParseError& e) {
    // Only for stray arguments are the words searched for a better message. If left_over finds
    // nothing to name, it returns an empty string and CLI11's text is used.
    error = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr ? left_over(argc, argv) : "";
    if (error.empty()) error = one_line(e);
    return false;
  }

  if (version) {
    // Catches "--version run", which CLI11 accepts since the flag belongs to the program and the
    // command follows it.
    if (run->parsed() || scenario->parsed() || serve->parsed()) {
      error = "--version takes no command";
      return false;
    }
    cmd.kind = Command::Kind::Version;
  } else if (run->parsed()) {
    cmd.kind = Command::Kind::Run;
    error = check_vcd(run, r.board);
    // An empty error is how the helper reports success, so error can be used directly for its
    // result.
    if (!error.empty()) return false;
    // Marking inverted cells is a way of printing the text.
    if (r.mark_inverted) r.text = true;
    error = take_engine(run_engine, r.board, r.gdb_port);
    if (!error.empty()) return false;
    // Depends on two options together, so no single reader in the table could refuse it.
    if (r.uart == "stdio" && r.show) {
      error = "--uart stdio and --show both want the terminal; use --uart pty or tcp:PORT";
      return false;
    }
  } else if (serve->parsed()) {
    cmd.kind = Command::Kind::Serve;
    // There is no check_vcd for serve, since none of the VCD options is registered for it.
    error = take_engine(serve_engine, cmd.serve.board, cmd.serve.gdb_port);
    if (!error.empty()) return false;
  } else if (scenario->parsed()) {
    cmd.kind = Command::Kind::Scenario;
    // An empty word counts as a file for CLI11, so each path is tested and not just their number.
    if (sc.paths.empty() ||
        std::any_of(sc.paths.begin(), sc.paths.end(), [](const std::string& p) { return p.empty(); })) {
      error = "scenario needs a file (vboard scenario FILE.yaml)";
      return false;
    }
    error = check_vcd(scenario, sc.board);
    if (!error.empty()) return false;
    error = take_engine(scenario_engine, sc.board, sc.gdb_port);
    if (!error.empty()) return false;
    // Records which scenario options were typed, in the table's order, each with its text, or with
    // an empty text for a flag. The mask has to be tested first because count throws for a name
    // the command does not have. front() is there because count is above 0, and it is the only
    // value because repeats are refused.
    for (const CliOption& o : kOptions)
      if ((o.commands & kScenario) != 0 && scenario->count(o.name) > 0)
        sc.given.push_back({o.name, o.flag != nullptr ? "" : scenario->get_option(o.name)->results().front()});
  } else {
    // Reached when the parse succeeded with neither a command nor --version.
    error = "missing command (try 'vboard --help')";
    return false;
  }
  // The one place where a parsed run, serve, scenario or version request reaches the caller, after
  // every check has passed.
  out = cmd;
  return true;
}

// Tests, without creating or opening anything, whether path could be written as a file, and names
// the first obstacle in error with what in front. The order goes from the path itself to its
// folder and then to an existing file, so that the message names the most specific cause.
bool check_output_file(const std::string& path, const char* what, std::string& error) {
  struct stat st;
  // A stat that fails is no error here, since the file need not exist yet.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = std::string(what) + " " + path + " is a folder, not a file";
    return false;
  }
  const size_t slash = path.rfind('/');
  // The part before the last slash: "out/a.vcd" gives "out", "a.vcd" gives the current folder, and
  // "/a.vcd" gives "/", which would otherwise come out empty.
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = std::string(what) + " " + path + ": there is no folder " + folder;
    return false;
  }
  // Creating a file takes both rights on its folder: write to add the entry and search to reach
  // it.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    error =
        std::string(what) + " " + path + ": cannot write in the folder " + folder + " (" + std::strerror(errno) + ")";
    return false;
  }
  // A file that is not there yet passes; one that exists must itself be writable, because the
  // rights of its folder do not cover overwriting it.
  if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) {
    error = std::string(what) + " " + path + ": cannot write it (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

}  // namespace sim
