// The vboard command line: parsing, and the program's output and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "app/cli/command_line.h"
#include "app/scenario/file.h"
#include "run_vboard.h"

namespace {
// Tests the vboard command line at two levels. In-process tests hand a list of words to
// sim::parse_command_line and look at the filled Command or the error text; the others start the
// built program, through run_vboard or popen, and look at its output, exit status and written
// files. Scenario tests first write a small YAML file to the test's temporary folder and pass its
// path. The pseudo-terminal and TCP tests share one client session, which takes over both the
// descriptor and the program's pipe and closes them. Throughout, status 2 stands for refused input
// and 1 for a run that failed.
bool parse(std::vector<std::string> words, sim::Command& cmd, std::string& error) {
  std::vector<char*> argv;
  // argv holds char* and not const char*, so the program name has to be a writable array; a string
  // literal would not convert.
  static char prog[] = "vboard";
  argv.push_back(prog);
  // The loop goes by reference because argv keeps pointers into the strings of words. A copy per
  // turn would leave them dangling; words itself, taken by value, lives until parse returns.
  for (auto& w : words) argv.push_back(w.data());
  return sim::parse_command_line(static_cast<int>(argv.size()), argv.data(), cmd, error);
}

using Result = VboardRun;

// `shell` runs first, in the same shell as vboard.
Result run(const std::string& args, const std::string& shell = "") { return run_vboard(args, shell); }
}  // namespace

TEST(CommandLine, AcceptsTheRunOptions) {
  sim::Command cmd;
  std::string error;
  ASSERT_TRUE(parse({"run", "--for", "2min", "--vcd", "x.vcd", "--hse-fail", "--realtime"}, cmd, error)) << error;
  EXPECT_EQ(cmd.kind, sim::Command::Kind::Run);
  EXPECT_EQ(cmd.run.duration, sim::seconds(120));
  EXPECT_EQ(cmd.run.board.vcd_path, "x.vcd");
  EXPECT_TRUE(cmd.run.board.hse_fails);
  EXPECT_TRUE(cmd.run.realtime);
  ASSERT_TRUE(parse({"run", "--sa2", "encoder", "--ps2", "mouse"}, cmd, error)) << error;
  EXPECT_TRUE(cmd.run.board.sa2_encoder);
  EXPECT_EQ(cmd.run.board.ps2, sim::Ps2Device::Mouse);
  ASSERT_TRUE(parse({"run", "--adc", "1.2V", "--lines", "open"}, cmd, error)) << error;
  // Volts are read into whole millivolts: 1.2V becomes 1200. A bare 1200 without a unit is
  // refused, as the list of bad arguments below checks.
  EXPECT_EQ(cmd.run.board.adc_mv, 1200);
  EXPECT_FALSE(cmd.run.board.lines_loopback);
}

TEST(CommandLine, ReadsTheEventAndVcdChoices) {
  sim::Command cmd;
  std::string error;
  ASSERT_TRUE(parse({"run", "--for", "0.5s", "--events", "reset,ethernet", "--vcd", "x.vcd", "--vcd-signals",
                     "PA*,LED5", "--vcd-from", "1.5s", "--vcd-to", "2s", "--vcd-scope", "board", "--mark-inverted"},
                    cmd, error))
      << error;
  EXPECT_EQ(cmd.run.duration, sim::millis(500));
  EXPECT_TRUE(cmd.run.events.reset && cmd.run.events.ethernet);
  // LED events are on by default (checked further down), so a false led here shows that a given
  // list replaces the default set and is not added to it.
  EXPECT_FALSE(cmd.run.events.led || cmd.run.events.buzzer || cmd.run.events.every_change);
  EXPECT_EQ(cmd.run.board.vcd_signals, (std::vector<std::string>{"PA*", "LED5"}));
  EXPECT_EQ(cmd.run.board.vcd_from, sim::millis(1500));
  EXPECT_EQ(cmd.run.board.vcd_to, sim::seconds(2));
  EXPECT_EQ(cmd.run.board.vcd_scope, sim::VcdScope::Board);
  EXPECT_TRUE(cmd.run.text) << "marking inverted cells prints the text";
  // cmd still holds the choices of the parse above, so this also checks that parsing starts again
  // from the defaults: vcd_signals held two names and must be empty, and vcd_to was 2 s and must
  // be back at kNever.
  ASSERT_TRUE(parse({"run"}, cmd, error)) << error;
  EXPECT_TRUE(cmd.run.events.led && cmd.run.events.reset && !cmd.run.events.every_change) << "the default";
  EXPECT_TRUE(cmd.run.board.vcd_signals.empty());
  EXPECT_EQ(cmd.run.board.vcd_to, sim::kNever);
  EXPECT_EQ(cmd.run.board.vcd_scope, sim::VcdScope::Both) << "the default";
  ASSERT_TRUE(parse({"run", "--events", "all"}, cmd, error)) << error;
  // The word all does more than switch on each kind of event: it also sets every_change, which
  // turns off the summing up of fast changes into one line.
  EXPECT_TRUE(cmd.run.events.every_change && cmd.run.events.buzzer);
  ASSERT_TRUE(parse({"run", "--events", "none"}, cmd, error)) << error;
  EXPECT_FALSE(cmd.run.events.reset || cmd.run.events.led || cmd.run.events.buzzer || cmd.run.events.ethernet);
  ASSERT_TRUE(parse(
      {"scenario", "f.yaml", "--vcd", "s.vcd", "--vcd-signals", "LED*", "--vcd-from", "250ms", "--vcd-scope", "pins"},
      cmd, error))
      << error;
  EXPECT_EQ(cmd.kind, sim::Command::Kind::Scenario);
  EXPECT_EQ(cmd.scenario.board.vcd_signals, (std::vector<std::string>{"LED*"}));
  EXPECT_EQ(cmd.scenario.board.vcd_from, sim::millis(250));
  EXPECT_EQ(cmd.scenario.board.vcd_to, sim::kNever);
  EXPECT_EQ(cmd.scenario.board.vcd_scope, sim::VcdScope::Pins);
}

