// What vboard run prints of the board's events: the kinds chosen, bursts of a
// fast pin summed up once each, the lines in virtual-time order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/terminal/event_log.h"
#include "board/board.h"

namespace {

sim::BoardEvent led(double at_ms, bool on, int number = 5) {
  sim::BoardEvent e{sim::BoardEvent::Kind::Led, sim::micros(static_cast<uint64_t>(at_ms * 1000))};
  e.led = number;
  e.on = on;
  return e;
}

sim::BoardEvent reset(double at_ms) {
  sim::BoardEvent e{sim::BoardEvent::Kind::Reset, sim::micros(static_cast<uint64_t>(at_ms * 1000))};
  e.cause = sim::ResetCause::Watchdog;
  return e;
}

// Feeds the events to a log, then lets virtual time run to `end_ms` and ends.
std::vector<std::string> log_of(const std::vector<sim::BoardEvent>& events, double end_ms,
                                sim::EventChoice choice = {}) {
  // The sink appends to this vector by reference, so the log must be finished before the vector is
  // returned. Events go in as given, without sorting, so callers pass them in time order.
  std::vector<std::string> lines;
  sim::EventLog log(choice, [&lines](const std::string& l) { lines.push_back(l); });
  for (const sim::BoardEvent& e : events) log.add(e);
  log.advance(sim::micros(static_cast<uint64_t>(end_ms * 1000)));
  log.finish();
  return lines;
}

// n changes of LED 5, `gap_ms` apart from `start_ms`, starting with on.
std::vector<sim::BoardEvent> toggles(int n, double start_ms, double gap_ms) {
  std::vector<sim::BoardEvent> v;
  // Even indexes are on, so an even n ends off and an odd n ends on. toggles(6, 100, 30) runs from
  // 100 to 250 ms, which gives the "0.150 s, ends off" of its burst line.
  for (int i = 0; i < n; i++) v.push_back(led(start_ms + i * gap_ms, i % 2 == 0));
  return v;
}

}  // namespace

// The table walks the edges of the burst rule: five changes against six, a span just inside 200 ms
// against one of exactly 200, and a single change before or after a burst.
TEST(EventLog, MoreThanFiveChangesIn200msAreOneLine) {
  struct Case {
    const char* what;
    std::vector<sim::BoardEvent> events;
    std::vector<std::string> lines;
  } cases[] = {
      {"five changes in 200 ms stay five lines",
       toggles(5, 100, 40),
       {"[0.100000 s] LED5 on", "[0.140000 s] LED5 off", "[0.180000 s] LED5 on", "[0.220000 s] LED5 off",
        "[0.260000 s] LED5 on"}},
      {"six are a burst", toggles(6, 100, 30), {"[0.100000 s] LED5 active: 6 changes in 0.150 s, ends off"}},
      {"six spanning 200 ms are not: the first is out of the last one's window",
       toggles(6, 0, 40),
       {"[0.000000 s] LED5 on", "[0.040000 s] LED5 off", "[0.080000 s] LED5 on", "[0.120000 s] LED5 off",
        "[0.160000 s] LED5 on", "[0.200000 s] LED5 off"}},
      {"changes 200 ms apart never are",
       toggles(7, 0, 200),
       {"[0.000000 s] LED5 on", "[0.200000 s] LED5 off", "[0.400000 s] LED5 on", "[0.600000 s] LED5 off",
        "[0.800000 s] LED5 on", "[1.000000 s] LED5 off", "[1.200000 s] LED5 on"}},
      {"a slow change before a burst keeps its line",
       [] {
         // LED5 goes on at 0 and on again at 300 ms with no off between. The early change is 300
         // ms ahead of the burst, so it is not among the 8 changes counted from 300 to 307 ms.
         std::vector<sim::BoardEvent> v = {led(0, true)};
         for (const auto& e : toggles(8, 300, 1)) v.push_back(e);
         return v;
       }(),
       {"[0.000000 s] LED5 on", "[0.300000 s] LED5 active: 8 changes in 0.007 s, ends off"}},
      {"a burst ends after 200 ms without a change",
       [] {
         // The burst's last change is at 5 ms, so the one at 400 ms comes 395 ms later and gets a
         // line of its own.
         std::vector<sim::BoardEvent> v = toggles(6, 0, 1);
         v.push_back(led(400, true));
         return v;
       }(),
       {"[0.000000 s] LED5 active: 6 changes in 0.005 s, ends off", "[0.400000 s] LED5 on"}},
      {"pins are counted apart",
       {led(0, true, 2), led(1, true, 3), led(2, false, 2), led(3, false, 3), led(4, true, 2), led(5, true, 3)},
       {"[0.000000 s] LED2 on", "[0.001000 s] LED3 on", "[0.002000 s] LED2 off", "[0.003000 s] LED3 off",
        "[0.004000 s] LED2 on", "[0.005000 s] LED3 on"}},
  };
  for (const Case& k : cases) EXPECT_EQ(log_of(k.events, 5000), k.lines) << k.what;
}

