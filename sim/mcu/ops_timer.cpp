// Timer operations.
#include "mcu/ops.h"

using namespace sim;

namespace {
int number_of(Mcu& mcu, TIMER_Regs* t, const char* op) {
  if (mcu.timer_at(addr_of(t)) == nullptr) bad_argument(op, "a timer address", addr_of(t));
  return t == MCU_TIMER1 ? 1 : 2;
}
}  // namespace

extern "C" void TIMER_DeInit(TIMER_Regs* T) {
  OP_ENTER(TIMER_DeInit);
  number_of(mcu, T, "TIMER_DeInit");
  // Control goes first: the zero clears the enable bit, so the counter, prescaler and period are
  // zeroed with counting off.
  mcu.write32(addr_of(&T->CNTRL), 0);
  mcu.write32(addr_of(&T->IE), 0);
  for (int ch = 0; ch < 4; ch++) {
    mcu.write32(addr_of(&T->CH_CNTRL[ch]), 0);
    mcu.write32(addr_of(&T->CCR[ch]), 0);
  }
  mcu.write32(addr_of(&T->CNT), 0);
  mcu.write32(addr_of(&T->PSG), 0);
  mcu.write32(addr_of(&T->ARR), 0);
  mcu.write32(addr_of(&T->STATUS), TIMER_STATUS_ALL);
}

extern "C" void TIMER_BRGInit(TIMER_Regs* T, uint32_t div) {
  OP_ENTER(TIMER_BRGInit);
  const int n = number_of(mcu, T, "TIMER_BRGInit");
  if (div > TIMER_HCLKdiv128) bad_argument("TIMER_BRGInit", "divider", div);
  const uint32_t shift = n == 1 ? RST_CLK_TIM1_BRG_SHIFT : RST_CLK_TIM2_BRG_SHIFT;
  const uint32_t en = n == 1 ? RST_CLK_TIM1_CLK_EN : RST_CLK_TIM2_CLK_EN;
  // The mask covers this timer's divider only, so the other timer's divider and enable survive.
  // RstClk::timer_hz shifts its source right by the code: code 3 turns 8 MHz into 1 MHz.
  modify(mcu, addr_of(&MCU_RST_CLK->TIM_CLOCK), 0xFFu << shift, (div << shift) | en);
}

extern "C" void TIMER_CntInit(TIMER_Regs* T, const TIMER_CntInitTypeDef* s) {
  OP_ENTER(TIMER_CntInit);
  number_of(mcu, T, "TIMER_CntInit");
  mcu.write32(addr_of(&T->CNT), s->TIMER_IniCounter);
  mcu.write32(addr_of(&T->PSG), s->TIMER_Prescaler);
  mcu.write32(addr_of(&T->ARR), s->TIMER_Period);
  const uint32_t cntrl = (s->TIMER_CounterDirection == TIMER_CntDir_Dn ? TIMER_CNTRL_DIR : 0) |
                         ((s->TIMER_FilterSampling & 3u) << TIMER_CNTRL_FDTS_SHIFT) |
                         ((s->TIMER_CounterMode & 3u) << TIMER_CNTRL_CNT_MODE_SHIFT) |
                         ((s->TIMER_EventSource & 0xFu) << TIMER_CNTRL_EVENT_SEL_SHIFT) |
                         (s->TIMER_ARR_UpdateMode == TIMER_ARR_Update_On_CNT_Overflow ? TIMER_CNTRL_ARRB_EN : 0);
  // Replaces every control bit except the enable, so a running timer keeps running.
  modify(mcu, addr_of(&T->CNTRL), ~TIMER_CNTRL_CNT_EN, cntrl);
}

extern "C" void TIMER_ChnStructInit(TIMER_ChnInitTypeDef* s) {
  OP_ENTER(TIMER_ChnStructInit);
  (void)mcu;
  *s = TIMER_ChnInitTypeDef{};
}

extern "C" void TIMER_ChnInit(TIMER_Regs* T, const TIMER_ChnInitTypeDef* s) {
  OP_ENTER(TIMER_ChnInit);
  number_of(mcu, T, "TIMER_ChnInit");
  // The number indexes CH_CNTRL below, so it must be checked before the write.
  if (s->TIMER_CH_Number > TIMER_CHANNEL4) bad_argument("TIMER_ChnInit", "channel", s->TIMER_CH_Number);
  const uint32_t v = (s->TIMER_CH_Mode == TIMER_CH_MODE_CAPTURE ? TIMER_CH_CNTRL_CAP : 0) |
                     ((s->TIMER_CH_EventSource & 1u) << TIMER_CH_CNTRL_EDGE_SHIFT) |
                     ((s->TIMER_CH_FilterConf & 0xFu) << TIMER_CH_CNTRL_FLTR_SHIFT) |
                     ((s->TIMER_CH_Prescaler & 3u) << TIMER_CH_CNTRL_PSC_SHIFT);
  mcu.write32(addr_of(&T->CH_CNTRL[s->TIMER_CH_Number]), v);
}

extern "C" void TIMER_ITConfig(TIMER_Regs* T, uint32_t it, FunctionalState state) {
  OP_ENTER(TIMER_ITConfig);
  number_of(mcu, T, "TIMER_ITConfig");
  // Only the bits in it change; other interrupt enables keep their state.
  modify(mcu, addr_of(&T->IE), it, state == ENABLE ? it : 0);
}

extern "C" void TIMER_Cmd(TIMER_Regs* T, FunctionalState state) {
  OP_ENTER(TIMER_Cmd);
  number_of(mcu, T, "TIMER_Cmd");
  modify(mcu, addr_of(&T->CNTRL), TIMER_CNTRL_CNT_EN, state == ENABLE ? TIMER_CNTRL_CNT_EN : 0);
}

extern "C" ITStatus TIMER_GetITStatus(TIMER_Regs* T, uint32_t it) {
  OP_ENTER(TIMER_GetITStatus);
  number_of(mcu, T, "TIMER_GetITStatus");
  // A flag counts only if it is raised, enabled in IE and asked for; with several bits in it, one
  // match gives SET.
  return (mcu.read32(addr_of(&T->STATUS)) & mcu.read32(addr_of(&T->IE)) & it) ? SET : RESET;
}

extern "C" void TIMER_ClearFlag(TIMER_Regs* T, uint32_t flags) {
  OP_ENTER(TIMER_ClearFlag);
  number_of(mcu, T, "TIMER_ClearFlag");
  mcu.write32(addr_of(&T->STATUS), flags);
}

extern "C" uint32_t TIMER_GetCounter(TIMER_Regs* T) {
  OP_ENTER(TIMER_GetCounter);
  number_of(mcu, T, "TIMER_GetCounter");
  return mcu.read32(addr_of(&T->CNT));
}
