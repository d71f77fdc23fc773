// vboard: the virtual demo board. `run` powers it on and prints what a person
// at the board would notice (LEDs, the buzzer, resets, Ethernet settings) with
// virtual times, or draws it live in the terminal and takes keys and the
// pointer; `serve` puts it in a web page (serve.cpp); `scenario` runs a
// scenario file. Leaves out the parsing of the command line (cli.cpp) and the
// scenario runner (scenario.cpp).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "board.h"
#include "app/cli/command_line.h"
#include "app/terminal/event_log.h"
#include "app/cli/gdb_link.h"
#include "lcd_view.h"
#include "app/cli/run.h"
#include "app/scenario/scenario.h"
#include "app/serve/serve.h"
#include "stall_guard.h"
#include "app/terminal/key_input.h"
#include "app/cli/uart_host.h"

#ifndef VBOARD_VERSION
#define VBOARD_VERSION "0.0.0"
#endif

namespace {

int run(const sim::RunArgs& args) {
  std::unique_ptr<sim::UartHost> host;
  if (!sim::check_before_the_board(args, host)) return 2;
  const sim::BoardOptions options = sim::board_options_of(args);
  sim::Board board(options);
  if (!board.engine_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board.engine_error().c_str());
    return 2;
  }
  if (!board.vcd_ok()) {
    std::fprintf(stderr, "vboard: cannot write %s\n", args.vcd_path.c_str());
    return 2;
  }
  // gdb's port is taken before anything runs: a refused port ends the run here.
  std::unique_ptr<sim::GdbLink> gdb;
  if (args.engine.gdb_port >= 0) {
    gdb = std::make_unique<sim::GdbLink>(board);
    std::string error;
    if (!gdb->listen(args.engine.gdb_port, error)) {
      std::fprintf(stderr, "vboard: %s\n", error.c_str());
      return 2;
    }
  }
  board.uart_line().set_settings(args.uart_line);
  if (host) {
    if (args.uart != "stdio") {
      std::fprintf(stderr, "vboard: the board's UART is on %s\n", host->where().c_str());
      std::fflush(stderr);
    }
    board.uart_line().on_byte([&host](uint8_t b) { host->write(std::string(1, static_cast<char>(b))); });
  }
  // The events go to standard output unless the live view or the UART has it.
  const bool print_events = !args.show && args.uart != "stdio";
  sim::EventLog log(args.events, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (print_events) board.on_event([&log](const sim::BoardEvent& e) { log.add(e); });
  sim::install_signals(args.show);
  if (args.show) sim::StallGuard::on_stall(sim::give_the_terminal_back);

  const sim::Time slice = sim::millis(10);
  const sim::Time end = args.has_duration ? args.duration : sim::kNever;
  const double wall_start = sim::wall_seconds();
  sim::LiveView live(board);
  sim::KeyInput keys(board, live, args.show);
  board.power_on();
  if (!board.backup_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board.backup_error().c_str());
    return 2;
  }
  bool terminal_gone = false;
  if (gdb) gdb->start(sim::stop_requested);
  try {
  while (!sim::stop_requested() && board.now() < end) {
    if (!keys.poll_keys()) break;
    if (host) {
      // Only what the line carries in the next slice: the sender waits for the rest.
      const std::string in = host->read_available(board.uart_line().room(slice));
      if (host->client_left()) board.uart_line().drop_waiting();
      if (!in.empty()) board.uart_line().send(in);
    }
    const sim::Time next = end - board.now() < slice ? end : board.now() + slice;
    board.run_until(next);
    if (print_events) log.advance(board.now());
    if (args.show) {
      if (sim::take_resize()) live.resize();
      // Nobody sees a terminal that cannot be written to any more.
      if (!live.draw()) {
        terminal_gone = true;
        break;
      }
    }
    if (args.realtime) sim::pace(wall_start, board.now());
  }
  } catch (const sim::RunEnded&) {
  }
  if (gdb) gdb->finish();
  terminal_gone = terminal_gone || keys.gone() || sim::hung_up();
  if (args.show) live.finish();
  if (print_events) log.finish();
  if (args.uart != "stdio") std::printf("[%s] stopped\n", sim::format_time(board.now()).c_str());
  if (args.text) {
    const sim::Font font = sim::Font::of_firmware();
    std::fputs(sim::LcdText(board.lcd_frame(), font).text(args.mark_inverted).c_str(), stdout);
  }
  int status = 0;
  if (!args.screenshot_path.empty()) {
    std::string error;
    if (!sim::write_png(board.lcd_frame(), args.screenshot_path, args.scale, error)) {
      std::fprintf(stderr, "vboard: %s\n", error.c_str());
      status = 1;
    }
  }
  // What the run wrote must be whole: the VCD file, the backup file and the
  // output (which has nowhere to go once the terminal is gone).
  if (!board.vcd_ok()) {
    std::fprintf(stderr, "vboard: writing %s failed; the VCD file is incomplete\n", args.vcd_path.c_str());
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

int scenario(const sim::ScenarioCommand& sc) {
  sim::ScenarioArgs args{sc.path,      sc.out_dir,      sc.vcd_path, sc.vcd_signals, sc.vcd_from, sc.vcd_to,
                         sc.bit_level, sc.trace_path,
                         sc.engine.thumb ? sim::thumb_image_path(sc.engine) : std::string()};
  std::unique_ptr<sim::GdbLink> gdb;
  if (sc.engine.gdb_port >= 0) {
    args.attach = [&gdb, &sc](sim::Board& board) {
      gdb = std::make_unique<sim::GdbLink>(board);
      std::string error;
      if (!gdb->listen(sc.engine.gdb_port, error)) {
        std::fprintf(stderr, "vboard: %s\n", error.c_str());
        gdb.reset();
        return false;
      }
      gdb->start(sim::stop_requested);
      return true;
    };
    args.detach = [&gdb] { gdb.reset(); };  // before the board goes
  }
  return sim::run_scenario(args);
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
    case sim::Command::Kind::Serve:
      return sim::serve(cmd.serve);
    case sim::Command::Kind::Scenario:
      if ((!cmd.scenario.vcd_path.empty() && !sim::check_output_file(cmd.scenario.vcd_path, "--vcd", error)) ||
          (!cmd.scenario.trace_path.empty() && !sim::check_output_file(cmd.scenario.trace_path, "--trace", error))) {
        std::fprintf(stderr, "vboard: %s\n", error.c_str());
        return 2;
      }
      return scenario(cmd.scenario);
  }
  return 2;
}
