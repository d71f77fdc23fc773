// ADC and DMA controller operations. DMA_Init writes a channel's two control
// records into the firmware's control table, with the firmware's pointers
// turned into bus addresses, and arms the channel.
#include "mcu/ops.h"

using namespace sim;

namespace {
// Turns a register reference into the address that Mcu::write32 decodes into a peripheral window
// and an offset.
uintptr_t dma(const volatile IoReg& r) { return addr_of(&r); }

// The control word and the end addresses of one transfer description.
void write_record(Mcu& mcu, uint32_t at, const DMA_CtrlDataInitTypeDef& d) {
  // The control word holds the cycle size less one, so a size of 0 would wrap round to 0xFFFFFFFF
  // when n is computed below.
  if (d.DMA_CycleSize < 1 || d.DMA_CycleSize > 1024) bad_argument("DMA_Init", "a cycle size", d.DMA_CycleSize);
  if (d.DMA_Mode > DMA_Mode_PingPong) bad_argument("DMA_Init", "a mode", d.DMA_Mode);
  // The description holds the firmware's own pointers, which the controller cannot use.
  // bus_address_of gives 0 for anything that is neither the firmware's RAM nor a register, and the
  // two checks below refuse that.
  const uint32_t src = mcu.bus_address_of(reinterpret_cast<const void*>(d.DMA_SourceBaseAddr));
  const uint32_t dst = mcu.bus_address_of(reinterpret_cast<const void*>(d.DMA_DestBaseAddr));
  if (src == 0) bad_argument("DMA_Init", "a source outside the firmware's memory", d.DMA_SourceBaseAddr);
  if (dst == 0) bad_argument("DMA_Init", "a destination outside the firmware's memory", d.DMA_DestBaseAddr);
  const uint32_t n = d.DMA_CycleSize - 1;
  // A record holds the address of the last item, not the first. With 8 items and an increment code
  // of 1, n is 7 and the source end is src + (7 << 1), or src + 14. Without an increment the end
  // is the start address itself, as for a peripheral's data register.
  const uint32_t src_end = src + (d.DMA_SourceIncSize == DMA_SourceIncNo ? 0 : n << (d.DMA_SourceIncSize & 3u));
  const uint32_t dst_end = dst + (d.DMA_DestIncSize == DMA_DestIncNo ? 0 : n << (d.DMA_DestIncSize & 3u));
  // One data size fills both the source and the destination size field. Each masked value stays
  // within its own field; the mode has no mask because it was range-checked above.
  const uint32_t ctrl =
      d.DMA_Mode | (n << DMA_CTRL_N_MINUS_1_SHIFT) | ((d.DMA_NumContinuous & 0xFu) << DMA_CTRL_R_POWER_SHIFT) |
      ((d.DMA_SourceProtCtrl & 7u) << DMA_CTRL_SRC_PROT_SHIFT) |
      ((d.DMA_DestProtCtrl & 7u) << DMA_CTRL_DST_PROT_SHIFT) |
      ((d.DMA_MemoryDataSize & 3u) << DMA_CTRL_SRC_SIZE_SHIFT) |
      ((d.DMA_SourceIncSize & 3u) << DMA_CTRL_SRC_INC_SHIFT) |
      ((d.DMA_MemoryDataSize & 3u) << DMA_CTRL_DST_SIZE_SHIFT) | ((d.DMA_DestIncSize & 3u) << DMA_CTRL_DST_INC_SHIFT);
  // The record's three words lie at offsets 0, 4 and 8. The fourth word of the 16-byte slot is not
  // written.
  mcu.dma_write(at, 4, src_end);
  mcu.dma_write(at + 4, 4, dst_end);
  mcu.dma_write(at + 8, 4, ctrl);
}
}  // namespace

extern "C" void ADC_DeInit(void) {
  OP_ENTER(ADC_DeInit);
  ADC_Regs* a = MCU_ADC;
  // Both converters' setup goes to zero before their status registers are written, so no channel
  // is still selected when the flags are cleared.
  for (IoReg* r : {&a->ADC1_CFG, &a->ADC2_CFG, &a->ADC1_H_LEVEL, &a->ADC2_H_LEVEL, &a->ADC1_L_LEVEL, &a->ADC2_L_LEVEL,
                   &a->ADC1_CHSEL, &a->ADC2_CHSEL})
    mcu.write32(addr_of(r), 0);
  mcu.write32(addr_of(&a->ADC1_STATUS), 0x7u);  // flags cleared, interrupts off
  mcu.write32(addr_of(&a->ADC2_STATUS), 0x7u);
}

