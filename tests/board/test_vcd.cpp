// The VCD trace: the board's names beside the pin names or alone, the choice of signals
// and of a time window, the last stretch kept in segments, and write errors. The firmware's own LED driver
// toggles LED 5 (PA8); the whole firmware is not run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "itmr.h"
#include "led.h"
#include "main.h"

namespace {

struct Change {
  unsigned long long ns;
  std::string id, value;
  bool operator==(const Change&) const = default;
};

// What a VCD file declares ("pins.PA8", "board.LED5" with their identifier
// codes) and its value changes in order.
struct Vcd {
  std::map<std::string, std::string> ids;
  std::vector<Change> changes;
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& [name, id] : ids) out.insert(name);
    return out;
  }
};

Vcd read_vcd(const std::string& path) {
  std::ifstream in(path);
  Vcd v;
  std::string word, scope;
  unsigned long long ns = 0;
  bool header = true;
  while (in >> word) {
    if (header) {
      if (word == "$scope") in >> word >> scope;
      if (word == "$var") {
        std::string type, size, id, name;
        in >> type >> size >> id >> name;
        v.ids[scope + "." + name] = id;
      }
      if (word == "$enddefinitions") header = false;
    } else if (word[0] == '#') {
      ns = std::stoull(word.substr(1));
    } else if (word[0] == 'b') {
      std::string id;
      in >> id;
      v.changes.push_back({ns, id, word.substr(1)});
    } else if (word[0] == '0' || word[0] == '1') {
      v.changes.push_back({ns, word.substr(1), word.substr(0, 1)});
    }
  }
  return v;
}

unsigned long long ns_of(sim::Time t) { return t * 1000 / (sim::kUnitsPerSecond / 1000000); }

std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "/vcd_" + name + "_" + std::to_string(getpid()) + ".vcd";
}

// Runs the LED driver on a board with these options: LED 5 toggles once a
// millisecond, eight times. Returns PA8's changes as the VCD should show them
// (with PA8's identifier code, filled in by the caller).
std::vector<Change> toggle_led5(const sim::BoardOptions& options) {
  std::vector<Change> pa8;
  Harness h(options);
  h.board.pin("PA8").listen([&](bool level) { pa8.push_back({ns_of(h.board.now()), "", level ? "1" : "0"}); });
  h.start([] {
    SystemInit();
    itmr_Init();
    led_Init();
  });
  h.call([] {});
  for (int i = 1; i <= 8; i++) {
    h.board.run_until(sim::millis(i));
    h.call([] { led_Toggle(5); });
  }
  return pa8;
}

std::vector<Change> changes_of(const Vcd& v, const std::string& id, unsigned long long after_ns) {
  std::vector<Change> out;
  for (const Change& c : v.changes)
    if (c.id == id && c.ns > after_ns) out.push_back(c);
  return out;
}

}  // namespace

TEST(Vcd, BoardNamesAreAliasesOfTheirPins) {
  sim::BoardOptions options;
  options.vcd_path = temp_path("names");
  std::vector<Change> pa8 = toggle_led5(options);
  const Vcd v = read_vcd(options.vcd_path);
  std::remove(options.vcd_path.c_str());

  const std::pair<const char*, const char*> aliases[] = {
      {"LED2", "PB3"},        {"BTN_LEFT", "PB3"},  {"LED5", "PA8"},      {"BUZZER", "PA5"},
      {"BTN_SELECT", "PB10"}, {"LCD_CS2", "PA4"},   {"LCD_A0", "PA11"},   {"LCD_DB7", "GPA7"},
      {"LCD_E", "GPB3"},      {"LCD_LED", "GPB0"},  {"SPI_MISO", "PA14"}, {"PS2_DATA", "PA2"},
      {"UART_RX", "PB1"},     {"PWM_OUT2", "PB13"}, {"RS485_EN", "PC2"},  {"SW3", "GPB7"}};
  for (const auto& [name, pin] : aliases) {
    ASSERT_TRUE(v.ids.count(std::string("board.") + name)) << name;
    ASSERT_TRUE(v.ids.count(std::string("pins.") + pin)) << pin;
    EXPECT_EQ(v.ids.at(std::string("board.") + name), v.ids.at(std::string("pins.") + pin)) << name;
  }
  std::set<std::string> pin_ids;
  for (const auto& [name, id] : v.ids) {
    if (name.rfind("pins.", 0) != 0) continue;
    EXPECT_TRUE(pin_ids.insert(id).second) << name << " shares a code";
  }
  EXPECT_EQ(pin_ids.size(), 64u);

  const std::string id = v.ids.at("board.LED5");
  for (Change& c : pa8) c.id = id;
  ASSERT_GE(pa8.size(), 8u);
  EXPECT_EQ(changes_of(v, id, 0), pa8);
}

