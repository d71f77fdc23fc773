// The board's Ethernet controller: the settings record the firmware hands over
// goes to the board.
#include "mcu/ops.h"

using namespace sim;

extern "C" void ETH_Configure(const uint8_t* settings, uint32_t size) {
  OP_ENTER(ETH_Configure);
  if (size != Mcu::kEthernetSettingsSize) bad_argument("ETH_Configure", "a record size", size);
  if (mcu.bus_address_of(settings) == 0 || mcu.bus_address_of(settings + size - 1) == 0)
    bad_argument("ETH_Configure", "a record outside the firmware's memory", addr_of(settings));
  mcu.ethernet_configured(settings);
}
