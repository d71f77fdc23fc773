// Port operations. PORT_WriteBit changes the output latch atomically, so a pin
// write in an interrupt handler can never be undone by one in the main loop.
#include "mcu/ops.h"

using namespace sim;

namespace {
Port& port_of(Mcu& mcu, PORT_Regs* p, const char* op) {
  Port* port = mcu.port_at(addr_of(p));
  if (port == nullptr) bad_argument(op, "a port address", addr_of(p));
  return *port;
}
uint32_t spread2(uint16_t pins, uint32_t value) {
  uint32_t out = 0;
  for (int n = 0; n < 16; n++)
    if (pins & (1u << n)) out |= (value & 3u) << (2 * n);
  return out;
}
uint32_t mask2(uint16_t pins) { return spread2(pins, 3u); }
}  // namespace

// The driver is set up before the pulls, so that an output never shows its
// pull-up level for a moment on the way to its latch level.
extern "C" void PORT_Init(PORT_Regs* PORTx, const PORT_InitTypeDef* s) {
  OP_ENTER(PORT_Init);
  port_of(mcu, PORTx, "PORT_Init");
  const uint16_t pins = s->PORT_Pin;
  const uint32_t p32 = pins;
  modify(mcu, addr_of(&PORTx->OE), p32, s->PORT_OE == PORT_OE_OUT ? p32 : 0);
  modify(mcu, addr_of(&PORTx->FUNC), mask2(pins), spread2(pins, s->PORT_FUNC));
  modify(mcu, addr_of(&PORTx->ANALOG), p32, s->PORT_MODE == PORT_MODE_DIGITAL ? p32 : 0);
  modify(mcu, addr_of(&PORTx->PD), p32 | (p32 << 16),
         (s->PORT_PD == PORT_PD_OPEN ? p32 : 0) | (s->PORT_PD_SHM == PORT_PD_SHM_ON ? p32 << 16 : 0));
  modify(mcu, addr_of(&PORTx->PWR), mask2(pins), spread2(pins, s->PORT_SPEED));
  modify(mcu, addr_of(&PORTx->PULL), p32 | (p32 << 16),
         (s->PORT_PULL_DOWN == PORT_PULL_DOWN_ON ? p32 : 0) | (s->PORT_PULL_UP == PORT_PULL_UP_ON ? p32 << 16 : 0));
  modify(mcu, addr_of(&PORTx->GFEN), p32, s->PORT_GFEN == PORT_GFEN_ON ? p32 : 0);
}

extern "C" void PORT_DeInit(PORT_Regs* PORTx) {
  OP_ENTER(PORT_DeInit);
  port_of(mcu, PORTx, "PORT_DeInit");
  mcu.write32(addr_of(&PORTx->OE), 0);
  mcu.write32(addr_of(&PORTx->FUNC), 0);
  mcu.write32(addr_of(&PORTx->ANALOG), 0);
  mcu.write32(addr_of(&PORTx->PULL), 0);
  mcu.write32(addr_of(&PORTx->PD), 0);
  mcu.write32(addr_of(&PORTx->PWR), 0);
  mcu.write32(addr_of(&PORTx->GFEN), 0);
  mcu.write32(addr_of(&PORTx->RXTX), 0);
}

extern "C" void PORT_WriteBit(PORT_Regs* PORTx, uint32_t PORT_Pin, BitAction BitVal) {
  OP_ENTER(PORT_WriteBit);
  Port& port = port_of(mcu, PORTx, "PORT_WriteBit");
  if (!mcu.rst_clk.clocked(MCU_PORTA_INDEX + (port.letter() - 'A'))) return;
  port.write_latch_bits(static_cast<uint16_t>(PORT_Pin), BitVal != Bit_RESET);
}

extern "C" uint32_t PORT_ReadInputData(PORT_Regs* PORTx) {
  OP_ENTER(PORT_ReadInputData);
  port_of(mcu, PORTx, "PORT_ReadInputData");
  return mcu.read32(addr_of(&PORTx->RXTX)) & 0xFFFFu;
}

extern "C" uint32_t PORT_ReadInputDataBit(PORT_Regs* PORTx, uint32_t PORT_Pin) {
  OP_ENTER(PORT_ReadInputDataBit);
  port_of(mcu, PORTx, "PORT_ReadInputDataBit");
  return (mcu.read32(addr_of(&PORTx->RXTX)) & PORT_Pin) ? 1u : 0u;
}
