// SSP1 as an SPI master (Motorola frame format). Words written to DR go through
// an 8-deep transmit FIFO; each frame is clocked out bit by bit on the pins: SCK
// on PA13 and MOSI on PA15, both in their main function, with MISO sampled from
// PA14. The bit rate is the SSP clock / (CPSDVSR * (1 + SCR)); polarity and phase
// follow SPO and SPH, so a slave in another mode sees garbled bits, as on the
// board. A word's clock edges are made together at the end of its time on the
// line, in their order, so the slave sees the same levels and the word takes its
// real time, for one event per word. Received words go to an 8-deep receive
// FIFO (overruns are dropped).
// The TI and Microwire formats, slave mode, interrupts and DMA are not modelled.
#pragma once
#include <cstdint>
#include <deque>

#include "net.h"
#include "peripheral.h"
#include "scheduler.h"

namespace sim {

class Cpu;
class Port;
class RstClk;

class Ssp : public Peripheral {
 public:
  static constexpr int kSckPin = 13, kMisoPin = 14, kMosiPin = 15;
  Ssp(Cpu& cpu, RstClk& clk, Port& port);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  bool busy() const { return in_frame_ || !tx_.empty(); }
  uint64_t words_sent() const { return words_sent_; }
  Time bit_time() const;

 private:
  enum { kCr0, kCr1, kDr, kSr, kCpsr, kImsc, kRis, kMis, kIcr, kDmacr };
  bool enabled() const;
  int word_bits() const;
  void try_start();
  void edge();
  void drive_sck(bool level);
  void drive_mosi(bool level);
  bool sample_miso() const;
  void idle_lines();

  Cpu& cpu_;
  RstClk& clk_;
  Port& port_;
  RegBank regs_;
  std::deque<uint16_t> tx_, rx_;
  bool in_frame_ = false;
  uint16_t out_word_ = 0, in_word_ = 0;
  int bits_ = 8;
  int edge_index_ = 0;  // 1..2*bits_ within a frame
  bool cpol_ = false, cpha_ = false;
  Time half_ = 0;
  Scheduler::EventId next_edge_;
  uint64_t words_sent_ = 0;
  bool warned_format_ = false;
};

}  // namespace sim
