// Failure register: start-up failures as flags; a non-empty register stops the
// system with the list of failure names until the watchdog restarts it.
#pragma once

#define HSE_ERROR 1u
#define PLL_ERROR 2u
#define LSE_ERROR 4u
#define HSE2_ERROR 8u
#define RTC_WAIT1_ERROR 16u
#define RTC_WAIT2_ERROR 32u

void error_SetError(unsigned int error);
unsigned int error_Is(void);
