// Line test transceivers.
#include "parts/line_transceivers.h"

namespace sim {

LineTransceivers::LineTransceivers(Net& txd, Net& rxd, Net& rs485_enable)
    : txd_(txd), rxd_(rxd), enable_(rs485_enable), rxd_drv_(rxd.add_driver("line receivers")) {
  txd.drive(txd.add_driver("transceiver pull-up"), Drive::PullUp);
  rs485_enable.drive(rs485_enable.add_driver("transceiver pull-down"), Drive::PullDown);
  txd.listen([this](bool) { update(); });
  rs485_enable.listen([this](bool) { update(); });
  // Sets the receive line at once, without waiting for a first edge.
  update();
}

void LineTransceivers::set_loopback(bool on) {
  loopback_ = on;
  update();
}

// A disabled driver leaves the pair at idle 1, whatever the transmit line does.
bool LineTransceivers::rs485_bus() const { return enable_.level() ? txd_.level() : true; }
bool LineTransceivers::can_bus() const { return txd_.level(); }

void LineTransceivers::update() {
  // Either bus low pulls the result low: with loopback on, TXD 0 gives 0 even when RS485 is
  // disabled.
  const bool rx = loopback_ ? (rs485_bus() && can_bus()) : true;
  rxd_.drive(rxd_drv_, rx ? Drive::High : Drive::Low);
}

}  // namespace sim
