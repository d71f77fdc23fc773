// Indicator LEDs by number: LED 5 is the heartbeat, the others show activity.
#pragma once

void led_Init(void);
void led_Toggle(unsigned char num);
void led_Write(unsigned char num, bool on_off);
void led_Work(void);
