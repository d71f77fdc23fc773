// Ethernet IP address editor: one numeric field per byte, IP1 to IP4.
#include "wnd_eth_bytes.h"
#include "wnds.h"

// Lets the user edit the four bytes of EthSettings.ip, with loading and storing done by the shared
// EthBytes functions through the Bytes descriptor.
static bool EventProc(unsigned int code, unsigned int data);

static TWENumEdit neIP1 = ETH_BYTE_EDIT;
static TWENumEdit neIP2 = ETH_BYTE_EDIT;
static TWENumEdit neIP3 = ETH_BYTE_EDIT;
static TWENumEdit neIP4 = ETH_BYTE_EDIT;

BEGIN_WE_TABLE(ElemTable)
DEFINE_WE(WET_NUM_EDIT, 0, 0, 0, "IP1: ", &neIP1)
DEFINE_WE(WET_NUM_EDIT, 0, 1, 0, "IP2: ", &neIP2)
DEFINE_WE(WET_NUM_EDIT, 0, 2, 0, "IP3: ", &neIP3)
DEFINE_WE(WET_NUM_EDIT, 0, 3, 0, "IP4: ", &neIP4)
END_WE_TABLE()

static TWnd Wnd = {WID_ETH_IP, ElemTable, EventProc, 0, 0, 0, false, nullptr};
static TEthSettings EthSettings;
// Must follow the order of ElemTable, as the current element's number selects both editor and
// byte: finishing IP3 is element 2 and stores ip[2].
static TWENumEdit* const Edits[] = {&neIP1, &neIP2, &neIP3, &neIP4};
static const TEthBytes Bytes = {&Wnd, Edits, 4, &EthSettings, EthSettings.ip};

static bool EventProc(unsigned int code, unsigned int data) { return EthBytes_EventProc(&Bytes, code, data); }

void wnd_EthIP(void) { EthBytes_Open(&Bytes); }
