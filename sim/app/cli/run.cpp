// vboard run; see run.h.
#include "app/cli/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/cli/gdb_link.h"
#include "app/terminal/event_log.h"
#include "app/terminal/key_input.h"
#include "app/terminal/live_view.h"
#include "app/terminal/pacing.h"
#include "app/terminal/signals.h"
#include "app/terminal/terminal_modes.h"
#include "board/board.h"
#include "board/lcd_view.h"
#include "core/stall_guard.h"

namespace sim {

bool check_before_the_board(const RunArgs& args, std::unique_ptr<UartHost>& host) {
  std::string error;
  bool ok = (!args.show || show_has_terminal(error)) &&
            (args.board.vcd_path.empty() || check_output_file(args.board.vcd_path, "--vcd", error)) &&
            (args.screenshot_path.empty() || check_output_file(args.screenshot_path, "--screenshot", error)) &&
            Board::check_options(args.board, error);
  if (ok && !args.uart.empty()) {
    host = UartHost::open(args.uart, error);
    ok = host != nullptr;
  }
  if (!ok) std::fprintf(stderr, "vboard: %s\n", error.c_str());
  return ok;
}

int run(const RunArgs& args) {
  std::unique_ptr<UartHost> host;
  if (!check_before_the_board(args, host)) return 2;
  Board board(args.board);
  if (!board.engine_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board.engine_error().c_str());
    return 2;
  }
  if (!board.vcd_ok()) {
    std::fprintf(stderr, "vboard: cannot write %s\n", args.board.vcd_path.c_str());
    return 2;
  }
  // gdb's port is taken before anything runs: a refused port ends the run here.
  std::unique_ptr<GdbLink> gdb;
  if (args.gdb_port >= 0) {
    gdb = std::make_unique<GdbLink>(board);
    std::string error;
    if (!gdb->listen(args.gdb_port, error)) {
      std::fprintf(stderr, "vboard: %s\n", error.c_str());
      return 2;
    }
  }
  if (host) {
    if (args.uart != "stdio") {
      std::fprintf(stderr, "vboard: the board's UART is on %s\n", host->where().c_str());
      std::fflush(stderr);
    }
    board.uart_line().on_byte([&host](uint8_t b) { host->write(std::string(1, static_cast<char>(b))); });
  }
  // The events go to standard output unless the live view or the UART has it.
  const bool print_events = !args.show && args.uart != "stdio";
  EventLog log(args.events, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (print_events) board.on_event([&log](const BoardEvent& e) { log.add(e); });
  install_signals(args.show);
  if (args.show) StallGuard::on_stall(give_the_terminal_back);

  const Time slice = millis(10);
  const Time end = args.has_duration ? args.duration : kNever;
  const double wall_start = wall_seconds();
  LiveView live(board);
  KeyInput keys(board, live, args.show);
  std::string coverage_error;
  if (!args.board.coverage_path.empty() && !board.start_coverage(&coverage_error)) {
    std::fprintf(stderr, "vboard: --coverage %s: %s\n", args.board.coverage_path.c_str(), coverage_error.c_str());
    return 2;
  }
  board.power_on();
  if (!board.backup_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board.backup_error().c_str());
    return 2;
  }
  bool terminal_gone = false;
  if (gdb) gdb->start(stop_requested);
  try {
    while (!stop_requested() && board.now() < end) {
      if (!keys.poll_keys()) break;
      if (host) {
        // Only what the line carries in the next slice: the sender waits for the rest.
        const std::string in = host->read_available(board.uart_line().room(slice));
        if (host->client_left()) board.uart_line().drop_waiting();
        if (!in.empty()) board.uart_line().send(in);
      }
      const Time next = end - board.now() < slice ? end : board.now() + slice;
      board.run_until(next);
      if (print_events) log.advance(board.now());
      if (args.show) {
        if (take_resize()) live.resize();
        // Nobody sees a terminal that cannot be written to any more.
        if (!live.draw()) {
          terminal_gone = true;
          break;
        }
      }
      if (args.realtime) pace(wall_start, board.now());
    }
  } catch (const RunEnded&) {}
  if (gdb) gdb->finish();
  terminal_gone = terminal_gone || keys.gone() || hung_up();
  if (args.show) live.finish();
  if (print_events) log.finish();
  if (args.uart != "stdio") std::printf("[%s] stopped\n", format_time(board.now()).c_str());
  if (args.text) {
    const Font font = Font::of_firmware();
    std::fputs(LcdText(board.lcd_frame(), font).text(args.mark_inverted).c_str(), stdout);
  }
  // A strict board's failure was said when it happened.
  int status = board.strict_failure() ? 1 : 0;
  if (!args.screenshot_path.empty()) {
    std::string error;
    if (!write_png(board.lcd_frame(), args.screenshot_path, args.scale, error)) {
      std::fprintf(stderr, "vboard: %s\n", error.c_str());
      status = 1;
    }
  }
  // What the run wrote must be whole: the VCD file, the backup file and the
  // output (which has nowhere to go once the terminal is gone).
  if (!board.vcd_ok()) {
    std::fprintf(stderr, "vboard: writing %s failed; the VCD file is incomplete\n", args.board.vcd_path.c_str());
    status = 1;
  }
  if (!args.board.coverage_path.empty() && !board.write_coverage(args.board.coverage_path, &coverage_error)) {
    std::fprintf(stderr, "vboard: --coverage %s: %s\n", args.board.coverage_path.c_str(), coverage_error.c_str());
    status = 1;
  }
  // A failed save was reported when it happened.
  if (!board.backup_error().empty()) status = 1;
  if (!terminal_gone && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    std::fprintf(stderr, "vboard: cannot write the output: %s\n", std::strerror(errno));
    status = 1;
  }
  return status;
}

}  // namespace sim
