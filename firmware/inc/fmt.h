// Formatted printing into a character buffer without the C library's printf,
// which on the Cortex-M0 image would bring in the heap. Conversions: %d %i %u
// %x %X %c %s %%, with an optional 0 flag and width (%02d, %5u), and %W.PF,
// a fixed-point number: an int argument counted in units of 10^-P, printed as
// printf's %W.Pf prints that value ("%3.3F" of 37000 gives "37.000"). The
// output is cut to size - 1 characters and always terminated; the result is the
// length the whole text would have had.
#pragma once

int fmt_Print(char* buf, unsigned int size, const char* format, ...);
