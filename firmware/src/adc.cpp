// ADC sampling: continuous conversion of channel 7 into ADCConvertedValue by
// DMA (ping-pong, ten results a cycle), and the averaging service of 100
// single conversions every 1000 ticks.
#include "adc.h"

#include "cb.h"
#include "itmr.h"

// Samples the ADC in two ways. adc_Init sets up continuous conversion with DMA filling
// ADCConvertedValue in the background, and adc_result turns one entry into millivolts. The
// averaging path is a state machine stepped by adc_Work, which starts a conversion, waits for
// adc_IRQ to set StopConvert and sums samples taken from SampleCB. adc_Init must run first, as it
// prepares the ring buffer and the period's starting tick.
#define mADC_RES_DATA 0xFFF
#define BUF_SIZE 32
#define CONVERT_PERIOD 1000
#define CONV_CNT 100

volatile uint16_t ADCConvertedValue[10];
DMA_ChannelInitTypeDef DMA_InitStr;
DMA_CtrlDataInitTypeDef DMA_PriCtrlStr;
DMA_CtrlDataInitTypeDef DMA_AltCtrlStr;

static char SampleBuf[BUF_SIZE];
static TCB SampleCB;
static volatile char StopConvert;
static uint32_t ConvertPeriod;
static uint32_t ADCState;
static uint32_t conv_cnt;
static uint32_t sample;
static uint32_t sum;

static void FillCtrl(DMA_CtrlDataInitTypeDef* c) {
  c->DMA_SourceBaseAddr = (uintptr_t)&MCU_ADC->ADC1_RESULT;
  c->DMA_DestBaseAddr = (uintptr_t)ADCConvertedValue;
  c->DMA_SourceIncSize = DMA_SourceIncNo;
  c->DMA_DestIncSize = DMA_DestIncHalfword;
  c->DMA_MemoryDataSize = DMA_MemoryDataSize_HalfWord;
  c->DMA_Mode = DMA_Mode_PingPong;
  // Must not exceed the length of ADCConvertedValue, since the destination advances with each
  // result. The primary and alternate structures both start at entry 0, so the two ping-pong
  // halves overwrite the same ten entries.
  c->DMA_CycleSize = 10;
  c->DMA_NumContinuous = DMA_Transfers_1;
  c->DMA_SourceProtCtrl = DMA_SourcePrivileged;
  c->DMA_DestProtCtrl = DMA_DestPrivileged;
}

void adc_Init(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_RST_CLK | RST_CLK_PCLK_DMA | RST_CLK_PCLK_ADC, ENABLE);
  DMA_DeInit();
  DMA_StructInit(&DMA_InitStr);
  FillCtrl(&DMA_PriCtrlStr);
  FillCtrl(&DMA_AltCtrlStr);
  DMA_InitStr.DMA_PriCtrlData = &DMA_PriCtrlStr;
  DMA_InitStr.DMA_AltCtrlData = &DMA_AltCtrlStr;
  DMA_InitStr.DMA_Priority = DMA_Priority_Default;
  DMA_InitStr.DMA_UseBurst = DMA_BurstClear;
  DMA_InitStr.DMA_SelectDataStructure = DMA_CTRL_DATA_PRIMARY;
  DMA_Init(DMA_Channel_ADC, &DMA_InitStr);
  MCU_DMA->CHNL_REQ_MASK_CLR = 1u << DMA_Channel_ADC;
  MCU_DMA->CHNL_USEBURST_CLR = 1u << DMA_Channel_ADC;
  DMA_Cmd(DMA_Channel_ADC, ENABLE);

  ADC_DeInit();
  // ADC clock from CPU_C1 divided by 256, enabled; the ADCIU clock off.
  MCU_RST_CLK->ADC_MCO_CLOCK = 0x2FF0;
  // On, ADC clock, continuous, channel 7, internal reference, clock / 32,
  // temperature sensor on, trim 6, DELAY_GO 7, DELAY_ADC 15.
  MCU_ADC->ADC1_CFG |= 0xFEC2507Du;
  MCU_ADC->ADC1_STATUS = 2;
  cb_Init(&SampleCB, SampleBuf, BUF_SIZE);
  ConvertPeriod = itmr_GetTick();
  MCU_ADC->ADC1_CFG |= ADC_CFG_ADON;
  ADC1_ITConfig(ADC1_IT_OUT_OF_RANGE | ADC1_IT_END_OF_CONVERSION, DISABLE);
  NVIC_EnableIRQ(DMA_IRQn);
}

// About 0.788 mV a count: 0 gives 0, 1000 gives 787, 4095 gives 3226.
uint16_t adc_ToMillivolts(uint32_t raw) { return (uint16_t)((((raw * 12) / 14) * 1174) / 1277); }

uint16_t adc_result(void) {
  NVIC_EnableIRQ(DMA_IRQn);
  return adc_ToMillivolts(ADCConvertedValue[2]);
}

uint32_t adc_GetMaxVal(void) { return 4095; }

static char IsSample(void) { return cb_GetByteCnt(&SampleCB) >= 4 ? 1 : 0; }

static uint32_t GetSample(void) {
  char lo = 0, hi = 0;
  cb_GetByte(&SampleCB, &lo);
  cb_GetByte(&SampleCB, &hi);
  // Low byte first, as adc_IRQ queued it: 0xBC then 0x0A gives 188 + 256 * 10 = 2748. The unsigned
  // casts keep 0xBC from turning negative where char is signed.
  return (uint32_t)(unsigned char)lo + 256u * (unsigned char)hi;
}

char adc_GetSample(uint32_t* s) {
  if (!IsSample()) return 0;
  *s = GetSample();
  return 1;
}

void adc_StartConvert(void) { MCU_ADC->ADC1_CFG |= ADC_CFG_GO; }

void adc_IRQ(void) {
  const uint32_t res = MCU_ADC->ADC1_RESULT & mADC_RES_DATA;
  cb_AddByte(&SampleCB, (char)(res & 0xFF));
  cb_AddByte(&SampleCB, (char)(res >> 8));
  // Set after both bytes are queued, so the flag does not announce half a result.
  StopConvert = 1;
}

char adc_Work(uint32_t* psample) {
  switch (ADCState) {
    case AS_IDLE:
      if (itmr_IsTime(ConvertPeriod, CONVERT_PERIOD)) {
        ADCState = AS_START;
        // Timed from the start of the batch, so the conversions themselves count towards the next
        // 1000 ticks.
        ConvertPeriod = itmr_GetTick();
        conv_cnt = CONV_CNT;
        sum = 0;
      }
      return 0;
    case AS_START:
      adc_StartConvert();
      StopConvert = 0;
      conv_cnt--;
      ADCState = AS_WAIT_RES;
      return 0;
    default:
      if (StopConvert == 0) return 0;
      adc_GetSample(&sample);
      sum += sample;
      // conv_cnt was already lowered when this conversion started, so zero here marks the
      // hundredth pass. The sum is at most 100 * 4095 = 409500, well inside 32 bits.
      if (conv_cnt == 0) {
        ADCState = AS_IDLE;
        *psample = sum / CONV_CNT;
        return 1;
      }
      ADCState = AS_START;
      return 0;
  }
}
