// SSP1 as an SPI master (Motorola frame format). Words written to DR go through
// an 8-deep transmit FIFO; each frame is clocked out bit by bit on the port pins
// it is given (on the board SCK on PA13 and MOSI on PA15, both in their main
// function, with MISO sampled from PA14). The bit rate is the SSP clock / (CPSDVSR * (1 + SCR)); polarity and phase
// follow SPO and SPH, so a slave in another mode sees garbled bits, as on the
// board. A word's clock edges are made together at the end of its time on the
// line, in their order, so the slave sees the same levels and the word takes its
// real time, for one event per word. Received words go to an 8-deep receive
// FIFO (overruns are dropped). When nothing but word-capable models listens to
// the lines and nothing else drives them, an 8-bit mode-0 word is handed to
// those models whole at its end instead (the same levels before and after,
// the same bits received; see SpiWordSlave); set_bit_level forces the edges.
// The TI and Microwire formats, slave mode, interrupts and DMA are not modelled.
#pragma once
#include <cstdint>
#include <vector>

#include "core/net.h"
#include "core/scheduler.h"
#include "mcu/peripheral.h"

namespace sim {

class Cpu;
class Port;
class RstClk;

// A slave that can take a whole 8-bit mode-0 word at once, with the effect of
// its sixteen clock edges; it listens to the lines too, for the bit-level path.
class SpiWordSlave {
 public:
  virtual ~SpiWordSlave() = default;
  // The word on MOSI, MSB first; returns the levels its MISO output showed at
  // the word's eight rising clock edges, MSB first.
  virtual uint8_t spi_word(uint8_t mosi) = 0;
};
// A passive model on the lines (an analyser) that can take a whole word.
class SpiWordObserver {
 public:
  virtual ~SpiWordObserver() = default;
  virtual void spi_word_seen(uint8_t mosi, uint8_t miso) = 0;
};

// The SSP's pins: numbers on its port, each used in the port's main function.
struct SspPins {
  int sck, miso, mosi;
};

class Ssp : public Peripheral {
 public:
  // The registers, in the order of the register table.
  enum Reg : int { kCr0, kCr1, kDr, kSr, kCpsr, kImsc, kRis, kMis, kIcr, kDmacr, kRegCount };
  static constexpr size_t kFifoDepth = 8;
  // The bits of the platform's SSP declarations (mcu_ssp.h) the inline parts
  // use; ssp.cpp checks that they agree.
  static constexpr uint32_t kFlagTfe = 0x01, kFlagTnf = 0x02, kFlagRne = 0x04, kFlagRff = 0x08, kFlagBsy = 0x10;
  static constexpr uint32_t kCr1Sse = 0x2, kCr1Ms = 0x4, kCr0DssMask = 0xF;
  Ssp(Cpu& cpu, RstClk& clk, Port& port, SspPins pins);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  bool busy() const { return in_frame_ || !tx_.empty(); }
  // The status and data registers, as read() and write() at their offsets:
  // the SSP operations reach them directly, for every word.
  uint32_t status() const {
    return (tx_.empty() ? kFlagTfe : 0) | (tx_.size() < kFifoDepth ? kFlagTnf : 0) | (!rx_.empty() ? kFlagRne : 0) |
           (rx_.size() >= kFifoDepth ? kFlagRff : 0) | (busy() ? kFlagBsy : 0);
  }
  uint32_t read_data() {
    if (rx_.empty()) return 0;
    const uint16_t w = rx_.front();
    rx_.pop_front();
    return w;
  }
  void write_data(uint32_t value) {
    if (tx_.size() < kFifoDepth) tx_.push_back(static_cast<uint16_t>(value & ((1u << word_bits()) - 1)));
    try_start();
  }
  // The slave on MISO (its driver there) and the observers, each with the
  // number of listeners it keeps on the clock line.
  void attach_word_slave(SpiWordSlave* s, DriverId miso_driver, int sck_listeners);
  void attach_word_observer(SpiWordObserver* o, int sck_listeners);
  void set_bit_level(bool on) { bit_level_ = on; }
  uint64_t words_whole() const { return words_whole_; }
  uint64_t words_sent() const { return words_sent_; }
  Time bit_time() const;
  void clock_changed() { bit_time_known_ = false; }

 private:
  bool enabled() const { return (*cr1_ & kCr1Sse) && !(*cr1_ & kCr1Ms); }
  int word_bits() const { return static_cast<int>(*cr0_ & kCr0DssMask) + 1; }
  void try_start();
  void edge();
  void drive_sck(bool level);
  void drive_mosi(bool level);
  bool sample_miso() const;
  void idle_lines();
  bool whole_word_allowed();
  void finish_word(uint16_t received);

  // An 8-deep FIFO of words.
  struct Fifo {
    uint16_t words[8];
    uint8_t head = 0, count = 0;
    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    void clear() { head = count = 0; }
    uint16_t front() const { return words[head]; }
    void pop_front() {
      head = static_cast<uint8_t>((head + 1) & 7);
      count--;
    }
    void push_back(uint16_t w) {
      words[(head + count) & 7] = w;
      count++;
    }
  };

  Cpu& cpu_;
  RstClk& clk_;
  Port& port_;
  const SspPins pins_;
  RegBank regs_;
  const uint32_t* cr0_;  // CR0's and CR1's slots in regs_, read for every word
  const uint32_t* cr1_;
  Net& sck_net_;  // the nets of the SSP's pins
  Net& mosi_net_;
  Net& miso_net_;
  Fifo tx_, rx_;
  bool in_frame_ = false;
  uint16_t out_word_ = 0, in_word_ = 0;
  int bits_ = 8;
  int edge_index_ = 0;  // 1..2*bits_ within a frame
  bool cpol_ = false, cpha_ = false;
  Time half_ = 0;
  void word_end();
  int lane_;  // the scheduler's lane for the end of the word on the line
  uint64_t words_sent_ = 0;
  bool warned_format_ = false;
  bool bit_level_ = false;
  bool bit_time_known_ = false;  // bit_time_ holds bit_time() for the present set-up
  Time bit_time_ = 0;
  SpiWordSlave* slave_ = nullptr;
  DriverId slave_miso_driver_;
  std::vector<SpiWordObserver*> observers_;
  size_t known_sck_listeners_ = 0;
  // Whether only the port and the word models are on the lines, for the
  // wiring it was worked out for.
  uint32_t checked_wiring_[3] = {~0u, ~0u, ~0u};
  bool lines_ours_ = false;
  uint64_t words_whole_ = 0;
};

}  // namespace sim
