// The one event scheduler of the virtual board: callbacks at virtual times,
// in time order and, at equal times, in the order they were scheduled. A model
// whose one event is scheduled very often (the SPI master's word) may own a
// lane: a single event slot outside the heap, with a plain function, ordered
// by the same rule.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "vtime.h"

namespace sim {

class Scheduler {
 public:
  using Callback = std::function<void()>;
  struct EventId {
    uint32_t slot = UINT32_MAX;
    uint32_t generation = 0;
    bool valid() const { return slot != UINT32_MAX; }
  };

  EventId schedule_at(Time when, Callback fn);
  void cancel(EventId& id);
  bool pending(const EventId& id) const;

  using LaneFn = void (*)(void* ctx);
  int add_lane(LaneFn fn, void* ctx);
  // The lane's event at `when`, replacing one still pending.
  void schedule_lane(int lane, Time when);
  void cancel_lane(int lane) {
    if (lanes_[lane].live) live_lanes_--;
    lanes_[lane].live = false;
  }
  bool lane_pending(int lane) const { return lanes_[lane].live; }

  // Time of the earliest live event, kNever when there is none.
  Time next_time();
  // Runs the earliest event if it is due at or before now; false when none is.
  // While it runs, *clock holds the event's own time, so that what it does and
  // schedules is stamped exactly, however far the caller has run past it.
  bool run_one_due(Time now, Time* clock = nullptr);
  void clear();
  size_t size() const {
    size_t n = live_;
    for (const Lane& l : lanes_) n += l.live ? 1 : 0;
    return n;
  }
  // The CPU's run limit: an event scheduled before it pulls it in, so that the
  // running firmware stops at the event's time.
  void set_limit_watch(Time* limit) { limit_watch_ = limit; }

 private:
  struct Entry {
    Time when;
    uint64_t seq;
    uint32_t slot;
    uint32_t generation;
  };
  struct Slot {
    Callback fn;
    uint32_t generation = 0;
    bool live = false;
  };
  static bool later(const Entry& a, const Entry& b) {
    return a.when != b.when ? a.when > b.when : a.seq > b.seq;
  }
  void drop_dead_top() {
    if (!heap_.empty() && top_live()) return;
    drop_dead_entries();
  }
  bool top_live() const {
    const Entry& top = heap_.front();
    const Slot& s = slots_[top.slot];
    return s.live && s.generation == top.generation;
  }
  void drop_dead_entries();
  struct Lane {
    Time when = kNever;
    uint64_t seq = 0;
    LaneFn fn;
    void* ctx;
    bool live = false;
  };
  // The pending lane that comes first, or -1.
  int first_lane() const {
    if (live_lanes_ == 0) return -1;
    return first_live_lane();
  }
  int first_live_lane() const;
  int live_lanes_ = 0;

  std::vector<Lane> lanes_;
  std::vector<Entry> heap_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  uint64_t seq_ = 0;
  size_t live_ = 0;
  Time* limit_watch_ = nullptr;
};

}  // namespace sim