// One scope alone: every name it declares has a code of its own (so readers
// that keep one channel per code, such as sigrok, see each name change), and
// each name changes exactly as it does in the default file with both scopes.
// PB3 is LED2 and BTN_LEFT: under the board scope alone, two codes.
TEST(Vcd, OneScopeAloneGivesEachNameItsOwnCode) {
  auto by_name = [](const Vcd& v) {
    std::map<std::string, std::vector<std::pair<unsigned long long, std::string>>> out;
    for (const auto& [name, id] : v.ids) {
      auto& changes = out[name];
      for (const Change& c : v.changes)
        if (c.id == id) changes.push_back({c.ns, c.value});
    }
    return out;
  };
  auto record = [](sim::VcdScope scope) {
    sim::BoardOptions options;
    options.vcd_path = temp_path("scope");
    options.vcd_scope = scope;
    toggle_led5(options);
    const Vcd v = read_vcd(options.vcd_path);
    std::remove(options.vcd_path.c_str());
    return v;
  };
  const auto both = by_name(record(sim::VcdScope::Both));
  ASSERT_GE(both.at("board.LED5").size(), 9u) << "the value at the start and eight toggles";
  const struct Case {
    sim::VcdScope scope;
    bool (*keeps)(const std::string& name);  // the names of the default file that this scope declares
  } cases[] = {
      {sim::VcdScope::Board, [](const std::string& n) { return n.rfind("board.", 0) == 0; }},
      {sim::VcdScope::Pins,
       [](const std::string& n) {
         return n.rfind("pins.", 0) == 0 || n == "board.RESET_CAUSE" || n == "board.RESETS";
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scope == sim::VcdScope::Board ? "board" : "pins");
    const Vcd v = record(k.scope);
    std::map<std::string, std::vector<std::pair<unsigned long long, std::string>>> want;
    for (const auto& [name, changes] : both)
      if (k.keeps(name)) want[name] = changes;
    EXPECT_EQ(by_name(v), want);
    std::set<std::string> ids;
    for (const auto& [name, id] : v.ids) EXPECT_TRUE(ids.insert(id).second) << name << " shares a code";
  }
  const Vcd board = record(sim::VcdScope::Board);
  EXPECT_NE(board.ids.at("board.LED2"), board.ids.at("board.BTN_LEFT"));

  // A pin the board has no name for is not in the board scope: a name that
  // chose only it matches nothing there.
  Harness h;
  const std::string path = temp_path("unnamed");
  sim::VcdOptions options{{"LED5", "PA10"}};
  options.scope = sim::VcdScope::Board;
  {
    sim::VcdWriter w(h.board.cpu(), path, options);
    for (const char* pin : {"PA8", "PA10"}) w.trace(h.board.pin(pin), sim::Board::board_names_of(pin));
    w.start();
    EXPECT_EQ(w.unmatched(), std::vector<std::string>{"PA10"});
  }
  EXPECT_EQ(read_vcd(path).names(), std::set<std::string>{"board.LED5"});
  std::remove(path.c_str());
}

TEST(Vcd, NamesAndGlobsChooseTheSignals) {
  struct Case {
    std::vector<std::string> signals;
    std::set<std::string> declared;
  } cases[] = {
      {{"LED*", "PB1?"}, {"pins.PA6",   "pins.PA7",       "pins.PA8",         "pins.PA9",       "pins.PB3",
                          "pins.PB10",  "pins.PB11",      "pins.PB12",        "pins.PB13",      "pins.PB14",
                          "pins.PB15",  "board.LED2",     "board.LED3",       "board.LED4",     "board.LED5",
                          "board.LED6", "board.BTN_LEFT", "board.BTN_SELECT", "board.PWM_OUT1", "board.PWM_OUT2"}},
      {{"SPI_*"},
       {"pins.PA1", "pins.PA13", "pins.PA14", "pins.PA15", "board.SPI_CS", "board.SPI_SCK", "board.SPI_MOSI",
        "board.SPI_MISO"}},
      {{"GPB[0-3]", "RESETS"},
       {"pins.GPB0", "pins.GPB1", "pins.GPB2", "pins.GPB3", "board.LCD_LED", "board.LCD_RES", "board.LCD_RW",
        "board.LCD_E", "board.RESETS"}},
  };
  for (const Case& k : cases) {
    sim::BoardOptions options;
    options.vcd_path = temp_path("globs");
    options.vcd_signals = k.signals;
    toggle_led5(options);
    const Vcd v = read_vcd(options.vcd_path);
    std::remove(options.vcd_path.c_str());
    EXPECT_EQ(v.names(), k.declared) << k.signals[0];
    std::set<std::string> ids;
    for (const auto& [name, id] : v.ids) ids.insert(id);
    for (const Change& c : v.changes) ASSERT_TRUE(ids.count(c.id)) << "a change of an undeclared code " << c.id;
  }
}

TEST(Vcd, WindowKeepsItsChangesAndTheValuesAtItsStart) {
  sim::BoardOptions options;
  options.vcd_path = temp_path("window");
  options.vcd_signals = {"LED*"};
  options.vcd_from = sim::micros(3500);
  options.vcd_to = sim::micros(6500);
  const std::vector<Change> pa8 = toggle_led5(options);
  const Vcd v = read_vcd(options.vcd_path);
  std::remove(options.vcd_path.c_str());
  const unsigned long long from = ns_of(options.vcd_from), to = ns_of(options.vcd_to);

  // The first time stamp is the window's start, with a value for every signal:
  // PA8 as its last change before the window left it, the other LEDs as now.
  const std::string led5 = v.ids.at("board.LED5");
  std::map<std::string, std::string> at_from;
  for (const Change& c : v.changes)
    if (c.ns == v.changes.front().ns) at_from[c.id] = c.value;
  EXPECT_EQ(v.changes.front().ns, from);
  std::string pa8_at_from = "0";
  for (const Change& c : pa8)
    if (c.ns < from) pa8_at_from = c.value;
  EXPECT_EQ(at_from[led5], pa8_at_from);
  EXPECT_EQ(at_from.size(), 5u) << "one value for each LED's pin";
  for (const char* led : {"LED2", "LED3", "LED4", "LED6"})
    EXPECT_EQ(at_from.count(v.ids.at(std::string("board.") + led)), 1u) << led;

  std::vector<Change> inside;
  for (Change c : pa8)
    if (c.ns > from && c.ns <= to) inside.push_back({c.ns, led5, c.value});
  EXPECT_EQ(inside.size(), 3u);
  EXPECT_EQ(changes_of(v, led5, from), inside);
  for (const Change& c : v.changes) EXPECT_LE(c.ns, to);
}

// The trace kept to its last stretch: at each look, the snapshot is one VCD
// whose stamps rise, with every signal's value at its start (a segment's
// start, one or two segments back) and from there every change, as the wire
// made them; two files at most are left on disk. By time, a change lands
// exactly on a segment's start and a quiet stretch skips segments; by size,
// segments end every few changes.
TEST(Vcd, SegmentsKeepTheLastStretchAsOneVcd) {
  struct Case {
    const char* what;
    sim::Time segment;
    uint64_t segment_bytes;
  } cases[] = {
      {"a segment each millisecond", sim::millis(1), 1u << 20},
      {"a segment each few changes", sim::seconds(10), 200},
  };
  // Wire changes (microseconds), and when the test looks.
  const unsigned changes_us[] = {500,  1000, 1500, 2000, 2250, 3000, 3000, 3700,
                                 5200, 5900, 6000, 6010, 6400, 7000, 10500};
  const unsigned looks_us[] = {800, 1000, 2100, 3050, 4500, 5950, 6200, 7500, 10600};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = temp_path("segments");
    Harness h;
    h.start();
    sim::Net wire("WIRE");
    const sim::DriverId d = wire.add_driver("test");
    wire.drive(d, sim::Drive::Low);
    std::vector<Change> made;  // what the wire did, by the writer's clock
    sim::VcdWriter w(h.board.cpu(), path, sim::VcdOptions{{"WIRE"}, 0, sim::kNever, k.segment, k.segment_bytes});
    w.trace(wire);
    w.start();
    for (unsigned us : changes_us) {
      h.board.scheduler().schedule_at(sim::micros(us), [&] {
        const bool level = !wire.level();
        wire.drive(d, level ? sim::Drive::High : sim::Drive::Low);
        made.push_back({ns_of(h.board.cpu().now()), "!", level ? "1" : "0"});
      });
    }
    for (unsigned look : looks_us) {
      SCOPED_TRACE(look);
      h.board.run_until(sim::micros(look));
      std::vector<sim::FilePiece> pieces;
      std::string error;
      ASSERT_TRUE(w.snapshot(pieces, error)) << error;
      std::string text;
      for (const sim::FilePiece& p : pieces) {
        char buf[4096];
        for (uint64_t at = 0; at < p.length();) {
          const long n = p.read(at, buf, sizeof buf);
          ASSERT_GT(n, 0);
          text.append(buf, static_cast<size_t>(n));
          at += static_cast<uint64_t>(n);
        }
      }
      const std::string joined = temp_path("joined");
      std::ofstream(joined) << text;
      const Vcd v = read_vcd(joined);
      std::remove(joined.c_str());

      ASSERT_EQ(v.ids.at("pins.WIRE"), "!");
      ASSERT_FALSE(v.changes.empty());
      const unsigned long long start = v.changes.front().ns, now = ns_of(h.board.now());
      EXPECT_EQ(text.find("$dumpvars"), text.rfind("$dumpvars")) << "one $dumpvars, at the start";
      const std::string definitions = "$enddefinitions $end\n";
      EXPECT_EQ(text.substr(text.find(definitions) + definitions.size())
                    .rfind("#" + std::to_string(start) + "\n$dumpvars\n", 0),
                0u)
          << "the values come first, at the first stamp";
      unsigned long long last = 0;
      for (size_t at = text.find("\n#"); at != std::string::npos; at = text.find("\n#", at + 1)) {
        const unsigned long long t = std::stoull(text.substr(at + 2));
        EXPECT_TRUE(last == 0 || t > last) << "#" << t << " after #" << last;
        last = t;
      }
      if (k.segment_bytes > 1000) {
        // Between one and two segments of time.
        EXPECT_LE(now - start, 2 * ns_of(k.segment));
        EXPECT_TRUE(now - start >= ns_of(k.segment) || start == 0) << "the window starts at " << start;
      }
      std::vector<Change> want;
      std::string level = "0";
      for (const Change& c : made)
        if (c.ns < start) level = c.value;
      want.push_back({start, "!", level});
      for (const Change& c : made)
        if (c.ns >= start) want.push_back(c);
      std::vector<Change> got;
      for (const Change& c : v.changes)
        if (c.id == "!") got.push_back(c);
      EXPECT_EQ(got, want) << text;
    }
    // Two segments on disk, the older ones removed.
    int files = 0;
    const std::filesystem::path trace(path);
    for (const auto& e : std::filesystem::directory_iterator(trace.parent_path())) {
      const std::string name = e.path().string();
      if (e.path().filename().string().rfind(trace.filename().string() + ".", 0) != 0) continue;
      files++;
      EXPECT_LE(e.file_size(), std::max<uint64_t>(k.segment_bytes + 200, 1000)) << name;
      std::remove(name.c_str());
    }
    EXPECT_EQ(files, 2);
  }
}

