// Level resolution and change notification of a net.
#include "net.h"

#include <cstdio>

namespace sim {

int Net::add_driver(std::string who) {
  drivers_.push_back(Driver{std::move(who), Drive::None});
  wiring_++;
  return static_cast<int>(drivers_.size() - 1);
}

void Net::drive(int driver, Drive d) {
  if (drivers_[driver].drive == d) return;
  drivers_[driver].drive = d;
  resolve();
}

bool Net::strongly_driven_by_others(int driver) const {
  for (size_t i = 0; i < drivers_.size(); i++)
    if (static_cast<int>(i) != driver && (drivers_[i].drive == Drive::Low || drivers_[i].drive == Drive::High))
      return true;
  return false;
}

void Net::resolve() {
  // A change made by a listener is resolved after the current notification ends.
  if (notifying_) {
    dirty_ = true;
    return;
  }
  do {
    dirty_ = false;
    bool low = false, high = false, pull_down = false, pull_up = false;
    for (const Driver& d : drivers_) {
      switch (d.drive) {
        case Drive::Low: low = true; break;
        case Drive::High: high = true; break;
        case Drive::PullDown: pull_down = true; break;
        case Drive::PullUp: pull_up = true; break;
        case Drive::None: break;
      }
    }
    conflict_ = low && high;
    if (conflict_ && !reported_conflict_) {
      reported_conflict_ = true;
      std::fprintf(stderr, "vboard: net %s is driven high and low at once\n", name_.c_str());
    }
    bool level;
    if (low || high) level = !low;
    else if (pull_down || pull_up) level = !pull_down;
    else level = false;
    floating_ = !(low || high || pull_down || pull_up);
    if (level != level_) {
      level_ = level;
      notifying_ = true;
      for (const Listener& fn : listeners_) fn(level);
      notifying_ = false;
    }
  } while (dirty_);
}

}  // namespace sim
