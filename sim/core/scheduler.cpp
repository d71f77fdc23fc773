// Binary heap of events with lazy cancellation: a cancelled event's slot gets a
// new generation and its heap entry is dropped when it reaches the top.
#include "core/scheduler.h"

#include <algorithm>
#include <utility>

namespace sim {

// Runs callbacks in time order from two sources: a heap whose entries point into slots_, where the
// callbacks are kept, and a few lanes outside it. Both draw from seq_, which settles equal times
// by order of scheduling. An EventId pairs a slot with its generation, and the generation moves on
// when the event runs or is cancelled, so an old id cannot touch the slot's next event.
Scheduler::EventId Scheduler::schedule_at(Time when, Callback fn) {
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[slot];
  s.fn = std::move(fn);
  s.live = true;
  live_++;
  heap_.push_back(Entry{when, seq_++, slot, s.generation});
  std::push_heap(heap_.begin(), heap_.end(), later);
  // Without this a caller running up to the old limit would pass the new event's time.
  if (limit_watch_ != nullptr && when < *limit_watch_) *limit_watch_ = when;
  return EventId{slot, s.generation};
}

void Scheduler::cancel(EventId& id) {
  if (pending(id)) {
    Slot& s = slots_[id.slot];
    // The slot does not go to free_ yet, because its heap entry still points at it.
    s.live = false;
    s.fn = nullptr;
    s.generation++;
    live_--;
  }
  id = EventId{};
}

// Every slot has exactly one heap entry while it is taken, so a cancelled slot
// becomes free when its entry is popped.
void Scheduler::drop_dead_entries() {
  while (!heap_.empty()) {
    if (top_live()) return;
    const Entry& top = heap_.front();
    // Copied out first, as pop_heap moves another entry into the place top refers to.
    const uint32_t slot = top.slot;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
    free_.push_back(slot);
  }
}

int Scheduler::add_lane(LaneFn fn, void* ctx) {
  lanes_.push_back(Lane{kNever, 0, fn, ctx, false});
  return static_cast<int>(lanes_.size() - 1);
}

int Scheduler::first_live_lane() const {
  if (live_lanes_ == 0) return -1;
  int best = -1;
  for (size_t i = 0; i < lanes_.size(); i++) {
    const Lane& l = lanes_[i];
    if (l.live && (best < 0 || l.when < lanes_[best].when || (l.when == lanes_[best].when && l.seq < lanes_[best].seq)))
      best = static_cast<int>(i);
  }
  return best;
}

bool Scheduler::run_one_due_now(Time now, Time* clock) {
  drop_dead_top();
  const int lane = first_lane_;
  if (lane >= 0) {
    const Lane& l = lanes_[lane];
    const bool before_heap =
        heap_.empty() || l.when < heap_.front().when || (l.when == heap_.front().when && l.seq < heap_.front().seq);
    if (before_heap) {
      if (l.when > now) return false;
      lanes_[lane].live = false;
      live_lanes_--;
      first_lane_ = first_live_lane();
      if (clock != nullptr) *clock = l.when;
      const Running running(running_);
      l.fn(l.ctx);
      return true;
    }
  }
  if (heap_.empty() || heap_.front().when > now) return false;
  Entry e = heap_.front();
  std::pop_heap(heap_.begin(), heap_.end(), later);
  heap_.pop_back();
  Slot& s = slots_[e.slot];
  Callback fn = std::move(s.fn);
  s.fn = nullptr;
  s.live = false;
  s.generation++;
  live_--;
  free_.push_back(e.slot);
  if (clock != nullptr) *clock = e.when;
  const Running running(running_);
  fn();
  return true;
}

void Scheduler::clear() {
  for (Lane& l : lanes_) l.live = false;
  live_lanes_ = 0;
  first_lane_ = -1;
  heap_.clear();
  free_.clear();
  for (uint32_t i = 0; i < slots_.size(); i++) {
    slots_[i].fn = nullptr;
    slots_[i].live = false;
    slots_[i].generation++;
    free_.push_back(i);
  }
  live_ = 0;
}

}  // namespace sim