// A segment's end that comes while the program has no file descriptor left
// (vboard serve under a flood of connections) does not end the trace: the
// segment goes on, and the next change starts the next one.
TEST(Vcd, ASegmentWaitsForAFileDescriptor) {
  const std::string path = temp_path("starved");
  Harness h;
  h.start();
  sim::Net wire("WIRE");
  const sim::DriverId d = wire.add_driver("test");
  wire.drive(d, sim::Drive::Low);
  sim::VcdWriter w(h.board.cpu(), path, sim::VcdOptions{{"WIRE"}, 0, sim::kNever, sim::millis(1)});
  w.trace(wire);
  w.start();
  for (unsigned us : {500u, 1500u, 2500u, 3500u}) {
    h.board.scheduler().schedule_at(sim::micros(us),
                                    [&] { wire.drive(d, wire.level() ? sim::Drive::Low : sim::Drive::High); });
  }
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  const int lowest_free = dup(0);
  close(lowest_free);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  setrlimit(RLIMIT_NOFILE, &none);
  h.board.run_until(sim::micros(1600));  // the change at 1.5 ms finds no descriptor
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(w.ok()) << w.error();
  h.board.run_until(sim::micros(3600));
  std::vector<sim::FilePiece> pieces;
  std::string error;
  ASSERT_TRUE(w.snapshot(pieces, error)) << error;
  std::string text;
  for (const sim::FilePiece& p : pieces) {
    std::string part(p.length(), '\0');
    ASSERT_EQ(p.read(0, part.data(), part.size()), static_cast<long>(part.size()));
    text += part;
  }
  const std::string joined = temp_path("starved_joined");
  std::ofstream(joined) << text;
  const Vcd v = read_vcd(joined);
  std::remove(joined.c_str());
  // The segments of 2 and 3 ms: the wire low from 1.5 ms, high from 2.5, low from 3.5.
  const std::vector<Change> want = {{2000000, "!", "0"}, {2500000, "!", "1"}, {3500000, "!", "0"}};
  EXPECT_EQ(v.changes, want) << text;
  for (uint64_t i = 0; i < 6; i++) std::remove((path + "." + std::to_string(i)).c_str());
}

