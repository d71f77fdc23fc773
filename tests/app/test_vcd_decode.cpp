// vboard's VCD read by another tool: sigrok-cli's UART decoder finds the
// firmware's first status line on the board's transmit line, by the pin's
// name in the default file and by the board's name with the board scope
// alone (the debugging guide's example). Skipped where sigrok-cli or its
// VCD input or UART decoder is not installed (tools/install-deps installs it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "run_vboard.h"

namespace {

// What a shell command writes on stdout, and whether it exited with 0.
bool shell(const std::string& command, std::string& out) {
  out.clear();
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  return pclose(p) == 0;
}

// sigrok-cli with the VCD input and the UART decoder, as its list shows them
// ("  vcd   Value Change Dump data", "  uart  Universal Asynchronous ...").
bool sigrok_decodes_uart_from_vcd() {
  std::string list;
  if (!shell("sigrok-cli -L 2>/dev/null", list)) return false;
  return list.find("\n  vcd ") != std::string::npos && list.find("\n  uart ") != std::string::npos;
}

}  // namespace

TEST(VcdDecode, SigrokReadsTheStatusLineByThePinsAndByTheBoardsName) {
  if (!sigrok_decodes_uart_from_vcd())
    GTEST_SKIP() << "sigrok-cli with its vcd input and uart decoder is not installed";
  const struct Case {
    const char* scope;
    const char* channel;
  } cases[] = {{"both", "PB0"}, {"board", "UART_TX"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scope);
    const std::string vcd = ::testing::TempDir() + "/uart_" + k.scope + "_" + std::to_string(getpid()) + ".vcd";
    // The first status line goes out at 10.21 s; 100 ms hold it whole.
    const VboardRun r = run_vboard("run --for 10.3s --events none --vcd " + vcd + " --vcd-scope " + k.scope +
                                   " --vcd-signals UART_TX --vcd-from 10.2s");
    ASSERT_EQ(r.status, 0) << r.out;
    // At 1 GHz (the file's 1 ns) sigrok would make ten billion samples: one
    // in a hundred is still 87 samples a bit at 115200 baud.
    std::string decoded;
    const bool ok = shell(
        "sigrok-cli -I vcd:downsample=100 -i " + vcd + " -P uart:rx=" + k.channel + ":baudrate=115200 -B uart=rx 2>&1",
        decoded);
    std::remove(vcd.c_str());
    EXPECT_TRUE(ok) << decoded;
    // The first line, 2013.6.11 14:30:0 on the calibrated engine; whole
    // lines on any engine (the estimate per block of a sanitizer build sends
    // them at other instants).
    EXPECT_TRUE(std::regex_match(decoded, std::regex(R"((2013\.6\.11 14:30:\d+ \r\n> )+)"))) << decoded;
    if (VBOARD_CALIBRATED) {
      EXPECT_EQ(decoded, "2013.6.11 14:30:0 \r\n> ");
    }
  }
}
