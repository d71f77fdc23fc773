// SSP operations.
#include "mcu/ops.h"

using namespace sim;

namespace {
void check(Mcu& mcu, SSP_Regs* s, const char* op) {
  // The status and data helpers below go straight to SSP1 whatever pointer the caller gave, so any
  // other address has to be refused here.
  if (addr_of(s) != MCU_PERIPH_ADDR(MCU_SSP1_INDEX)) bad_argument(op, "an SSP address", addr_of(s));
  (void)mcu;
}

// The status and data registers go by for every word: the bus's access to
// them as Mcu::read32 and write32 make it (its cycles, and nothing while the
// SSP's clock is off), without looking for the register.
uint32_t bus_status(Mcu& mcu) {
  // The cycles are charged before the gate is tested, so an access costs the same with the clock
  // off, as it does in Mcu::read32.
  mcu.cpu().spend(Mcu::kBusCycles);
  return mcu.rst_clk.clocked(MCU_SSP1_INDEX) ? mcu.ssp1().status() : 0;
}
uint32_t bus_read_data(Mcu& mcu) {
  mcu.cpu().spend(Mcu::kBusCycles);
  return mcu.rst_clk.clocked(MCU_SSP1_INDEX) ? mcu.ssp1().read_data() : 0;
}
void bus_write_data(Mcu& mcu, uint32_t value) {
  mcu.cpu().spend(Mcu::kBusCycles);
  if (mcu.rst_clk.clocked(MCU_SSP1_INDEX)) mcu.ssp1().write_data(value);
}
}  // namespace

extern "C" void SSP_DeInit(SSP_Regs* S) {
  OP_ENTER(SSP_DeInit);
  check(mcu, S, "SSP_DeInit");
  // CR1 goes first because it holds the enable bit: the SSP is stopped before its format and clock
  // divisor change.
  mcu.write32(addr_of(&S->CR1), 0);
  mcu.write32(addr_of(&S->CR0), 0);
  mcu.write32(addr_of(&S->CPSR), 0);
  mcu.write32(addr_of(&S->IMSC), 0);
  mcu.write32(addr_of(&S->ICR), 0x3u);
  mcu.write32(addr_of(&S->DMACR), 0);
}

extern "C" void SSP_BRGInit(SSP_Regs* S, uint32_t div) {
  OP_ENTER(SSP_BRGInit);
  check(mcu, S, "SSP_BRGInit");
  if (div > SSP_HCLKdiv128) bad_argument("SSP_BRGInit", "divider", div);
  // The divider is in the clock controller, not in the SSP, so this works while the SSP's own gate
  // is off. It also turns on the SSP's clock enable, which SSP_DeInit does not turn off again.
  modify(mcu, addr_of(&MCU_RST_CLK->SSP_CLOCK), 0xFFu << RST_CLK_SSP1_BRG_SHIFT,
         (div << RST_CLK_SSP1_BRG_SHIFT) | RST_CLK_SSP1_CLK_EN);
}

extern "C" void SSP_StructInit(SSP_InitTypeDef* s) {
  OP_ENTER(SSP_StructInit);
  (void)mcu;
  *s = SSP_InitTypeDef{};
  // SSP_Init refuses a divisor below 2, so the defaults must supply a valid one.
  s->SSP_CPSDVSR = 2;
  s->SSP_WordLength = SSP_WordLength8b;
}

extern "C" void SSP_Init(SSP_Regs* S, const SSP_InitTypeDef* s) {
  OP_ENTER(SSP_Init);
  check(mcu, S, "SSP_Init");
  // The divisor must be even and from 2 to 254: 3 fails on its low bit and 256 on the range.
  if (s->SSP_CPSDVSR < 2 || s->SSP_CPSDVSR > 254 || (s->SSP_CPSDVSR & 1u))
    bad_argument("SSP_Init", "clock prescale divisor", s->SSP_CPSDVSR);
  if (s->SSP_WordLength < SSP_WordLength4b || s->SSP_WordLength > SSP_WordLength16b)
    bad_argument("SSP_Init", "word length", s->SSP_WordLength);
  // Only the clock rate is shifted into place. The phase, polarity and frame format values are
  // already at their register positions and are just masked.
  mcu.write32(addr_of(&S->CR0), (static_cast<uint32_t>(s->SSP_SCR & 0xFFu) << SSP_CR0_SCR_SHIFT) |
                                    (s->SSP_SPH & SSP_CR0_SPH) | (s->SSP_SPO & SSP_CR0_SPO) |
                                    (s->SSP_FRF & SSP_CR0_FRF_MASK) | (s->SSP_WordLength & SSP_CR0_DSS_MASK));
  mcu.write32(addr_of(&S->CPSR), s->SSP_CPSDVSR);
  // The whole register is replaced, so an enable from an earlier SSP_Cmd is not kept; SSP_Cmd
  // belongs after this call. The mask 0xB leaves out bit 2, so the flow control value cannot
  // change the master or slave choice.
  mcu.write32(addr_of(&S->CR1), (s->SSP_Mode & SSP_CR1_MS) | (s->SSP_HardwareFlowControl & 0xBu));
}

extern "C" void SSP_Cmd(SSP_Regs* S, FunctionalState state) {
  OP_ENTER(SSP_Cmd);
  check(mcu, S, "SSP_Cmd");
  modify(mcu, addr_of(&S->CR1), SSP_CR1_SSE, state == ENABLE ? SSP_CR1_SSE : 0);
}

extern "C" void SSP_DMACmd(SSP_Regs* S, uint32_t req, FunctionalState state) {
  OP_ENTER(SSP_DMACmd);
  check(mcu, S, "SSP_DMACmd");
  // Bits above the low two are dropped without an error. With both requests on, disabling request
  // 1 leaves DMACR at 2.
  modify(mcu, addr_of(&S->DMACR), req & 3u, state == ENABLE ? (req & 3u) : 0);
}

extern "C" FlagStatus SSP_GetFlagStatus(SSP_Regs* S, uint32_t flag) {
  OP_ENTER(SSP_GetFlagStatus);
  check(mcu, S, "SSP_GetFlagStatus");
  // While the SSP's clock is off the status reads 0, so every flag comes back as RESET and a loop
  // waiting for one to be set does not end.
  return (bus_status(mcu) & flag) ? SET : RESET;
}

extern "C" void SSP_SendData(SSP_Regs* S, uint16_t data) {
  OP_ENTER(SSP_SendData);
  check(mcu, S, "SSP_SendData");
  // Nothing here waits for room in the transmitter; the caller checks the flags first.
  bus_write_data(mcu, data);
}

extern "C" uint16_t SSP_ReceiveData(SSP_Regs* S) {
  OP_ENTER(SSP_ReceiveData);
  check(mcu, S, "SSP_ReceiveData");
  // The read does not check that a word has arrived, and gives 0 while the SSP's clock is off.
  return static_cast<uint16_t>(bus_read_data(mcu));
}