TEST(CommandLine, ReadsTheOptionsOfManyScenarios) {
  sim::Command cmd;
  std::string error;
  ASSERT_TRUE(parse(
      {"scenario", "a.yaml", "tests", "--jobs", "8", "b.yaml", "--repeat", "3", "--shard", "2/4", "--junit", "r.xml"},
      cmd, error))
      << error;
  const sim::ScenarioCommand& sc = cmd.scenario;
  // Paths and options may be mixed in any order. The 8, 3 and 2/4 are taken as the values of the
  // options before them, so just the three remaining words count as paths, in the order typed.
  EXPECT_EQ(sc.paths, (std::vector<std::string>{"a.yaml", "tests", "b.yaml"}));
  EXPECT_EQ(sc.jobs, 8);
  EXPECT_EQ(sc.repeat, 3);
  // 2/4 is split into the slice, counted from 1, and the number of slices; 0/4 and 5/4 are refused
  // in the bad arguments below.
  EXPECT_EQ(sc.shard, 2);
  EXPECT_EQ(sc.shards, 4);
  EXPECT_EQ(sc.junit_path, "r.xml");
  // Parsed into the same cmd on purpose: the 8 jobs, 3 repeats and 4 shards of the parse above
  // must fall back to 1.
  ASSERT_TRUE(parse({"scenario", "a.yaml"}, cmd, error)) << error;
  EXPECT_EQ(cmd.scenario.jobs, 1);
  EXPECT_EQ(cmd.scenario.repeat, 1);
  EXPECT_EQ(cmd.scenario.shards, 1);
}

TEST(CommandLine, DurationsTakeTheirUnits) {
  struct Case {
    const char* text;
    bool ok;
    // In units of 1/128 us. 0.5us is 64 units; 0.0000001s is 0.1 us, or 12.8 units, rounded to 13.
    // The longest whole number of seconds, 144115188075, makes 18446744073600000000 units, just
    // below 2^64. One second more passes that, and so does another 0.9 s, whose 115200000 units
    // exceed the 109551615 still left.
    sim::Time value;
  } cases[] = {{"10s", true, sim::seconds(10)},
               {"500ms", true, sim::millis(500)},
               {"250us", true, sim::micros(250)},
               {"2min", true, sim::seconds(120)},
               {"10", false, 0},
               {"s", false, 0},
               {"1.5s", true, sim::seconds(1.5)},
               {"-3s", false, 0},
               {"3h", false, 0},
               // Decimals in every unit, read exactly and rounded to the nearest unit (1/128 us).
               {"0.5s", true, sim::millis(500)},
               {"2.25ms", true, sim::micros(2250)},
               {"1.5min", true, sim::seconds(90)},
               {"0.5us", true, 64},
               {"0.0000001s", true, 13},
               {"0.25000000000000000001s", true, sim::millis(250)},
               // Refused: signs, empty parts, spaces, and what virtual time cannot hold.
               {"", false, 0},
               {"-1.5s", false, 0},
               {"+1s", false, 0},
               {".5s", false, 0},
               {"1.s", false, 0},
               {"1.5", false, 0},
               {" 1s", false, 0},
               {"1 s", false, 0},
               {"1,5s", false, 0},
               {"144115188075s", true, 144115188075ull * sim::kUnitsPerSecond},
               {"144115188076s", false, 0},
               {"144115188075.9s", false, 0},
               {"99999999999999999999999999s", false, 0}};
  for (const Case& k : cases) {
    sim::Time t = 0;
    EXPECT_EQ(sim::parse_duration(k.text, t), k.ok) << k.text;
    // The value is compared just for accepted text; what t holds after a refusal is left open.
    if (k.ok) {
      EXPECT_EQ(t, k.value) << k.text;
    }
  }
}

