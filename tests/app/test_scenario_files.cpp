// Scenario files the runner must refuse or fail cleanly, run by the vboard
// program: fields a step does not take, keys given twice, names and characters
// quoted whole, bounds on dates, waits and sizes, and the files around a run
// (the output directory, the VCD file, golden images, the backup file), and
// how long a press holds its button and leaves it up.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_vboard.h"
#include "vcd_edges.h"

namespace {
using Result = VboardRun;

// A run that blocks fails the test instead of hanging it.
Result vboard(const std::string& args, const std::string& shell_before = "") {
  return run_vboard(args, shell_before, 120);
}

std::string temp_path(const std::string& name) { return ::testing::TempDir() + "/" + name; }

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = temp_path(name);
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

const char* const kMenu = "  - wait_text: {text: \"1>Ввод времени\", row: 0, timeout: 10s}\n";
}  // namespace

TEST(ScenarioFile, MalformedEntriesNameTheLineAndExitTwo) {
  struct Case {
    const char* what;
    std::string body;
    int line;
    const char* says;
  } cases[] = {
      {"misspelled field", "name: x\nsteps:\n  - expect_text: {row: 0, colum: 3, text: \"x\"}\n", 3,
       "expect_text takes row, text, contains, match and col, not 'colum'"},
      {"field of another step",
       "name: x\nsteps:\n  - wait: 1s\n  - expect_led:\n      led: 5\n      on: no\n"
       "      timeout: 1s\n",
       7, "expect_led takes led and on, not 'timeout'"},
      {"Cyrillic typed", "name: x\nsteps:\n  - type: \"Привет\"\n", 3, "no key for \"П\""},
      {"timeout beyond a day", "name: x\nsteps:\n  - wait_text: {text: \"x\", timeout: 144115188075s}\n", 3,
       "at most a day"},
      {"wait beyond a day", "name: x\nsteps:\n  - wait: 1440min\n  - wait: 1441min\n", 4, "at most a day"},
      {"key twice in a step", "name: x\nsteps:\n  - expect_text: {row: 0, text: \"a\", row: 1}\n", 3,
       "duplicate key 'row'"},
      {"key twice in board", "name: x\nboard:\n  adc: 1V\n  adc: 2V\nsteps: []\n", 4, "duplicate key 'adc'"},
      {"key twice at the top", "name: x\nsteps: []\nname: y\n", 3, "duplicate key 'name'"},
      {"step name with a control sequence", "name: x\nsteps:\n  - \"fl\\e[2Jy\\n\": 1\n", 3,
       "unknown step 'fl\\x1B[2Jy\\n'"},
      {"negative year", "name: x\nboard: {date: -999-01-01}\nsteps: []\n", 2, "date:"},
      {"year past the calendar", "name: x\nboard: {date: 2100-01-01}\nsteps: []\n", 2, "2000 to 2099"},
      {"year before the calendar", "name: x\nboard: {date: 1999-12-31}\nsteps: []\n", 2, "2000 to 2099"},
      {"31 February", "name: x\nboard: {date: 2014-02-31}\nsteps: []\n", 2, "no day of the calendar"},
      {"29 February of a common year", "name: x\nboard: {date: 2013-02-29}\nsteps: []\n", 2, "no day"},
      {"a long turn", "name: x\nsteps:\n  - turn: -10001\n", 3, "turn: within -10000 to 10000"},
      {"a long text to type", "name: x\nsteps:\n  - type: \"" + std::string(10001, 'a') + "\"\n", 3,
       "at most 10000 characters"},
      {"press field misspelled", "name: x\nsteps:\n  - press: {button: UP, for: 1s}\n", 3,
       "press takes button, down and up, not 'for'"},
      {"press without its button", "name: x\nsteps:\n  - press: {down: 1s}\n", 3, "button"},
      {"press held for no time", "name: x\nsteps:\n  - press: {button: UP, down: 0ms}\n", 3,
       "down must be longer than 0"},
      {"file's press misspelled", "name: x\npress: {down: 1s, upp: 1s}\nsteps: []\n", 2,
       "press takes down and up, not 'upp'"},
      {"file's press not a map", "name: x\npress: 150ms\nsteps: []\n", 2, "'press' is a map"},
      {"regular expression std::regex refuses", "name: x\nsteps:\n  - wait_text: {match: 'Tx: (1', timeout: 1s}\n", 3,
       "bad regular expression for match: Mismatched '(' and ')'"},
      {"regular expression on its own line", "name: x\nsteps:\n  - wait_uart:\n      timeout: 1s\n      match: '[a'\n",
       5, "bad regular expression for match: Unexpected character within '[...]'"},
      {"regular expression nested too deep",
       "name: x\nsteps:\n  - expect_text: {row: 0, match: '" + std::string(101, '(') + std::string(101, ')') + "'}\n",
       3, "groups nested more than 100 deep"},
      {"back-reference too long for std::regex",
       "name: x\nsteps:\n  - wait_uart: {match: '(a)\\7777777', timeout: 1s}\n", 3,
       "bad regular expression for match: a count or back-reference of more than 6 digits"},
      {"count too long for std::regex", "name: x\nsteps:\n  - wait_text: {match: 'a{1,77777777}', timeout: 1s}\n", 3,
       "a count or back-reference of more than 6 digits"},
      {"regular expression not a text", "name: x\nsteps:\n  - wait_text: {match: [a], timeout: 1s}\n", 3,
       "bad regular expression for match: give it as a text"},
      {"text and match", "name: x\nsteps:\n  - expect_text: {row: 0, text: a, match: a}\n", 3,
       "give either 'text' or 'match'"},
      {"contains and match", "name: x\nsteps:\n  - expect_text: {row: 0, contains: a, match: a}\n", 3,
       "give either 'contains' or 'match'"},
      {"wait_text without its text", "name: x\nsteps:\n  - wait_text: {row: 0, timeout: 1s}\n", 3,
       "step 'wait_text' needs the field 'text' (or 'match')"},
      {"wait_uart with text and match", "name: x\nsteps:\n  - wait_uart: {text: a, match: a, timeout: 1s}\n", 3,
       "give either 'text' or 'match'"},
      {"wait_uart without its text", "name: x\nsteps:\n  - wait_uart: {timeout: 1s}\n", 3,
       "step 'wait_uart' needs the field 'text' (or 'match')"},
      {"wait_uart field misspelled", "name: x\nsteps:\n  - wait_uart: {text: a, timout: 1s}\n", 3,
       "wait_uart takes text, match and timeout, not 'timout'"},
      {"wait_uart bad escape", "name: x\nsteps:\n  - wait_uart: {text: 'a\\q', timeout: 1s}\n", 3,
       "bad escape in text"},
      {"wait_pin on no pin", "name: x\nsteps:\n  - wait_pin: {pin: PD3, level: 1, timeout: 1s}\n", 3,
       "no MCU pin or board net 'PD3' (PA0-PC15, or a net such as LED5, PWM_OUT1 or UART_TX)"},
      {"expect_pin on no net", "name: x\nsteps:\n  - expect_pin: {pin: LED9, level: 1}\n", 3,
       "no MCU pin or board net 'LED9'"},
      {"wait_pin at level 2", "name: x\nsteps:\n  - wait_pin: {pin: LED5, level: 2, timeout: 1s}\n", 3,
       "level must be 0 or 1"},
      {"wait_pin without timeout", "name: x\nsteps:\n  - wait_pin: {pin: PB13, level: 1}\n", 3,
       "step 'wait_pin' needs the field 'timeout'"},
      {"wait_pin beyond a day", "name: x\nsteps:\n  - wait_pin: {pin: PB13, level: 1, timeout: 1441min}\n", 3,
       "at most a day"},
      {"a level by a word it lacks", "name: x\nsteps:\n  - expect_pin: {pin: LED5, level: up}\n", 3,
       "bad level 'up' (1 or high, 0 or low)"},
      {"an LED the board lacks", "name: x\nsteps:\n  - expect_led:\n      on: true\n      led: LED9\n", 5,
       "no LED 'LED9' (LED2, LED3, LED4, LED5 or LED6, or the number alone)"},
      {"an LED by a number the board lacks", "name: x\nsteps:\n  - expect_led: {led: 7, on: true}\n", 3,
       "no LED '7' (LED2, LED3, LED4, LED5 or LED6"},
  };
  for (const Case& k : cases) {
    const std::string path = write_file("malformed.yaml", k.body);
    Result r = vboard("scenario " + path);
    EXPECT_EQ(r.status, 2) << k.what << ": " << r.out;
    EXPECT_EQ(r.out.rfind(path + ":" + std::to_string(k.line) + ": ", 0), 0u) << k.what << ": " << r.out;
    EXPECT_NE(r.out.find(k.says), std::string::npos) << k.what << ": " << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << k.what << ": the message carries an escape";
  }
}

