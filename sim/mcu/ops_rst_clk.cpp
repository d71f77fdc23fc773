// Clock controller operations.
#include "mcu/ops.h"

using namespace sim;

namespace {
uintptr_t reg(const IoReg& r) { return addr_of(&r); }
#define RC MCU_RST_CLK
// Bounded poll of a ready flag, one status read per pass.
ErrorStatus poll(Mcu& mcu, uint32_t flag, uint32_t timeout) {
  // Each failed pass costs 2 bus cycles for the read and 6 for the wait, so a timeout of 3 takes
  // 24 cycles before the final read.
  for (uint32_t i = 0; i < timeout; i++) {
    if (mcu.read32(reg(RC->CLOCK_STATUS)) & flag) return SUCCESS;
    mcu.cpu().spend(6);
  }
  // The last read catches a flag that rose during the final wait, and gives a timeout of 0 one
  // look at the register.
  return (mcu.read32(reg(RC->CLOCK_STATUS)) & flag) ? SUCCESS : ERROR;
}
}  // namespace

extern "C" void RST_CLK_DeInit(void) {
  OP_ENTER(RST_CLK_DeInit);
  // Core back on HSI first, then everything else to its reset value.
  mcu.write32(reg(RC->CPU_CLOCK), 0);
  mcu.write32(reg(RC->PER1_CLOCK), 0);
  // The PLL goes off before the HSE that may be feeding it, and both only after the core has left
  // them.
  mcu.write32(reg(RC->PLL_CONTROL), 0);
  mcu.write32(reg(RC->HS_CONTROL), 0);
  mcu.write32(reg(RC->TIM_CLOCK), 0);
  // The clock controller's own gate stays on, since the bus drops writes to a peripheral whose
  // gate is off.
  mcu.write32(reg(RC->PER_CLOCK), RST_CLK_PCLK_RST_CLK | RST_CLK_PCLK_BKP);
}

extern "C" void RST_CLK_HSEconfig(uint32_t RST_CLK_HSE) {
  OP_ENTER(RST_CLK_HSEconfig);
  if (RST_CLK_HSE != RST_CLK_HSE_OFF && RST_CLK_HSE != RST_CLK_HSE_ON && RST_CLK_HSE != RST_CLK_HSE_Bypass)
    bad_argument("RST_CLK_HSEconfig", "mode", RST_CLK_HSE);
  // Both mode bits are cleared before the new one is set, so going from bypass to the plain
  // oscillator leaves no bypass bit behind.
  modify(mcu, reg(RC->HS_CONTROL), RST_CLK_HS_HSE_ON | RST_CLK_HS_HSE_BYP, RST_CLK_HSE);
}

extern "C" ErrorStatus RST_CLK_HSEstatus(void) {
  OP_ENTER(RST_CLK_HSEstatus);
  // Despite its name this call waits: it returns as soon as the flag is up, or ERROR once
  // HSEonTimeOut passes have gone by without it.
  return poll(mcu, RST_CLK_STATUS_HSE_RDY, HSEonTimeOut);
}

extern "C" void RST_CLK_CPU_PLLconfig(uint32_t RST_CLK_CPU_PLLsource, uint32_t RST_CLK_CPU_PLLmul) {
  OP_ENTER(RST_CLK_CPU_PLLconfig);
  if (RST_CLK_CPU_PLLsource > RST_CLK_CPU_PLLsrcHSEdiv2)
    bad_argument("RST_CLK_CPU_PLLconfig", "source", RST_CLK_CPU_PLLsource);
  if (RST_CLK_CPU_PLLmul > RST_CLK_CPU_PLLmul16)
    bad_argument("RST_CLK_CPU_PLLconfig", "multiplier", RST_CLK_CPU_PLLmul);
  // The source and the multiplier lie in different registers. Neither write changes the PLL's on
  // bit or the core's choice of clock.
  modify(mcu, reg(RC->CPU_CLOCK), RST_CLK_CPU_C1_SEL_MASK, RST_CLK_CPU_PLLsource);
  modify(mcu, reg(RC->PLL_CONTROL), 0xFu << RST_CLK_PLL_CPU_MUL_SHIFT, RST_CLK_CPU_PLLmul << RST_CLK_PLL_CPU_MUL_SHIFT);
}

