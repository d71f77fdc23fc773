// Speed of the virtual board: virtual seconds of the firmware's running main loop
// per wall second, the median of several runs; power-on to the main menu; the
// speed while the PS/2 keyboard types and while the PS/2 mouse streams. Each
// figure is printed with its target. --bit-level runs every board with the SPI
// words edge by edge, the reference path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/lcd_view.h"
#include "disp.h"
#include "itmr.h"
#include "main.h"
#include "mcp23s18.h"
#include "mcu.h"
#include "mt12864j_drv.h"

namespace {
// The options of every board the benchmark builds.
sim::BoardOptions g_options;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// Virtual time of one full clear of the LCD: 2,070 bus cycles of 15 SPI bytes.
double full_clear_seconds() {
  sim::Board board(g_options);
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
// Wall time per SPI word while the firmware clears the LCD again and again:
// all that the board does for each expander word (the firmware's polling,
// the SSP, the expander and the LCD), the median of several runs.
double spi_word_ns(int runs) {
  std::vector<double> costs;
  for (int run = 0; run < runs; run++) {
    sim::Board board(g_options);
    bool ready = false;
    board.power_on([&] {
      SystemInit();
      itmr_Init();
      mcp23s18_Init();
      disp_Init();
      ready = true;
      for (;;) mt12864j_SetEqData(0);
    });
    while (!ready) board.run_for(sim::millis(10));
    const uint64_t words0 = board.mcu().ssp1().words_sent();
    const auto w0 = std::chrono::steady_clock::now();
    board.run_for(sim::seconds(2));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    costs.push_back(wall * 1e9 / static_cast<double>(board.mcu().ssp1().words_sent() - words0));
  }
  return median(costs);
}

// Power-on to the main menu fully drawn: virtual time, and the wall time it
// takes, in the slices of vboard run (10 ms), the menu looked for after each.
void time_to_menu(double& virtual_s, double& wall_s, double& idle_skipped_s) {
  sim::Board board(g_options);
  const sim::Font font = sim::Font::of_firmware();
  const auto w0 = std::chrono::steady_clock::now();
  board.power_on();
  uint64_t version = 0;
  while (board.now() < sim::seconds(20)) {
    board.run_for(sim::millis(10));
    if (board.lcd().version() == version) continue;
    version = board.lcd().version();
    if (sim::LcdText(board.lcd_frame(), font).row(6).rfind("7 ", 0) == 0) break;
  }
  wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  virtual_s = sim::to_seconds(board.now());
  idle_skipped_s = sim::to_seconds(board.cpu().idle_time_skipped());
}

// Opens a screen of the PS/2 menu (0 the keyboard test, 1 the mouse test) from
// the main menu with the board's buttons.
void open_ps2_screen(sim::Board& board, int item) {
  board.run_for(sim::seconds(11));  // the main loop runs from about 10.2 s
  std::vector<sim::Button> presses = {sim::Button::Down, sim::Button::Down, sim::Button::Down, sim::Button::Select};
  if (item == 1) presses.push_back(sim::Button::Down);
  presses.push_back(sim::Button::Select);
  for (sim::Button b : presses) {
    board.buttons().press(b, sim::millis(150));
    board.run_for(sim::millis(400));
  }
  board.run_for(sim::seconds(2));  // the mouse's start-up
}

// The largest delay from a falling PS/2 clock edge to the entry of the capture
// interrupt, and the number of edges.
struct EdgeWatch {
  explicit EdgeWatch(sim::Board& board) {
    board.pin("PA0").listen([this, &board](bool level) {
      if (!level) fell = board.now(), edges++;
    });
    board.cpu().on_irq_entry([this, &board](int irq) {
      if (irq != TIMER1_IRQn || fell == 0) return;
      worst = std::max(worst, board.now() - fell);
      fell = 0;
    });
  }
  sim::Time fell = 0, worst = 0;
  uint64_t edges = 0;
};

void report(const char* what, double virt, double wall, uint64_t edges, uint64_t worst_cycles, const char* extra = "") {
  std::printf(
      "%s: %.1f virtual s in %.2f wall s, %.1f virtual s per wall s; %llu clock edges%s, "
      "largest edge-to-handler delay %llu cycles (budget 960)\n",
      what, virt, wall, virt / wall, static_cast<unsigned long long>(edges), extra,
      static_cast<unsigned long long>(worst_cycles));
}

// The keyboard test receiving text from the keyboard, its bytes offset by a
// while from the screen's opening: at a person's pace (keys held 40 ms, 40 ms
// apart, the bytes of a key about 1 ms apart) or with frames back to back (an
// edge every 80 us at 12.5 kHz; the bytes are an unmapped key, so nothing is
// drawn). Runs until the keyboard has sent it all.
struct Typed {
  double virtual_seconds, wall_seconds;
  uint64_t edges, worst_cycles;
};
Typed type_into_keyboard_test(bool back_to_back, sim::Time offset) {
  sim::Board board(g_options);
  board.power_on();
  open_ps2_screen(board, 0);
  board.run_for(offset);
  EdgeWatch watch(board);
  sim::Ps2Keyboard& kb = board.keyboard();
  if (back_to_back) {
    kb.send_bytes(std::vector<uint8_t>(2000, 0x05));
  } else {
    std::string text;
    while (text.size() < 200) text += "The quick brown fox jumps over the lazy dog 0123456789. ";
    kb.type(text.substr(0, 200));
  }
  const sim::Time t0 = board.now();
  const auto w0 = std::chrono::steady_clock::now();
  while (kb.busy()) board.run_for(sim::millis(10));
  return Typed{sim::to_seconds(board.now() - t0),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(), watch.edges,
               watch.worst / 4};  // 4 units a 32 MHz cycle
}

// Speed while text is typed into the keyboard test, first at a person's pace,
// then with frames back to back.
void typing(int runs) {
  for (bool back_to_back : {false, true}) {
    std::vector<double> speeds;
    for (int run = 0; run < (back_to_back ? 1 : runs); run++) {
      const Typed t = type_into_keyboard_test(back_to_back, 0);
      speeds.push_back(t.virtual_seconds / t.wall_seconds);
      if (run == 0)
        report(back_to_back ? "PS/2 frames back to back" : "typing 200 characters into the keyboard test",
               t.virtual_seconds, t.wall_seconds, t.edges, t.worst_cycles);
    }
    if (!back_to_back)
      std::printf("  typing: %.1f virtual s per wall s (median of %d runs; target >= 50: %s)\n", median(speeds), runs,
                  verdict(median(speeds) >= 50));
  }
}

// The largest edge-to-handler delay depends on where the keyboard's edges fall
// against the firmware's own work (an edge that comes while the main loop has
// the capture interrupt masked and a UART interrupt takes its turn waits
// longest), so it is measured with the text started at COUNT offsets over
// 10 ms; this process takes the K-th of every N of them (to share them out
// among processes) and prints a line for each.
void edge_sweep(int count, int part, int parts) {
  for (int k = part; k < count; k += parts) {
    const sim::Time offset = sim::millis(10) * k / count;
    const Typed typing = type_into_keyboard_test(false, offset);
    const Typed back_to_back = type_into_keyboard_test(true, offset);
    std::printf("edges at +%.3f ms: typing %llu, back to back %llu cycles\n", sim::to_seconds(offset) * 1e3,
                static_cast<unsigned long long>(typing.worst_cycles),
                static_cast<unsigned long long>(back_to_back.worst_cycles));
  }
}

// Speed while the mouse test follows a mouse that streams 100 packets a
// second (its rate raised after the firmware set 10), moving all the time.
void mouse_streaming() {
  sim::BoardOptions options = g_options;
  options.ps2 = sim::Ps2Device::Mouse;
  sim::Board board(options);
  board.power_on();
  open_ps2_screen(board, 1);
  sim::Ps2Mouse& mouse = board.mouse();
  mouse.set_sample_rate(100);
  mouse.set_hand_speed(500);
  EdgeWatch watch(board);
  const sim::Time t0 = board.now();
  const auto w0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; i++) {
    mouse.move(2000, 1000);
    mouse.move(-2000, -1000);
  }
  while (mouse.busy()) board.run_for(sim::millis(10));
  char extra[64];
  const uint64_t packets = watch.edges / 33;
  std::snprintf(extra, sizeof extra, " (%llu packets, %.0f a second)", static_cast<unsigned long long>(packets),
                packets / sim::to_seconds(board.now() - t0));
  report("mouse streaming into the mouse test", sim::to_seconds(board.now() - t0),
         std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(), watch.edges, watch.worst / 4,
         extra);
}
}  // namespace