TEST(CommandLine, BadArgumentsGiveOneLineAndStatusTwo) {
  // Each entry goes through a shell, so the single quotes are the shell's: ' 4' reaches vboard as
  // one word with a leading space, and '' as an empty word. An entry that could be accepted by
  // mistake needs an end of its own, such as --for 1ms, or the test would hang on it.
  for (const char* args :
       {"", "fly", "run --for", "run --for 10x", "run --bogus", "run --vcd", "run --sa2 mouse", "run --ps2 joystick",
        "run --adc 3.4V", "run --adc 1200", "run --adc -5mV", "run --lines shorted",
        // Values are taken whole, every option once, and no word is left over
        // (each with --for so that a program that accepts it still ends).
        "run --for 1ms --scale ' 4'", "run --for 1ms --scale '4 '", "run --for 1ms --uart 'tcp: 80'",
        "run --for 1ms --uart tcp:", "run --for 1ms --uart tcp:70000", "run --for 1s --for 2s",
        "run --for 1ms --text --text", "run --for 1ms --text=0", "--version extra", "--version --version",
        "run --for 1ms extra", "scenario ''", "scenario a.yaml ''", "--version run",
        // Many scenario files: how many at once, how often, which slice; and
        // the options that write one file, which take one scenario.
        "scenario a.yaml --jobs 0", "scenario a.yaml --jobs 257", "scenario a.yaml --jobs ' 4'",
        "scenario a.yaml --repeat 0", "scenario a.yaml --repeat 1001", "scenario a.yaml --shard 0/4",
        "scenario a.yaml --shard 5/4", "scenario a.yaml --shard 1/0", "scenario a.yaml --shard 2",
        "scenario a.yaml --shard 1/4x", "scenario a.yaml --shard -1/4", "scenario a.yaml --junit ''",
        "scenario a.yaml b.yaml --gdb 0", "scenario a.yaml --no-share=1", "scenario a.yaml --repeat 2 --vcd v.vcd",
        "scenario a.yaml --shard 1/2 --coverage c.info",
        // Durations: negative, empty, too long.
        "run --for -1.5s", "run --for ''", "run --for 144115188076s", "run --for 0s",
        // Events and the VCD's choices.
        "run --for 1ms --events led,bogus", "run --for 1ms --events all,led", "run --for 1ms --events ''",
        "run --for 1ms --events led,", "run --for 1ms --vcd-signals 'PA*'", "run --for 1ms --vcd-from 1s",
        "run --for 1ms --vcd x.vcd --vcd-signals 'PA*,'", "run --for 1ms --vcd x.vcd --vcd-from 2s --vcd-to 1s",
        "scenario a.yaml --vcd-to 1s", "run --for 1ms --vcd-scope board", "run --for 1ms --vcd x.vcd --vcd-scope all",
        "run --for 1ms --vcd x.vcd --vcd-scope ''"}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    // The first newline must also be the last character, which makes it exactly one line. With no
    // output at all both sides are npos and this passes; the check of the prefix below catches
    // that case.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line for '" << args << "': " << r.out;
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix that does not search the rest of the text.
    EXPECT_EQ(r.out.rfind("vboard: ", 0), 0u) << r.out;
  }
}

// A word the command does not take is named with the command, the first as
// typed; an option of another command says which command takes it.
TEST(CommandLine, AWordTheCommandLacksIsNamedWithTheCommand) {
  // The closing parenthesis belongs here: each expectation that uses kHelp opens one before naming
  // the commands that take the option, and leaves it open.
  const char* const kHelp = "; try 'vboard --help')";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"scenario", "f.yaml", "--for", "10s"},
       "--for is not an option of 'vboard scenario' ('vboard run' takes it" + std::string(kHelp)},
      {{"run", "--port", "5"}, "--port is not an option of 'vboard run' ('vboard serve' takes it" + std::string(kHelp)},
      {{"run", "--for", "1ms", "--port=80"},
       "--port is not an option of 'vboard run' ('vboard serve' takes it" + std::string(kHelp)},
      {{"serve", "--vcd", "x.vcd"},
       "--vcd is not an option of 'vboard serve' ('vboard run' and 'vboard scenario' take it" + std::string(kHelp)},
      {{"serve", "--show", "--text", "--junit", "r.xml"},
       "--text is not an option of 'vboard serve' ('vboard run' takes it" + std::string(kHelp)},
      {{"scenario", "a.yaml", "--show"},
       "--show is not an option of 'vboard scenario' ('vboard run' and 'vboard serve' take it" + std::string(kHelp)},
      {{"run", "--bogus", "3"}, "unknown option --bogus for 'vboard run' (try 'vboard --help')"},
      {{"run", "--for", "1ms", "extra"}, "'vboard run' takes no word 'extra' (try 'vboard --help')"},
      {{"--for", "1s"}, "--for needs a command ('vboard run' takes it" + std::string(kHelp)},
      {{"run", "--version"}, "--version takes no command"},
      {{"--version", "extra"}, "unexpected word 'extra' (try 'vboard --help')"},
  };
  for (const Case& k : cases) {
    sim::Command cmd;
    std::string error;
    EXPECT_FALSE(parse(k.args, cmd, error)) << k.says;
    // The whole text is compared, so a change of wording in the parser has to be made here too.
    // The "vboard: " that starts the program's own error lines is not part of this string.
    EXPECT_EQ(error, k.says);
  }
}

