// Start-up pictures: two full-height drawings shown one after the other for
// about 3 s each, then a clear screen. intro_Init returns when they are over.
#pragma once

#define LOGO_CNT 2
#define LOGO_SHOW_INTERVAL 1500

enum { IS_SHOW_LOGO = 0, IS_WAIT = 1, IS_IDLE = 2 };

extern const unsigned char FIRST_LOGO_IMAGE[104 * 8];
extern const unsigned char SECOND_LOGO_IMAGE[76 * 8];

void intro_Init(void);
void intro_Work(void);
void ShowLogo(unsigned char num);
