// ADC input channel 7, converted continuously; the DMA controller copies each
// result into a ten-entry buffer, re-armed by the DMA interrupt. Also a polled
// averaging service over single conversions (adc_Work, fed by adc_IRQ).
#pragma once
#include <stdint.h>

#include "mcu.h"

extern volatile uint16_t ADCConvertedValue[10];
extern DMA_ChannelInitTypeDef DMA_InitStr;
extern DMA_CtrlDataInitTypeDef DMA_PriCtrlStr;
extern DMA_CtrlDataInitTypeDef DMA_AltCtrlStr;

// States of adc_Work.
enum { AS_IDLE = 0, AS_START, AS_WAIT_RES, AS_CNT };

void adc_Init(void);
uint16_t adc_result(void);
uint16_t adc_ToMillivolts(uint32_t raw);
uint32_t adc_GetMaxVal(void);
char adc_Work(uint32_t* psample);
void adc_IRQ(void);
char adc_GetSample(uint32_t* sample);
void adc_StartConvert(void);
