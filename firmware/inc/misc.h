// Shared helpers of every firmware module: the yes/no words, byte and bit
// macros, division with remainder, number-to-digits conversion, the calibrated
// busy-wait with its duration presets and the Internet header checksum.
#pragma once
#include <stdint.h>

#define TRUE true
#define FALSE false

struct uidiv_t {
  unsigned int q;
  unsigned int r;
};

// Delay calibration: core clock in MHz.
#define FCLK 16
#define PLL_Mul 2
#define CPU_CLK (FCLK * PLL_Mul)

#define BM(n) ((uint32_t)1u << (n))
#define LOBYTE(w) ((uint8_t)((w) & 0xFFu))
#define HIBYTE(w) ((uint8_t)(((w) >> 8) & 0xFFu))
#define MAKEWORD(lo, hi) ((uint16_t)((uint8_t)(lo) + 256u * (uint8_t)(hi)))
#define HINIBBLE(b) ((uint8_t)(((b) >> 4) & 0x0Fu))
#define LONIBBLE(b) ((uint8_t)((b) & 0x0Fu))
#define EXCHANGE(a) ((uint16_t)((((a) & 0xFFu) << 8) | (((a) >> 8) & 0xFFu)))
#define NO 0xFFFF

// Loop passes of delay() for about d microseconds (one pass is 32 core cycles).
#define DELAY(d) (CPU_CLK * (d) / 32 + 1)
#define DELAY_10NS DELAY(10)
#define DELAY_160NS DELAY(160)
#define DELAY_226NS DELAY(226)
#define DELAY_10US DELAY(10)
#define DELAY_15US DELAY(15)
#define DELAY_50US DELAY(50)
#define DELAY_100US DELAY(100)
#define DELAY_200US DELAY(200)
#define DELAY_500US DELAY(500)
#define DELAY_2SEC DELAY(2000000)

uidiv_t uidiv(unsigned int dividend, unsigned int divisor);
unsigned int uint2text(unsigned int val, unsigned char* str, unsigned int max_cnt);
void delay(unsigned int delay);
unsigned int CalcSum(void* buf, unsigned int size);
unsigned short CalcHeaderCS(void* buf, unsigned int size);