// The options that set the board are the same on every command, read alike.
TEST(CommandLine, EveryCommandTakesTheBoardOptions) {
  // Each option has a value other than its default where the default is known from the other
  // tests, so an option that a command ignored would show up in the comparison at the end.
  const std::vector<std::string> board = {"--hse-fail", "--uart-line", "9600",  "--backup",    "b.bkp",
                                          "--sa2",      "encoder",     "--ps2", "mouse",       "--adc",
                                          "1.2V",       "--lines",     "open",  "--bit-level", "--strict"};
  std::vector<sim::BoardOptions> read;
  // The first entry spells out its type so that the type of the list can be deduced; the others
  // follow it. words is a copy, so the board options appended in one turn do not reach the next.
  for (std::vector<std::string> words : {std::vector<std::string>{"run"}, {"serve"}, {"scenario", "f.yaml"}}) {
    words.insert(words.end(), board.begin(), board.end());
    sim::Command cmd;
    std::string error;
    ASSERT_TRUE(parse(words, cmd, error)) << words[0] << ": " << error;
    // Each command keeps its board options in its own member of Command, so the kind that was
    // parsed decides which one is collected. The order of read is run, serve, scenario.
    read.push_back(cmd.kind == sim::Command::Kind::Run     ? cmd.run.board
                   : cmd.kind == sim::Command::Kind::Serve ? cmd.serve.board
                                                           : cmd.scenario.board);
  }
  const sim::BoardOptions& b = read[0];
  EXPECT_TRUE(b.hse_fails && b.sa2_encoder && b.ps2 == sim::Ps2Device::Mouse && !b.lines_loopback && b.bit_level &&
              b.strict);
  EXPECT_EQ(b.adc_mv, 1200);
  EXPECT_EQ(b.uart_line, "9600");
  EXPECT_EQ(b.backup_path, "b.bkp");
  // The values of run were checked one by one above, so equality with them is enough for the other
  // two commands. A field that BoardOptions' comparison left out would go unnoticed here.
  EXPECT_TRUE(read[1] == b) << "serve";
  EXPECT_TRUE(read[2] == b) << "scenario";
}

TEST(CommandLine, HelpAndVersion) {
  Result help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("vboard run"), std::string::npos);
  Result version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vboard ", 0), 0u);
}

TEST(VboardRun, PrintsHeartbeatAndResetWithVirtualTimes) {
  // --events all is needed for the LED5 lines below: by default the fast changes of LED5 are
  // summed up in one "active" line and no on or off appears.
  Result r = run("run --for 14s --events all");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[0.000000 s] reset: power-on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("s] LED5 on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("s] LED5 off"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[14.000000 s] stopped"), std::string::npos) << r.out;
}

TEST(VboardRun, TextAndScreenshotOfTheLcd) {
  const std::string png = ::testing::TempDir() + "/cli_shot.png";
  // A picture left by an earlier run would let the checks below pass without this run having
  // written one.
  std::remove(png.c_str());
  // At 4 s the first start-up picture is on the screen.
  Result r = run("run --for 4s --text --screenshot " + png + " --scale 2");
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t stopped = r.out.find("stopped\n");
  ASSERT_NE(stopped, std::string::npos);
  // The LCD text follows the stop line; 8 is the length of "stopped" and its newline, so text
  // begins with the first row of the screen. It then holds 8 lines, one for each text row.
  const std::string text = r.out.substr(stopped + 8);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;
  EXPECT_NE(text.find('?'), std::string::npos) << "a picture is no text";
  FILE* f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Enough for the start of a PNG: 8 bytes of signature, 4 of chunk length, 4 of chunk type
  // (IHDR), then the width at offset 16 and the height at offset 20, each 4 bytes with the highest
  // first.
  unsigned char header[24] = {};
  EXPECT_EQ(std::fread(header, 1, sizeof header, f), sizeof header);
  std::fclose(f);
  const unsigned width = header[16] << 24 | header[17] << 16 | header[18] << 8 | header[19];
  const unsigned height = header[20] << 24 | header[21] << 16 | header[22] << 8 | header[23];
  // The LCD's 128 by 64 pixels get 8 more in each direction before scaling, and scale 2 doubles
  // the sum: 136 * 2 = 272 wide and 72 * 2 = 144 high.
  EXPECT_EQ(width, (128u + 8) * 2);
  EXPECT_EQ(height, (64u + 8) * 2);
  for (const char* bad : {"run --scale 0", "run --scale 17", "run --scale x", "run --screenshot"}) {
    EXPECT_EQ(run(bad).status, 2) << bad;
  }
}

namespace {
// Mode "w" empties an existing file, so a name can be used again for the next case. The file is
// closed before its path is returned, which flushes the text to where the vboard process will read
// it.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}
}  // namespace

