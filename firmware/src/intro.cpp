// Start-up picture sequence: clear, picture 0, wait, clear, picture 1, wait, clear.
#include "intro.h"

#include "disp.h"
#include "itmr.h"

// Shows the pictures in turn, centred across the display, each for LOGO_SHOW_INTERVAL. intro_Init
// resets the sequence and runs intro_Work, which returns only when the state is IS_IDLE. The
// system tick must be running by then, or the first wait would not end.
static const unsigned char LogoXSize[LOGO_CNT] = {104, 76};
static const unsigned char* const LogoImage[LOGO_CNT] = {FIRST_LOGO_IMAGE, SECOND_LOGO_IMAGE};

static unsigned char IntroState;
static unsigned char LogoNum;
static unsigned int stime;

// Mirrors the bit order of a byte: 0x03 becomes 0xC0.
static unsigned char BitSwap(unsigned char x) {
  unsigned char r = 0;
  for (unsigned char i = 0; i < 8; i++)
    if (x & (1u << i)) r |= (unsigned char)(0x80u >> i);
  return r;
}

void ShowLogo(unsigned char num) {
  if (num >= LOGO_CNT) return;
  const unsigned char w = LogoXSize[num];
  const unsigned char* image = LogoImage[num];
  // On 120 pixels, width 104 starts at column 8 and width 76 at 22.
  const unsigned short x0 = (unsigned short)((disp_XPixel() - w) / 2);
  // The image is stored column by column, 8 bytes each, so column 2, row 3 is byte 19.
  for (unsigned short x = 0; x < w; x++)
    for (unsigned short p = 0; p < 8; p++) disp_ShowByte((unsigned short)(x0 + x), p, BitSwap(image[8 * x + p]));
}

void intro_Work(void) {
  while (IntroState != IS_IDLE) {
    switch (IntroState) {
      case IS_SHOW_LOGO:
        disp_ClearFull();
        if (LogoNum < LOGO_CNT) {
          ShowLogo(LogoNum);
          LogoNum++;
          stime = itmr_GetTick();
          IntroState = IS_WAIT;
        } else {
          // Reached after the last picture's wait, when the screen has just been cleared.
          IntroState = IS_IDLE;
        }
        break;
      case IS_WAIT:
        if (itmr_IsTime(stime, LOGO_SHOW_INTERVAL)) IntroState = IS_SHOW_LOGO;
        break;
      default:
        IntroState = IS_IDLE;
        break;
    }
  }
}

void intro_Init(void) {
  stime = itmr_GetTick();
  IntroState = IS_SHOW_LOGO;
  LogoNum = 0;
  intro_Work();
}
