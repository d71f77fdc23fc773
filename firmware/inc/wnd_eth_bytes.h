// What the four Ethernet address editors share: one numeric field per byte of
// their field of the settings record, written back to the driver after every
// edit, confirmed or cancelled.
#pragma once
#include "console.h"
#include "eth_drv.h"

struct TEthBytes {
  TWnd* wnd;
  TWENumEdit* const* edits;  // one per byte
  unsigned int count;
  TEthSettings* settings;    // the screen's own copy
  uint8_t* field;            // the edited bytes inside it
};

bool EthBytes_EventProc(const TEthBytes* e, unsigned int code, unsigned int data);
void EthBytes_Open(const TEthBytes* e);

// A byte's field: 0-255 in three digit positions, no leading zeros.
#define ETH_BYTE_EDIT {0, 0, 255, 3, {0, 0, 0, 0, 0}, 0, 0}