extern "C" void RST_CLK_CPU_PLLcmd(FunctionalState NewState) {
  OP_ENTER(RST_CLK_CPU_PLLcmd);
  // This only switches the PLL. RST_CLK_CPU_PLLstatus waits for it to be ready, and
  // RST_CLK_CPU_PLLuse puts it on the core's clock path.
  modify(mcu, reg(RC->PLL_CONTROL), RST_CLK_PLL_CPU_ON, NewState == ENABLE ? RST_CLK_PLL_CPU_ON : 0);
}

extern "C" ErrorStatus RST_CLK_CPU_PLLstatus(void) {
  OP_ENTER(RST_CLK_CPU_PLLstatus);
  return poll(mcu, RST_CLK_STATUS_PLL_CPU_RDY, PLLCPUonTimeOut);
}

extern "C" void RST_CLK_CPUclkPrescaler(uint32_t CPUclkDivValue) {
  OP_ENTER(RST_CLK_CPUclkPrescaler);
  if (CPUclkDivValue > RST_CLK_CPUclkDIV256) bad_argument("RST_CLK_CPUclkPrescaler", "divider", CPUclkDivValue);
  modify(mcu, reg(RC->CPU_CLOCK), 0xFu << RST_CLK_CPU_C3_SEL_SHIFT, CPUclkDivValue << RST_CLK_CPU_C3_SEL_SHIFT);
}

extern "C" void RST_CLK_CPU_PLLuse(FunctionalState UsePLL) {
  OP_ENTER(RST_CLK_CPU_PLLuse);
  // Sets the C2 selector only; the prescaler and the final HCLK selector, in the same register,
  // keep their values.
  modify(mcu, reg(RC->CPU_CLOCK), RST_CLK_CPU_C2_SEL_PLL, UsePLL == ENABLE ? RST_CLK_CPU_C2_SEL_PLL : 0);
}

extern "C" void RST_CLK_PCLKPer1_C2_CLKSelection(uint32_t CLK_SRC) {
  OP_ENTER(RST_CLK_PCLKPer1_C2_CLKSelection);
  if (CLK_SRC > RST_CLK_PER1_C2_CLK_SRC_LSE) bad_argument("RST_CLK_PCLKPer1_C2_CLKSelection", "source", CLK_SRC);
  modify(mcu, reg(RC->PER1_CLOCK), 3u, CLK_SRC);
}

extern "C" void RST_CLK_CPUclkSelection(uint32_t CPU_CLK_SRC) {
  OP_ENTER(RST_CLK_CPUclkSelection);
  if (CPU_CLK_SRC > RST_CLK_CPUclkLSI) bad_argument("RST_CLK_CPUclkSelection", "source", CPU_CLK_SRC);
  // This two-bit field is the final selector, apart from the PLL and prescaler choices, so those
  // can be prepared before the core is moved over.
  modify(mcu, reg(RC->CPU_CLOCK), 3u << RST_CLK_HCLK_SEL_SHIFT, CPU_CLK_SRC << RST_CLK_HCLK_SEL_SHIFT);
}

extern "C" void RST_CLK_PCLKcmd(uint32_t RST_CLK_PCLK, FunctionalState NewState) {
  OP_ENTER(RST_CLK_PCLKcmd);
  // The argument is a mask and may name several gates; the others keep their state. A peripheral's
  // gate must be on before its registers are set up, or those writes are lost.
  modify(mcu, reg(RC->PER_CLOCK), RST_CLK_PCLK, NewState == ENABLE ? RST_CLK_PCLK : 0);
}
