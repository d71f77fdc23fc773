// Ethernet gateway editor: one numeric field per byte, GATEWAY1 to GATEWAY4.
#include "wnd_eth_bytes.h"
#include "wnds.h"

// Binds four numeric fields to the bytes of EthSettings.gateway and leaves the work to the shared
// EthBytes functions. Opening fetches the driver's settings, drawing loads them into the fields,
// and the end of an edit writes the whole structure back.
static bool EventProc(unsigned int code, unsigned int data);

static TWENumEdit neGATEWAY1 = ETH_BYTE_EDIT;
static TWENumEdit neGATEWAY2 = ETH_BYTE_EDIT;
static TWENumEdit neGATEWAY3 = ETH_BYTE_EDIT;
static TWENumEdit neGATEWAY4 = ETH_BYTE_EDIT;

BEGIN_WE_TABLE(ElemTable)
DEFINE_WE(WET_NUM_EDIT, 0, 0, 0, "GATEWAY1: ", &neGATEWAY1)
DEFINE_WE(WET_NUM_EDIT, 0, 1, 0, "GATEWAY2: ", &neGATEWAY2)
DEFINE_WE(WET_NUM_EDIT, 0, 2, 0, "GATEWAY3: ", &neGATEWAY3)
DEFINE_WE(WET_NUM_EDIT, 0, 3, 0, "GATEWAY4: ", &neGATEWAY4)
END_WE_TABLE()

static TWnd Wnd = {WID_ETH_GATEWAY, ElemTable, EventProc, 0, 0, 0, false, nullptr};
static TEthSettings EthSettings;
static TWENumEdit* const Edits[] = {&neGATEWAY1, &neGATEWAY2, &neGATEWAY3, &neGATEWAY4};
// The field pointer aims into EthSettings, so a stored byte is already in the structure that is
// handed to the driver.
static const TEthBytes Bytes = {&Wnd, Edits, 4, &EthSettings, EthSettings.gateway};

static bool EventProc(unsigned int code, unsigned int data) { return EthBytes_EventProc(&Bytes, code, data); }

void wnd_EthGATEWAY(void) { EthBytes_Open(&Bytes); }
