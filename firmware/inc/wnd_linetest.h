// What the RS485 and CAN test screens share: their layout and the two values.
#pragma once

void LineTest_Draw(void);
void LineTest_Show(char write_res, char read_res);
