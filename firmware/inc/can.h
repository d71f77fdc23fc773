// CAN line test: PC0 drives the transceiver's transmit input, changing once
// more than 5000 ticks have passed; PC1 reads its receive output.
#pragma once

void can_Init(void);
void can_TestWork(char* write_res, char* read_res);