TEST(Scenario, MalformedFilesNameTheFileAndLineAndExitTwo) {
  struct Case {
    const char* what;
    const char* body;
    int line;
    const char* says;
  } cases[] = {
      {"unknown step", "name: x\nsteps:\n  - wait: 1s\n  - fly: 2\n", 4, "unknown step 'fly'"},
      {"bad duration", "name: x\nsteps:\n  - wait: 2 parsecs\n", 3, "bad duration"},
      {"bad button", "name: x\nsteps:\n  - press: MIDDLE\n", 3, "bad button"},
      {"missing field", "name: x\nsteps:\n  - expect_text: {text: \"a\"}\n", 3, "needs the field 'row'"},
      {"missing timeout", "name: x\nsteps:\n  - wait_text: {text: \"a\"}\n", 3, "needs the field 'timeout'"},
      {"bad board option", "name: x\nboard:\n  turbo: yes\nsteps: []\n", 3, "unknown board option"},
      {"no steps", "name: x\n", 1, "steps"},
      {"bad yaml", "name: x\nsteps: [\n", 3, ""},
      {"unknown key", "name: x\nsteps:\n  - key: HYPER\n", 3, "no PS/2 key 'HYPER'"},
      {"untypable character", "name: x\nsteps:\n  - type: \"a\\u00e9\"\n", 3, "has no key"},
      {"zero turn", "name: x\nsteps:\n  - turn: 0\n", 3, "non-zero"},
      {"bad switch", "name: x\nsteps:\n  - sa2: mouse\n", 3, "sa2: takes"},
      {"PS/2 clock out of range", "name: x\nboard:\n  ps2_clock: 20000\nsteps: []\n", 3, "ps2_clock"},
      {"unknown PS/2 device", "name: x\nsteps:\n  - ps2: joystick\n", 3, "ps2: takes"},
      {"mouse movement without a distance", "name: x\nsteps:\n  - mouse_move: {}\n", 3, "dx and/or dy"},
      {"unknown mouse button", "name: x\nsteps:\n  - mouse_click: fourth\n", 3, "bad mouse button"},
      {"voltage out of range", "name: x\nsteps:\n  - adc: 5V\n", 3, "bad voltage"},
      {"pulse meter on another pin", "name: x\nsteps:\n  - expect_pwm: {pin: PA5, duty: \"5%\"}\n", 3, "PB11 and PB13"},
      {"duty without its unit", "name: x\nsteps:\n  - expect_pwm: {pin: PB13, duty: \"27\"}\n", 3, "bad duty"},
      {"unknown Ethernet field", "name: x\nsteps:\n  - expect_ethernet: {dns: 1.1.1.1}\n", 3, "not 'dns'"},
  };
  for (const Case& k : cases) {
    // All cases share one file name, which works because run returns after vboard has ended and
    // before the next body is written.
    const std::string path = write_file("bad.yaml", k.body);
    Result r = run("scenario " + path);
    EXPECT_EQ(r.status, 2) << k.what << ": " << r.out;
    EXPECT_NE(r.out.find(path + ":" + std::to_string(k.line) + ":"), std::string::npos) << k.what << ": " << r.out;
    EXPECT_NE(r.out.find(k.says), std::string::npos) << k.what << ": " << r.out;
  }
}

// A scenario's board: entries win over the same options of the command line,
// which set the rest; the run's report names the option it did not use.
TEST(Scenario, TheFilesBoardWinsOverTheCommandLineAndTheRunSaysSo) {
  const std::string path = write_file("board_wins.yaml",
                                      "name: board wins\nboard: {adc: 2V, hse: fail, lines: loopback}\n"
                                      "steps:\n  - wait: 10ms\n");
  // The same string serves both halves of the test: split at spaces for the parser in this
  // process, and passed through the shell to the program. So no argument in it may contain a space
  // or need quotes.
  const std::string args = "--adc 1.2V --sa2 encoder --hse-fail --out " + ::testing::TempDir();
  sim::Command cmd;
  std::string error;
  std::vector<std::string> words = {"scenario", path};
  std::istringstream split(args);
  for (std::string w; split >> w;) words.push_back(w);
  ASSERT_TRUE(parse(words, cmd, error)) << error;
  sim::scenario::Scenario sc;
  // cmd.scenario.board holds what the command line set and is the base on which the file's entries
  // are laid: adc goes from 1200 to the file's 2000, while sa2, absent from the file, stays as
  // typed.
  ASSERT_TRUE(sim::scenario::read_scenario(path, cmd.scenario.board, sc, error, cmd.scenario.given)) << error;
  EXPECT_EQ(sc.board.adc_mv, 2000) << "the file's";
  EXPECT_TRUE(sc.board.sa2_encoder) << "the command line's, where the file gives none";
  EXPECT_TRUE(sc.board.hse_fails);
  // One line for each option given on both sides, even for hse, where both ask for the same
  // failure. The file's lines: loopback gets none, because the command line does not set it.
  const std::string notes =
      "board: adc: 2V from the file, not --adc 1.2V from the command line\n"
      "board: hse: fail from the file, not --hse-fail from the command line\n";
  const Result r = run("scenario " + path + " " + args);
  EXPECT_EQ(r.status, 0) << r.out;
  // Joining the notes to the PASS line checks their order as well, and that nothing else is
  // printed between them and the verdict.
  EXPECT_NE(r.out.find(notes + "PASS board wins"), std::string::npos) << r.out;
}

