// The firmware's coverage by the tour of every screen (tour.h) on each
// engine: writes its LCOV tracefile and prints the lines, functions and
// branches it ran; and what noting coverage costs in wall time, on the tour
// and on the idle main menu, against the same runs without it (the median of
// a few runs each).
// usage: coverage_tour [--image IMAGE.elf] [--out DIR] [--runs N] [--idle SECONDS]
//   without --image the native engine only; DIR gets tour-native.info and
//   tour-thumb.info (default: the working directory).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/coverage.h"
#include "tour.h"

namespace {

double g_write_s = 0;  // the wall time of writing the last tracefile

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percent(size_t hit, size_t of) {
  return of == 0 ? 0.0 : 100.0 * static_cast<double>(hit) / static_cast<double>(of);
}

// One run of `what` on a fresh board, with or without coverage: its wall time
// in seconds; with coverage, the tracefile written to `info` (if not empty).
template <typename Run>
double timed(const std::string& image, bool coverage, const std::string& info, sim::CoverageTotals* totals, Run what) {
  sim::BoardOptions options;
  options.thumb_image = image;
  sim::Board board(options);
  if (!board.engine_error().empty()) {
    std::fprintf(stderr, "coverage_tour: %s\n", board.engine_error().c_str());
    std::exit(2);
  }
  std::string error;
  const auto w0 = std::chrono::steady_clock::now();
  if (coverage && !board.start_coverage(&error)) {
    std::fprintf(stderr, "coverage_tour: %s\n", error.c_str());
    std::exit(2);
  }
  what(board);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  if (coverage && !info.empty()) {
    const auto w1 = std::chrono::steady_clock::now();
    if (!board.write_coverage(info, &error, totals)) {
      std::fprintf(stderr, "coverage_tour: %s\n", error.c_str());
      std::exit(1);
    }
    g_write_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - w1).count();
  }
  return wall;
}

void measure(const char* engine, const std::string& image, const std::string& out, int runs, double idle_s) {
  const std::string info = out + "/tour-" + engine + ".info";
  sim::CoverageTotals t;
  std::vector<double> with, without;
  for (int r = 0; r < runs; r++) {
    without.push_back(timed(image, false, "", nullptr, sim::tour::run));
    with.push_back(timed(image, true, r == 0 ? info : "", &t, sim::tour::run));
  }
  std::printf("%s engine, the tour: lines %.1f %% (%zu of %zu), functions %.1f %% (%zu of %zu)", engine,
              percent(t.lines_hit, t.lines), t.lines_hit, t.lines, percent(t.functions_hit, t.functions),
              t.functions_hit, t.functions);
  if (t.branches > 0)
    std::printf(", branches %.1f %% (%zu of %zu)", percent(t.branches_hit, t.branches), t.branches_hit, t.branches);
  else std::printf(", branches not recorded on this engine");
  std::printf("; %s (written in %.3f s)\n", info.c_str(), g_write_s);
  std::printf("  wall time of the tour: %.3f s without coverage, %.3f s with (%+.1f %%), median of %d\n",
              median(without), median(with), 100.0 * (median(with) / median(without) - 1.0), runs);
  if (idle_s <= 0) return;
  // The idle main menu: power-on and boot to the menu, then idle_s seconds of it.
  const sim::Time boot = sim::seconds(12);
  auto idle = [&](sim::Board& b) {
    b.power_on();
    b.run_for(boot);
  };
  // On the native engine, for comparison, every block through the hook's slow
  // path to an observer (Cpu::observe_blocks), the way coverage could also be had.
  const bool native = image.empty();
  std::vector<double> speeds[3];
  for (int r = 0; r < runs; r++) {
    for (int mode = 0; mode < (native ? 3 : 2); mode++) {
      sim::BoardOptions options;
      options.thumb_image = image;
      sim::Board board(options);
      std::string error;
      if (mode == 1 && !board.start_coverage(&error)) {
        std::fprintf(stderr, "coverage_tour: %s\n", error.c_str());
        std::exit(2);
      }
      uint64_t blocks = 0;
      if (mode == 2) board.cpu().observe_blocks([&](uintptr_t, uintptr_t) { blocks++; });
      idle(board);
      const auto w0 = std::chrono::steady_clock::now();
      for (sim::Time end = board.now() + sim::seconds(1) * static_cast<sim::Time>(idle_s); board.now() < end;)
        board.run_for(sim::millis(10));
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
      speeds[mode].push_back(idle_s / wall);
    }
  }
  const double plain = median(speeds[0]), covered = median(speeds[1]);
  std::printf("  idle main menu: %.1f virtual s per wall s without coverage, %.1f with (%+.1f %% wall time)", plain,
              covered, 100.0 * (plain / covered - 1.0));
  if (native)
    std::printf("; every block through the slow path instead: %.1f (%+.0f %%)", median(speeds[2]),
                100.0 * (plain / median(speeds[2]) - 1.0));
  std::printf("; median of %d\n", runs);
}

}  // namespace

int main(int argc, char** argv) {
  std::string image, out = ".";
  int runs = 3;
  double idle_s = 0;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--image" && i + 1 < argc) image = argv[++i];
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--idle" && i + 1 < argc) idle_s = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: coverage_tour [--image IMAGE.elf] [--out DIR] [--runs N] [--idle SECONDS]\n");
      return 2;
    }
  }
  measure("native", "", out, runs, idle_s);
  if (!image.empty()) measure("thumb", image, out, runs, idle_s);
  return 0;
}
