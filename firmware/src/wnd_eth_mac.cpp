// Ethernet MAC address editor: one numeric field per byte, MAC1 to MAC6.
#include "wnd_eth_bytes.h"
#include "wnds.h"

// Presents the six bytes of EthSettings.mac as numeric fields and forwards the window's events to
// the shared EthBytes code. That code reads the settings on opening and returns them to the driver
// after an edit.
static bool EventProc(unsigned int code, unsigned int data);

static TWENumEdit neMAC1 = ETH_BYTE_EDIT;
static TWENumEdit neMAC2 = ETH_BYTE_EDIT;
static TWENumEdit neMAC3 = ETH_BYTE_EDIT;
static TWENumEdit neMAC4 = ETH_BYTE_EDIT;
static TWENumEdit neMAC5 = ETH_BYTE_EDIT;
static TWENumEdit neMAC6 = ETH_BYTE_EDIT;

BEGIN_WE_TABLE(ElemTable)
DEFINE_WE(WET_NUM_EDIT, 0, 0, 0, "MAC1: ", &neMAC1)
DEFINE_WE(WET_NUM_EDIT, 0, 1, 0, "MAC2: ", &neMAC2)
DEFINE_WE(WET_NUM_EDIT, 0, 2, 0, "MAC3: ", &neMAC3)
DEFINE_WE(WET_NUM_EDIT, 0, 3, 0, "MAC4: ", &neMAC4)
DEFINE_WE(WET_NUM_EDIT, 0, 4, 0, "MAC5: ", &neMAC5)
DEFINE_WE(WET_NUM_EDIT, 0, 5, 0, "MAC6: ", &neMAC6)
END_WE_TABLE()

static TWnd Wnd = {WID_ETH_MAC, ElemTable, EventProc, 0, 0, 0, false, nullptr};
static TEthSettings EthSettings;
static TWENumEdit* const Edits[] = {&neMAC1, &neMAC2, &neMAC3, &neMAC4, &neMAC5, &neMAC6};
// The 6 is both the number of fields loaded on drawing and the limit for storing, so it has to
// agree with Edits, ElemTable and the size of mac.
static const TEthBytes Bytes = {&Wnd, Edits, 6, &EthSettings, EthSettings.mac};

static bool EventProc(unsigned int code, unsigned int data) { return EthBytes_EventProc(&Bytes, code, data); }

void wnd_EthMAC(void) { EthBytes_Open(&Bytes); }
