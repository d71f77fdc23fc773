// Real-time clock on the backup domain's counter, clocked by the LSI through a
// prescaler of 32000 (one step taken as one second).
#include "rtc.h"

#include "error.h"
#include "mcu.h"

// Splits the clock in two: the hardware counter holds the seconds of the day, while the date lives
// in Time and is mirrored in backup registers REG_03 to REG_05. rtc_GetTime joins them, moving
// full days from the counter into the date, so the date advances only when it is called. rtc_Init
// has to come first, since it starts the counter and loads the date.
TTime Time;

static unsigned int time_HMS2Sec(void) { return Time.hour * HOUR_IN_SEC + Time.min * MIN_IN_SEC + Time.sec; }

static void SetRTC(unsigned short year, unsigned short month, unsigned short date, unsigned short hour,
                   unsigned short min, unsigned short sec, unsigned short msec) {
  (void)msec;
  Time.year = year;
  Time.month = month;
  Time.date = date;
  Time.hour = hour;
  Time.min = min;
  Time.sec = sec;
  Time.msec = 0;
  MCU_BKP->REG_03 = year;
  MCU_BKP->REG_04 = month;
  MCU_BKP->REG_05 = date;
  // The counter runs on the slow LSI clock, so an earlier write has to finish before the next one
  // starts.
  BKP_RTC_WaitForUpdate();
  BKP_RTC_SetCounter(time_HMS2Sec());
  BKP_RTC_WaitForUpdate();
}

static void rtc_Adjust(void) {
  BKP_RTC_WaitForUpdate();
  // The two marks show that the backup registers already hold a date. Without them, the marks and
  // the start values are written; with them, only the date is loaded and the counter is left
  // alone.
  if ((MCU_BKP->REG_01 & 0xFFFF) == 0x555A && (MCU_BKP->REG_02 & 0xFFFF) == 0x4545) {
    Time.year = (unsigned short)(MCU_BKP->REG_03 & 0xFFFF);
    Time.month = (unsigned short)(MCU_BKP->REG_04 & 0xFFFF);
    Time.date = (unsigned short)(MCU_BKP->REG_05 & 0xFFFF);
  } else {
    MCU_BKP->REG_01 = 0x555A;
    MCU_BKP->REG_02 = 0x4545;
    BKP_RTC_WaitForUpdate();
    SetRTC(START_YEAR, START_MONTH, START_DATA, START_HOUR, START_MIN, START_SEC, START_MSEC);
  }
}

void rtc_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_PORTB, ENABLE);
  RST_CLK_PCLKcmd(RST_CLK_PCLK_BKP, ENABLE);
  BKP_RTC_Reset(ENABLE);
  BKP_RTC_Reset(DISABLE);
  RST_CLK_LSIadjust(12);
  BKP_RTCclkSource(BKP_RTC_LSIclk);
  // The counter is clocked from the LSI, so it has to be running before the writes below.
  while (RST_CLK_LSIstatus() != SUCCESS) {
  }
  BKP_RTC_WaitForUpdate();
  BKP_RTC_SetPrescaler(PRESC_VALUE_LS);
  BKP_RTC_WaitForUpdate();
  BKP_RTC_SetCounter(COUNT_VALUE);
  BKP_RTC_WaitForUpdate();
  BKP_RTC_SetAlarm(ALARM_VALUE);
  BKP_RTC_WaitForUpdate();
  BKP_RTC_Enable(ENABLE);
  rtc_Adjust();
}

void rtc_NextDay(TTime* t) {
  t->date += 1;
  switch (t->month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      if (t->date > 31) {
        t->date = 1;
        t->month += 1;
        if (t->month > 12) {
          t->month = 1;
          t->year += 1;
        }
      }
      break;
    case 2:
      // A year divisible by 4 counts as a leap year, which matches the calendar from 1901 to 2099.
      if ((t->year & 3) == 0) {
        if (t->date > 29) {
          t->date = 1;
          t->month = 3;
        }
      } else if (t->date > 28) {
        t->date = 1;
        t->month = 3;
      }
      break;
    case 4: case 6: case 9: case 11:
      if (t->date > 30) {
        t->date = 1;
        t->month += 1;
      }
      break;
    default:
      break;  // no month end outside 1-12
  }
}

TTime rtc_GetTime(void) {
  error_Is();
  unsigned int counter = BKP_RTC_GetCounter();
  // Runs once for each full day since the last call: 90061 leaves 3661, moves the date on by one
  // and reads as 01:01:01. The new date is saved so that rtc_Adjust finds it after a restart.
  while (counter >= DAY_IN_SEC) {
    counter -= DAY_IN_SEC;
    BKP_RTC_SetCounter(counter);
    BKP_RTC_WaitForUpdate();
    rtc_NextDay(&Time);
    MCU_BKP->REG_03 = Time.year;
    MCU_BKP->REG_04 = Time.month;
    MCU_BKP->REG_05 = Time.date;
    BKP_RTC_WaitForUpdate();
  }
  Time.hour = (unsigned short)(counter / HOUR_IN_SEC);
  const unsigned int rest = counter % HOUR_IN_SEC;
  Time.min = (unsigned short)(rest / MIN_IN_SEC);
  Time.sec = (unsigned short)(rest % MIN_IN_SEC);
  return Time;
}

void rtc_TimeSet(TTime* ptime) {
  SetRTC(ptime->year, ptime->month, ptime->date, ptime->hour, ptime->min, ptime->sec, 0);
}

unsigned char rtc_GetDayInMonth(unsigned char month) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    // February follows the year in Time, not a year the caller may be editing. A month outside
    // 1-12 gives 30.
    case 2: return (Time.year & 3) == 0 ? 29 : 28;
    default: return 30;
  }
}
