// Synchronous serial port SSP1 (SPI master here): clock prescaler and rate,
// clock polarity and phase, frame format and word length, 8-deep transmit and
// receive FIFOs with their status flags, enable and DMA requests.
#pragma once
#include "mcu_map.h"
#include "mcu_types.h"

struct SSP_Regs {
  IoReg CR0;    // +0x00 word length, frame format, SPO, SPH, SCR
  IoReg CR1;    // +0x04 loop-back, enable, slave mode, slave output disable
  IoReg DR;     // +0x08 write: into the transmit FIFO; read: from the receive FIFO
  IoReg SR;     // +0x0C read only: FIFO and busy flags
  IoReg CPSR;   // +0x10 clock prescale divisor, even, 2-254
  IoReg IMSC;   // +0x14 interrupt masks
  IoReg RIS;    // +0x18 raw interrupt status
  IoReg MIS;    // +0x1C masked interrupt status
  IoReg ICR;    // +0x20 interrupt clear
  IoReg DMACR;  // +0x24 DMA requests
};
#define MCU_SSP1 ((SSP_Regs*)MCU_PERIPH_ADDR(MCU_SSP1_INDEX))

// CR0 fields
#define SSP_CR0_DSS_MASK 0x000Fu   // word length - 1
#define SSP_CR0_FRF_MASK 0x0030u
#define SSP_CR0_SPO 0x0040u
#define SSP_CR0_SPH 0x0080u
#define SSP_CR0_SCR_SHIFT 8
// CR1 bits
#define SSP_CR1_LBM 0x1u
#define SSP_CR1_SSE 0x2u
#define SSP_CR1_MS 0x4u
#define SSP_CR1_SOD 0x8u

// Status flags
#define SSP_FLAG_TFE 0x01u   // transmit FIFO empty
#define SSP_FLAG_TNF 0x02u   // transmit FIFO not full
#define SSP_FLAG_RNE 0x04u   // receive FIFO not empty
#define SSP_FLAG_RFF 0x08u   // receive FIFO full
#define SSP_FLAG_BSY 0x10u   // a frame is being sent, or the transmit FIFO holds one

#define SSP_DMA_RXE 0x1u
#define SSP_DMA_TXE 0x2u

// SSP clock divider applied to the peripheral clock.
enum : uint32_t {
  SSP_HCLKdiv1 = 0, SSP_HCLKdiv2, SSP_HCLKdiv4, SSP_HCLKdiv8,
  SSP_HCLKdiv16, SSP_HCLKdiv32, SSP_HCLKdiv64, SSP_HCLKdiv128,
};

enum : uint32_t { SSP_ModeMaster = 0, SSP_ModeSlave = SSP_CR1_MS };
enum : uint32_t {
  SSP_WordLength4b = 3, SSP_WordLength5b, SSP_WordLength6b, SSP_WordLength7b, SSP_WordLength8b,
  SSP_WordLength9b, SSP_WordLength10b, SSP_WordLength11b, SSP_WordLength12b, SSP_WordLength13b,
  SSP_WordLength14b, SSP_WordLength15b, SSP_WordLength16b,
};
enum : uint32_t { SSP_SPH_1Edge = 0, SSP_SPH_2Edge = SSP_CR0_SPH };
enum : uint32_t { SSP_SPO_Low = 0, SSP_SPO_High = SSP_CR0_SPO };
enum : uint32_t { SSP_FRF_SPI_Motorola = 0x00, SSP_FRF_SSI_TI = 0x10, SSP_FRF_MICROWIRE = 0x20 };
enum : uint32_t {
  SSP_HardwareFlowControl_None = 0,
  SSP_HardwareFlowControl_LBM = SSP_CR1_LBM,
  SSP_HardwareFlowControl_SSE = SSP_CR1_SSE,
  SSP_HardwareFlowControl_SOD = SSP_CR1_SOD,
};

struct SSP_InitTypeDef {
  uint16_t SSP_SCR;        // serial clock rate: bit rate = SSP clock / (CPSDVSR * (1 + SCR))
  uint16_t SSP_CPSDVSR;    // clock prescale divisor, even, 2-254
  uint32_t SSP_Mode;
  uint32_t SSP_WordLength;
  uint32_t SSP_SPH;
  uint32_t SSP_SPO;
  uint32_t SSP_FRF;
  uint32_t SSP_HardwareFlowControl;
};
