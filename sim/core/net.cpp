// Level resolution and change notification of a net.
#include "core/net.h"

#include <cstdio>

#include "core/strict.h"

namespace sim {

DriverId Net::add_driver(std::string who) {
  drivers_.push_back(Driver{std::move(who), Drive::None});
  count_[static_cast<int>(Drive::None)]++;
  wiring_++;
  return DriverId(static_cast<int>(drivers_.size() - 1));
}

void Net::change_drive(DriverId driver, Drive d) {
  Drive& now = drivers_[driver.index_].drive;
  count_[static_cast<int>(now)]--;
  count_[static_cast<int>(d)]++;
  now = d;
  resolve();
}

bool Net::strongly_driven_by_others(DriverId driver) const {
  const Drive own = drivers_[driver.index_].drive;
  const uint32_t strong = count_[static_cast<int>(Drive::Low)] + count_[static_cast<int>(Drive::High)];
  return strong > ((own == Drive::Low || own == Drive::High) ? 1u : 0u);
}

// The strict board's report of a conflict: the net and who drives it which way.
std::string Net::conflict_text() const {
  std::string high, low;
  for (const Driver& d : drivers_) {
    std::string& side = d.drive == Drive::High ? high : low;
    if (d.drive != Drive::High && d.drive != Drive::Low) continue;
    side += (side.empty() ? "" : ", ") + d.who;
  }
  return "net " + name_ + " is driven high (" + high + ") and low (" + low + ") at once";
}

void Net::resolve() {
  // A change made by a listener is resolved after the current notification ends.
  if (notifying_) {
    dirty_ = true;
    return;
  }
  do {
    dirty_ = false;
    const uint32_t low = count_[static_cast<int>(Drive::Low)], high = count_[static_cast<int>(Drive::High)];
    bool level = false, floating = false;
    if ((low | high) != 0) {
      // A strong drive beats a pull; a strong low against a strong high is a conflict.
      level = low == 0;
      conflict_ = low != 0 && high != 0;
      if (conflict_ && !reported_conflict_) {
        reported_conflict_ = true;
        if (!strict_board()) std::fprintf(stderr, "vboard: net %s is driven high and low at once\n", name_.c_str());
        else strict_refuse(conflict_text());
      }
    } else {
      conflict_ = false;
      const uint32_t down = count_[static_cast<int>(Drive::PullDown)], up = count_[static_cast<int>(Drive::PullUp)];
      level = down == 0 && up != 0;
      floating = (down | up) == 0;  // no driver at all: it floats and reads low
    }
    floating_ = floating;
    if (level != level_) {
      level_ = level;
      notifying_ = true;
      for (const Listener& fn : listeners_) fn(level);
      notifying_ = false;
    }
  } while (dirty_);
}

}  // namespace sim
