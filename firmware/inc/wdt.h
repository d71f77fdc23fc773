// Independent watchdog: started at the end of start-up, reloaded by every
// main-loop pass; about 6.55 s without a reload resets the chip.
#pragma once

void wdt_Init(void);
void wdt_ReLoad(void);
void wdt_Test(void);
