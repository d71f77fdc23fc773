// DMA cycles: control records in RAM, single transfers, ping-pong switching.
#include "mcu/dma.h"

#include <cstdio>

#include "core/cpu.h"
#include "mcu.h"
#include "mcu/mcu_model.h"

namespace sim {

namespace {
using enum Dma::Reg;
// The SET and CLR registers of a pair carry the same last number, and the code below takes a
// channel's state from the SET slot alone. Bit n stands for channel n.
constexpr RegDef kRegs[] = {
    {kStatus, "STATUS", SIM_AT(DMA_Regs, STATUS, 0x00), Access::RO, 0, 0},
    {kCfg, "CFG", SIM_AT(DMA_Regs, CFG, 0x04), Access::WO, 0, 0x1u},
    {kBase, "CTRL_BASE_PTR", SIM_AT(DMA_Regs, CTRL_BASE_PTR, 0x08), Access::RW, 0, 0xFFFFFC00u},
    {kAltBase, "ALT_CTRL_BASE_PTR", SIM_AT(DMA_Regs, ALT_CTRL_BASE_PTR, 0x0C), Access::RO, 0, 0},
    {kWaitOnReq, "WAITONREQ_STATUS", SIM_AT(DMA_Regs, WAITONREQ_STATUS, 0x10), Access::RO, 0, 0},
    {kSwRequest, "CHNL_SW_REQUEST", SIM_AT(DMA_Regs, CHNL_SW_REQUEST, 0x14), Access::WO, 0, 0xFFFFFFFFu},
    {kBurstSet, "CHNL_USEBURST_SET", SIM_AT(DMA_Regs, CHNL_USEBURST_SET, 0x18), Access::W1S, 0, 0xFFFFFFFFu, 0},
    {kBurstClr, "CHNL_USEBURST_CLR", SIM_AT(DMA_Regs, CHNL_USEBURST_CLR, 0x1C), Access::W1C, 0, 0xFFFFFFFFu, 0},
    {kMaskSet, "CHNL_REQ_MASK_SET", SIM_AT(DMA_Regs, CHNL_REQ_MASK_SET, 0x20), Access::W1S, 0, 0xFFFFFFFFu, 1},
    {kMaskClr, "CHNL_REQ_MASK_CLR", SIM_AT(DMA_Regs, CHNL_REQ_MASK_CLR, 0x24), Access::W1C, 0, 0xFFFFFFFFu, 1},
    {kEnableSet, "CHNL_ENABLE_SET", SIM_AT(DMA_Regs, CHNL_ENABLE_SET, 0x28), Access::W1S, 0, 0xFFFFFFFFu, 2},
    {kEnableClr, "CHNL_ENABLE_CLR", SIM_AT(DMA_Regs, CHNL_ENABLE_CLR, 0x2C), Access::W1C, 0, 0xFFFFFFFFu, 2},
    {kAltSet, "CHNL_PRI_ALT_SET", SIM_AT(DMA_Regs, CHNL_PRI_ALT_SET, 0x30), Access::W1S, 0, 0xFFFFFFFFu, 3},
    {kAltClr, "CHNL_PRI_ALT_CLR", SIM_AT(DMA_Regs, CHNL_PRI_ALT_CLR, 0x34), Access::W1C, 0, 0xFFFFFFFFu, 3},
    {kPrioSet, "CHNL_PRIORITY_SET", SIM_AT(DMA_Regs, CHNL_PRIORITY_SET, 0x38), Access::W1S, 0, 0xFFFFFFFFu, 4},
    {kPrioClr, "CHNL_PRIORITY_CLR", SIM_AT(DMA_Regs, CHNL_PRIORITY_CLR, 0x3C), Access::W1C, 0, 0xFFFFFFFFu, 4},
    {kErrClr, "ERR_CLR", SIM_AT(DMA_Regs, ERR_CLR, 0x4C), Access::W1C, 0, 0x1u},
};
static_assert(in_enum_order(kRegs, Dma::kRegCount), "the register table is out of step with its enum");
// The alternate records follow the 32 primary ones of 16 bytes each: 32 * 16 = 0x200.
constexpr uint32_t kAltOffset = 0x200;
}  // namespace

Dma::Dma(Cpu& cpu, Mcu& mcu) : cpu_(cpu), mcu_(mcu), regs_("DMA", kRegs) {}

// Clearing reported_ lets a channel's fault be printed once more after a reset. The transfer count
// runs on.
void Dma::reset() {
  regs_.reset();
  error_ = false;
  reported_ = 0;
}

bool Dma::enabled(int channel) const { return (regs_.slot(kEnableSet) >> channel) & 1u; }

uint32_t Dma::read(uint32_t offset) {
  int r = regs_.lookup(offset, false);
  if (r < 0) return 0;
  switch (r) {
    // Bits 16 and up hold the channel count less one, so with the controller on this reads
    // 0x001F0001.
    case kStatus: return (regs_.slot(kCfg) & 1u) | (static_cast<uint32_t>(kChannels - 1) << 16);
    case kAltBase: return regs_.slot(kBase) + kAltOffset;
    // The error flag lives outside the bank, which is why both read() and write() handle this
    // register themselves.
    case kErrClr: return error_ ? 1u : 0u;
    default: return regs_.read(r);
  }
}

void Dma::write(uint32_t offset, uint32_t value) {
  int r = regs_.lookup(offset, true);
  if (r < 0) return;
  if (r == kErrClr) {
    if (value & 1u) error_ = false;
    return;
  }
  regs_.write(r, value);
}

// Channel 30's alternate record lies at base + 0x200 + 30 * 16 = base + 0x3E0. Both tables
// together fill 1 KB, and the base register's mask leaves out the low ten bits to match.
uint32_t Dma::record_address(int channel, bool alternate) const {
  return regs_.slot(kBase) + (alternate ? kAltOffset : 0) + static_cast<uint32_t>(channel) * 16;
}

// The channel is disabled and the error flag set at every fault, but the message comes once per
// channel until a reset.
void Dma::stop(int channel, const char* what, uint32_t addr) {
  regs_.slot(kEnableSet) &= ~(1u << channel);
  error_ = true;
  if (reported_ & (1u << channel)) return;
  reported_ |= 1u << channel;
  std::fprintf(stderr, "vboard: DMA channel %d: %s 0x%08x is outside the firmware's memory; the channel stops\n",
               channel, what, addr);
}

void Dma::request(int channel) {
  const uint32_t bit = 1u << channel;
  // A request that finds the channel not ready is dropped, not remembered: the peripheral has to
  // ask again.
  if (!(regs_.slot(kCfg) & 1u) || !(regs_.slot(kEnableSet) & bit) || (regs_.slot(kMaskSet) & bit) ||
      (regs_.slot(kBurstSet) & bit))
    return;
  const bool alternate = regs_.slot(kAltSet) & bit;
  const uint32_t rec = record_address(channel, alternate);
  uint32_t src_end, dst_end, ctrl;
  // Record layout: source end at +0, destination end at +4, control word at +8. All are read
  // afresh for each item, so changes the firmware makes between requests take effect.
  if (!mcu_.dma_read(rec, 4, src_end) || !mcu_.dma_read(rec + 4, 4, dst_end) || !mcu_.dma_read(rec + 8, 4, ctrl)) {
    stop(channel, "its control record at", rec);
    return;
  }
  const uint32_t mode = ctrl & DMA_CTRL_MODE_MASK;
  // A stopped record ends the channel quietly, with neither an error nor an interrupt.
  if (mode == DMA_Mode_Stop) {
    regs_.slot(kEnableSet) &= ~bit;  // nothing left to do: the cycle is over
    return;
  }
  // The field holds the number of transfers less one, so left runs from 1 to 1024.
  const uint32_t left = ((ctrl >> DMA_CTRL_N_MINUS_1_SHIFT) & 0x3FFu) + 1;
  const uint32_t src_size = 1u << ((ctrl >> DMA_CTRL_SRC_SIZE_SHIFT) & 3u);
  const uint32_t dst_size = 1u << ((ctrl >> DMA_CTRL_DST_SIZE_SHIFT) & 3u);
  const uint32_t src_inc = (ctrl >> DMA_CTRL_SRC_INC_SHIFT) & 3u, dst_inc = (ctrl >> DMA_CTRL_DST_INC_SHIFT) & 3u;
  // The record points at the last item, so the address is counted back from there. With 4 left,
  // increment 1 (two bytes) and an end of 0x20000006, this item is at 0x20000000 and the next at
  // 0x20000002. Increment 3 means a fixed address, as for a peripheral register.
  const uint32_t src = src_end - (src_inc == 3 ? 0 : (left - 1) << src_inc);
  const uint32_t dst = dst_end - (dst_inc == 3 ? 0 : (left - 1) << dst_inc);
  uint32_t item;
  // If this read or the write below fails, the record keeps its old count, since the control word
  // is updated only after the item has moved.
  if (!mcu_.dma_read(src, src_size, item)) {
    stop(channel, "the source", src);
    return;
  }
  if (!mcu_.dma_write(dst, dst_size, item)) {
    stop(channel, "the destination", dst);
    return;
  }
  transfers_++;
  const uint32_t kept = ctrl & ~((0x3FFu << DMA_CTRL_N_MINUS_1_SHIFT) | DMA_CTRL_MODE_MASK);
  if (left > 1) {
    // One item is done, and the field holds the rest less one: of 4 left, 3 remain and 2 is
    // stored.
    mcu_.dma_write(rec + 8, 4, kept | mode | ((left - 2) << DMA_CTRL_N_MINUS_1_SHIFT));
    return;
  }
  // The record's last transfer: it is stopped and the cycle's end signalled.
  mcu_.dma_write(rec + 8, 4, kept);
  // In ping-pong mode this comes at the end of each record, giving the firmware the time of the
  // other record to refill this one.
  cpu_.nvic().set_pending(DMA_IRQn);
  if (mode != DMA_Mode_PingPong) {
    regs_.slot(kEnableSet) &= ~bit;
    return;
  }
  // The next request will use the other record. The local `alternate` still has the old value,
  // hence its negation below.
  regs_.slot(kAltSet) ^= bit;
  uint32_t other;
  // If the firmware has not set up the other record in time, the channel is disabled and must be
  // enabled again. An unreadable record ends it the same way, without the error flag.
  if (!mcu_.dma_read(record_address(channel, !alternate) + 8, 4, other) || (other & DMA_CTRL_MODE_MASK) == 0)
    regs_.slot(kEnableSet) &= ~bit;
}

}  // namespace sim
