// Ethernet driver: one settings record, starting from the default addresses
// at 100 Mbit/s full duplex; the controller is configured with it when the
// driver is first used, and again with every record set.
#include "eth_drv.h"

#include <string.h>

#include "eth_def.h"
#include "eth_prop.h"
#include "mcu.h"

static TEthSettings Settings;
static bool Loaded;

static void Load(void) {
  if (Loaded) return;
  Loaded = true;
  Settings.speed = PHY_MODE_100BaseT_FDn;
  TEthAddr mac;
  ethprop_GetMAC(&mac);
  memcpy(Settings.mac, mac.addr, sizeof Settings.mac);
  TIP4Addr a;
  ethprop_GetIP(&a);
  memcpy(Settings.ip, a.d8, 4);
  ethprop_GetMask(&a);
  memcpy(Settings.mask, a.d8, 4);
  ethprop_GetGate(&a);
  memcpy(Settings.gateway, a.d8, 4);
  ETH_Configure((const uint8_t*)&Settings, sizeof Settings);
}

void ethernet_GetSettings(TEthSettings* settings) {
  Load();
  memcpy(settings, &Settings, sizeof Settings);
}

void ethernet_SetSettings(TEthSettings* settings) {
  Load();
  memcpy(&Settings, settings, sizeof Settings);
  ETH_Configure((const uint8_t*)&Settings, sizeof Settings);
}
