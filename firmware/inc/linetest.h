// The step both line tests share: PC0 toggled once more than 5000 ticks have
// passed since the last change (low first), PC1 read back.
#pragma once

struct TLineTest {
  char flag;                // 1 after PC0 was last driven low, 0 after high (and before the first change)
  unsigned int TestTimer;   // tick of the last change
};

void linetest_Pins(void);
void linetest_Step(TLineTest* t, char* write_res, char* read_res);
