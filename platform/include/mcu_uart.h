// UART1 and UART2: baud-rate divisors, word length, parity, stop bits, the
// receive and transmit holding registers (FIFO off) or FIFOs, and interrupts.
#pragma once
#include "mcu_map.h"
#include "mcu_types.h"

struct UART_Regs {
  IoReg DR;      // +0x00 data; read: received byte with error flags in bits 8-11
  IoReg RSR_ECR; // +0x04 receive status / error clear
  IoReg reserved0[4];
  IoReg FR;      // +0x18 flags
  IoReg reserved1;
  IoReg ILPR;    // +0x20
  IoReg IBRD;    // +0x24 integer part of the baud divisor
  IoReg FBRD;    // +0x28 fractional part, in 64ths
  IoReg LCR_H;   // +0x2C line control: word length, FIFO, stop bits, parity
  IoReg CR;      // +0x30 control: enable, transmitter, receiver
  IoReg IFLS;    // +0x34
  IoReg IMSC;    // +0x38 interrupt masks
  IoReg RIS;     // +0x3C raw interrupt status
  IoReg MIS;     // +0x40 masked interrupt status
  IoReg ICR;     // +0x44 interrupt clear
};
#define MCU_UART1 ((UART_Regs*)MCU_PERIPH_ADDR(MCU_UART1_INDEX))
#define MCU_UART2 ((UART_Regs*)MCU_PERIPH_ADDR(MCU_UART2_INDEX))

// FR bits
#define UART_FLAG_BUSY (1u << 3)
#define UART_FLAG_RXFE (1u << 4)
#define UART_FLAG_TXFF (1u << 5)
#define UART_FLAG_RXFF (1u << 6)
#define UART_FLAG_TXFE (1u << 7)
// DR error bits
#define UART_Data_FE (1u << 8)
#define UART_Data_PE (1u << 9)
#define UART_Data_BE (1u << 10)
#define UART_Data_OE (1u << 11)
// LCR_H bits
#define UART_LCR_H_PEN (1u << 1)
#define UART_LCR_H_EPS (1u << 2)
#define UART_LCR_H_STP2 (1u << 3)
#define UART_LCR_H_FEN (1u << 4)
#define UART_LCR_H_WLEN_SHIFT 5
#define UART_LCR_H_SPS (1u << 7)
// CR bits
#define UART_CR_UARTEN (1u << 0)
#define UART_CR_TXE (1u << 8)
#define UART_CR_RXE (1u << 9)

enum : uint16_t {
  UART_WordLength5b = 0x00, UART_WordLength6b = 0x20, UART_WordLength7b = 0x40, UART_WordLength8b = 0x60,
};
enum : uint16_t { UART_StopBits1 = 0x00, UART_StopBits2 = 0x08 };
enum : uint16_t {
  UART_Parity_No = 0x00, UART_Parity_Odd = 0x02, UART_Parity_Even = 0x06, UART_Parity_1 = 0x82, UART_Parity_0 = 0x86,
};
enum : uint16_t { UART_FIFO_OFF = 0x00, UART_FIFO_ON = 0x10 };
enum : uint16_t {
  UART_HardwareFlowControl_None = 0,
  UART_HardwareFlowControl_TXE = UART_CR_TXE,
  UART_HardwareFlowControl_RXE = UART_CR_RXE,
};
// Interrupt bits (IMSC, RIS, MIS, ICR)
#define UART_IT_RX (1u << 4)
#define UART_IT_TX (1u << 5)
#define UART_IT_RT (1u << 6)
#define UART_IT_FE (1u << 7)
#define UART_IT_PE (1u << 8)
#define UART_IT_BE (1u << 9)
#define UART_IT_OE (1u << 10)

// UART clock divider applied to the core clock.
enum : uint32_t {
  UART_HCLKdiv1 = 0, UART_HCLKdiv2, UART_HCLKdiv4, UART_HCLKdiv8,
  UART_HCLKdiv16, UART_HCLKdiv32, UART_HCLKdiv64, UART_HCLKdiv128,
};

struct UART_InitTypeDef {
  uint32_t UART_BaudRate;
  uint16_t UART_WordLength;
  uint16_t UART_StopBits;
  uint16_t UART_Parity;
  uint16_t UART_FIFOMode;
  uint16_t UART_HardwareFlowControl;
};