extern "C" void ADC1_ITConfig(uint32_t it, FunctionalState state) {
  OP_ENTER(ADC1_ITConfig);
  const uint32_t mask = ADC1_IT_OUT_OF_RANGE | ADC1_IT_END_OF_CONVERSION;
  // Refusing every bit but the two enables keeps a caller from writing the flags that share this
  // register.
  if (it & ~mask) bad_argument("ADC1_ITConfig", "interrupts", it);
  // Only the enables are written: a 0 leaves the flags as they are.
  const uint32_t enables = mcu.read32(addr_of(&MCU_ADC->ADC1_STATUS)) & mask;
  // Only the enables named in the argument change: with both on, disabling one writes back the
  // other alone.
  mcu.write32(addr_of(&MCU_ADC->ADC1_STATUS), state == ENABLE ? (enables | it) : (enables & ~it));
}

extern "C" void DMA_DeInit(void) {
  OP_ENTER(DMA_DeInit);
  DMA_Regs* d = MCU_DMA;
  mcu.write32(dma(d->CFG), 0);
  mcu.write32(dma(d->CTRL_BASE_PTR), 0);
  // These registers act on the bits written as 1, so all ones clears the setting for every channel
  // at once, with no read first.
  for (IoReg* r :
       {&d->CHNL_USEBURST_CLR, &d->CHNL_REQ_MASK_CLR, &d->CHNL_ENABLE_CLR, &d->CHNL_PRI_ALT_CLR, &d->CHNL_PRIORITY_CLR})
    mcu.write32(addr_of(r), 0xFFFFFFFFu);
  mcu.write32(dma(d->ERR_CLR), 1);
}

extern "C" void DMA_StructInit(DMA_ChannelInitTypeDef* s) {
  OP_ENTER(DMA_StructInit);
  *s = DMA_ChannelInitTypeDef{};
}

// The order is table address, controller enable, records, channel settings, channel enable. Either
// record may be left out, but the control table must be valid even then.
extern "C" void DMA_Init(uint32_t channel, const DMA_ChannelInitTypeDef* s) {
  OP_ENTER(DMA_Init);
  if (channel >= DMA_CHANNELS) bad_argument("DMA_Init", "a channel", channel);
  const uint32_t base = mcu.bus_address_of(mcu.dma_control_table());
  // The table must start on a 1024-byte boundary. A base of 0 means that it lies outside the
  // memory the controller can reach.
  if (base == 0 || (base & 0x3FFu) != 0) bad_argument("DMA_Init", "a control table at", base);
  DMA_Regs* d = MCU_DMA;
  mcu.write32(dma(d->CTRL_BASE_PTR), base);
  mcu.write32(dma(d->CFG), 1);
  // Each channel has a 16-byte slot in both halves of the table: channel 3 has its primary record
  // at base + 0x30 and its alternate at base + 0x230. A null pointer leaves that record as it was.
  if (s->DMA_PriCtrlData != nullptr) write_record(mcu, base + 16 * channel, *s->DMA_PriCtrlData);
  if (s->DMA_AltCtrlData != nullptr) write_record(mcu, base + 0x200 + 16 * channel, *s->DMA_AltCtrlData);
  const uint32_t bit = 1u << channel;
  // Each setting has a SET and a CLR register, so writing this channel's bit to one of the two
  // leaves the other channels alone.
  mcu.write32(s->DMA_Priority == DMA_Priority_High ? dma(d->CHNL_PRIORITY_SET) : dma(d->CHNL_PRIORITY_CLR), bit);
  mcu.write32(s->DMA_UseBurst == DMA_BurstSet ? dma(d->CHNL_USEBURST_SET) : dma(d->CHNL_USEBURST_CLR), bit);
  mcu.write32(
      s->DMA_SelectDataStructure == DMA_CTRL_DATA_ALTERNATE ? dma(d->CHNL_PRI_ALT_SET) : dma(d->CHNL_PRI_ALT_CLR), bit);
  // This comes last because an enabled channel may use its record at once, so the record and the
  // settings must already be in place.
  mcu.write32(dma(d->CHNL_ENABLE_SET), bit);
}

extern "C" void DMA_Cmd(uint32_t channel, FunctionalState state) {
  OP_ENTER(DMA_Cmd);
  if (channel >= DMA_CHANNELS) bad_argument("DMA_Cmd", "a channel", channel);
  // Only the enable bit changes. The channel's control records stay as they are.
  mcu.write32(state == ENABLE ? dma(MCU_DMA->CHNL_ENABLE_SET) : dma(MCU_DMA->CHNL_ENABLE_CLR), 1u << channel);
}
