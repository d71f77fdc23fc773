// Speed of the virtual board: virtual seconds of the firmware's running main loop
// per wall second, the median of several runs; also while the PS/2 keyboard types.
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

// Opens the keyboard test from the main menu with the board's buttons.
void open_keyboard_test(sim::Board& board) {
  board.run_for(sim::seconds(10));
  for (sim::Button b : {sim::Button::Down, sim::Button::Down, sim::Button::Down, sim::Button::Select,
                        sim::Button::Select}) {
    board.buttons().press(b, sim::millis(60));
    board.run_for(sim::millis(400));
  }
}

// Speed while text is typed into the keyboard test, and the largest delay from
// a falling PS/2 clock edge to the entry of the capture interrupt, first with
// keys as typed (70 ms between bytes), then with frames back to back (an edge
// every 80 us at 12.5 kHz; the bytes are an unmapped key, so nothing is drawn).
void typing() {
  for (bool back_to_back : {false, true}) {
    sim::Board board;
    board.power_on();
    open_keyboard_test(board);
    sim::Time fell = 0, worst = 0;
    uint64_t edges = 0;
    board.pin("PA0").listen([&](bool level) {
      if (!level) fell = board.now(), edges++;
    });
    board.cpu().on_irq_entry([&](int irq) {
      if (irq != TIMER1_IRQn || fell == 0) return;
      worst = std::max(worst, board.now() - fell);
      fell = 0;
    });
    sim::Ps2Keyboard& kb = board.keyboard();
    if (back_to_back) {
      kb.set_typing(0, 0);
      kb.send_bytes(std::vector<uint8_t>(2000, 0x05));
    } else {
      std::string text;
      while (text.size() < 200) text += "The quick brown fox jumps over the lazy dog 0123456789. ";
      kb.type(text.substr(0, 200));
    }
    const sim::Time t0 = board.now();
    const auto w0 = std::chrono::steady_clock::now();
    while (kb.busy()) board.run_for(sim::millis(10));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const double virt = sim::to_seconds(board.now() - t0);
    std::printf("%s: %.1f virtual s in %.2f wall s, %.1f virtual s per wall s; %llu clock edges, "
                "largest edge-to-handler delay %llu cycles (budget 960)\n",
                back_to_back ? "PS/2 frames back to back" : "typing 200 characters into the keyboard test", virt,
                wall, virt / wall, static_cast<unsigned long long>(edges),
                static_cast<unsigned long long>(worst / 4));  // 4 units a 32 MHz cycle
  }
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
  typing();
  const double clear = full_clear_seconds();
  const double floor = 2070.0 * 15 * 8 / (32e6 / 6);
  std::printf("full LCD clear: %.1f ms of virtual time; SPI floor for its traffic %.1f ms; ratio %.2f\n",
              clear * 1e3, floor * 1e3, clear / floor);
  return 0;
}