TEST(Vcd, AFullDeviceMakesTheTraceFail) {
  sim::BoardOptions options;
  options.vcd_path = "/dev/full";
  Harness h(options);
  EXPECT_FALSE(h.board.vcd_ok());
  EXPECT_NE(h.board.vcd_error().find("/dev/full"), std::string::npos) << h.board.vcd_error();
  EXPECT_NE(h.board.vcd_error().find(std::strerror(ENOSPC)), std::string::npos) << h.board.vcd_error();
}

// A program that never asks still hears of the failure when the board goes.
TEST(Vcd, AFailureNobodyAskedAboutGoesToStderr) {
  sim::BoardOptions options;
  options.vcd_path = "/dev/full";
  ::testing::internal::CaptureStderr();
  { sim::Board board(options); }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot write /dev/full"), std::string::npos);
}

// A file that stops growing part-way through the run (here: the process's
// file size limit) is an error too, found by the time the run ends.
TEST(Vcd, AWriteThatFailsDuringTheRunMakesTheTraceFail) {
  sim::BoardOptions options;
  options.vcd_path = temp_path("limit");
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 256 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  bool ok_at_start = false, ok_at_end = true;
  std::string error;
  {
    sim::Board board(options);
    ok_at_start = board.vcd_ok();
    board.power_on();
    board.run_for(sim::seconds(2.2));  // the LCD's first clear: several MB of SPI bits
    ok_at_end = board.vcd_ok();
    error = board.vcd_error();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  std::remove(options.vcd_path.c_str());
  EXPECT_TRUE(ok_at_start);
  EXPECT_FALSE(ok_at_end);
  EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
}
