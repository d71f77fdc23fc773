// Network address types: an IPv4 address as four bytes in written order (or
// two 16-bit halves) and an Ethernet MAC address.
#pragma once
#include <stdint.h>

union TIP4Addr {
  uint8_t d8[4];
  uint16_t d16[2];
};

struct TEthAddr {
  uint8_t addr[6];
};
