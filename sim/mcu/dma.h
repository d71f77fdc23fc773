// The DMA controller: 32 channels, each described by a primary and an
// alternate control record in the firmware's RAM at CTRL_BASE_PTR (a record:
// source end, destination end, control word). A single request from a
// peripheral moves one item when the controller is on, the channel enabled,
// its requests not masked and not set to burst requests only. The control word
// written back counts the transfers down; the last one of a record stops it,
// signals the end of the cycle (the DMA interrupt) and, in ping-pong mode,
// switches to the other record, or ends the channel's cycle if that one is
// stopped too. A record or transfer outside the firmware's memory and the
// registers stops the channel with an error flag, reported once; nothing is
// ever written there. Priorities, auto-request, scatter-gather and the
// software request are not modelled.
#pragma once
#include <cstdint>

#include "mcu/peripheral.h"

namespace sim {

class Cpu;
class Mcu;

class Dma : public Peripheral {
 public:
  // The registers, in the order of the register table.
  enum Reg : int {
    kStatus,
    kCfg,
    kBase,
    kAltBase,
    kWaitOnReq,
    kSwRequest,
    kBurstSet,
    kBurstClr,
    kMaskSet,
    kMaskClr,
    kEnableSet,
    kEnableClr,
    kAltSet,
    kAltClr,
    kPrioSet,
    kPrioClr,
    kErrClr,
    kRegCount
  };
  static constexpr int kChannels = 32;
  Dma(Cpu& cpu, Mcu& mcu);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  // A single request of the peripheral wired to `channel`.
  void request(int channel);
  bool enabled(int channel) const;
  uint64_t transfers() const { return transfers_; }
  bool error() const { return error_; }

 private:
  uint32_t record_address(int channel, bool alternate) const;
  void stop(int channel, const char* what, uint32_t addr);

  Cpu& cpu_;
  Mcu& mcu_;
  RegBank regs_;
  bool error_ = false;
  uint32_t reported_ = 0;  // channels whose fault was reported
  uint64_t transfers_ = 0;
};

}  // namespace sim
