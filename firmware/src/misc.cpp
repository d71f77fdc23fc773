// Numeric and checksum helpers, and the calibrated busy-wait.
#include "misc.h"

#include "mcu.h"

uidiv_t uidiv(unsigned int dividend, unsigned int divisor) {
  uidiv_t res;
  res.q = dividend / divisor;
  res.r = dividend - res.q * divisor;
  return res;
}

// Digits end at the last position of the field; the rest of the field is left
// as it was and no terminating zero is written.
unsigned int uint2text(unsigned int val, unsigned char* str, unsigned int max_cnt) {
  if (max_cnt == 0) return 0;
  if (val == 0) {
    str[max_cnt - 1] = '0';
    return 1;
  }
  unsigned int cnt = 0;
  unsigned int pos = max_cnt - 1;
  while (val != 0 && cnt < max_cnt) {
    uidiv_t d = uidiv(val, 10);
    str[pos] = (unsigned char)(d.r + 48);
    cnt++;
    val = d.q;
    if (pos != 0) pos--;
  }
  return cnt;
}

// delay + 1 passes of 32 core cycles; interrupts keep running and lengthen it.
void delay(unsigned int delay) { __delay_loop(delay); }

unsigned int CalcSum(void* buf, unsigned int size) {
  const unsigned char* p = (const unsigned char*)buf;
  unsigned int sum = 0;
  while (size > 1) {
    sum += (unsigned int)*(const unsigned short*)p;
    p += 2;
    size -= 2;
  }
  if (size == 1) sum += *p;
  return sum;
}

unsigned short CalcHeaderCS(void* buf, unsigned int size) {
  unsigned int cs = CalcSum(buf, size);
  while (cs >> 16) cs = (cs & 0xFFFFu) + (cs >> 16);
  return (unsigned short)~cs;
}
