// System tick: a 32-bit counter advanced by the TIMER2 interrupt every
// 2.00175 ms (499.56 ticks per second). All firmware intervals are tick counts.
#pragma once

void itmr_Init(void);
unsigned int itmr_GetTick(void);
bool itmr_IsTime(unsigned int stime, unsigned int ival);
void itmr_Delay(unsigned int delay);
void itmr_AddTickCnt(void);
