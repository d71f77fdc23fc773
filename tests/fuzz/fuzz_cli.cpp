// Fuzz target: the vboard command line. The input is the words after the
// program's name, one per line (a final line feed ends the last word, so a word
// cannot hold a line feed). Checked: a refused command line gives a one-line
// message, an accepted one holds values the program can use, and parsing the
// same words twice gives the same answer. Running the command is left out.
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "fuzz_target.h"

namespace {

// Each line feed ends a word, so empty words are kept: "a\n\nb\n" gives "a", "" and "b", and the
// final line feed adds no fourth word.
std::vector<std::string> split_words(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  // Returning here keeps a null data pointer with size 0 away from the string constructor.
  if (size == 0) return words;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last word without a line feed runs to the end of the text; start then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

struct Outcome {
  bool ok;
  sim::Command command;
  std::string error;
};

// Takes the words by value because argv hands the parser writable pointers into them: the caller's
// list stays unchanged for the second parse. Those pointers die with the copy on return.
Outcome parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  static char program[] = "vboard";
  argv.push_back(program);
  // The loop variable must be a reference, so that each pointer leads into the vector's own string
  // and not into a temporary copy. Read as a C string, a word ends at its first zero byte.
  for (std::string& w : words) argv.push_back(w.data());
  // The closing null follows main's convention and is not counted: two words make four entries and
  // an argc of 3.
  argv.push_back(nullptr);
  Outcome o;
  o.ok = sim::parse_command_line(static_cast<int>(argv.size() - 1), argv.data(), o.command, o.error);
  return o;
}

std::string describe(const std::vector<std::string>& words) {
  std::string s = "vboard";
  // The quotes keep empty words and the borders between words visible in a failure message.
  for (const std::string& w : words) s += " '" + fuzz_escaped(w) + "'";
  return s;
}

// Compares field by field, so a field added to RunArgs goes unchecked until it is listed here too.
bool same_run(const sim::RunArgs& a, const sim::RunArgs& b) {
  return a.board == b.board && a.has_duration == b.has_duration && a.duration == b.duration &&
         a.realtime == b.realtime && a.screenshot_path == b.screenshot_path && a.scale == b.scale && a.text == b.text &&
         a.mark_inverted == b.mark_inverted && a.show == b.show && a.uart == b.uart && a.gdb_port == b.gdb_port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> words = split_words(data, size);
  const Outcome first = parse(words);
  auto cmd = [&] { return describe(words); };

  if (!first.ok) {
    FUZZ_CHECK(!first.error.empty(), cmd() + ": refused without a message");
    FUZZ_CHECK(first.error.find('\n') == std::string::npos,
               cmd() + ": the message is not one line: " + fuzz_escaped(first.error));
  } else {
    const sim::Command& c = first.command;
    if (c.kind == sim::Command::Kind::Run) {
      const sim::RunArgs& r = c.run;
      FUZZ_CHECK(r.scale >= 1 && r.scale <= 16, cmd() + ": scale " + std::to_string(r.scale));
      FUZZ_CHECK(r.board.adc_mv >= 0 && r.board.adc_mv <= 3300,
                 cmd() + ": analog input " + std::to_string(r.board.adc_mv) + " mV");
      // A given duration must be above zero, and one not given must have stayed at 0.
      FUZZ_CHECK(r.has_duration ? r.duration > 0 : r.duration == 0,
                 cmd() + ": duration " + std::to_string(r.duration) + (r.has_duration ? " given" : " not given"));
      // The rfind from position 0 is a prefix test; what follows "tcp:" is not examined here.
      FUZZ_CHECK(r.uart.empty() || r.uart == "stdio" || r.uart == "pty" || r.uart.rfind("tcp:", 0) == 0,
                 cmd() + ": UART " + fuzz_escaped(r.uart));
      FUZZ_CHECK(!(r.uart == "stdio" && r.show), cmd() + ": --uart stdio and --show both accepted");
    } else if (c.kind == sim::Command::Kind::Scenario) {
      const sim::ScenarioCommand& sc = c.scenario;
      FUZZ_CHECK(!sc.paths.empty(), cmd() + ": a scenario without a file");
      for (const std::string& p : sc.paths) FUZZ_CHECK(!p.empty(), cmd() + ": an empty file name");
      FUZZ_CHECK(sc.jobs >= 1 && sc.jobs <= 256, cmd() + ": jobs " + std::to_string(sc.jobs));
      FUZZ_CHECK(sc.repeat >= 1 && sc.repeat <= 1000, cmd() + ": repeat " + std::to_string(sc.repeat));
      // Shards count from 1: 3/3 passes, 0/3 and 4/3 fail. The two comparisons together also force
      // shards to be at least 1.
      FUZZ_CHECK(sc.shard >= 1 && sc.shard <= sc.shards && sc.shards <= 1000,
                 cmd() + ": shard " + std::to_string(sc.shard) + "/" + std::to_string(sc.shards));
      FUZZ_CHECK(!c.scenario.out_dir.empty(), cmd() + ": an empty output folder");
    }
  }

  // The parser keeps no state between calls.
  const Outcome second = parse(words);
  FUZZ_CHECK(second.ok == first.ok && second.error == first.error, cmd() + ": a second parse answers differently");
  if (first.ok) {
    // The run, scenario and serve parts are compared whatever the kind, so parts a command does
    // not use must also come out the same from both parses.
    FUZZ_CHECK(second.command.kind == first.command.kind && same_run(second.command.run, first.command.run) &&
                   second.command.scenario.paths == first.command.scenario.paths &&
                   second.command.scenario.out_dir == first.command.scenario.out_dir &&
                   second.command.scenario.board == first.command.scenario.board &&
                   second.command.serve.board == first.command.serve.board,
               cmd() + ": a second parse gives another command");
  }
  return 0;
}
