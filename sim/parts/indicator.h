// An LED or the buzzer: a two-state output part that is on while its net is
// high. It reports each change to the board.
#pragma once
#include <functional>
#include <string>

#include "core/net.h"

namespace sim {

class Indicator {
 public:
  using Listener = std::function<void(const Indicator&, bool on)>;
  Indicator(std::string label, Net& net, Listener on_change);
  const std::string& label() const { return label_; }
  bool on() const { return net_.level(); }
  const Net& net() const { return net_; }

 private:
  std::string label_;
  Net& net_;
};

}  // namespace sim
