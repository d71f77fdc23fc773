// Small formatted printing: integers, characters and strings.
#include "fmt.h"

#include <stdarg.h>

namespace {

// Builds text in the caller's buffer and counts what the whole text needs, even past the end.
// fmt_Print walks the format once and sends its output through put, directly or by way of
// PutNumber and PutFixed. put leaves room for the closing zero: with size 4, "abcdef" stores "abc"
// while len reaches 6.
struct Out {
  char* buf;
  unsigned int size;
  unsigned int len;
  void put(char c) {
    if (size != 0 && len + 1 < size) buf[len] = c;
    len++;
  }
};

void PutNumber(Out& out, unsigned int value, bool negative, unsigned int base, bool upper, unsigned int width,
               bool zero) {
  // Enough for 32 bits in base 10 (10 digits) or 16 (8 digits); a base below 8 would need more.
  char digits[12];
  unsigned int n = 0;
  // Runs at least once, so 0 prints as one digit. Digits come out lowest first and are written
  // back to front.
  do {
    const unsigned int d = value % base;
    digits[n++] = (char)(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
    value /= base;
  } while (value != 0);
  const unsigned int shown = n + (negative ? 1 : 0);
  // Spaces go before the sign and zeroes after it: -5 in width 4 is "  -5" or "-005".
  if (!zero)
    for (unsigned int i = shown; i < width; i++) out.put(' ');
  if (negative) out.put('-');
  if (zero)
    for (unsigned int i = shown; i < width; i++) out.put('0');
  while (n != 0) out.put(digits[--n]);
}

// A value counted in units of 10^-decimals: the integer part, the point and
// the decimals, padded to width as a whole.
void PutFixed(Out& out, int value, unsigned int width, unsigned int decimals, bool zero) {
  // Subtracting as unsigned also works for the most negative int, which has no positive
  // counterpart.
  const unsigned int magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
  unsigned int scale = 1;
  // Stops at 10^9, the largest power of ten that 32 bits hold.
  for (unsigned int i = 0; i < decimals && i < 9; i++) scale *= 10;
  const unsigned int whole = magnitude / scale, frac = magnitude % scale;
  unsigned int whole_digits = 1;
  for (unsigned int v = whole; v >= 10; v /= 10) whole_digits++;
  const unsigned int shown = whole_digits + (decimals != 0 ? decimals + 1 : 0) + (value < 0 ? 1 : 0);
  // The padding goes to the integer part. For -1234 with width 8 and 2 decimals, shown is 2 + 3 +
  // 1 = 6 and whole_width is 2 + 2 + 1 = 5, giving "  -12.34".
  const unsigned int whole_width = width > shown ? whole_digits + (width - shown) + (value < 0 ? 1 : 0) : 0;
  PutNumber(out, whole, value < 0, 10, false, whole_width, zero);
  if (decimals == 0) return;
  out.put('.');
  // Zero padding keeps the place value: 1205 with 2 decimals prints 12.05, not 12.5.
  PutNumber(out, frac, false, 10, false, decimals, true);
}

}  // namespace

// Returns the length of the full text without the closing zero; a result of size or more means
// that it was cut.
int fmt_Print(char* buf, unsigned int size, const char* format, ...) {
  Out out{buf, size, 0};
  va_list ap;
  va_start(ap, format);
  for (const char* p = format; *p != 0; p++) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    p++;
    bool zero = false;
    unsigned int width = 0;
    if (*p == '0') {
      zero = true;
      p++;
    }
    while (*p >= '0' && *p <= '9') width = width * 10 + (unsigned int)(*p++ - '0');
    unsigned int precision = 0;
    if (*p == '.') {
      p++;
      while (*p >= '0' && *p <= '9') precision = precision * 10 + (unsigned int)(*p++ - '0');
    }
    switch (*p) {
      case 'd':
      case 'i': {
        const int v = va_arg(ap, int);
        const unsigned int magnitude = v < 0 ? 0u - (unsigned int)v : (unsigned int)v;
        PutNumber(out, magnitude, v < 0, 10, false, width, zero);
        break;
      }
      case 'u': PutNumber(out, va_arg(ap, unsigned int), false, 10, false, width, zero); break;
      // Takes an int already scaled by the caller, not a floating-point value.
      case 'F': PutFixed(out, va_arg(ap, int), width, precision, zero); break;
      case 'x': PutNumber(out, va_arg(ap, unsigned int), false, 16, false, width, zero); break;
      case 'X': PutNumber(out, va_arg(ap, unsigned int), false, 16, true, width, zero); break;
      case 'c': out.put((char)va_arg(ap, int)); break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        unsigned int n = 0;
        for (const char* q = s; *q != 0; q++) n++;
        for (unsigned int i = n; i < width; i++) out.put(' ');
        for (const char* q = s; *q != 0; q++) out.put(*q);
        break;
      }
      case '%': out.put('%'); break;
      // Steps back so that the loop's increment lands on the terminator and not beyond it.
      case 0: p--; break;  // a lone % at the end
      default:
        out.put('%');
        out.put(*p);
        break;
    }
  }
  va_end(ap);
  // With size 0 the buffer is not touched at all.
  if (size != 0) buf[out.len < size ? out.len : size - 1] = 0;
  return (int)out.len;
}
