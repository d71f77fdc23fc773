// Failure register and the failure screen: one name per row from row 0, in flag
// order, then a halt that only the watchdog ends.
#include "error.h"

#include "disp.h"
#include "mcu.h"

static unsigned int Error;
static unsigned char str_line;

static const char* const kErrorNames[] = {
    "HSE_ERROR", "PLL_ERROR", "LSE_ERROR", "HSE2_ERROR", "RTC_WAIT1_ERROR", "RTC_WAIT2_ERROR",
};

void error_SetError(unsigned int error) { Error = Error | error; }

unsigned int error_Is(void) {
  if (Error == 0) return 0;
  disp_ClearFull();
  for (unsigned int i = 0; i < sizeof(kErrorNames) / sizeof(kErrorNames[0]); i++) {
    if ((Error & 0xFFu) & (1u << i)) {
      disp_ShowStr(0, str_line, (char*)kErrorNames[i]);
      str_line += 1;
    }
  }
  for (;;) __NOP();
}
