// CAN line test: nothing but the pins; its timer carries on from the last run.
#include "can.h"

#include "linetest.h"

static TLineTest Test;

void can_Init(void) { linetest_Pins(); }

void can_TestWork(char* write_res, char* read_res) { linetest_Step(&Test, write_res, read_res); }