// One virtual hour on the main menu, the status line refreshing every 11 ticks.
void hour_on_the_menu() {
  sim::Board board(g_options);
  board.power_on();
  board.run_for(sim::seconds(10));
  const auto w0 = std::chrono::steady_clock::now();
  board.run_for(sim::seconds(3600));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  std::printf(
      "one virtual hour on the main menu: %.1f s of wall time, %.1f virtual s per wall s (target <= 72 s: %s)\n", wall,
      3600 / wall, verdict(wall <= 72));
}

// Virtual seconds per wall second on the idle main menu, the status line
// refreshing every 11 ticks: the median of several runs, printed.
double idle_menu_speed(int runs, double virtual_seconds) {
  std::vector<double> speeds;
  for (int i = 0; i < runs; i++) {
    sim::Board board(g_options);
    board.power_on();
    board.run_for(sim::seconds(10));  // past the start-up pictures into the main loop
    const sim::Time t0 = board.now();
    const auto w0 = std::chrono::steady_clock::now();
    board.run_for(sim::seconds(virtual_seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    speeds.push_back(sim::to_seconds(board.now() - t0) / wall);
  }
  std::sort(speeds.begin(), speeds.end());
  const double idle = median(speeds);
  std::printf(
      "virtual board speed on the idle main menu: %.1f virtual s per wall s (median of %d runs of %.0f s; "
      "min %.1f, max %.1f; target >= 50: %s)\n",
      idle, runs, virtual_seconds, speeds.front(), speeds.back(), verdict(idle >= 50));
  return idle;
}

void print_spi_word_cost(int runs) {
  std::printf("LCD cleared over and over: %.0f ns of wall time per SPI word (median of %d runs)\n", spi_word_ns(runs),
              runs);
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto flag = std::find(args.begin(), args.end(), "--bit-level");
  if (flag != args.end()) {
    g_options.bit_level = true;
    args.erase(flag);
    std::printf("every SPI word edge by edge (--bit-level)\n");
  }
  const auto image = std::find(args.begin(), args.end(), "--image");
  if (image != args.end() && image + 1 != args.end()) {
    // The same measurements of the Cortex-M0 image on the thumb engine: its
    // edge-to-handler delays are the chip's own, to hold the native ones to.
    g_options.thumb_image = *(image + 1);
    args.erase(image, image + 2);
    std::printf("the Cortex-M0 image %s on the thumb engine (--image)\n", g_options.thumb_image.c_str());
  }
  if (!args.empty() && args[0] == "--edges") {
    const int count = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 32;
    int part = 0, parts = 1;
    if (args.size() > 2 && (std::sscanf(args[2].c_str(), "%d/%d", &part, &parts) != 2 || parts < 1 || part < 0)) {
      std::fprintf(stderr, "vboard_bench --edges COUNT K/N: K and N are whole numbers, K below N\n");
      return 2;
    }
    edge_sweep(count, part, parts);
    return 0;
  }
  if (!args.empty() && args[0] == "--hour") {
    hour_on_the_menu();
    return 0;
  }
  // --idle or --spi [RUNS] [SECONDS]: that figure alone (for a profiler).
  std::string only;
  if (!args.empty() && (args[0] == "--idle" || args[0] == "--spi")) {
    only = args[0];
    args.erase(args.begin());
  }
  const int runs = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 5;
  const double virtual_seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60.0;
  if (only == "--idle") {
    idle_menu_speed(runs, virtual_seconds);
    return 0;
  }
  if (only == "--spi") {
    print_spi_word_cost(runs);
    return 0;
  }
  std::vector<double> walls;
  double menu_virtual = 0, menu_skipped = 0;
  for (int i = 0; i < runs; i++) {
    double wall = 0;
    time_to_menu(menu_virtual, wall, menu_skipped);
    walls.push_back(wall);
  }
  std::printf(
      "power-on to the main menu drawn: %.2f s of virtual time (%.2f s of it idle passes skipped) in %.3f s "
      "of wall time (median of %d runs; target <= 0.150 s: %s)\n",
      menu_virtual, menu_skipped, median(walls), runs, verdict(median(walls) <= 0.150));
  const double idle = idle_menu_speed(runs, virtual_seconds);
  std::printf(
      "  so one virtual hour on the menu takes about %.0f s of wall time (target <= 72 s; tools/bench --hour "
      "measures it)\n",
      3600 / idle);
  typing(runs);
  mouse_streaming();
  if (!g_options.thumb_image.empty()) {
    // The firmware's own functions called from the board: the native engine's
    // (the image's full clear is a row of tools/bench --fidelity).
    std::printf("(the full clear and the SPI word cost are measured on the native engine only)\n");
    return 0;
  }
  const double clear = full_clear_seconds();
  const double floor = 2070.0 * 15 * 8 / (32e6 / 6);
  std::printf("full LCD clear: %.1f ms of virtual time; SPI floor for its traffic %.1f ms; ratio %.2f\n", clear * 1e3,
              floor * 1e3, clear / floor);
  print_spi_word_cost(runs);
  return 0;
}