TEST(ScenarioFile, TheExtremesOfTheBoundsAreAccepted) {
  const std::string path = write_file("bounds.yaml",
                                      "name: bounds\nboard: {date: 2000-02-29}\nsteps:\n"
                                      "  - expect_buzzer: {on: false}\n  - turn: 1\n");
  Result r = vboard("scenario " + path + " --out " + temp_path("bounds-out"));
  EXPECT_EQ(r.status, 0) << r.out;
}

// A press holds its button for what the step gives, else what the file's
// `press:` gives, else 150 ms, a person's press; it then leaves it up for what
// they give for `up`, else 150 ms. The button's pin in the VCD shows the hold;
// the run's virtual time after the release shows the rest.
TEST(ScenarioFile, APressHoldsAndLeavesUpWhatTheStepOrTheFileSays) {
  struct Case {
    const char* file;
    const char* step;
    int down_ms, up_ms;
  } cases[] = {
      {"", "UP", 150, 150},
      {"press: {down: 200ms, up: 50ms}\n", "UP", 200, 50},
      {"press: {down: 200ms}\n", "UP", 200, 150},
      {"press: {up: 80ms}\n", "UP", 150, 80},
      {"press: {down: 200ms, up: 50ms}\n", "{button: UP, down: 1s}", 1000, 50},
      {"press: {down: 200ms, up: 50ms}\n", "{button: UP, down: 30ms, up: 20ms}", 30, 20},
      {"", "{button: UP, up: 5ms}", 150, 5},
  };
  const std::string vcd = temp_path("press.vcd");
  for (const Case& k : cases) {
    const std::string what = std::string(k.file) + k.step;
    const std::string body =
        std::string("name: presses\n") + k.file + "steps:\n  - wait: 10ms\n  - press: " + k.step + "\n";
    const std::string path = write_file("press.yaml", body);
    Result r = vboard("scenario " + path + " --vcd " + vcd + " --vcd-signals BTN_UP --out " + temp_path("press-out"));
    ASSERT_EQ(r.status, 0) << what << ": " << r.out;
    double seconds = 0;
    const size_t at = r.out.find("2 steps, ");
    ASSERT_NE(at, std::string::npos) << what << ": " << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "2 steps, %lf s of virtual time", &seconds), 1) << r.out;
    const std::vector<VcdEdge> edges = vcd_edges(vcd, "BTN_UP");
    ASSERT_EQ(edges.size(), 2u) << what;
    EXPECT_EQ(edges[0].level, '0') << what;
    EXPECT_EQ(edges[1].level, '1') << what;
    // To within a block of the firmware, by which the run can pass the end of
    // a wait before the button is let go.
    EXPECT_NEAR(static_cast<double>(edges[1].ns - edges[0].ns), k.down_ms * 1e6, 1000) << what << ": held";
    // The report gives the run's time to the microsecond.
    const double up_ms = (seconds * 1e9 - static_cast<double>(edges[1].ns)) / 1e6;
    EXPECT_NEAR(up_ms, k.up_ms, 0.001) << what << ": left up";
  }
}

