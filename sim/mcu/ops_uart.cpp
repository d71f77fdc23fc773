// UART operations. UART_Init computes the divisors for the baud rate from the
// UART clock, as the chip's library does: divisor = clock / (16 * baud), in
// 64ths, rounded.
#include "mcu/ops.h"

using namespace sim;

namespace {
// Carries out the firmware's UART calls as bus accesses on the simulated MCU, after number_of has
// matched the address to UART 1 or 2. number_of has no return after bad_argument, so it relies on
// that call not coming back. The calls build on each other: UART_BRGInit turns on the clock that
// UART_Init computes its divisors from, and UART_Init leaves the UART disabled until UART_Cmd
// enables it.
int number_of(UART_Regs* u, const char* op) {
  if (u == MCU_UART1) return 1;
  if (u == MCU_UART2) return 2;
  bad_argument(op, "a UART address", addr_of(u));
}
}  // namespace

extern "C" void UART_DeInit(UART_Regs* U) {
  OP_ENTER(UART_DeInit);
  number_of(U, "UART_DeInit");
  mcu.write32(addr_of(&U->CR), 0x300u);
  mcu.write32(addr_of(&U->IMSC), 0);
  mcu.write32(addr_of(&U->ICR), 0x7FFu);
  mcu.write32(addr_of(&U->LCR_H), 0);
  mcu.write32(addr_of(&U->IBRD), 0);
  mcu.write32(addr_of(&U->FBRD), 0);
}

extern "C" void UART_BRGInit(UART_Regs* U, uint32_t div) {
  OP_ENTER(UART_BRGInit);
  const int n = number_of(U, "UART_BRGInit");
  if (div > UART_HCLKdiv128) bad_argument("UART_BRGInit", "divider", div);
  const uint32_t shift = n == 1 ? RST_CLK_UART1_BRG_SHIFT : RST_CLK_UART2_BRG_SHIFT;
  const uint32_t en = n == 1 ? RST_CLK_UART1_CLK_EN : RST_CLK_UART2_CLK_EN;
  // Replaces this UART's divider and sets its enable bit; the other UART's fields in the same
  // register are kept.
  modify(mcu, addr_of(&MCU_RST_CLK->UART_CLOCK), 0xFFu << shift, (div << shift) | en);
}

extern "C" ErrorStatus UART_Init(UART_Regs* U, const UART_InitTypeDef* s) {
  OP_ENTER(UART_Init);
  const int n = number_of(U, "UART_Init");
  const uint64_t hz = mcu.rst_clk.uart_hz(n);
  // The clock reads 0 until UART_BRGInit has enabled it, and ERROR then comes back with no
  // register touched.
  if (hz == 0 || s->UART_BaudRate == 0) return ERROR;
  // Adding half the baud rate rounds to nearest. At 8 MHz and 115200 baud this gives 32057600 /
  // 115200 = 278, stored as IBRD 4 and FBRD 22 (4 * 64 + 22).
  const uint64_t div64 = (hz * 4 + s->UART_BaudRate / 2) / s->UART_BaudRate;  // clock * 64 / (16 * baud)
  // Keeps the whole part between 1 and 0xFFFF: 1000000 baud from 8 MHz gives 32 and is refused.
  if (div64 < 64 || div64 > 0xFFFFull * 64) return ERROR;
  // The line must be idle while it is set up.
  modify(mcu, addr_of(&U->CR), UART_CR_UARTEN, 0);
  mcu.write32(addr_of(&U->IBRD), static_cast<uint32_t>(div64 / 64));
  mcu.write32(addr_of(&U->FBRD), static_cast<uint32_t>(div64 % 64));
  // Each setting is masked to its own bits, so a stray bit in one cannot change another.
  mcu.write32(addr_of(&U->LCR_H), (s->UART_WordLength & 0x60u) | (s->UART_StopBits & UART_LCR_H_STP2) |
                                      (s->UART_Parity & 0x86u) | (s->UART_FIFOMode & UART_LCR_H_FEN));
  modify(mcu, addr_of(&U->CR), UART_CR_TXE | UART_CR_RXE, s->UART_HardwareFlowControl & (UART_CR_TXE | UART_CR_RXE));
  // The produced rate is within 3 % of the one asked for, or the set-up failed.
  const uint64_t produced = hz * 4 / div64;
  // The operands are unsigned, so the smaller is taken from the larger to avoid wrapping.
  const uint64_t diff = produced > s->UART_BaudRate ? produced - s->UART_BaudRate : s->UART_BaudRate - produced;
  // For 115200 baud from 8 MHz the produced rate is 115107, and 93 * 100 is well under 345600. An
  // ERROR here comes after the registers have been written.
  return diff * 100 <= 3ull * s->UART_BaudRate ? SUCCESS : ERROR;
}

extern "C" void UART_ITConfig(UART_Regs* U, uint32_t it, FunctionalState state) {
  OP_ENTER(UART_ITConfig);
  number_of(U, "UART_ITConfig");
  modify(mcu, addr_of(&U->IMSC), it, state == ENABLE ? it : 0);
}

extern "C" void UART_Cmd(UART_Regs* U, FunctionalState state) {
  OP_ENTER(UART_Cmd);
  number_of(U, "UART_Cmd");
  modify(mcu, addr_of(&U->CR), UART_CR_UARTEN, state == ENABLE ? UART_CR_UARTEN : 0);
}

extern "C" void UART_SendData(UART_Regs* U, uint16_t data) {
  OP_ENTER(UART_SendData);
  number_of(U, "UART_SendData");
  // Only the low byte goes out: 0x1FF is sent as 0xFF.
  mcu.write32(addr_of(&U->DR), data & 0xFFu);
}

extern "C" uint16_t UART_ReceiveData(UART_Regs* U) {
  OP_ENTER(UART_ReceiveData);
  number_of(U, "UART_ReceiveData");
  // Keeps 16 bits of DR, not just the data byte, so a caller wanting the byte alone must mask it.
  return static_cast<uint16_t>(mcu.read32(addr_of(&U->DR)));
}

extern "C" ITStatus UART_GetITStatus(UART_Regs* U, uint32_t it) {
  OP_ENTER(UART_GetITStatus);
  number_of(U, "UART_GetITStatus");
  return (mcu.read32(addr_of(&U->MIS)) & it) ? SET : RESET;
}

extern "C" void UART_ClearITPendingBit(UART_Regs* U, uint32_t it) {
  OP_ENTER(UART_ClearITPendingBit);
  number_of(U, "UART_ClearITPendingBit");
  mcu.write32(addr_of(&U->ICR), it);
}

extern "C" FlagStatus UART_GetFlagStatus(UART_Regs* U, uint32_t flag) {
  OP_ENTER(UART_GetFlagStatus);
  number_of(U, "UART_GetFlagStatus");
  return (mcu.read32(addr_of(&U->FR)) & flag) ? SET : RESET;
}
