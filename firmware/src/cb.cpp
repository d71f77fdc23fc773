// Byte ring buffer. Full and empty are told apart by the count alone, so every
// slot of the storage is usable; a full queue refuses the newest byte.
#include "cb.h"

void cb_Init(TCB* pcb, char* pbuf, unsigned int buf_size) {
  pcb->pbuf = pbuf;
  pcb->buf_size = buf_size;
  cb_Reset(pcb);
}

void cb_Reset(TCB* pcb) {
  pcb->head = 0;
  pcb->tail = 0;
  pcb->cnt = 0;
}

bool cb_AddByte(TCB* pcb, char b) {
  if (pcb->cnt == pcb->buf_size) return false;
  pcb->pbuf[pcb->head] = b;
  IncInd(pcb->head, pcb->buf_size);
  pcb->cnt++;
  return true;
}

bool cb_GetByte(TCB* pcb, char* pb) {
  if (pcb->cnt == 0) return false;
  *pb = pcb->pbuf[pcb->tail];
  IncInd(pcb->tail, pcb->buf_size);
  pcb->cnt--;
  return true;
}

unsigned int cb_GetByteCnt(TCB* pcb) { return pcb->cnt; }

// True when the queue holds no byte.
bool cb_IsEmpty(TCB* pcb) { return pcb->cnt == 0; }