// `contains` with `col`: the text starts at that column.
TEST(ScenarioFile, ContainsWithColFindsTheTextAtThatColumn) {
  struct Case {
    const char* step;
    int status;
  } cases[] = {
      {"{row: 0, contains: \"Ввод\", col: 2}", 0},
      {"{row: 0, contains: \"Ввод\", col: 3}", 1},
      {"{row: 0, contains: \"Ввод\", col: 0}", 1},
      {"{row: 0, contains: \"Ввод\"}", 0},
  };
  for (const Case& k : cases) {
    const std::string body = std::string("name: contains\nsteps:\n") + kMenu + "  - expect_text: " + k.step + "\n";
    const std::string path = write_file("contains.yaml", body);
    Result r = vboard("scenario " + path + " --out " + temp_path("contains-out"));
    EXPECT_EQ(r.status, k.status) << k.step << ": " << r.out;
    if (k.status == 1) {
      EXPECT_NE(r.out.find("containing \"Ввод\" at col"), std::string::npos) << r.out;
    }
  }
}

// The waits for a pin, the UART's output and a match on the LCD hold or fail
// as the board goes, and a failure names what was expected and seen, and
// what would have found a text where the step looked in vain.
TEST(ScenarioFile, WaitsAndMatchesReportWhatTheyExpectedAndSaw) {
  struct Case {
    const char* step;
    int status;
    const char* says;
  } cases[] = {
      {"wait_pin: {pin: RS485_EN, level: 1, timeout: 100ms}", 1,
       "RS485_EN at 1 within 0.100000 s\n  seen:     RS485_EN at 0"},
      {"wait_pin: {pin: UART_TX, level: 0, timeout: 2s}", 0, ""},
      {"hold: UP\n  - wait_pin: {pin: BTN_UP, level: 0, timeout: 10ms}", 0, ""},
      {"wait_pin: {pin: SW3, level: 0, timeout: 10ms}", 1, "SW3 at 0 within 0.010000 s\n  seen:     SW3 at 1"},
      {"wait_uart: {match: '14:30:\\d \\r\\n> ', timeout: 2s}", 0, ""},
      {"wait_uart: {match: 'никогда', timeout: 100ms}", 1, "the board to send a match of /никогда/ within"},
      {"wait_text: {match: 'Ввод\\s+врем', row: 0, timeout: 100ms}", 0, ""},
      {"expect_text: {row: 0, match: '1>Ввод'}", 1, "row 0 matching /1>Ввод/\n  seen:     row 0 \"1>Ввод времени\""},
      {"wait_text: {match: 'Версия', timeout: 100ms}", 1,
       "a row containing /Версия/ within 0.100000 s\n  seen:     no row with a match"},
      // Levels as words, and the board's LEDs by their names.
      {"wait_pin: {pin: UART_TX, level: low, timeout: 2s}", 0, ""},
      {"expect_pin: {pin: SW3, level: HIGH}", 0, ""},
      {"expect_pin: {pin: SW3, level: low}", 1, "expected: SW3 at 0\n  seen:     SW3 at 1"},
      {"expect_led: {led: LED2, on: true}", 0, ""},
      {"expect_led: {led: LED6, on: true}", 1, "expected: LED6 on\n  seen:     LED6 off"},
      // A text looked for in vain where the step looked: what would find it.
      {"expect_text: {row: 0, text: \"Ввод\"}", 1,
       "seen:     row 0 \"1>Ввод времени\"\n  hint:     row 0 shows \"Ввод\" at col 2: contains: \"Ввод\" would "
       "match\n"},
      {"expect_text: {row: 0, col: 2, text: \"Ввод\"}", 1,
       "hint:     row 0 shows \"Ввод\" at col 2: contains: \"Ввод\" would match\n"},
      {"expect_text: {row: 0, contains: \"Ввод\", col: 3}", 1,
       "hint:     row 0 shows \"Ввод\" at col 2: contains: \"Ввод\" without col (or col: 2) would match\n"},
      {"wait_text: {text: \"Ввод\", row: 3, timeout: 10ms}", 1,
       "seen:     row 3 \"\"\n  hint:     row 0 contains it\n"},
      {"expect_text: {row: 1, match: 'Вв.д'}", 1, "seen:     row 1 \"\"\n  hint:     row 0 has a match of it\n"},
      {"expect_text: {row: 0, text: \"Вывод\"}", 1, "seen:     row 0 \"1>Ввод времени\"\n  LCD text at"},
  };
  for (const Case& k : cases) {
    const std::string body = std::string("name: waits\nsteps:\n") + kMenu + "  - " + k.step + "\n";
    const std::string path = write_file("waits.yaml", body);
    Result r = vboard("scenario " + path + " --out " + temp_path("waits-out"));
    EXPECT_EQ(r.status, k.status) << k.step << ": " << r.out;
    EXPECT_NE(r.out.find(k.says), std::string::npos) << k.step << ": " << r.out;
  }
}

