// SPI master bit engine and FIFOs.
#include "mcu/ssp.h"

#include <cstdio>

#include "core/cpu.h"
#include "core/strict.h"
#include "mcu.h"
#include "mcu/port.h"
#include "mcu/rst_clk.h"

namespace sim {

static_assert(Ssp::kFlagTfe == SSP_FLAG_TFE && Ssp::kFlagTnf == SSP_FLAG_TNF && Ssp::kFlagRne == SSP_FLAG_RNE &&
                  Ssp::kFlagRff == SSP_FLAG_RFF && Ssp::kFlagBsy == SSP_FLAG_BSY && Ssp::kCr1Sse == SSP_CR1_SSE &&
                  Ssp::kCr1Ms == SSP_CR1_MS && Ssp::kCr0DssMask == SSP_CR0_DSS_MASK,
              "the SSP's inline register bits differ from the platform's");

namespace {
using enum Ssp::Reg;
// Kept but not acted on: slave mode (CR1 MS), the interrupts (IMSC) and DMA
// (DMACR). The TI and Microwire formats are reported when a word would go out.
constexpr RegDef kRegs[] = {
    {kCr0, "CR0", SIM_AT(SSP_Regs, CR0, 0x00), Access::RW, 0, 0xFFFFu},
    {kCr1, "CR1", SIM_AT(SSP_Regs, CR1, 0x04), Access::RW, 0, 0xFu, -1, SSP_CR1_MS},
    {kDr, "DR", SIM_AT(SSP_Regs, DR, 0x08), Access::RW, 0, 0xFFFFu},
    {kSr, "SR", SIM_AT(SSP_Regs, SR, 0x0C), Access::RO, 0, 0},
    {kCpsr, "CPSR", SIM_AT(SSP_Regs, CPSR, 0x10), Access::RW, 0, 0xFEu},
    {kImsc, "IMSC", SIM_AT(SSP_Regs, IMSC, 0x14), Access::RW, 0, 0xFu, -1, 0xFu},
    {kRis, "RIS", SIM_AT(SSP_Regs, RIS, 0x18), Access::RO, 0, 0},
    {kMis, "MIS", SIM_AT(SSP_Regs, MIS, 0x1C), Access::RO, 0, 0},
    {kIcr, "ICR", SIM_AT(SSP_Regs, ICR, 0x20), Access::WO, 0, 0x3u},
    {kDmacr, "DMACR", SIM_AT(SSP_Regs, DMACR, 0x24), Access::RW, 0, 0x3u, -1, 0x3u},
};
static_assert(in_enum_order(kRegs, Ssp::kRegCount), "the register table is out of step with its enum");
}  // namespace

Ssp::Ssp(Cpu& cpu, RstClk& clk, Port& port, SspPins pins)
    : cpu_(cpu),
      clk_(clk),
      port_(port),
      pins_(pins),
      regs_("SSP1", kRegs),
      cr0_(&regs_.slot(kCr0)),
      cr1_(&regs_.slot(kCr1)),
      sck_net_(port.pin(pins.sck)),
      mosi_net_(port.pin(pins.mosi)),
      miso_net_(port.pin(pins.miso)),
      lane_(cpu.scheduler().add_lane([](void* ssp) { static_cast<Ssp*>(ssp)->word_end(); }, this)) {}

void Ssp::reset() {
  cpu_.scheduler().cancel_lane(lane_);
  regs_.reset();
  bit_time_known_ = false;
  tx_.clear();
  rx_.clear();
  in_frame_ = false;
  idle_lines();
}

Time Ssp::bit_time() const {
  const uint64_t hz = clk_.ssp_hz();
  const uint32_t cpsr = regs_.slot(kCpsr);
  if (hz == 0 || cpsr < 2) return 0;
  return period_of(hz) * cpsr * (1 + (regs_.slot(kCr0) >> SSP_CR0_SCR_SHIFT));
}

void Ssp::drive_sck(bool level) {
  port_.set_function_drive(pins_.sck, PORT_FUNC_MAIN, level ? Drive::High : Drive::Low);
}
void Ssp::drive_mosi(bool level) {
  port_.set_function_drive(pins_.mosi, PORT_FUNC_MAIN, level ? Drive::High : Drive::Low);
}

// The receive line reaches the SSP only while its pin is in the SSP function.
bool Ssp::sample_miso() const {
  return port_.digital(pins_.miso) && port_.func(pins_.miso) == PORT_FUNC_MAIN && miso_net_.level();
}

// Enabled: the clock rests at its polarity and MOSI low; disabled: nothing driven.
void Ssp::idle_lines() {
  if (enabled()) {
    drive_sck((regs_.slot(kCr0) & SSP_CR0_SPO) != 0);
    drive_mosi(false);
  } else {
    port_.set_function_drive(pins_.sck, PORT_FUNC_MAIN, Drive::None);
    port_.set_function_drive(pins_.mosi, PORT_FUNC_MAIN, Drive::None);
  }
}

uint32_t Ssp::read(uint32_t offset) {
  if (offset == 0x0C) return status();  // SR, polled for every word
  const int r = regs_.lookup(offset, false);
  if (r < 0) return 0;
  switch (r) {
    case kDr: return read_data();
    case kSr: return status();
    default: return regs_.read(r);
  }
}

void Ssp::write(uint32_t offset, uint32_t value) {
  const int r = regs_.lookup(offset, true);
  if (r < 0) return;
  if (r == kDr) {
    write_data(value);
    return;
  }
  regs_.write(r, value);
  bit_time_known_ = false;
  if (r == kCr0 || r == kCr1) {
    if (!in_frame_) idle_lines();
    try_start();
  }
}

void Ssp::try_start() {
  if (in_frame_ || tx_.empty() || !enabled()) return;
  const uint32_t cr0 = *cr0_;
  if ((cr0 & SSP_CR0_FRF_MASK) != SSP_FRF_SPI_Motorola) {
    if (!warned_format_) {
      if (strict_board()) {
        char what[160];
        std::snprintf(what, sizeof what,
                      "the firmware sent a word on SSP1 with CR0's frame format 0x%02X, other than SPI, which the "
                      "model keeps but does not act on",
                      static_cast<unsigned>(cr0 & SSP_CR0_FRF_MASK));
        strict_refuse(what);
      } else {
        std::fprintf(stderr, "vboard: SSP1 frame formats other than SPI are not modelled; nothing is sent\n");
      }
      warned_format_ = true;
    }
    return;
  }
  if (!bit_time_known_) {
    bit_time_ = bit_time();
    bit_time_known_ = true;
  }
  const Time bit = bit_time_;
  if (bit == 0) return;  // no SSP clock: the frame waits
  in_frame_ = true;
  out_word_ = tx_.front();
  tx_.pop_front();
  in_word_ = 0;
  bits_ = word_bits();
  cpol_ = cr0 & SSP_CR0_SPO;
  cpha_ = cr0 & SSP_CR0_SPH;
  half_ = bit / 2;
  edge_index_ = 0;
  drive_sck(cpol_);
  // With the first phase the first bit is on the line half a bit before the first edge.
  if (!cpha_) drive_mosi((out_word_ >> (bits_ - 1)) & 1u);
  // The clock edges of the word are all made when its time on the line is over:
  // the slave sees the same sequence of levels, for one event per word.
  cpu_.scheduler().schedule_lane(lane_, cpu_.now() + 2 * bits_ * half_);
}

void Ssp::word_end() {
  if (whole_word_allowed()) {
    const uint8_t mosi = static_cast<uint8_t>(out_word_);
    const uint8_t miso = slave_->spi_word(mosi);
    for (SpiWordObserver* o : observers_) o->spi_word_seen(mosi, miso);
    words_whole_++;
    const bool miso_connected = port_.digital(pins_.miso) && port_.func(pins_.miso) == PORT_FUNC_MAIN;
    finish_word(miso_connected ? miso : 0);
    return;
  }
  while (in_frame_) edge();
}

void Ssp::attach_word_slave(SpiWordSlave* s, DriverId miso_driver, int sck_listeners) {
  slave_ = s;
  slave_miso_driver_ = miso_driver;
  known_sck_listeners_ += static_cast<size_t>(sck_listeners);
}

void Ssp::attach_word_observer(SpiWordObserver* o, int sck_listeners) {
  observers_.push_back(o);
  known_sck_listeners_ += static_cast<size_t>(sck_listeners);
}

// A whole word gives what its edges would only while nobody else can tell the
// difference: mode 0, 8 bits, no loopback, the clock line heard by the word
// models alone, nobody on MOSI and MISO, and nothing else driving the lines.
bool Ssp::whole_word_allowed() {
  if (bit_level_ || slave_ == nullptr || bits_ != 8 || cpol_ || cpha_ || (*cr1_ & SSP_CR1_LBM)) return false;
  const Net& sck = sck_net_;
  const Net& mosi = mosi_net_;
  const Net& miso = miso_net_;
  const uint32_t wiring[3] = {sck.wiring(), mosi.wiring(), miso.wiring()};
  if (wiring[0] != checked_wiring_[0] || wiring[1] != checked_wiring_[1] || wiring[2] != checked_wiring_[2]) {
    lines_ours_ = sck.listener_count() == known_sck_listeners_ && mosi.listener_count() == 0 &&
                  miso.listener_count() == 0 && sck.driver_count() == 1 && mosi.driver_count() == 1 &&
                  miso.driver_count() == 2;
    for (int i = 0; i < 3; i++) checked_wiring_[i] = wiring[i];
  }
  if (lines_ours_) return true;
  // More drivers than the port's and the slave's: whole words while they let go.
  return sck.listener_count() == known_sck_listeners_ && mosi.listener_count() == 0 && miso.listener_count() == 0 &&
         !sck.strongly_driven_by_others(port_.driver_of(pins_.sck)) &&
         !mosi.strongly_driven_by_others(port_.driver_of(pins_.mosi)) &&
         !miso.strongly_driven_by_others(slave_miso_driver_);
}

// One clock edge: sample first (what the slave shifted before), then the clock
// moves (the slave acts on it), then the master shifts its next bit out.
void Ssp::edge() {
  edge_index_++;
  const bool leading = (edge_index_ & 1) != 0;
  const int bit = (edge_index_ - 1) / 2;  // index of the bit this edge belongs to, MSB first
  const bool sample_edge = leading != cpha_;
  if (sample_edge) in_word_ = static_cast<uint16_t>((in_word_ << 1) | (sample_miso() ? 1u : 0u));
  drive_sck(leading ? !cpol_ : cpol_);
  if (!sample_edge) {
    const int out_bit = cpha_ ? bit : bit + 1;
    if (out_bit < bits_) drive_mosi((out_word_ >> (bits_ - 1 - out_bit)) & 1u);
  }
  if (edge_index_ < 2 * bits_) return;
  finish_word((regs_.slot(kCr1) & SSP_CR1_LBM) ? out_word_ : in_word_);
}

void Ssp::finish_word(uint16_t received) {
  in_frame_ = false;
  words_sent_++;
  if (rx_.size() < kFifoDepth) rx_.push_back(received);
  idle_lines();
  try_start();
}

}  // namespace sim
