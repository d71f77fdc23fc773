// What vboard run prints of the board's events: only the kinds asked for, and
// a pin (an LED, the buzzer) that changes faster than a person can see summed
// up as one line per burst instead of one line per change. Lines come out in
// virtual-time order, each once it is decided. Leaves out where the lines go
// and the board's own listeners: scenarios and tests see every event.
#pragma once
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "board.h"
#include "app/cli/command_line.h"

namespace sim {

class EventLog {
 public:
  // A burst: more than kBurstChanges changes of one pin within kWindow. It
  // ends after kWindow without a change; one that goes on is reported in
  // pieces of kPiece, so that the events after it wait no longer than that.
  static constexpr size_t kBurstChanges = 5;
  static constexpr Time kWindow = millis(200);
  static constexpr Time kPiece = millis(1000);

  EventLog(const EventChoice& choice, std::function<void(const std::string&)> print)
      : choice_(choice), print_(std::move(print)) {}

  // The board's events, in time order.
  void add(const BoardEvent& e) {
    advance(e.time);
    if (!wanted(e)) return;
    const bool pin = e.kind == BoardEvent::Kind::Led || e.kind == BoardEvent::Kind::Buzzer;
    if (!pin || choice_.every_change) {
      push(e.time, describe(e), true);
      release();
      return;
    }
    Pin& p = pins_[e.kind == BoardEvent::Kind::Led ? e.led : -1];
    p.name = e.kind == BoardEvent::Kind::Led ? "LED" + std::to_string(e.led) : "buzzer";
    p.on = e.on;
    if (p.in_burst) {
      p.count++;
      p.last = e.time;
      return;
    }
    // The pin's pending changes are those of the last kWindow (advance has
    // let the older ones out as lines of their own).
    p.pending.push_back(push(e.time, describe(e), false));
    if (p.pending.size() > kBurstChanges) {
      p.in_burst = true;
      p.burst_line = p.pending.front();
      p.start = line(p.burst_line).time;
      p.last = e.time;
      p.count = p.pending.size();
      for (size_t i = 1; i < p.pending.size(); i++) line(p.pending[i]).dropped = true;
      p.pending.clear();
    }
  }

  // Virtual time has reached `now`: prints what can no longer change.
  void advance(Time now) {
    for (auto& [key, p] : pins_) {
      while (!p.pending.empty() && line(p.pending.front()).time + kWindow <= now) {
        line(p.pending.front()).ready = true;
        p.pending.pop_front();
      }
      if (p.in_burst && (now >= p.last + kWindow || now >= p.start + kPiece)) close(p);
    }
    release();
  }

  // The end of the run: prints everything still held.
  void finish() {
    for (auto& [key, p] : pins_) {
      for (uint64_t seq : p.pending) line(seq).ready = true;
      p.pending.clear();
      if (p.in_burst) close(p);
    }
    release();
  }

 private:
  struct Line {
    Time time;
    std::string text;
    bool ready = false;    // decided: it is printed when every earlier line is
    bool dropped = false;  // a change summed up in a burst's line
  };
  struct Pin {
    std::string name;
    bool on = false;                // the level after the last change
    std::deque<uint64_t> pending;   // changes that may yet belong to a burst
    bool in_burst = false;
    uint64_t burst_line = 0;
    Time start = 0, last = 0;
    uint64_t count = 0;
  };

  bool wanted(const BoardEvent& e) const {
    switch (e.kind) {
      case BoardEvent::Kind::Led: return choice_.led;
      case BoardEvent::Kind::Buzzer: return choice_.buzzer;
      case BoardEvent::Kind::Reset: return choice_.reset;
      case BoardEvent::Kind::Ethernet: return choice_.ethernet;
    }
    return true;
  }

  uint64_t push(Time t, std::string text, bool ready) {
    lines_.push_back(Line{t, std::move(text), ready, false});
    return first_ + lines_.size() - 1;
  }
  Line& line(uint64_t seq) { return lines_[seq - first_]; }

  // "[9.334594 s] LED5 active: 1436 changes in 0.998 s, ends on"
  void close(Pin& p) {
    char tail[96];
    std::snprintf(tail, sizeof tail, " active: %llu changes in %.3f s, ends %s",
                  static_cast<unsigned long long>(p.count), to_seconds(p.last - p.start), p.on ? "on" : "off");
    Line& l = line(p.burst_line);
    l.text = "[" + format_time(p.start) + "] " + p.name + tail;
    l.ready = true;
    p.in_burst = false;
  }

  void release() {
    while (!lines_.empty() && (lines_.front().ready || lines_.front().dropped)) {
      if (!lines_.front().dropped) print_(lines_.front().text);
      lines_.pop_front();
      first_++;
    }
  }

  EventChoice choice_;
  std::function<void(const std::string&)> print_;
  std::deque<Line> lines_;
  uint64_t first_ = 0;  // the number of lines_.front() among every line so far
  std::map<int, Pin> pins_;  // by LED number; -1 the buzzer
};

}  // namespace sim
