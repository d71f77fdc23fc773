// The one event scheduler of the virtual board: callbacks at virtual times,
// in time order and, at equal times, in the order they were scheduled. A model
// whose one event is scheduled very often (the SPI master's word) may own a
// lane: a single event slot outside the heap, with a plain function, ordered
// by the same rule.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/vtime.h"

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
  bool pending(const EventId& id) const {
    return id.valid() && id.slot < slots_.size() && slots_[id.slot].live && slots_[id.slot].generation == id.generation;
  }

  using LaneFn = void (*)(void* ctx);
  int add_lane(LaneFn fn, void* ctx);
  // The lane's event at `when`, replacing one still pending.
  void schedule_lane(int lane, Time when) {
    Lane& l = lanes_[lane];
    if (!l.live) live_lanes_++;
    l.when = when;
    l.seq = seq_++;
    l.live = true;
    // The new event comes after every other one at the same time.
    if (lane == first_lane_) first_lane_ = first_live_lane();
    else if (first_lane_ < 0 || when < lanes_[first_lane_].when) first_lane_ = lane;
    if (limit_watch_ != nullptr && when < *limit_watch_) *limit_watch_ = when;
  }
  void cancel_lane(int lane) {
    if (lanes_[lane].live) live_lanes_--;
    lanes_[lane].live = false;
    if (lane == first_lane_) first_lane_ = first_live_lane();
  }
  bool lane_pending(int lane) const { return lanes_[lane].live; }

  // Time of the earliest live event, kNever when there is none.
  Time next_time() {
    if (!heap_.empty() && !top_live()) drop_dead_entries();
    const Time t = heap_.empty() ? kNever : heap_.front().when;
    return first_lane_ >= 0 && lanes_[first_lane_].when < t ? lanes_[first_lane_].when : t;
  }
  // Runs the earliest event if it is due at or before now; false when none is.
  // While it runs, *clock holds the event's own time, so that what it does and
  // schedules is stamped exactly, however far the caller has run past it.
  bool run_one_due(Time now, Time* clock = nullptr) {
    // Nothing due, the common answer, found at once: the heap's top entry,
    // live or not, is the earliest there.
    const Time lane = first_lane_ >= 0 ? lanes_[first_lane_].when : kNever;
    const Time heap = heap_.empty() ? kNever : heap_.front().when;
    if (lane > now && heap > now) return false;
    return run_one_due_now(now, clock);
  }
  // Whether an event is running now (a model acting on its own time rather
  // than on a firmware access), for reports of who did something.
  bool in_event() const { return running_ != 0; }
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
  static bool later(const Entry& a, const Entry& b) { return a.when != b.when ? a.when > b.when : a.seq > b.seq; }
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
  bool run_one_due_now(Time now, Time* clock);
  struct Running {
    int& depth;
    explicit Running(int& d) : depth(d) { depth++; }
    ~Running() { depth--; }
  };
  // The pending lane that comes first, or -1.
  int first_live_lane() const;
  int live_lanes_ = 0;
  int first_lane_ = -1;  // first_live_lane(), kept with every change of a lane

  std::vector<Lane> lanes_;
  std::vector<Entry> heap_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  uint64_t seq_ = 0;
  size_t live_ = 0;
  int running_ = 0;  // events running, nested (an event may run the core's slow path)
  Time* limit_watch_ = nullptr;
};

}  // namespace sim
