// Byte ring buffer over caller-owned storage: the queue between an interrupt
// handler and the main loop. No locking; callers mask the interrupt around
// their main-loop calls.
#pragma once

struct TCB {
  unsigned int head;      // index where the next byte is written
  unsigned int tail;      // index of the oldest byte
  unsigned int cnt;       // bytes held
  char* pbuf;             // storage, owned by the caller
  unsigned int buf_size;  // capacity
};

#define IncInd(ind, buf_size) ((ind) = ((ind) < (buf_size) - 1) ? (ind) + 1 : 0)

void cb_Init(TCB* pcb, char* pbuf, unsigned int buf_size);
void cb_Reset(TCB* pcb);
bool cb_AddByte(TCB* pcb, char b);
bool cb_GetByte(TCB* pcb, char* pb);
unsigned int cb_GetByteCnt(TCB* pcb);
bool cb_IsEmpty(TCB* pcb);
