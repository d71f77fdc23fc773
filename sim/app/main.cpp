// vboard: the virtual demo board. For now it runs headless and prints what the
// board shows: LED and buzzer changes and resets, with their virtual times.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "board.h"
#include "cli.h"

#ifndef VBOARD_VERSION
#define VBOARD_VERSION "0.0.0"
#endif

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Real-time pacing only sleeps between slices; the simulation itself never
// looks at the wall clock.
void pace(double wall_start, sim::Time virtual_now) {
  const double ahead = sim::to_seconds(virtual_now) - (wall_seconds() - wall_start);
  if (ahead > 0) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ahead);
    ts.tv_nsec = static_cast<long>((ahead - static_cast<double>(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
  }
}

int run(const sim::RunArgs& args) {
  sim::BoardOptions options;
  options.hse_fails = args.hse_fail;
  options.vcd_path = args.vcd_path;
  sim::Board board(options);
  if (!board.vcd_ok()) {
    std::fprintf(stderr, "vboard: cannot write %s\n", args.vcd_path.c_str());
    return 2;
  }
  board.on_event([](const sim::BoardEvent& e) {
    std::printf("%s\n", sim::describe(e).c_str());
    std::fflush(stdout);
  });
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);

  const sim::Time slice = sim::millis(10);
  const sim::Time end = args.has_duration ? args.duration : sim::kNever;
  const double wall_start = wall_seconds();
  board.power_on();
  while (!g_stop && board.now() < end) {
    const sim::Time next = end - board.now() < slice ? end : board.now() + slice;
    board.run_until(next);
    if (args.realtime) pace(wall_start, board.now());
  }
  std::printf("[%s] stopped\n", sim::format_time(board.now()).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Command cmd;
  std::string error;
  if (!sim::parse_command_line(argc, argv, cmd, error)) {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    return 2;
  }
  switch (cmd.kind) {
    case sim::Command::Kind::Help:
      std::fputs(sim::usage_text(), stdout);
      return 0;
    case sim::Command::Kind::Version:
      std::printf("vboard %s\n", VBOARD_VERSION);
      return 0;
    case sim::Command::Kind::Run:
      return run(cmd.run);
  }
  return 2;
}
