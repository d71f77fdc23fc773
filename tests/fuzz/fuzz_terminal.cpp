// Fuzz target: the firmware's command terminal (terminal.cpp) on its UART
// driver (uart.cpp), on the stand-in chip. The first input byte sets the pace:
// bits 0-2 how many bytes arrive per main-loop pass (1-8; the loop takes one),
// bits 3-5 how many bytes the line sends per pass (0: as many as are waiting,
// so the transmit queue never fills). The other bytes arrive on UART1 as sent
// from the PC. Checked: the driver never writes over a byte still waiting to be
// sent and leaves the UART interrupt enabled after every call; the board sends
// nothing but the terminal's replies, whole ones unless the transmit queue was
// slower than the replies, and no more than one line's worth per line feed.
#include <string>
#include <vector>

#include "fake_mcu.h"
#include "fuzz_target.h"
#include "terminal.h"
#include "uart.h"

namespace {

// What the terminal sends, piece by piece as it hands them to the driver.
const std::vector<std::string> kReplies = {
    "hello: >", "help function!\r\n", "\r\n>", "goodbuy!\r\n", "session is not exists!\r\n>", "unknown cmd!\r\n>",
};
constexpr size_t kLongestLineReply = 25;  // "session is not exists!\r\n>"; "help" sends 16 + 3

// True when `out` is a run of replies; with `cut`, each may stop short (a full
// transmit queue refuses the rest of a string).
bool made_of_replies(const std::string& out, bool cut) {
  std::vector<bool> reach(out.size() + 1, false);
  reach[0] = true;
  for (size_t i = 0; i < out.size(); i++) {
    if (!reach[i]) continue;
    for (const std::string& r : kReplies) {
      size_t n = 0;
      while (n < r.size() && i + n < out.size() && out[i + n] == r[n]) n++;
      for (size_t k = 1; k <= n; k++)
        if (k == r.size() || cut) reach[i + k] = true;
    }
  }
  return reach[out.size()];
}

void check_interrupt_enabled(const char* after) {
  FUZZ_CHECK(fake_mcu::irq_enabled(UART1_IRQn), std::string("UART1's interrupt left disabled after ") + after);
}

// Runs the UART interrupt while the UART asks for it and its line is enabled.
void take_interrupts() {
  for (int n = 0; fake_mcu::irq_enabled(UART1_IRQn) && fake_mcu::uart_interrupt_asked(); n++) {
    FUZZ_CHECK(n < 16, "the UART interrupt keeps asking after uart_IRQ served it");
    uart_IRQ();
    check_interrupt_enabled("uart_IRQ");
  }
}

// The line sends `bytes` bytes, or everything that is waiting when 0.
void transmit(unsigned bytes) {
  for (unsigned n = 0; bytes == 0 || n < bytes; n++) {
    if (!fake_mcu::uart_line_done()) break;
    take_interrupts();
  }
}

void main_loop_pass(unsigned tx_pace) {
  terminal_Work();
  check_interrupt_enabled("terminal_Work");
  transmit(tx_pace);
}

// Power-on state of the driver and the terminal: the queues empty, no session.
void start() {
  fake_mcu::reset();
  uart_Init(115200, UART_WordLength8b, UART_StopBits1, UART_Parity_No);
  check_interrupt_enabled("uart_Init");
  terminal_Init();
  // The sessions are static data that only a reset of the chip restores; the
  // terminal's own commands bring them back to closed.
  for (char c : std::string("connect\nexit\n")) {
    fake_mcu::uart_receive(static_cast<uint8_t>(c));
    take_interrupts();
    main_loop_pass(0);
  }
  FUZZ_CHECK(fake_mcu::uart_sent() == "hello: >goodbuy!\r\n",
             "opening and closing a session answered " + fuzz_escaped(fake_mcu::uart_sent()));
  fake_mcu::uart_clear_sent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned rx_pace = 1 + (data[0] & 7u);
  const unsigned tx_pace = (data[0] >> 3) & 7u;
  const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  start();

  size_t next = 0;
  while (next < in.size()) {
    for (unsigned n = 0; n < rx_pace && next < in.size(); n++) {
      fake_mcu::uart_receive(static_cast<uint8_t>(in[next++]));
      take_interrupts();
    }
    main_loop_pass(tx_pace);
  }
  // The main loop goes on until the receive queue (512 bytes) is empty, then
  // the line sends whatever is still waiting.
  for (int i = 0; i < BUF_SIZE + 8; i++) main_loop_pass(tx_pace);
  transmit(0);

  const std::string& out = fake_mcu::uart_sent();
  auto shown = [&] { return "received " + fuzz_escaped(in) + ", sent " + fuzz_escaped(out); };
  FUZZ_CHECK(fake_mcu::uart_overruns() == 0, "a received byte overran the last one: " + shown());
  FUZZ_CHECK(made_of_replies(out, tx_pace != 0), "the board sent something other than its replies: " + shown());
  size_t line_feeds = 0;
  for (char c : in) line_feeds += c == '\n';
  FUZZ_CHECK(out.size() <= line_feeds * kLongestLineReply, "more sent than the lines received call for: " + shown());
  return 0;
}
