// Parsing of the vboard command line.
#include "cli.h"

#include <vector>

namespace sim {

const char* usage_text() {
  return "usage: vboard run [--for DURATION] [--vcd FILE] [--hse-fail] [--realtime]\n"
         "       vboard --help | --version\n"
         "\n"
         "  run            power the virtual board on and run its firmware; LED, buzzer\n"
         "                 and reset events are printed with their virtual time\n"
         "  --for DURATION stop after this much virtual time (10s, 500ms, 250us, 2min);\n"
         "                 without it the board runs until interrupted\n"
         "  --vcd FILE     record every MCU pin change and reset as a VCD file\n"
         "  --hse-fail     the 8 MHz crystal does not start\n"
         "  --realtime     pace virtual time to the wall clock\n";
}

bool parse_command_line(int argc, char** argv, Command& out, std::string& error) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    error = "missing command (try 'vboard --help')";
    return false;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    out.kind = Command::Kind::Help;
    return true;
  }
  if (args[0] == "--version") {
    out.kind = Command::Kind::Version;
    return true;
  }
  if (args[0] != "run") {
    error = "unknown command '" + args[0] + "' (try 'vboard --help')";
    return false;
  }
  out.kind = Command::Kind::Run;
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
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
      out.run.has_duration = true;
    } else if (a == "--vcd") {
      if (!value(out.run.vcd_path)) return false;
      if (out.run.vcd_path.empty()) {
        error = "--vcd needs a file name";
        return false;
      }
    } else if (a == "--hse-fail") {
      out.run.hse_fail = true;
    } else if (a == "--realtime") {
      out.run.realtime = true;
    } else if (a == "--help" || a == "-h") {
      out.kind = Command::Kind::Help;
      return true;
    } else {
      error = "unknown option '" + a + "' (try 'vboard --help')";
      return false;
    }
  }
  return true;
}

}  // namespace sim
