// What vboard run prints of the board's events: only the kinds asked for, and
// a pin (an LED, the buzzer) that changes faster than a person can see summed
// up as one line per burst instead of one line per change. Lines come out in
// virtual-time order, each once it is decided. Leaves out where the lines go
// and the board's own listeners: scenarios and tests see every event.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "core/vtime.h"

namespace sim {

struct BoardEvent;

// The name --events gives the event's kind: "reset", "led", "buzzer" or "ethernet".
const char* event_kind_name(const BoardEvent& e);

// The board events vboard run prints: which kinds, and whether every change
// is a line of its own or a pin changing faster than a person can see is
// summed up once per burst.
struct EventChoice {
  bool reset = true, led = true, buzzer = true, ethernet = true;
  bool every_change = false;
};

class EventLog {
 public:
  // A burst: more than kBurstChanges changes of one pin within kWindow. It
  // ends after kWindow without a change; one that goes on is reported in
  // pieces of kPiece, so that the events after it wait no longer than that.
  static constexpr size_t kBurstChanges = 5;
  static constexpr Time kWindow = millis(200);
  static constexpr Time kPiece = millis(1000);

  // Each line is printed with the --events kind it is of: "reset", "led",
  // "buzzer" or "ethernet".
  using Print = std::function<void(const std::string& line, const char* kind)>;
  EventLog(const EventChoice& choice, Print print) : choice_(choice), print_(std::move(print)) {}
  EventLog(const EventChoice& choice, std::function<void(const std::string&)> print)
      : EventLog(choice, [print = std::move(print)](const std::string& line, const char*) { print(line); }) {}

  // The board's events, in time order.
  void add(const BoardEvent& e);
  // Virtual time has reached `now`: prints what can no longer change.
  void advance(Time now);
  // The end of the run: prints everything still held.
  void finish();

 private:
  struct Line {
    Time time;
    std::string text;
    const char* kind;
    bool ready = false;    // decided: it is printed when every earlier line is
    bool dropped = false;  // a change summed up in a burst's line
  };
  struct Pin {
    std::string name;
    const char* kind = "led";
    bool on = false;               // the level after the last change
    std::deque<uint64_t> pending;  // changes that may yet belong to a burst
    bool in_burst = false;
    uint64_t burst_line = 0;
    Time start = 0, last = 0;
    uint64_t count = 0;
  };

  bool wanted(const BoardEvent& e) const;
  uint64_t push(Time t, std::string text, const char* kind, bool ready);
  Line& line(uint64_t seq) { return lines_[seq - first_]; }
  void close(Pin& p);
  void release();

  EventChoice choice_;
  Print print_;
  std::deque<Line> lines_;
  uint64_t first_ = 0;       // the number of lines_.front() among every line so far
  std::map<int, Pin> pins_;  // by LED number; -1 the buzzer
};

}  // namespace sim
