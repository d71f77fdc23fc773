// A small stand-in for the chip under the firmware's UART driver and PS/2
// receiver, for the fuzz targets: the platform operations and NVIC registers
// those modules use, UART1 with its holding and shift registers, the PS/2 data
// pin on PA2 and the system tick, all driven by the target. It runs thousands
// of inputs a second where a virtual board would run a few; timing, other
// peripherals and interrupts in the middle of main-loop code are left out.
// Interrupts are taken only when the target asks, between main-loop calls.
#pragma once
#include <cstdint>
#include <string>

#include "mcu.h"

namespace fake_mcu {

// Everything back to power-on: lines disabled, UART idle, tick 0.
void reset();
bool irq_enabled(IRQn_Type irq);

// UART1, the PC's end: a byte arrives (it waits in the receive holding
// register; one that arrives while the last is still there is lost and counted).
void uart_receive(uint8_t byte);
// The byte on the line has gone out; false when the transmitter was idle.
bool uart_line_done();
bool uart_transmitting();
const std::string& uart_sent();
void uart_clear_sent();
unsigned uart_overruns();
// The UART asks for its interrupt (an enabled flag is set).
bool uart_interrupt_asked();

// The PS/2 data line, PA2, as PORT_ReadInputData(MCU_PORTA) reads it.
void set_ps2_data(bool high);

// The system tick that itmr_GetTick returns.
void set_tick(unsigned tick);
unsigned tick();

}  // namespace fake_mcu
