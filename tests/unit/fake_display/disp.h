// Test double of the character display: records what the failure screen draws.
#pragma once
#include <string>
#include <vector>

void disp_ClearFull(void);
void disp_ShowStr(unsigned short x, unsigned short y, char* str);
