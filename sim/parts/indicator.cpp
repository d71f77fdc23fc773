// Indicator parts.
#include "parts/indicator.h"

namespace sim {

Indicator::Indicator(std::string label, Net& net, Listener on_change) : label_(std::move(label)), net_(net) {
  // The listener keeps this, so the object must stay put while the net lives.
  net_.listen([this, fn = std::move(on_change)](bool level) {
    if (fn) fn(*this, level);
  });
}

}  // namespace sim
