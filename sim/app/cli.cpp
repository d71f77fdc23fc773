// Parsing of the vboard command line.
#include "cli.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// Turns the words after the program name into a Command: its kind, and the fields of the run or
// scenario it asks for. parse_command_line picks the kind from the first word, then walks the
// remaining words once, left to right, storing values in out as it goes; the first bad word ends
// the walk with false and a one-line message in error. Since out is filled along the way, it is
// meaningful only after true. An option given twice keeps its last value. The ranges and defaults
// quoted in usage_text repeat those of the parser and of RunArgs, so they have to change together.
const char* usage_text() {
  return "usage: vboard run [--for DURATION] [--vcd FILE] [--hse-fail] [--realtime]\n"
         "                  [--screenshot FILE.png] [--scale N] [--text] [--mark-inverted] [--show]\n"
         "                  [--uart stdio|pty|tcp:PORT] [--uart-line SETTINGS] [--backup FILE]\n"
         "                  [--sa2 ps2|encoder] [--ps2 keyboard|mouse|none]\n"
         "                  [--adc VOLTAGE] [--lines loopback|open]\n"
         "       vboard scenario FILE.yaml [--out DIR] [--vcd FILE]\n"
         "       vboard --help | --version\n"
         "\n"
         "  run            power the virtual board on and run its firmware; LED, buzzer\n"
         "                 and reset events are printed with their virtual time\n"
         "  --for DURATION stop after this much virtual time (10s, 500ms, 250us, 2min);\n"
         "                 without it the board runs until interrupted\n"
         "  --vcd FILE     record every MCU pin change and reset as a VCD file\n"
         "  --hse-fail     the 8 MHz crystal does not start\n"
         "  --realtime     pace virtual time to the wall clock\n"
         "  --screenshot FILE.png\n"
         "                 write the LCD as it is at the end of the run\n"
         "  --scale N      screen pixels per LCD pixel in the screenshot (1-16, default 4)\n"
         "  --text         print the LCD text (21 x 8 characters) at the end of the run\n"
         "  --mark-inverted\n"
         "                 with --text: put inverted cells in [ ]\n"
         "  --show         draw the LCD live in the terminal (best with --realtime); with\n"
         "                 a terminal on standard input the plain arrow keys and Enter\n"
         "                 are the board's buttons, other keys the PS/2 keyboard's,\n"
         "                 PgUp/PgDn turn the encoder, Ctrl-T flips SA2, Ctrl-P plugs\n"
         "                 the next PS/2 device in (keyboard, mouse, none), Ctrl-D quits;\n"
         "                 the terminal's pointer over the LCD moves the PS/2 mouse\n"
         "  --uart stdio|pty|tcp:PORT\n"
         "                 connect the board's UART to this program's input and output,\n"
         "                 to a pseudo-terminal (its path is printed; use picocom or\n"
         "                 screen), or to a TCP port on 127.0.0.1\n"
         "  --uart-line SETTINGS\n"
         "                 the PC end's line settings (default 115200,8N1; e.g. 9600,8E1)\n"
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
         "\n"
         "  scenario       run the steps of a scenario file on a freshly powered board;\n"
         "                 exit status 0: every expectation held, 1: one failed, 2: the\n"
         "                 file is malformed\n"
         "  --out DIR      where screenshots go (default: the current directory)\n";
}

// Splits the text into a number and the unit behind it: for "1.2V" the number ends after three
// characters, the unit is "V", and 1.2 becomes 1200. A unit is required and must follow directly,
// so "1650" and "1650 mV" are refused. mv is written only on success, so the caller's default
// survives a bad value.
bool parse_millivolts(const std::string& text, int& mv) {
  size_t used = 0;
  double v;
  try {
    // stod throws when there is no number at all, as with an empty text, and when the number does
    // not fit a double; both exceptions derive from std::exception.
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  const std::string unit = text.substr(used);
  if (unit == "V") v *= 1000;
  else if (unit != "mV") return false;
  // The range test is written as a negation so that NaN, which fails every comparison, is refused
  // too. The first character must be a digit because stod would also take leading spaces, a sign,
  // "nan" or "inf".
  if (!(v >= 0 && v <= 3300) || text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])))) return false;
  // Adding a half before the cut rounds to the nearest millivolt: "1649.6mV" gives 1650.
  mv = static_cast<int>(v + 0.5);
  return true;
}

