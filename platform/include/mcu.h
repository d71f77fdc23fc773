// The MCU as the firmware sees it: register records, constants and the
// declarations of every platform operation.
#pragma once
#include "core_cm0.h"
#include "mcu_adc.h"
#include "mcu_bkp.h"
#include "mcu_dac.h"
#include "mcu_dma.h"
#include "mcu_iwdg.h"
#include "mcu_map.h"
#include "mcu_port.h"
#include "mcu_rst_clk.h"
#include "mcu_ssp.h"
#include "mcu_timer.h"
#include "mcu_uart.h"
#include "mcu_types.h"

#define PLATFORM_OP(number, cycles, ret, name, params) extern "C" ret name params;
#include "platform_ops.def"
#undef PLATFORM_OP

// Start-up entry and interrupt vector layout. The vector table is the firmware's;
// the reset entry is the platform's start-up code.
typedef void (*IsrVector)(void);
extern "C" void Reset_Handler(void);
extern "C" const IsrVector __vector_table[MCU_VECTOR_COUNT];
