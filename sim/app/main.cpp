// vboard: the virtual demo board. For now it runs headless and prints what the
// board shows: LED and buzzer changes and resets, with their virtual times.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "board.h"
#include "cli.h"
#include "lcd_view.h"
#include "scenario.h"
#include "uart_host.h"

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

// The LCD drawn in the terminal, redrawn only when it changes, with the LEDs,
// the buzzer and the virtual time below it.
class LiveView {
 public:
  explicit LiveView(sim::Board& board) : board_(board) {}
  void draw() {
    const uint64_t v = board_.lcd().version();
    std::string status = "[" + sim::format_time(board_.now()) + "]";
    for (const auto& w : sim::Board::led_wiring())
      status += "  LED" + std::to_string(w.number) + (board_.led(w.number) ? " *" : " .");
    status += board_.buzzer() ? "  buzzer *" : "  buzzer .";
    if (!started_) {
      std::fputs("\x1b[2J", stdout);
      started_ = true;
    }
    if (v != version_) {
      version_ = v;
      const sim::LcdFrame f = board_.lcd_frame();
      std::printf("\x1b[H%s%s\n", sim::terminal_picture(f).c_str(), f.backlight ? "backlight on " : "backlight off");
    }
    std::printf("\x1b[34;1H%s\x1b[K\n\x1b[Karrow keys and Enter: the buttons   q: quit", status.c_str());
    std::fflush(stdout);
  }
  void finish() { std::fputs("\n", stdout); }

 private:
  sim::Board& board_;
  uint64_t version_ = ~0ull;
  bool started_ = false;
};

// The person's keyboard as the board's buttons: the arrow keys, Enter for
// SELECT, q to quit. The terminal is put in raw mode while the board runs.
class KeyInput {
 public:
  KeyInput(sim::Board& board, bool enabled) : board_(board), enabled_(enabled && isatty(STDIN_FILENO)) {
    if (!enabled_) return;
    tcgetattr(STDIN_FILENO, &saved_);
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~KeyInput() {
    if (enabled_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  bool enabled() const { return enabled_; }
  // Reads what was typed; false once q was pressed.
  bool poll_keys() {
    if (!enabled_) return true;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      char c;
      if (read(STDIN_FILENO, &c, 1) != 1) break;
      pending_ += c;
    }
    while (!pending_.empty()) {
      if (pending_[0] == 'q' || pending_[0] == 'Q') return false;
      if (pending_[0] == '\r' || pending_[0] == '\n') {
        press(sim::Button::Select);
        pending_.erase(0, 1);
      } else if (pending_[0] == '\x1b') {
        if (pending_.size() < 3) break;  // the rest of the sequence is on its way
        if (pending_[1] == '[') {
          switch (pending_[2]) {
            case 'A': press(sim::Button::Up); break;
            case 'B': press(sim::Button::Down); break;
            case 'C': press(sim::Button::Right); break;
            case 'D': press(sim::Button::Left); break;
            default: break;
          }
        }
        pending_.erase(0, 3);
      } else {
        pending_.erase(0, 1);
      }
    }
    return true;
  }

 private:
  // A press as a finger makes it: down for 100 ms of virtual time.
  void press(sim::Button b) { board_.buttons().press(b, sim::millis(100)); }
  sim::Board& board_;
  bool enabled_;
  termios saved_{};
  std::string pending_;
};

int run(const sim::RunArgs& args) {
  sim::BoardOptions options;
  options.hse_fails = args.hse_fail;
  options.vcd_path = args.vcd_path;
  options.backup_path = args.backup_path;
  sim::Board board(options);
  if (!board.vcd_ok()) {
    std::fprintf(stderr, "vboard: cannot write %s\n", args.vcd_path.c_str());
    return 2;
  }
  if (!board.uart_line().set_settings(args.uart_line)) {
    std::fprintf(stderr, "vboard: bad line settings '%s' (like 115200,8N1 or 9600,8E1)\n", args.uart_line.c_str());
    return 2;
  }
  std::unique_ptr<sim::UartHost> host;
  if (!args.uart.empty()) {
    std::string error;
    host = sim::UartHost::open(args.uart, error);
    if (!host) {
      std::fprintf(stderr, "vboard: %s\n", error.c_str());
      return 2;
    }
    if (args.uart != "stdio") {
      std::fprintf(stderr, "vboard: the board's UART is on %s\n", host->where().c_str());
      std::fflush(stderr);
    }
    board.uart_line().on_byte([&host](uint8_t b) { host->write(std::string(1, static_cast<char>(b))); });
  }
  if (!args.show && args.uart != "stdio") {
    board.on_event([](const sim::BoardEvent& e) {
      std::printf("%s\n", sim::describe(e).c_str());
      std::fflush(stdout);
    });
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);

  const sim::Time slice = sim::millis(10);
  const sim::Time end = args.has_duration ? args.duration : sim::kNever;
  const double wall_start = wall_seconds();
  LiveView live(board);
  KeyInput keys(board, args.show);
  board.power_on();
  if (!board.backup_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board.backup_error().c_str());
    return 2;
  }
  while (!g_stop && board.now() < end) {
    if (!keys.poll_keys()) break;
    if (host) {
      const std::string in = host->read_available();
      if (!in.empty()) board.uart_line().send(in);
    }
    const sim::Time next = end - board.now() < slice ? end : board.now() + slice;
    board.run_until(next);
    if (args.show) live.draw();
    if (args.realtime) pace(wall_start, board.now());
  }
  if (args.show) live.finish();
  if (args.uart != "stdio") std::printf("[%s] stopped\n", sim::format_time(board.now()).c_str());
  if (args.text) {
    const sim::Font font = sim::Font::of_firmware();
    std::fputs(sim::LcdText(board.lcd_frame(), font).text(args.mark_inverted).c_str(), stdout);
  }
  if (!args.screenshot_path.empty()) {
    std::string error;
    if (!sim::write_png(board.lcd_frame(), args.screenshot_path, args.scale, error)) {
      std::fprintf(stderr, "vboard: %s\n", error.c_str());
      return 1;
    }
  }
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
    case sim::Command::Kind::Scenario:
      return sim::run_scenario({cmd.scenario.path, cmd.scenario.out_dir, cmd.scenario.vcd_path});
  }
  return 2;
}
