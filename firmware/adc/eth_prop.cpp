// Default network addresses: 169.254.254.172/16 with the gateway 169.254.254.1
// and the MAC 34:12:78:56:BC:9A. The IPv4 copies move two 16-bit halves.
#include "eth_prop.h"

// Holds the four addresses as writable globals and copies them out to, or in from, the caller's
// storage. The setters store what they are given without checking it and change RAM only, so a
// restart brings back these initial values.
TIP4Addr EthernetIP = {{169, 254, 254, 172}};
TIP4Addr SubNetMask = {{255, 255, 0, 0}};
TIP4Addr Gateway = {{169, 254, 254, 1}};
TEthAddr EthernetMAC = {{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}};

static void Copy4(TIP4Addr* to, const TIP4Addr* from) {
  // Each half moves unchanged, so byte order does not matter: 169.254 travels as one half, 254.172
  // as the other.
  to->d16[0] = from->d16[0];
  to->d16[1] = from->d16[1];
}

static void Copy6(TEthAddr* to, const TEthAddr* from) {
  for (unsigned int i = 0; i < 6; i++) to->addr[i] = from->addr[i];
}

void ethprop_GetMAC(TEthAddr* pmac) { Copy6(pmac, &EthernetMAC); }
void ethprop_SetMAC(TEthAddr* pmac) { Copy6(&EthernetMAC, pmac); }
void ethprop_GetIP(TIP4Addr* pip) { Copy4(pip, &EthernetIP); }
void ethprop_SetIP(TIP4Addr* pip) { Copy4(&EthernetIP, pip); }
void ethprop_GetMask(TIP4Addr* pmask) { Copy4(pmask, &SubNetMask); }
void ethprop_SetMask(TIP4Addr* pmask) { Copy4(&SubNetMask, pmask); }
void ethprop_GetGate(TIP4Addr* pgate) { Copy4(pgate, &Gateway); }
void ethprop_SetGate(TIP4Addr* pgate) { Copy4(&Gateway, pgate); }
