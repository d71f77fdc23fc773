// vboard: the virtual demo board. `run` powers it on and prints what a person
// at the board would notice (run.h); `serve` puts it in a web page
// (app/serve/serve.h), with gdb on the image when asked; `scenario` runs a
// scenario file (app/scenario), with gdb on the image when asked, or many
// (app/scenario/suite.h). Leaves out the parsing of the command line
// (command_line.h).
#include <cstdio>
#include <memory>
#include <string>

#include "app/cli/command_line.h"
#include "app/cli/gdb_link.h"
#include "app/cli/run.h"
#include "app/scenario/scenario.h"
#include "app/scenario/suite.h"
#include "app/serve/serve.h"
#include "app/terminal/signals.h"

#ifndef VBOARD_VERSION
#define VBOARD_VERSION "0.0.0"
#endif

namespace {

int scenario(const sim::ScenarioCommand& sc) {
  sim::ScenarioArgs args{sc.paths.front(), sc.out_dir, sc.trace_path, sc.board};
  args.given = sc.given;
  std::unique_ptr<sim::GdbLink> gdb;
  if (sc.gdb_port >= 0) {
    args.attach = [&gdb, &sc](sim::Board& board) {
      gdb = std::make_unique<sim::GdbLink>(board);
      std::string error;
      if (!gdb->listen(sc.gdb_port, error)) {
        std::fprintf(stderr, "vboard: %s\n", error.c_str());
        gdb.reset();
        return false;
      }
      gdb->start(sim::stop_requested);
      return true;
    };
    args.detach = [&gdb] { gdb.reset(); };  // before the board goes
  }
  sim::scenario::SuiteArgs suite{sc.paths, sc.jobs, sc.repeat, sc.shard, sc.shards, sc.junit_path, !sc.no_share};
  return sim::scenario::run_scenarios(suite, args);
}

// gdb on the board of the page: held at reset until gdb connects, as vboard
// run's board is; the pages are told while gdb holds it.
int serve_with_gdb(sim::ServeArgs args) {
  if (args.gdb_port >= 0) {
    args.attach = [port = args.gdb_port](sim::Board& board) -> std::unique_ptr<sim::BoardDebugger> {
      auto gdb = std::make_unique<sim::GdbLink>(board);
      std::string error;
      if (!gdb->listen(port, error)) {
        std::fprintf(stderr, "vboard: %s\n", error.c_str());
        return nullptr;
      }
      gdb->start(sim::stop_requested);
      return gdb;
    };
  }
  return sim::serve(args);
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
    case sim::Command::Kind::Help: std::fputs(sim::usage_text(), stdout); return 0;
    case sim::Command::Kind::Version: std::printf("vboard %s\n", VBOARD_VERSION); return 0;
    case sim::Command::Kind::Run: return sim::run(cmd.run);
    case sim::Command::Kind::Serve: return serve_with_gdb(cmd.serve);
    case sim::Command::Kind::Scenario:
      if ((!cmd.scenario.board.vcd_path.empty() &&
           !sim::check_output_file(cmd.scenario.board.vcd_path, "--vcd", error)) ||
          (!cmd.scenario.trace_path.empty() &&
           sim::scenario::runs_one_file(cmd.scenario.paths, cmd.scenario.repeat, cmd.scenario.shards) &&
           !sim::check_output_file(cmd.scenario.trace_path, "--trace", error)) ||
          (!cmd.scenario.junit_path.empty() && !sim::check_output_file(cmd.scenario.junit_path, "--junit", error))) {
        std::fprintf(stderr, "vboard: %s\n", error.c_str());
        return 2;
      }
      return scenario(cmd.scenario);
  }
  return 2;
}
