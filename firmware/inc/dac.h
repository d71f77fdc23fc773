// The board's "DAC" output: a pulse train on PB11 and PB13 made in the TIMER1
// periodic interrupt; the high share follows a level that ramps 0 to 100.
#pragma once
#include <stdint.h>

void dac_Init(void);
void dac_DeInit(void);
uint32_t dac_Work(void);
void dac_PWM(void);
void dac_SampleOut(uint32_t sample);
uint32_t dac_GetMaxVal(void);
