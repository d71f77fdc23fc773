// What vboard run prints of the board's events; see event_log.h.
#include "app/terminal/event_log.h"

#include <cstdio>

#include "board/board.h"

namespace sim {

// Turns the board's events into lines of text, queued until their wording is settled. add first
// moves time forward, then queues either a finished line or a pin change that a burst may yet
// absorb; advance settles what has aged, close words a burst, and release prints from the front of
// the queue. An undecided line therefore holds back the lines after it, which keeps them in time
// order. finish has to come last, or the lines still held are not printed.
const char* event_kind_name(const BoardEvent& e) {
  switch (e.kind) {
    case BoardEvent::Kind::Led: return "led";
    case BoardEvent::Kind::Buzzer: return "buzzer";
    case BoardEvent::Kind::Reset: return "reset";
    case BoardEvent::Kind::Ethernet: return "ethernet";
  }
  return "";
}

void EventLog::add(const BoardEvent& e) {
  advance(e.time);
  if (!wanted(e)) return;
  const bool pin = e.kind == BoardEvent::Kind::Led || e.kind == BoardEvent::Kind::Buzzer;
  if (!pin || choice_.every_change) {
    push(e.time, describe(e), event_kind_name(e), true);
    release();
    return;
  }
  Pin& p = pins_[e.kind == BoardEvent::Kind::Led ? e.led : -1];
  p.name = e.kind == BoardEvent::Kind::Led ? "LED" + std::to_string(e.led) : "buzzer";
  p.kind = event_kind_name(e);
  p.on = e.on;
  if (p.in_burst) {
    p.count++;
    p.last = e.time;
    return;
  }
  // The pin's pending changes are those of the last kWindow (advance has
  // let the older ones out as lines of their own).
  p.pending.push_back(push(e.time, describe(e), p.kind, false));
  // The sixth change within 200 ms makes a burst: the first change's line becomes the burst's, the
  // other five are dropped, and the count starts at 6.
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

void EventLog::advance(Time now) {
  for (auto& [key, p] : pins_) {
    // A change at 0.100 s is let out at exactly 0.300 s, so it no longer counts towards a burst.
    while (!p.pending.empty() && line(p.pending.front()).time + kWindow <= now) {
      line(p.pending.front()).ready = true;
      p.pending.pop_front();
    }
    // After a piece is closed the pin starts from nothing: it takes six close changes again to
    // open the next burst.
    if (p.in_burst && (now >= p.last + kWindow || now >= p.start + kPiece)) close(p);
  }
  release();
}

void EventLog::finish() {
  for (auto& [key, p] : pins_) {
    for (uint64_t seq : p.pending) line(seq).ready = true;
    p.pending.clear();
    if (p.in_burst) close(p);
  }
  release();
}

bool EventLog::wanted(const BoardEvent& e) const {
  switch (e.kind) {
    case BoardEvent::Kind::Led: return choice_.led;
    case BoardEvent::Kind::Buzzer: return choice_.buzzer;
    case BoardEvent::Kind::Reset: return choice_.reset;
    case BoardEvent::Kind::Ethernet: return choice_.ethernet;
  }
  return true;
}

uint64_t EventLog::push(Time t, std::string text, const char* kind, bool ready) {
  lines_.push_back(Line{t, std::move(text), kind, ready, false});
  return first_ + lines_.size() - 1;
}

// "[9.334594 s] LED5 active: 1436 changes in 0.998 s, ends on"
void EventLog::close(Pin& p) {
  char tail[96];
  std::snprintf(tail, sizeof tail, " active: %llu changes in %.3f s, ends %s", static_cast<unsigned long long>(p.count),
                to_seconds(p.last - p.start), p.on ? "on" : "off");
  // The summary replaces the text of the first change, so it keeps that change's place in the
  // queue.
  Line& l = line(p.burst_line);
  l.text = "[" + format_time(p.start) + "] " + p.name + tail;
  l.ready = true;
  p.in_burst = false;
}

void EventLog::release() {
  while (!lines_.empty() && (lines_.front().ready || lines_.front().dropped)) {
    if (!lines_.front().dropped) print_(lines_.front().text, lines_.front().kind);
    lines_.pop_front();
    // Moves with the front of the queue, so that the numbers kept in pending and burst_line still
    // find their lines.
    first_++;
  }
}

}  // namespace sim
