// The wall clock's part in a run: the time of the host, and real-time pacing,
// which only sleeps between slices; the simulation itself never looks at the
// wall clock.
#pragma once
#include "core/vtime.h"

namespace sim {

// Seconds of the host's monotonic clock.
double wall_seconds();
// Sleeps until virtual_now, counted from wall_start, is no longer ahead of
// the wall clock.
void pace(double wall_start, Time virtual_now);

}  // namespace sim
