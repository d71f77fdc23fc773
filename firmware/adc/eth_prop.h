// The board's default network addresses, and their getters and setters.
#pragma once
#include "prot_hdr.h"

extern TIP4Addr EthernetIP;
extern TIP4Addr SubNetMask;
extern TIP4Addr Gateway;
extern TEthAddr EthernetMAC;

void ethprop_GetMAC(TEthAddr* pmac);
void ethprop_SetMAC(TEthAddr* pmac);
void ethprop_GetIP(TIP4Addr* pip);
void ethprop_SetIP(TIP4Addr* pip);
void ethprop_GetMask(TIP4Addr* pmask);
void ethprop_SetMask(TIP4Addr* pmask);
void ethprop_GetGate(TIP4Addr* pgate);
void ethprop_SetGate(TIP4Addr* pgate);
