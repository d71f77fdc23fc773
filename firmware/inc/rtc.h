// Real-time clock: the time of day in the backup domain's counter (seconds
// since midnight), the date in RAM and in backup registers REG_03-REG_05, which
// keep it across restarts. The date rolls over in rtc_GetTime.
#pragma once

struct TTime {
  unsigned short year;
  unsigned short month;
  unsigned short date;
  unsigned short hour;
  unsigned short min;
  unsigned short sec;
  unsigned short msec;
};

#define START_YEAR 2013
#define START_MONTH 6
#define START_DATA 11
#define START_HOUR 14
#define START_MIN 30
#define START_SEC 0
#define START_MSEC 0
#define COUNT_VALUE 0
#define ALARM_VALUE 60
#define PRESC_VALUE_LS 32000
#define HOUR_IN_SEC 3600
#define MIN_IN_SEC 60
#define MSEC_IN_SEC 1000
#define DAY_IN_SEC 86400

extern TTime Time;

void rtc_Init(void);
TTime rtc_GetTime(void);
void rtc_TimeSet(TTime* ptime);
unsigned char rtc_GetDayInMonth(unsigned char month);
// One day forward on a date, by the clock's month rules (the year's two lowest
// bits tell a leap year); the calendar arithmetic of rtc_GetTime.
void rtc_NextDay(TTime* t);
