// Backup domain, real-time counter and LSI operations.
#include "mcu/ops.h"

using namespace sim;

namespace {
uintptr_t reg(const IoReg& r) { return addr_of(&r); }
#define BK MCU_BKP
}  // namespace

extern "C" void RST_CLK_LSIadjust(uint32_t trim) {
  OP_ENTER(RST_CLK_LSIadjust);
  if (trim > 31) bad_argument("RST_CLK_LSIadjust", "trim value", trim);
  // REG_0F also holds the RTC's reset, source and enable bits, so only the five trim bits are
  // replaced. The limit of 31 is the largest value that fits them.
  modify(mcu, reg(BK->REG_0F), 0x1Fu << BKP_REG_0F_LSI_TRIM_SHIFT, trim << BKP_REG_0F_LSI_TRIM_SHIFT);
}

extern "C" ErrorStatus RST_CLK_LSIstatus(void) {
  OP_ENTER(RST_CLK_LSIstatus);
  // This is a single read with no waiting, unlike RST_CLK_HSEstatus, so a caller that needs the
  // oscillator running must repeat the call.
  return (mcu.read32(reg(BK->REG_0F)) & BKP_REG_0F_LSI_RDY) ? SUCCESS : ERROR;
}

extern "C" void BKP_RTC_Reset(FunctionalState state) {
  OP_ENTER(BKP_RTC_Reset);
  // The call does not pulse the reset: ENABLE sets the bit, and it takes a second call with
  // DISABLE to clear it.
  modify(mcu, reg(BK->REG_0F), BKP_REG_0F_RTC_RESET, state == ENABLE ? BKP_REG_0F_RTC_RESET : 0);
}

extern "C" void BKP_RTCclkSource(uint32_t src) {
  OP_ENTER(BKP_RTCclkSource);
  if (src > BKP_RTC_HSIRTCclk) bad_argument("BKP_RTCclkSource", "source", src);
  modify(mcu, reg(BK->REG_0F), 3u << BKP_REG_0F_RTC_SEL_SHIFT, src << BKP_REG_0F_RTC_SEL_SHIFT);
}

// Polls the write-in-progress flag until the counter block has taken the last write.
extern "C" void BKP_RTC_WaitForUpdate(void) {
  // There is no limit on the wait. Each pass that finds the flag set costs 2 bus cycles and 6
  // more, which lets simulated time move on.
  OP_ENTER(BKP_RTC_WaitForUpdate);
  while (mcu.read32(reg(BK->RTC_CS)) & BKP_RTC_CS_WEC) mcu.cpu().spend(6);
}

extern "C" void BKP_RTC_SetPrescaler(uint32_t v) {
  OP_ENTER(BKP_RTC_SetPrescaler);
  // Returns without waiting for the write to be taken; BKP_RTC_WaitForUpdate does that. The same
  // holds for the counter and the alarm.
  mcu.write32(reg(BK->RTC_PRL), v);
}

extern "C" void BKP_RTC_SetCounter(uint32_t v) {
  OP_ENTER(BKP_RTC_SetCounter);
  mcu.write32(reg(BK->RTC_CNT), v);
}

extern "C" uint32_t BKP_RTC_GetCounter(void) {
  OP_ENTER(BKP_RTC_GetCounter);
  return mcu.read32(reg(BK->RTC_CNT));
}

extern "C" void BKP_RTC_SetAlarm(uint32_t v) {
  OP_ENTER(BKP_RTC_SetAlarm);
  mcu.write32(reg(BK->RTC_ALRM), v);
}

extern "C" void BKP_RTC_Enable(FunctionalState state) {
  OP_ENTER(BKP_RTC_Enable);
  modify(mcu, reg(BK->REG_0F), BKP_REG_0F_RTC_EN, state == ENABLE ? BKP_REG_0F_RTC_EN : 0);
}
