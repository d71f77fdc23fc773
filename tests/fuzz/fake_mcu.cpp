// The stand-in chip: platform operations and register bus for UART1, PA2 and
// the NVIC, and the firmware's tick, LED and capture set-up reduced to what the
// UART driver and the PS/2 receiver need. Any other register access stops the
// run, since it means the code under test reached a part this stand-in lacks.
#include "fake_mcu.h"

#include <cstdio>
#include <optional>

#include "fuzz_target.h"
#include "itmr.h"
#include "led.h"
#include "timcap.h"

namespace {

struct State {
  uint32_t nvic_enabled = 0;
  uint32_t nvic_ip[8] = {};
  // UART1
  bool uart_initialised = false, uart_on = false;
  uint32_t uart_imsc = 0, uart_ris = 0;
  std::optional<uint8_t> tx_holding, tx_shifting, rx_holding;
  std::string sent;
  unsigned overruns = 0;
  // PA2 and the tick
  uint32_t porta = 0xFFFFu;
  unsigned tick = 0;
};
State s;

bool is_uart1(const UART_Regs* u) { return u == MCU_UART1; }

std::string hex(uintptr_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(v));
  return buf;
}

// The holding register passes its byte to the idle shift register; the
// transmit interrupt then asks for the next one.
void uart_shift() {
  if (s.tx_shifting || !s.tx_holding) return;
  s.tx_shifting = s.tx_holding;
  s.tx_holding.reset();
  s.uart_ris |= UART_IT_TX;
}

}  // namespace

namespace fake_mcu {

void reset() { s = State{}; }
bool irq_enabled(IRQn_Type irq) { return (s.nvic_enabled >> (static_cast<uint32_t>(irq) & 31u)) & 1u; }

void uart_receive(uint8_t byte) {
  if (s.rx_holding) {
    s.overruns++;
    return;
  }
  s.rx_holding = byte;
  s.uart_ris |= UART_IT_RX;
}

bool uart_line_done() {
  if (!s.tx_shifting) return false;
  s.sent += static_cast<char>(*s.tx_shifting);
  s.tx_shifting.reset();
  uart_shift();
  return true;
}

bool uart_transmitting() { return s.tx_shifting.has_value(); }
const std::string& uart_sent() { return s.sent; }
void uart_clear_sent() { s.sent.clear(); }
unsigned uart_overruns() { return s.overruns; }

bool uart_interrupt_asked() { return (s.uart_ris & s.uart_imsc) != 0; }

void set_ps2_data(bool high) { s.porta = high ? (s.porta | PORT_Pin_2) : (s.porta & ~PORT_Pin_2); }
void set_tick(unsigned tick) { s.tick = tick; }
unsigned tick() { return s.tick; }

}  // namespace fake_mcu

// The register bus: only the NVIC's enable, disable and priority registers.
extern "C" uint32_t mmio_read32(uintptr_t addr) {
  if (addr == reinterpret_cast<uintptr_t>(&NVIC->ISER) || addr == reinterpret_cast<uintptr_t>(&NVIC->ICER))
    return s.nvic_enabled;
  for (int i = 0; i < 8; i++)
    if (addr == reinterpret_cast<uintptr_t>(&NVIC->IP[i])) return s.nvic_ip[i];
  fuzz_fail(__FILE__, __LINE__, "a register read the stand-in chip does not have", hex(addr));
}

extern "C" void mmio_write32(uintptr_t addr, uint32_t value) {
  if (addr == reinterpret_cast<uintptr_t>(&NVIC->ISER)) {
    s.nvic_enabled |= value;
    return;
  }
  if (addr == reinterpret_cast<uintptr_t>(&NVIC->ICER)) {
    s.nvic_enabled &= ~value;
    return;
  }
  for (int i = 0; i < 8; i++) {
    if (addr == reinterpret_cast<uintptr_t>(&NVIC->IP[i])) {
      s.nvic_ip[i] = value;
      return;
    }
  }
  fuzz_fail(__FILE__, __LINE__, "a register write the stand-in chip does not have", hex(addr));
}

// Platform operations.
extern "C" void RST_CLK_PCLKcmd(uint32_t, FunctionalState) {}
extern "C" void PORT_Init(PORT_Regs*, const PORT_InitTypeDef*) {}

extern "C" uint32_t PORT_ReadInputData(PORT_Regs* port) {
  FUZZ_CHECK(port == MCU_PORTA, "a port other than A read: " + hex(reinterpret_cast<uintptr_t>(port)));
  return s.porta;
}

extern "C" void UART_BRGInit(UART_Regs* u, uint32_t) { FUZZ_CHECK(is_uart1(u), "UART2 set up"); }

extern "C" ErrorStatus UART_Init(UART_Regs* u, const UART_InitTypeDef*) {
  FUZZ_CHECK(is_uart1(u), "UART2 set up");
  s.uart_initialised = true;
  return SUCCESS;
}

extern "C" void UART_ITConfig(UART_Regs* u, uint32_t it, FunctionalState on) {
  FUZZ_CHECK(is_uart1(u), "UART2 interrupts set up");
  s.uart_imsc = on == ENABLE ? (s.uart_imsc | it) : (s.uart_imsc & ~it);
}

extern "C" void UART_Cmd(UART_Regs* u, FunctionalState on) {
  FUZZ_CHECK(is_uart1(u), "UART2 switched");
  s.uart_on = on == ENABLE;
}

// A byte written while the holding register is still full is lost on the chip.
extern "C" void UART_SendData(UART_Regs* u, uint16_t data) {
  FUZZ_CHECK(is_uart1(u) && s.uart_initialised && s.uart_on, "a byte sent on a UART that is not set up");
  FUZZ_CHECK(!s.tx_holding, "a byte written over the one still waiting in the transmit holding register");
  s.tx_holding = static_cast<uint8_t>(data);
  s.uart_ris &= ~UART_IT_TX;
  uart_shift();
}

extern "C" uint16_t UART_ReceiveData(UART_Regs* u) {
  FUZZ_CHECK(is_uart1(u), "UART2 read");
  const uint16_t word = s.rx_holding ? *s.rx_holding : 0;
  s.rx_holding.reset();
  s.uart_ris &= ~UART_IT_RX;
  return word;
}

extern "C" ITStatus UART_GetITStatus(UART_Regs* u, uint32_t it) {
  FUZZ_CHECK(is_uart1(u), "UART2 status read");
  return (s.uart_ris & s.uart_imsc & it) ? SET : RESET;
}

extern "C" void UART_ClearITPendingBit(UART_Regs* u, uint32_t it) {
  FUZZ_CHECK(is_uart1(u), "UART2 interrupt cleared");
  s.uart_ris &= ~it;
}

// Firmware modules the driver and the receiver call, reduced to their effect here.
unsigned int itmr_GetTick(void) { return s.tick; }
bool itmr_IsTime(unsigned int stime, unsigned int ival) { return s.tick - stime >= ival + 1u; }
void led_Toggle(unsigned char) {}
// The capture set-up ends by enabling TIMER1's interrupt line.
void timcap1_Init(void) { NVIC_EnableIRQ(TIMER1_IRQn); }