// A burst's line stands at its start: what comes during it waits, but no
// longer than a piece of a second, however long the burst goes on.
TEST(EventLog, LinesKeepTheirOrderAndLongBurstsComeInPieces) {
  std::vector<sim::BoardEvent> v = toggles(10, 0, 1);
  // Index 6 lies between the changes at 5 and 6 ms, which keeps the vector in time order with the
  // reset at 5.5 ms.
  v.insert(v.begin() + 6, reset(5.5));
  EXPECT_EQ(log_of(v, 1000), (std::vector<std::string>{"[0.000000 s] LED5 active: 10 changes in 0.009 s, ends off",
                                                       "[0.005500 s] reset: watchdog"}));

  std::vector<std::string> lines;
  // Built here and not through log_of, because the lines have to be counted before finish().
  sim::EventLog log({}, [&lines](const std::string& l) { lines.push_back(l); });
  // Changes fall at 0 to 2999 ms, so each piece holds 1000 of them, spans 999 ms and ends on an
  // odd index, off.
  for (const auto& e : toggles(3000, 0, 1)) log.add(e);  // 3 s of a change every millisecond
  log.add(reset(2999.5));
  EXPECT_EQ(lines.size(), 2u) << "two whole pieces out while the burst goes on";
  // Ending the log brings out the third piece, still open until now, and then the reset that
  // waited behind it.
  log.finish();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[0.000000 s] LED5 active: 1000 changes in 0.999 s, ends off");
  EXPECT_EQ(lines[1], "[1.000000 s] LED5 active: 1000 changes in 0.999 s, ends off");
  EXPECT_EQ(lines[2], "[2.000000 s] LED5 active: 1000 changes in 0.999 s, ends off");
  EXPECT_EQ(lines[3], "[2.999500 s] reset: watchdog");
}

TEST(EventLog, ChoosesKindsAndEveryChange) {
  std::vector<sim::BoardEvent> v = toggles(6, 0, 1);
  v.push_back(reset(10));
  // With only the first flag set, the six LED changes leave no trace, not even a burst line.
  sim::EventChoice only_resets{true, false, false, false, false};
  EXPECT_EQ(log_of(v, 1000, only_resets), (std::vector<std::string>{"[0.010000 s] reset: watchdog"}));
  sim::EventChoice all;
  // Under "all" the same six changes within 5 ms are not summed up: six lines and the reset make
  // seven.
  ASSERT_TRUE(sim::parse_event_choice("all", all));
  const std::vector<std::string> every = log_of(v, 1000, all);
  ASSERT_EQ(every.size(), 7u);
  EXPECT_EQ(every[0], "[0.000000 s] LED5 on");
  EXPECT_EQ(every[5], "[0.005000 s] LED5 off");
  sim::EventChoice none;
  ASSERT_TRUE(sim::parse_event_choice("none", none));
  EXPECT_TRUE(log_of(v, 1000, none).empty());
}
