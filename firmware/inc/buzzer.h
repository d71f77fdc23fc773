// Buzzer on PA5 (high = sounding): a beep of a given number of ticks, requested
// by buzzer_On and carried out by buzzer_Work on every main-loop pass.
#pragma once

#define BUZZER buzzer_On(200)

void buzzer_Init(void);
void buzzer_On(unsigned int length);
void buzzer_Work(void);
