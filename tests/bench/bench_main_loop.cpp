// Speed of the virtual board: virtual seconds of the firmware's running main loop
// per wall second, the median of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const double virtual_seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
  std::vector<double> speeds;
  for (int i = 0; i < runs; i++) {
    sim::Board board;
    board.power_on();
    board.run_for(sim::seconds(1));  // past the start-up into the main loop
    const sim::Time t0 = board.now();
    const auto w0 = std::chrono::steady_clock::now();
    board.run_for(sim::seconds(virtual_seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    speeds.push_back(sim::to_seconds(board.now() - t0) / wall);
  }
  std::sort(speeds.begin(), speeds.end());
  std::printf("virtual board speed: %.1f virtual s per wall s (median of %d runs of %.0f s; min %.1f, max %.1f)\n",
              speeds[speeds.size() / 2], runs, virtual_seconds, speeds.front(), speeds.back());
  return 0;
}
