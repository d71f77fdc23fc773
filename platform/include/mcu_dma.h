// The DMA controller: 32 channels described by control records in RAM (a
// primary table of 32 four-word records, the alternate table right after it,
// the whole 1024 bytes aligned to its size), basic and ping-pong cycles,
// request masks, burst-only channels, and the end-of-cycle interrupt. The
// records hold 32-bit bus addresses; the set-up records the firmware fills hold
// its own pointers, which DMA_Init turns into bus addresses.
#pragma once
#include <stdint.h>

#include "mcu_map.h"
#include "mcu_types.h"

struct DMA_Regs {
  IoReg STATUS;             // +0x00 read only: master enable, state, channel count - 1
  IoReg CFG;                // +0x04 write only: master enable in bit 0
  IoReg CTRL_BASE_PTR;      // +0x08 bus address of the primary table (bits 10-31)
  IoReg ALT_CTRL_BASE_PTR;  // +0x0C read only: the alternate table
  IoReg WAITONREQ_STATUS;   // +0x10
  IoReg CHNL_SW_REQUEST;    // +0x14 write only: a software request per channel
  IoReg CHNL_USEBURST_SET;  // +0x18 channels that serve burst requests only
  IoReg CHNL_USEBURST_CLR;  // +0x1C
  IoReg CHNL_REQ_MASK_SET;  // +0x20 channels whose requests are masked
  IoReg CHNL_REQ_MASK_CLR;  // +0x24
  IoReg CHNL_ENABLE_SET;    // +0x28 enabled channels
  IoReg CHNL_ENABLE_CLR;    // +0x2C
  IoReg CHNL_PRI_ALT_SET;   // +0x30 channels working on their alternate record
  IoReg CHNL_PRI_ALT_CLR;   // +0x34
  IoReg CHNL_PRIORITY_SET;  // +0x38
  IoReg CHNL_PRIORITY_CLR;  // +0x3C
  IoReg RESERVED[3];
  IoReg ERR_CLR;            // +0x4C bus error flag; a 1 written clears it
};
#define MCU_DMA ((DMA_Regs*)MCU_PERIPH_ADDR(MCU_DMA_INDEX))

#define DMA_CHANNELS 32
#define DMA_Channel_ADC 30u  // requests from ADC1's results

// A channel's control record in the table, as the controller reads it.
struct DMA_CtrlDataTypeDef {
  uint32_t DMA_SourceEndAddr;  // bus address of the last source item
  uint32_t DMA_DestEndAddr;    // bus address of the last destination item
  uint32_t DMA_Control;        // mode, transfers - 1, sizes, increments (below)
  uint32_t DMA_Unused;
};
// The table: primary records of channels 0-31, then the alternate ones.
extern "C" DMA_CtrlDataTypeDef DMA_ControlTable[2 * DMA_CHANNELS];

// DMA_Control fields
#define DMA_CTRL_MODE_MASK 0x7u
#define DMA_CTRL_NEXT_USEBURST (1u << 3)
#define DMA_CTRL_N_MINUS_1_SHIFT 4   // 10 bits
#define DMA_CTRL_R_POWER_SHIFT 14    // 4 bits: arbitrate after 2^R transfers
#define DMA_CTRL_SRC_PROT_SHIFT 18
#define DMA_CTRL_DST_PROT_SHIFT 21
#define DMA_CTRL_SRC_SIZE_SHIFT 24
#define DMA_CTRL_SRC_INC_SHIFT 26
#define DMA_CTRL_DST_SIZE_SHIFT 28
#define DMA_CTRL_DST_INC_SHIFT 30

enum : uint32_t {
  DMA_Mode_Stop = 0, DMA_Mode_Basic = 1, DMA_Mode_AutoRequest = 2, DMA_Mode_PingPong = 3,
};
// Increments of the source and destination address: by the item, or none.
enum : uint32_t { DMA_SourceIncByte = 0, DMA_SourceIncHalfword = 1, DMA_SourceIncWord = 2, DMA_SourceIncNo = 3 };
enum : uint32_t { DMA_DestIncByte = 0, DMA_DestIncHalfword = 1, DMA_DestIncWord = 2, DMA_DestIncNo = 3 };
enum : uint32_t { DMA_MemoryDataSize_Byte = 0, DMA_MemoryDataSize_HalfWord = 1, DMA_MemoryDataSize_Word = 2 };
// Transfers between two arbitrations: 2^n.
enum : uint32_t { DMA_Transfers_1 = 0, DMA_Transfers_2, DMA_Transfers_4, DMA_Transfers_8, DMA_Transfers_16 };
enum : uint32_t { DMA_SourcePrivileged = 1, DMA_DestPrivileged = 1 };
enum : uint32_t { DMA_Priority_Default = 0, DMA_Priority_High = 1 };
enum : uint32_t { DMA_BurstClear = 0, DMA_BurstSet = 1 };
enum : uint32_t { DMA_CTRL_DATA_PRIMARY = 0, DMA_CTRL_DATA_ALTERNATE = 1 };

// A transfer description as the firmware fills it: its own addresses, which
// hold a pointer on either target.
struct DMA_CtrlDataInitTypeDef {
  uintptr_t DMA_SourceBaseAddr;
  uintptr_t DMA_DestBaseAddr;
  uint32_t DMA_SourceIncSize;
  uint32_t DMA_DestIncSize;
  uint32_t DMA_MemoryDataSize;
  uint32_t DMA_Mode;
  uint32_t DMA_CycleSize;      // transfers in the cycle, 1-1024
  uint32_t DMA_NumContinuous;  // a DMA_Transfers_ value
  uint32_t DMA_SourceProtCtrl;
  uint32_t DMA_DestProtCtrl;
};

// A channel's set-up: its two transfer descriptions and its settings.
struct DMA_ChannelInitTypeDef {
  DMA_CtrlDataInitTypeDef* DMA_PriCtrlData;
  DMA_CtrlDataInitTypeDef* DMA_AltCtrlData;
  uint32_t DMA_ProtCtrl;
  uint32_t DMA_Priority;
  uint32_t DMA_UseBurst;
  uint32_t DMA_SelectDataStructure;
};
