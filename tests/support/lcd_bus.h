// Reading LCD bus cycles back out of the SPI frame log: a cycle is five frames
// to the expander (read GPIOB; GPIOB with RW and E low; E high; the data byte on
// GPIOA; E low again).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "parts/spi_monitor.h"

struct BusCycle {
  uint8_t b = 0;     // the GPIOB value written with E low
  uint8_t data = 0;  // the byte on the data bus
  size_t first_frame = 0;
};

inline bool frame_is(const sim::SpiFrame& f, uint8_t op, uint8_t reg) {
  return f.out.size() == 3 && f.out[0] == op && f.out[1] == reg;
}

// Every bus cycle in the log, in order; `stray` counts frames outside any cycle.
inline std::vector<BusCycle> bus_cycles(const std::vector<sim::SpiFrame>& frames, size_t* stray = nullptr) {
  std::vector<BusCycle> cycles;
  size_t strays = 0;
  for (size_t i = 0; i < frames.size();) {
    if (i + 5 <= frames.size() && frame_is(frames[i], 0x41, 0x13) && frames[i].out[2] == 0x00 &&
        frame_is(frames[i + 1], 0x40, 0x13) && frame_is(frames[i + 2], 0x40, 0x13) &&
        frame_is(frames[i + 3], 0x40, 0x12) && frame_is(frames[i + 4], 0x40, 0x13)) {
      BusCycle c;
      c.b = frames[i + 1].out[2];
      c.data = frames[i + 3].out[2];
      c.first_frame = i;
      cycles.push_back(c);
      i += 5;
    } else {
      strays++;
      i++;
    }
  }
  if (stray) *stray = strays;
  return cycles;
}
