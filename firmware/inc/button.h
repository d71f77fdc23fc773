// The five board buttons on port B, active low, read with a settling wait of
// more than 5 ticks; in fast mode a held UP or DOWN repeats after a delay.
#pragma once

#define NOPRESS_B ((1u << 10) | (1u << 9) | (1u << 8) | (1u << 3) | (1u << 2))

void button_Init(void);
unsigned short button_Press(void);
void button_SetFastMode(char fmode);
