// A wire of the board: a named net with any number of drivers and listeners.
// Its level is resolved from what every driver does: a strong low or high beats
// a pull; a strong low against a strong high is a conflict (resolved low and
// reported once, or failing a strict board's run); with no driver at all the
// net floats and reads low.
// Listeners hear only real level changes, in order, never re-entrantly.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

enum class Drive : uint8_t { None, Low, High, PullDown, PullUp };

// One driver's handle on a net, as the net's add_driver gave it; a default
// one stands for no driver yet.
class DriverId {
 public:
  constexpr DriverId() = default;
  constexpr bool valid() const { return index_ >= 0; }
  friend constexpr bool operator==(DriverId, DriverId) = default;

 private:
  friend class Net;
  constexpr explicit DriverId(int index) : index_(index) {}
  int index_ = -1;
};

class Net {
 public:
  using Listener = std::function<void(bool level)>;

  explicit Net(std::string name) : name_(std::move(name)) {}
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  const std::string& name() const { return name_; }
  bool level() const { return level_; }
  bool floating() const { return floating_; }
  bool conflict() const { return conflict_; }

  // A new driver on this net, initially driving nothing.
  DriverId add_driver(std::string who);
  // A driver that drives what it already drives changes nothing.
  void drive(DriverId driver, Drive d) {
    if (drivers_[driver.index_].drive != d) change_drive(driver, d);
  }
  Drive driving(DriverId driver) const { return drivers_[driver.index_].drive; }

  void listen(Listener fn) {
    listeners_.push_back(std::move(fn));
    wiring_++;
  }
  size_t listener_count() const { return listeners_.size(); }
  size_t driver_count() const { return drivers_.size(); }
  // Changes whenever a driver or a listener is added.
  uint32_t wiring() const { return wiring_; }
  // Some driver other than `driver` drives the net high or low.
  bool strongly_driven_by_others(DriverId driver) const;

 private:
  struct Driver {
    std::string who;
    Drive drive = Drive::None;
  };
  void change_drive(DriverId driver, Drive d);
  void resolve();
  std::string conflict_text() const;

  std::string name_;
  std::vector<Driver> drivers_;
  // How many drivers drive each way (indexed by Drive), kept with every change.
  uint32_t count_[5] = {0, 0, 0, 0, 0};
  std::vector<Listener> listeners_;
  bool level_ = false;
  bool floating_ = true;
  bool conflict_ = false;
  bool reported_conflict_ = false;
  bool notifying_ = false;
  bool dirty_ = false;
  uint32_t wiring_ = 0;
};

}  // namespace sim
