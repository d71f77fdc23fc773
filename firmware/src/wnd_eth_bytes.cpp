// The Ethernet address editors' event handling and opening.
#include "wnd_eth_bytes.h"

bool EthBytes_EventProc(const TEthBytes* e, unsigned int code, unsigned int data) {
  if (code == WE_DRAW && data == 0) {
    for (unsigned int i = 0; i < e->count; i++) NumEdit_SetVal(e->edits[i], e->field[i]);
  } else if (code == WE_EDIT_END) {
    // A cancelled edit has its old value back already: it is written back too.
    const unsigned int i = e->wnd->cur_elem;
    if (i < e->count) e->field[i] = (uint8_t)(e->edits[i]->cur_val & 0xFF);
    ethernet_SetSettings(e->settings);
  }
  return false;
}

void EthBytes_Open(const TEthBytes* e) {
  ethernet_GetSettings(e->settings);
  console_OpenWnd(e->wnd);
}
