// The line test's transceivers and test connector. PC0 feeds the RS485
// driver, enabled by PC2, and the CAN driver; their buses leave through the
// test connector, which either loops them back to their receivers or leaves
// them open, so that the receivers read the idle level (RS485 fail-safe high,
// CAN recessive, both 1). The two receiver outputs are joined onto PC1 (low
// when either reads low). The transceivers' inputs have the usual pull-up on
// the transmit line and pull-down on the enable. Timing is not modelled.
#pragma once
#include "core/net.h"

namespace sim {

class LineTransceivers {
 public:
  LineTransceivers(Net& txd, Net& rxd, Net& rs485_enable);
  void set_loopback(bool on);
  bool loopback() const { return loopback_; }
  bool rs485_bus() const;  // the level the RS485 driver puts on its pair: idle 1 while disabled
  bool can_bus() const;    // 1 recessive, 0 dominant
  bool received() const { return rxd_.level(); }

 private:
  void update();
  Net& txd_;
  Net& rxd_;
  Net& enable_;
  DriverId rxd_drv_;
  bool loopback_ = true;
};

}  // namespace sim