TEST(Scenario, FailedExpectationReportsAndWritesAScreenshot) {
  const std::string out = ::testing::TempDir() + "/scenario_out";
  const std::string path = write_file("fails.yaml",
                                      "name: fails\n"
                                      "steps:\n"
                                      "  - wait_text: {text: \"RS485\", row: 6, timeout: 10s}\n"
                                      "  - expect_text: {row: 0, text: \"1>Вывод времени\"}\n"
                                      "  - wait: 1s\n");
  // The failure picture is named after the scenario, not after its file: name: fails gives
  // fails-failed.png in the folder of --out. An old one is removed so that finding it proves this
  // run wrote it.
  std::remove((out + "/fails-failed.png").c_str());
  Result r = run("scenario " + path + " --out " + out);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("FAIL " + path + ":4: expect_text"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("expected: row 0 \"1>Вывод времени\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("seen:     row 0 \"1>Ввод времени\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("|7 Эл.тест RS485      |"), std::string::npos) << "the LCD text: " << r.out;
  FILE* f = std::fopen((out + "/fails-failed.png").c_str(), "rb");
  EXPECT_NE(f, nullptr) << "screenshot";
  if (f) std::fclose(f);
}

TEST(Scenario, WaitingStepFailsAtItsTimeout) {
  const std::string path = write_file("timeout.yaml",
                                      "name: timeout\n"
                                      "steps:\n"
                                      "  - wait_text: {text: \"never\", timeout: 3s}\n");
  Result r = run("scenario " + path + " --out " + ::testing::TempDir());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("within 3.000000 s"), std::string::npos) << r.out;
  // Just "3.0" is matched, which leaves the later digits open should the run stop a little past
  // the timeout.
  EXPECT_NE(r.out.find("LCD text at 3.0"), std::string::npos) << "virtual time stops at the timeout: " << r.out;
}

namespace {
// Reads from fd into got until it holds text or the deadline passes.
void read_until(int fd, std::string& got, const std::string& text, std::chrono::steady_clock::time_point deadline) {
  // The whole of got is searched each time, so a text split over two reads is still found, and one
  // that came with an earlier read ends the loop at once.
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pf{fd, POLLIN, 0};
    // Waiting at most 100 ms at a time lets the loop look at the deadline again even when the
    // board sends nothing.
    if (::poll(&pf, 1, 100) > 0) {
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // 0 or an error means that the other end is gone. The loop stops without reporting it;
      // callers notice by the missing text in got.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
}

// A client session on the board's UART: waits for the first status line, as a
// person would before typing, types "connect", reads up to the terminal's
// prompt, hangs up, then lets the board run to its end. Returns what it read.
std::string connect_and_hang_up(int fd, FILE* board) {
  std::string got;
  // Generous: under the sanitizers on a loaded machine the board runs slowly.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // The seconds are left off because they go on counting. The deadline is real time, not the
  // board's virtual time, and this wait and the next share it.
  read_until(fd, got, "2013.6.11 14:30:", until);
  // "connect" and its newline make 8 bytes. After a short or failed write the second wait is
  // skipped, and the caller's check for the prompt fails.
  if (::write(fd, "connect\n", 8) == 8) read_until(fd, got, "hello: >", until);
  ::close(fd);
  char line[512];
  // Reading on to the end of the output keeps the board from blocking on a full pipe, or failing
  // on a closed one, before its --for time is over. The pclose after it then collects the finished
  // process.
  while (std::fgets(line, sizeof line, board) != nullptr) {}
  pclose(board);
  return got;
}
}  // namespace

// A serial client on the pseudo-terminal, as picocom would be: raw mode, a
// command typed, the answer read back.
TEST(VboardRun, TerminalOnAPseudoTerminal) {
  FILE* p = popen((std::string(VBOARD_PATH) + " run --uart pty --for 20s 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  std::string path;
  // Stops at the line that names the terminal. Reading further would wait for output while no
  // client is connected yet; connect_and_hang_up reads the rest later.
  while (path.empty() && std::fgets(line, sizeof line, p) != nullptr) {
    const std::string s = line;
    const size_t at = s.find("UART is on ");
    // 11 is the length of "UART is on ". The path runs from there up to the newline, which must be
    // cut off for open to find the device.
    if (at != std::string::npos) path = s.substr(at + 11, s.find('\n') - at - 11);
  }
  ASSERT_FALSE(path.empty());
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process, where
  // a hang-up could send it signals.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << path;
  termios t;
  tcgetattr(fd, &t);
  // In the default line mode a read returns after a newline, and the prompt "hello: >" has none to
  // wait for, so it might not arrive. Raw mode also stops the terminal from echoing and from
  // changing line ends.
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  const std::string got = connect_and_hang_up(fd, p);
  EXPECT_NE(got.find("hello: >"), std::string::npos) << got;
  EXPECT_NE(got.find("2013.6.11 14:30:"), std::string::npos) << "the status lines come through too";
}

// The UART on a TCP port of 127.0.0.1: a client connects, types, reads.
TEST(VboardRun, TerminalOnATcpPort) {
  // Ports 40000 to 59999, taken from the process id so that test processes running side by side
  // seldom meet on the same one.
  const int port = 40000 + static_cast<int>(getpid() % 20000);
  FILE* p =
      popen((std::string(VBOARD_PATH) + " run --uart tcp:" + std::to_string(port) + " --for 20s 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  // This line is awaited before connecting: it announces the port, and a connection tried before
  // vboard listens would be refused.
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  EXPECT_NE(std::string(line).find("127.0.0.1:" + std::to_string(port)), std::string::npos) << line;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // fd and p belong to the session from here on; it closes both, so they must not be used or
  // closed again.
  const std::string got = connect_and_hang_up(fd, p);
  EXPECT_NE(got.find("hello: >"), std::string::npos) << got;
}

namespace {
size_t count_lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
}  // namespace

// LED 5 toggles twice for every byte the UART sends: by default a burst of
// changes is one line with its count, and --events all gives every change.
TEST(VboardRun, EventsSumUpWhatChangesTooFastToSee) {
  Result r = run("run --for 12s");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_LT(count_lines(r.out), 20u) << r.out;
  // (At the times of the native engine charged the image's cycles: the
  // sanitizer build keeps its estimate per block.)
  if (VBOARD_CALIBRATED) {
    EXPECT_NE(r.out.find("[0.000000 s] reset: power-on\n[0.002307 s] LED2 off\n[0.002318 s] LED2 on\n"),
              std::string::npos)
        << "slow changes stay lines of their own: " << r.out;
  }
  EXPECT_NE(r.out.find("LED2 off\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("s] LED5 active: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("s] LED5 on"), std::string::npos) << r.out;
  Result all = run("run --for 12s --events all");
  EXPECT_GT(count_lines(all.out), 700u);  // LED 5 alone changes about 800 times
  EXPECT_EQ(all.out.find("active"), std::string::npos);
  struct Case {
    const char* events;
    const char* out;
  } cases[] = {{"none", "[12.000000 s] stopped\n"},
               {"reset", "[0.000000 s] reset: power-on\n[12.000000 s] stopped\n"},
               {"ethernet,buzzer", "[12.000000 s] stopped\n"}};
  for (const Case& k : cases) {
    Result c = run(std::string("run --for 12s --events ") + k.events);
    EXPECT_EQ(c.status, 0) << k.events;
    // Compared whole. The stop line is no event and stays even with none; the power-on line needs
    // reset; and with ethernet,buzzer nothing happens in these 12 s, so the output equals that of
    // none.
    EXPECT_EQ(c.out, k.out) << k.events;
  }
}

TEST(VboardRun, DecimalDurations) {
  Result r = run("run --for 0.5s --events none");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "[0.500000 s] stopped\n");
  const std::string path = write_file("decimal.yaml",
                                      "name: decimal durations\n"
                                      "steps:\n"
                                      "  - wait: 1.5s\n"
                                      "  - wait_text: {text: \"never\", timeout: 0.25s}\n");
  Result s = run("scenario " + path + " --out " + ::testing::TempDir());
  // Status 1 rather than 2 shows that the decimals were accepted and the scenario ran.
  EXPECT_EQ(s.status, 1) << "read, run, and the text not seen: " << s.out;
  EXPECT_NE(s.out.find("within 0.250000 s"), std::string::npos) << s.out;
  // The timeout counts from the start of its own step: 1.5 s of waiting and then 0.25 s make 1.75
  // s.
  EXPECT_NE(s.out.find("LCD text at 1.750000 s"), std::string::npos) << s.out;
}

TEST(VboardRun, MarkInvertedPrintsTheText) {
  // --text is not given: --mark-inverted alone has to bring the 8 rows after the stop line.
  Result r = run("run --for 4s --events none --mark-inverted");
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t stopped = r.out.find("stopped\n");
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_EQ(count_lines(r.out.substr(stopped + 8)), 8u) << r.out;
}

// Output paths are checked before the board starts, so a refused run writes
// no VCD; what the run writes is checked after it.
TEST(VboardRun, OutputFilesAreCheckedBeforeAndAfterTheRun) {
  const std::string dir = ::testing::TempDir() + "/cli_outputs";
  // Clears what an earlier run left, then makes a directory that is named like a picture, for the
  // case "is a folder". The folder missing is deliberately not created.
  std::system(("rm -rf " + dir + " && mkdir -p " + dir + "/folder.png").c_str());
  const std::string vcd = dir + "/run.vcd";
  struct Case {
    std::string args;
    const char* says;
  } refused[] = {
      {"--screenshot " + dir + "/missing/shot.png", "there is no folder"},
      {"--screenshot " + dir + "/folder.png", "is a folder"},
      {"--uart-line 115200,9X1", "bad line settings"},
      {"--backup " + dir + "/missing/backup", "does not exist"},
  };
  for (const Case& k : refused) {
    // The VCD path itself is good, so the file would appear if the board had started; its absence
    // below shows that the other option was refused first.
    Result r = run("run --for 1s --vcd " + vcd + " " + k.args);
    EXPECT_EQ(r.status, 2) << k.args << ": " << r.out;
    EXPECT_NE(r.out.find(k.says), std::string::npos) << k.args << ": " << r.out;
    EXPECT_EQ(count_lines(r.out), 1u) << r.out;
    EXPECT_FALSE(exists(vcd)) << k.args << " left a VCD file";
    // Should one case leave the file behind, the next must not be blamed for it.
    std::remove(vcd.c_str());
  }
  // The backup saver cannot write its file (a file-size limit of 0 makes every
  // write to a file fail): reported, status 1.
  // (The firmware first writes the date at about 9 s.)
  Result backup = run("run --for 10s --events none --backup " + dir + "/backup", "trap '' XFSZ; ulimit -f 0; ");
  // The trap is needed because a write over the limit raises SIGXFSZ, which by default kills the
  // process. An ignored signal stays ignored in the program the shell starts, so the write returns
  // an error that vboard can report.
  EXPECT_EQ(backup.status, 1) << backup.out;
  EXPECT_NE(backup.out.find("vboard: cannot write the backup file " + dir + "/backup"), std::string::npos)
      << backup.out;
  // The printed output goes nowhere.
  FILE* p = popen((std::string(VBOARD_PATH) + " run --for 10ms 2>&1 >/dev/full").c_str(), "r");
  // The order of the redirections matters: 2>&1 first ties the error output to the pipe, then the
  // standard output alone goes to /dev/full, where writes fail for lack of space. The other way
  // round the message would be lost too.
  ASSERT_NE(p, nullptr);
  char line[256];
  std::string err;
  while (std::fgets(line, sizeof line, p) != nullptr) err += line;
  const int st = pclose(p);
  // pclose returns a wait status, so the exit code has to be taken out of it, and a process killed
  // by a signal must not count as status 1.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << err;
  EXPECT_NE(err.find("vboard: cannot write the output"), std::string::npos) << err;
}

// A strict board ends the run where the image does what the chip would not
// answer (here: SSP1 set to slave mode, which the model keeps but does not act
// on): --strict on run and scenario, or strict: true in a scenario's board:,
// fails it with the one line naming it; without, the run goes on.
TEST(VboardRun, AStrictBoardFailsTheRunWhereTheFirmwareErrs) {
  const std::string image = std::string(THUMB_TEST_IMAGES) + "/strict_kept_bits.elf";
  const std::string plain = write_file("strict_plain.yaml", "name: plain\nsteps:\n  - wait: 10ms\n");
  // Here the scenario itself asks for strictness and is run without --strict; plain has no board
  // entry and is run both with and without the option.
  const std::string own = write_file("strict_own.yaml", "name: own\nboard: {strict: true}\nsteps:\n  - wait: 10ms\n");
  const std::string engine = " --engine thumb --image " + image;
  const struct {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"run --for 10ms --strict" + engine, 1, "vboard: strict board: at 0.0"},
      {"run --for 10ms" + engine, 0, "[0.010000 s] stopped"},
      {"scenario " + plain + " --strict --out " + ::testing::TempDir() + engine, 1,
       "FAIL " + plain + ": strict board: at "},
      {"scenario " + own + " --out " + ::testing::TempDir() + engine, 1, "FAIL " + own + ": strict board: at "},
      {"scenario " + plain + " --out " + ::testing::TempDir() + engine, 0, "PASS"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    // The register is named just when the strict board ended the run; the two cases with status 0
    // have nothing to report.
    if (c.status == 1) {
      EXPECT_NE(r.out.find("SSP1 CR1"), std::string::npos) << c.args << "\n" << r.out;
    }
  }
}

// --coverage writes the firmware's lines that ran as an LCOV tracefile, from
// run and from scenario, a failed scenario's too; a file it cannot write fails
// the run with one line.
TEST(VboardRun, CoverageIsWrittenAsAnLcovTracefile) {
  const std::string info = ::testing::TempDir() + "/cli_coverage.info";
  const std::string fails =
      write_file("cov_fails.yaml", "name: fails\nsteps:\n  - wait_text: {text: never, timeout: 1s}\n");
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"run --for 1s --events none --coverage " + info, 0},
      {"scenario " + fails + " --out " + ::testing::TempDir() + " --coverage " + info, 1},
  };
  for (const auto& c : cases) {
    // Both cases write the same path, so the file of the first would otherwise hide that the
    // failed scenario wrote none.
    std::remove(info.c_str());
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    FILE* f = std::fopen(info.c_str(), "r");
    ASSERT_NE(f, nullptr) << c.args;
    // Reads at most 1 MiB and then shrinks the string to what was read; the two texts looked for
    // below have to lie within that part.
    std::string text(1 << 20, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    // Matching the end of the path and its newline makes the check independent of the folder the
    // sources were built in.
    EXPECT_NE(text.find("firmware/src/main.cpp\n"), std::string::npos) << c.args;
    EXPECT_NE(text.find("end_of_record"), std::string::npos) << c.args;
  }
  const Result r = run("run --for 1s --events none --coverage /nonexistent-dir/x.info");
  // Status 1, unlike a --screenshot into a missing folder, which is refused with 2 before the
  // board starts.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("vboard: --coverage /nonexistent-dir/x.info: "), std::string::npos) << r.out;
}

// vboard serve runs the image as run does, with gdb on it when asked.
TEST(CommandLine, ServeTakesTheEngineOptionsOfRun) {
  sim::Command cmd;
  std::string error;
  ASSERT_TRUE(parse({"serve", "--engine", "thumb", "--image", "x.elf", "--gdb", "0", "--speed", "max"}, cmd, error))
      << error;
  EXPECT_EQ(cmd.kind, sim::Command::Kind::Serve);
  EXPECT_EQ(cmd.serve.board.thumb_image, "x.elf");
  // 0 is a port number that was given, so it has to stay distinct from -1, which stands for no
  // gdb. The next parse, without --gdb, must bring back -1.
  EXPECT_EQ(cmd.serve.gdb_port, 0);
  ASSERT_TRUE(parse({"serve", "--engine", "thumb"}, cmd, error)) << error;
  EXPECT_FALSE(cmd.serve.board.thumb_image.empty()) << "the cm0 build's image";
  EXPECT_EQ(cmd.serve.gdb_port, -1);
  ASSERT_TRUE(parse({"serve"}, cmd, error)) << error;
  // An empty image path is what tells a board without the thumb engine from one with it; --engine
  // thumb alone fills in a default path.
  EXPECT_TRUE(cmd.serve.board.thumb_image.empty());
  // Both options make sense just with the thumb engine, so each is refused without it, and the
  // error has to name the option that is missing.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"serve", "--gdb", "3333"}, std::vector<std::string>{"serve", "--image", "x.elf"}}) {
    EXPECT_FALSE(parse(words, cmd, error)) << words[1];
    EXPECT_NE(error.find("--engine thumb"), std::string::npos) << error;
  }
}
