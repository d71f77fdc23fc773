// Ethernet subnet mask editor: one numeric field per byte, MASK1 to MASK4.
#include "wnd_eth_bytes.h"
#include "wnds.h"

// Edits the four bytes of EthSettings.mask through the shared EthBytes code, which is given this
// screen's window, editors and settings copy in Bytes.
static bool EventProc(unsigned int code, unsigned int data);

static TWENumEdit neMASK1 = ETH_BYTE_EDIT;
static TWENumEdit neMASK2 = ETH_BYTE_EDIT;
static TWENumEdit neMASK3 = ETH_BYTE_EDIT;
static TWENumEdit neMASK4 = ETH_BYTE_EDIT;

BEGIN_WE_TABLE(ElemTable)
DEFINE_WE(WET_NUM_EDIT, 0, 0, 0, "MASK1: ", &neMASK1)
DEFINE_WE(WET_NUM_EDIT, 0, 1, 0, "MASK2: ", &neMASK2)
DEFINE_WE(WET_NUM_EDIT, 0, 2, 0, "MASK3: ", &neMASK3)
DEFINE_WE(WET_NUM_EDIT, 0, 3, 0, "MASK4: ", &neMASK4)
END_WE_TABLE()

static TWnd Wnd = {WID_ETH_MASK, ElemTable, EventProc, 0, 0, 0, false, nullptr};
// Refreshed from the driver at each opening. An edit sends back all of it, so the members not
// edited here return as they were read then.
static TEthSettings EthSettings;
static TWENumEdit* const Edits[] = {&neMASK1, &neMASK2, &neMASK3, &neMASK4};
static const TEthBytes Bytes = {&Wnd, Edits, 4, &EthSettings, EthSettings.mask};

static bool EventProc(unsigned int code, unsigned int data) { return EthBytes_EventProc(&Bytes, code, data); }

void wnd_EthMASK(void) { EthBytes_Open(&Bytes); }