// Files the run cannot use are one-line errors with status 2 before the board
// starts: nothing of a run is printed.
TEST(ScenarioFile, UnusableFilesAroundTheRunAreOneLineErrors) {
  const std::string failing = write_file("failing.yaml", std::string("name: failing\nsteps:\n") + kMenu +
                                                             "  - expect_text: {row: 0, text: \"nothing\"}\n");
  const std::string plain = write_file("plain_file", "not a directory\n");
  const std::string empty = temp_path("no_scenarios");
  ::mkdir(empty.c_str(), 0700);
  struct Case {
    const char* what;
    std::string args;
    const char* says;
  } cases[] = {
      {"--out is a file", "scenario " + failing + " --out " + plain, "not a directory"},
      {"--out cannot be created", "scenario " + failing + " --out " + plain + "/out", "cannot create"},
      {"a folder without scenarios", "scenario " + empty, "holds no scenario file"},
      {"--vcd cannot be written", "scenario " + failing + " --vcd " + plain + "/trace.vcd", "--vcd"},
  };
  for (const Case& k : cases) {
    Result r = vboard(k.args);
    EXPECT_EQ(r.status, 2) << k.what << ": " << r.out;
    EXPECT_EQ(r.out.rfind("vboard: ", 0), 0u) << k.what << ": " << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << k.what << ": one line: " << r.out;
    EXPECT_NE(r.out.find(k.says), std::string::npos) << k.what << ": " << r.out;
  }
}

