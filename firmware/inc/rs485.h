// RS485 line test: PC0 drives the transceiver's driver input, changing once
// more than 5000 ticks have passed; PC1 reads its receiver output; PC2 enables
// its transmitter.
#pragma once

#define RS485_ON rs485_TransmitterCtrl(1)
#define RS485_OFF rs485_TransmitterCtrl(0)

void rs485_Init(void);
void rs485_DeInit(void);
void rs485_TransmitterCtrl(char ctrl);
void rs485_TestWork(char* write_res, char* read_res);
