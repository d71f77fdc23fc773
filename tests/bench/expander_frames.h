// The SPI expander's chip-select frames as a measurement sees them: when each
// began (the chip select fell) and ended (it rose), grouped into bursts of
// frames less than a gap apart (a drawing, a status-line refresh).
#pragma once
#include <vector>

#include "board/board.h"

namespace bench {

struct Frame {
  sim::Time begin = 0, end = 0;
};

// Records every frame on the board's expander chip select from now on.
class FrameLog {
 public:
  explicit FrameLog(sim::Board& b) {
    b.net("SPI_CS").listen([this, &b](bool level) {
      if (!level) frames.push_back({b.now(), b.now()});
      else if (!frames.empty()) frames.back().end = b.now();
    });
  }
  std::vector<Frame> frames;
};

struct Burst {
  sim::Time begin = 0, end = 0;  // the first frame's beginning, the last frame's end
  size_t first = 0, count = 0;   // its frames in the log
};

inline std::vector<Burst> bursts_of(const std::vector<Frame>& frames, sim::Time gap = sim::millis(1)) {
  std::vector<Burst> out;
  for (size_t i = 0; i < frames.size(); i++) {
    if (out.empty() || frames[i].begin - out.back().end > gap) out.push_back({frames[i].begin, frames[i].end, i, 1});
    else out.back().end = frames[i].end, out.back().count++;
  }
  return out;
}

// A burst that comes again and again: its mean length and its mean period, in
// ms, from whole bursts only (the first and the last may be cut by the window).
struct Cadence {
  double busy_ms = 0, period_ms = 0;
  bool ok = false;  // at least three whole bursts
};

inline Cadence cadence_of(const std::vector<Burst>& bursts) {
  Cadence c;
  if (bursts.size() < 5) return c;
  const double ms = static_cast<double>(sim::millis(1));
  for (size_t i = 1; i + 1 < bursts.size(); i++) c.busy_ms += static_cast<double>(bursts[i].end - bursts[i].begin);
  c.busy_ms /= static_cast<double>(bursts.size() - 2) * ms;
  c.period_ms = static_cast<double>(bursts[bursts.size() - 2].begin - bursts[1].begin) /
                static_cast<double>(bursts.size() - 3) / ms;
  c.ok = true;
  return c;
}

}  // namespace bench
