// Common shape of an MCU peripheral model: a window on the bus, a register
// bank, and a reset to the power-on state.
#pragma once
#include <cstdint>

#include "core/regbank.h"

namespace sim {

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual uint32_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint32_t value) = 0;
  virtual void reset() = 0;
};

}  // namespace sim
