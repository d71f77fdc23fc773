// RS485 line test. The transceiver's transmitter is enabled through PC2, the
// pin the set-up makes an output.
#include "rs485.h"

#include "itmr.h"
#include "linetest.h"
#include "mcu.h"

#define RS485_TX_EN_PIN PORT_Pin_2

static TLineTest Test;

void rs485_Init(void) {
  linetest_Pins();
  PORT_InitTypeDef port = {};
  port.PORT_Pin = RS485_TX_EN_PIN;
  port.PORT_OE = PORT_OE_OUT;
  port.PORT_FUNC = PORT_FUNC_PORT;
  port.PORT_SPEED = PORT_SPEED_MAXFAST;
  port.PORT_MODE = PORT_MODE_DIGITAL;
  PORT_Init(MCU_PORTC, &port);
  RS485_ON;
  Test.TestTimer = itmr_GetTick();
}

void rs485_TransmitterCtrl(char ctrl) { PORT_WriteBit(MCU_PORTC, RS485_TX_EN_PIN, ctrl ? Bit_SET : Bit_RESET); }

void rs485_DeInit(void) { PORT_DeInit(MCU_PORTC); }

void rs485_TestWork(char* write_res, char* read_res) { linetest_Step(&Test, write_res, read_res); }
