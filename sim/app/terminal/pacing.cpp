// The wall clock and real-time pacing; see pacing.h.
#include "app/terminal/pacing.h"

#include <time.h>

namespace sim {

// Reads the host's monotonic clock and sleeps off any lead that virtual time has over it;
// wall_start has to be a value from wall_seconds.
double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void pace(double wall_start, Time virtual_now) {
  const double ahead = to_seconds(virtual_now) - (wall_seconds() - wall_start);
  if (ahead > 0) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ahead);
    ts.tv_nsec = static_cast<long>((ahead - static_cast<double>(ts.tv_sec)) * 1e9);
    // A signal can end the sleep early; the next call works out the lead afresh.
    nanosleep(&ts, nullptr);
  }
}

}  // namespace sim
