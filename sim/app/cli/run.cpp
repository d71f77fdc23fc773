// Checks before the board and its options from the command line; see run_setup.h.
#include "app/cli/run.h"

#include <array>
#include <cstdio>

#include "bkp.h"
#include "serial.h"

namespace sim {

bool check_before_the_board(const RunArgs& args, std::unique_ptr<UartHost>& host) {
  std::string error;
  bool ok = (args.vcd_path.empty() || check_output_file(args.vcd_path, "--vcd", error)) &&
            (args.screenshot_path.empty() || check_output_file(args.screenshot_path, "--screenshot", error));
  if (ok && !args.backup_path.empty()) {
    // Only a regular file or a new name in an existing folder, never opened
    // when it could block; its contents must read.
    std::string target;
    bool exists = false;
    ok = find_backup_file(args.backup_path, target, exists, error);
    std::array<uint32_t, Bkp::kGeneralRegs> regs;
    if (ok && exists) ok = load_backup_file(args.backup_path, regs, exists, error);
  }
  uint32_t baud;
  SerialFormat format;
  if (ok && !parse_line_settings(args.uart_line, baud, format)) {
    error = "bad line settings '" + args.uart_line + "' (like 115200,8N1 or 9600,8E1)";
    ok = false;
  }
  if (ok && !args.uart.empty()) {
    host = UartHost::open(args.uart, error);
    ok = host != nullptr;
  }
  if (!ok) std::fprintf(stderr, "vboard: %s\n", error.c_str());
  return ok;
}


BoardOptions board_options_of(const RunArgs& args) {
  BoardOptions options;
  options.hse_fails = args.hse_fail;
  options.vcd_path = args.vcd_path;
  options.vcd_signals = args.vcd_signals;
  options.vcd_from = args.vcd_from;
  options.vcd_to = args.vcd_to;
  options.vcd_segment = args.vcd_segment;
  options.backup_path = args.backup_path;
  options.sa2_encoder = args.sa2_encoder;
  parse_ps2_device(args.ps2, options.ps2);
  options.adc_mv = args.adc_mv;
  options.lines_loopback = args.lines_loopback;
  options.bit_level = args.bit_level;
  if (args.engine.thumb) options.thumb_image = thumb_image_path(args.engine);
  return options;
}

#ifndef VBOARD_CM0_IMAGE
#define VBOARD_CM0_IMAGE "build/cm0/bin/demoboard.elf"
#endif

std::string thumb_image_path(const EngineChoice& e) { return e.image.empty() ? VBOARD_CM0_IMAGE : e.image; }

}  // namespace sim
