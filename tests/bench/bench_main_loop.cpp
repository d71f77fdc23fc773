// Speed of the virtual board: virtual seconds of the firmware's running main loop
// per wall second, the median of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board.h"
#include "lcd_view.h"
#include "disp.h"
#include "itmr.h"
#include "main.h"
#include "mcp23s18.h"
#include "mcu.h"
#include "mt12864j_drv.h"

namespace {
// Virtual time of one full clear of the LCD: 2,070 bus cycles of 15 SPI bytes.
double full_clear_seconds() {
  sim::Board board;
  sim::Time start = 0, end = 0;
  board.power_on([&] {
    SystemInit();
    itmr_Init();
    mcp23s18_Init();
    disp_Init();
    start = board.now();
    mt12864j_SetEqData(0);
    end = board.now();
    for (;;) __NOP();
  });
  while (end == 0) board.run_for(sim::millis(100));
  return sim::to_seconds(end - start);
}
// Power-on to the main menu fully drawn: virtual time, and the wall time it takes.
void time_to_menu(double& virtual_s, double& wall_s) {
  sim::Board board;
  const sim::Font font = sim::Font::of_firmware();
  const auto w0 = std::chrono::steady_clock::now();
  board.power_on();
  uint64_t version = 0;
  while (board.now() < sim::seconds(20)) {
    board.run_for(sim::millis(1));
    if (board.lcd().version() == version) continue;
    version = board.lcd().version();
    if (sim::LcdText(board.lcd_frame(), font).row(6).rfind("7 ", 0) == 0) break;
  }
  wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  virtual_s = sim::to_seconds(board.now());
}
}  // namespace

// One virtual hour on the main menu, the status line refreshing every 11 ticks.
void hour_on_the_menu() {
  sim::Board board;
  board.power_on();
  board.run_for(sim::seconds(10));
  const auto w0 = std::chrono::steady_clock::now();
  board.run_for(sim::seconds(3600));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  std::printf("one virtual hour on the main menu: %.1f s of wall time, %.1f virtual s per wall s\n", wall, 3600 / wall);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--hour") {
    hour_on_the_menu();
    return 0;
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const double virtual_seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
  std::vector<double> speeds;
  for (int i = 0; i < runs; i++) {
    sim::Board board;
    board.power_on();
    board.run_for(sim::seconds(10));  // past the start-up pictures into the main loop
    const sim::Time t0 = board.now();
    const auto w0 = std::chrono::steady_clock::now();
    board.run_for(sim::seconds(virtual_seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    speeds.push_back(sim::to_seconds(board.now() - t0) / wall);
  }
  std::sort(speeds.begin(), speeds.end());
  double menu_virtual = 0, menu_wall = 0;
  time_to_menu(menu_virtual, menu_wall);
  std::printf("power-on to the main menu drawn: %.2f s of virtual time in %.3f s of wall time\n", menu_virtual,
              menu_wall);
  std::printf("virtual board speed on the idle main menu: %.1f virtual s per wall s (median of %d runs of %.0f s; min %.1f, max %.1f)\n",
              speeds[speeds.size() / 2], runs, virtual_seconds, speeds.front(), speeds.back());
  const double clear = full_clear_seconds();
  const double floor = 2070.0 * 15 * 8 / (32e6 / 6);
  std::printf("full LCD clear: %.1f ms of virtual time; SPI floor for its traffic %.1f ms; ratio %.2f\n",
              clear * 1e3, floor * 1e3, clear / floor);
  return 0;
}