TEST(ScenarioFile, AGoldenImageThatIsNoRegularFileFailsTheStep) {
  const std::string fifo = temp_path("golden_fifo.png");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string path =
      write_file("golden_fifo.yaml", "name: fifo\nsteps:\n  - expect_screenshot: {golden: golden_fifo.png}\n");
  Result r = vboard("scenario " + path + " --out " + temp_path("fifo-out"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("not a regular file"), std::string::npos) << r.out;
  ::unlink(fifo.c_str());
}

// The board saves its backup registers as the firmware writes them (the clock's
// set-up does, soon after the main menu); a save that fails fails the run,
// though every step held.
TEST(ScenarioFile, AFailedBackupSaveFailsTheRun) {
  // No file may grow (the shell's file-size limit, its signal ignored), so the
  // save the clock's set-up causes fails during the run.
  const std::string backup = temp_path("unsaved.bkp");
  ::unlink(backup.c_str());
  const std::string path =
      write_file("unsaved.yaml", std::string("name: unsaved\nboard: {backup: unsaved.bkp}\nsteps:\n") + kMenu +
                                     "  - wait: 2s\n");  // the clock's set-up writes the registers
  Result r = vboard("scenario " + path + " --out " + temp_path("unsaved-out"), "trap '' XFSZ; ulimit -f 0; ");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the backup registers were not saved"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("PASS"), std::string::npos) << r.out;
}
