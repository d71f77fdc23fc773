// The Ethernet driver's settings record, exchanged by address: 19 bytes, no
// gaps. The driver keeps one record and hands every new one to the board's
// Ethernet controller.
#pragma once
#include <stdint.h>

struct TEthSettings {
  uint8_t speed;  // a PHY_MODE_ value (eth_def.h)
  uint8_t mac[6];
  uint8_t ip[4];
  uint8_t mask[4];
  uint8_t gateway[4];
};
static_assert(sizeof(TEthSettings) == 19, "the settings record is 19 bytes");

void ethernet_GetSettings(TEthSettings* settings);
void ethernet_SetSettings(TEthSettings* settings);
