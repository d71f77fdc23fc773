// TIMER1 for the shared edge line PA0: falling-edge capture for the PS/2
// devices and the encoder, or a ~15.96 kHz periodic tick for the DAC output.
#pragma once

#include "mcu.h"

#define TIM1_LOCK() NVIC_DisableIRQ(TIMER1_IRQn)
#define TIM1_UNLOCK() NVIC_EnableIRQ(TIMER1_IRQn)

void timcap1_Init(void);
void timcap1_DeInit(void);
void timcap2_Init(void);
void timcap2_DeInit(void);
