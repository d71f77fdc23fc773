// UART1 driver: interrupt-driven 512-byte receive and transmit queues on PB0
// (transmit) and PB1 (receive).
#pragma once
#include <stdint.h>

#include "mcu.h"

struct TUARTSettings {
  uint32_t speed;
  uint16_t bit_cnt;
  uint16_t stop_bits;
  uint16_t parity;
};

#define BUF_SIZE 512

void uart_Init(uint32_t speed, uint16_t bit_cnt, uint16_t stop_bits, uint16_t parity);
bool uart_SendByte(char byte);
bool uart_SendStr(const char* str);
bool uart_SendBuf(const char* buf, uint32_t size);
bool uart_GetByte(char* pb);
void uart_IRQ(void);
void uart_GetSettings(TUARTSettings* settings);
void uart_SetSettings(const TUARTSettings* settings);
void uart_Test(void);