bool parse_command_line(int argc, char** argv, Command& out, std::string& error) {
  // Skips the program name, so argc has to be at least 1.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    error = "missing command (try 'vboard --help')";
    return false;
  }
  // Only the first word is looked at here; anything after it is ignored.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    out.kind = Command::Kind::Help;
    return true;
  }
  if (args[0] == "--version") {
    out.kind = Command::Kind::Version;
    return true;
  }
  if (args[0] == "scenario") {
    out.kind = Command::Kind::Scenario;
    for (size_t i = 1; i < args.size(); i++) {
      const std::string& a = args[i];
      if (a == "--out" || a == "--vcd") {
        // The value is the next word, and the ++i that fetches it also keeps the loop from reading
        // it again as a file name.
        if (i + 1 >= args.size() || args[i + 1].empty()) {
          error = a + " needs a value";
          return false;
        }
        (a == "--out" ? out.scenario.out_dir : out.scenario.vcd_path) = args[++i];
      } else if (!a.empty() && a[0] == '-') {
        error = "unknown option '" + a + "' (try 'vboard --help')";
        return false;
      } else if (out.scenario.path.empty()) {
        out.scenario.path = a;
      } else {
        error = "one scenario file at a time";
        return false;
      }
    }
    // An empty word on the command line also ends up here, since storing it leaves path empty.
    if (out.scenario.path.empty()) {
      error = "scenario needs a file (vboard scenario FILE.yaml)";
      return false;
    }
    return true;
  }
  if (args[0] != "run") {
    error = "unknown command '" + args[0] + "' (try 'vboard --help')";
    return false;
  }
  out.kind = Command::Kind::Run;
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    // Fetches the word after the current option. It captures i by reference, so taking the value
    // also moves the loop past it, while a still refers to the option's own name for the message.
    // An empty value is accepted here; the options that need text test for it themselves.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    if (a == "--for") {
      std::string v;
      if (!value(v)) return false;
      if (!parse_duration(v, out.run.duration) || out.run.duration == 0) {
        error = "bad duration '" + v + "' (use e.g. 10s, 500ms, 250us or 2min)";
        return false;
      }
      // Set only once the duration has passed both tests, so a true flag goes with a duration
      // above 0.
      out.run.has_duration = true;
    } else if (a == "--vcd") {
      if (!value(out.run.vcd_path)) return false;
      if (out.run.vcd_path.empty()) {
        error = "--vcd needs a file name";
        return false;
      }
    } else if (a == "--screenshot") {
      if (!value(out.run.screenshot_path)) return false;
      if (out.run.screenshot_path.empty()) {
        error = "--screenshot needs a file name";
        return false;
      }
    } else if (a == "--scale") {
      std::string v;
      if (!value(v)) return false;
      char* end = nullptr;
      // strtol stops at the first character it cannot use, so "4x" leaves end on the x and is
      // refused. A number too large for a long comes back as the largest or smallest long, which
      // the 1 to 16 range then rejects.
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 1 || n > 16) {
        error = "bad scale '" + v + "' (a whole number from 1 to 16)";
        return false;
      }
      out.run.scale = static_cast<int>(n);
    } else if (a == "--text") {
      out.run.text = true;
    } else if (a == "--mark-inverted") {
      out.run.mark_inverted = true;
    } else if (a == "--show") {
      out.run.show = true;
    } else if (a == "--uart") {
      if (!value(out.run.uart)) return false;
      // rfind with position 0 can match only at the start, which makes it a prefix test; what
      // follows "tcp:" is not examined here.
      if (out.run.uart != "stdio" && out.run.uart != "pty" && out.run.uart.rfind("tcp:", 0) != 0) {
        error = "bad --uart '" + out.run.uart + "' (stdio, pty or tcp:PORT)";
        return false;
      }
    } else if (a == "--uart-line") {
      if (!value(out.run.uart_line)) return false;
    } else if (a == "--backup") {
      if (!value(out.run.backup_path)) return false;
      if (out.run.backup_path.empty()) {
        error = "--backup needs a file name";
        return false;
      }
    } else if (a == "--sa2") {
      std::string v;
      if (!value(v)) return false;
      if (v != "ps2" && v != "encoder") {
        error = "bad --sa2 '" + v + "' (ps2 or encoder)";
        return false;
      }
      out.run.sa2_encoder = v == "encoder";
    } else if (a == "--ps2") {
      std::string v;
      if (!value(v)) return false;
      if (v != "keyboard" && v != "mouse" && v != "none") {
        error = "bad --ps2 '" + v + "' (keyboard, mouse or none)";
        return false;
      }
      out.run.ps2 = v;
    } else if (a == "--adc") {
      std::string v;
      if (!value(v)) return false;
      // Writes straight into the field, which keeps its 1650 when the text is refused.
      if (!parse_millivolts(v, out.run.adc_mv)) {
        error = "bad --adc '" + v + "' (0 to 3300 mV, like 1650mV or 1.2V)";
        return false;
      }
    } else if (a == "--lines") {
      std::string v;
      if (!value(v)) return false;
      if (v != "loopback" && v != "open") {
        error = "bad --lines '" + v + "' (loopback or open)";
        return false;
      }
      out.run.lines_loopback = v == "loopback";
    } else if (a == "--hse-fail") {
      out.run.hse_fail = true;
    } else if (a == "--realtime") {
      out.run.realtime = true;
    } else if (a == "--help" || a == "-h") {
      // Help wins over the options already read, and the words after it are not checked; an error
      // earlier on the line has already returned.
      out.kind = Command::Kind::Help;
      return true;
    } else {
      error = "unknown option '" + a + "' (try 'vboard --help')";
      return false;
    }
  }
  // Tested after the loop so that the two options conflict in whichever order they were given.
  if (out.kind == Command::Kind::Run && out.run.uart == "stdio" && out.run.show) {
    error = "--uart stdio and --show both want the terminal; use --uart pty or tcp:PORT";
    return false;
  }
  return true;
}

}  // namespace sim
