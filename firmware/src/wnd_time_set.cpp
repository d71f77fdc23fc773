// Time entry: six two-digit BCD fields (date and time) with a blinking digit
// cursor; digits come from the PS/2 keyboard, the buttons move the cursor,
// confirm (SELECT) or cancel (DOWN).
#include "console.h"
#include "disp.h"
#include "itmr.h"
#include "keyboard.h"
#include "main.h"
#include "rtc.h"
#include "wnds.h"

// The screen's own copy of the date and time is also named Time, like the
// clock's; it lives in this file's unnamed namespace.
namespace {

// Edits a copy of the clock's time that stays in BCD while the window is open, so that one typed
// digit replaces one nibble. Open loads and converts the copy, the event handler turns keys into
// digit changes and cursor moves, and confirming converts the copy back and hands it to the clock.
// CurElem and CurPos hold the cursor, and fields are painted through DrawElem, which also drives
// the blinking. The enum order is both the cursor's path and the index into ElemCoord.
enum : unsigned int { WE_DAY = 0, WE_MON, WE_YEAR, WE_HOUR, WE_MIN, WE_SEC, WE_CNT };

bool EventProc(unsigned int code, unsigned int data);
TWnd Wnd = {WID_TIME_SET, nullptr, EventProc, 0, 0, 0, false, nullptr};
TTime Time;
unsigned int CurElem;
unsigned int CurPos;  // 1 tens digit, 0 units digit
// Blink phase, 0 or 0xFF, shared by all fields and flipped by each DrawElem call.
unsigned char blink;
unsigned int stime;
// Column and row of each field's tens digit, in enum order; the units digit goes one column to the
// right, so columns 9 and 10 leave 11 for the separator.
const unsigned int ElemCoord[WE_CNT][2] = {{9, 1}, {12, 1}, {15, 1}, {9, 2}, {12, 2}, {15, 2}};

unsigned char Bin2BCD(unsigned char b) { return (unsigned char)(((b / 10) << 4) | (b % 10)); }
unsigned char BCD2Bin(unsigned char bcd) { return (unsigned char)((bcd >> 4) * 10 + (bcd & 0x0F)); }

// The low byte of a field inside Time.
unsigned char* ElemValPtr(unsigned int ei) {
  unsigned short* f = nullptr;
  switch (ei) {
    case WE_DAY: f = &Time.date; break;
    case WE_MON: f = &Time.month; break;
    case WE_YEAR: f = &Time.year; break;
    case WE_HOUR: f = &Time.hour; break;
    case WE_MIN: f = &Time.min; break;
    case WE_SEC: f = &Time.sec; break;
    default: return nullptr;
  }
  return (unsigned char*)f;  // little-endian: the low byte comes first
}

// Writes all 16 bits, so the field's high byte becomes zero. The index must be below WE_CNT, as
// the pointer is used without a test.
void SetField(unsigned int ei, unsigned char bcd) { *(unsigned short*)ElemValPtr(ei) = bcd; }
unsigned char Field(unsigned int ei) { return *ElemValPtr(ei); }

void DrawElem(unsigned int ei, unsigned char en_blink) {
  const unsigned char v = Field(ei);
  const unsigned char inv = (en_blink && blink) ? 1 : 0;
  disp_ShowCharEx((unsigned short)(ElemCoord[ei][0] + 1), (unsigned short)ElemCoord[ei][1], (unsigned char)('0' + (v & 0x0F)), inv);
  disp_ShowCharEx((unsigned short)ElemCoord[ei][0], (unsigned short)ElemCoord[ei][1], (unsigned char)('0' + (v >> 4)), inv);
  // Flips even when en_blink is 0, so the six draws of a full repaint leave the phase as it was.
  blink = (unsigned char)~blink;
}

void GoNextPos(void) {
  if (CurPos == 1) {
    CurPos = 0;
    DrawElem(CurElem, 1);
    return;
  }
  CurPos = 1;
  const unsigned int next = CurElem >= WE_SEC ? WE_DAY : CurElem + 1;
  // The field being left is drawn without blinking, or it could stay inverted after the cursor has
  // gone.
  DrawElem(CurElem, 0);
  CurElem = next;
  DrawElem(CurElem, 1);
}

void GoPrevPos(void) {
  if (CurPos == 0) {
    CurPos = 1;
    DrawElem(CurElem, 1);
    return;
  }
  CurPos = 0;
  const unsigned int prev = CurElem == WE_DAY ? WE_SEC : CurElem - 1;
  DrawElem(CurElem, 0);
  CurElem = prev;
  DrawElem(CurElem, 1);
}

// Puts the digit into the nibble under the cursor, then limits the whole field. BCD values sort
// like decimal ones, so the limits are compared in BCD. With month 0x09 and the cursor on the
// tens, typing 1 gives 0x19, which is cut to 0x12.
void ProcessDigit(unsigned char digit) {
  unsigned char v = Field(CurElem);
  v = CurPos == 1 ? (unsigned char)((v & 0x0F) | (digit << 4)) : (unsigned char)((v & 0xF0) | digit);
  switch (CurElem) {
    case WE_DAY:
      if (v == 0x00) v = 0x01;
      if (v > 0x31) v = 0x31;
      if (BCD2Bin(v) > rtc_GetDayInMonth(BCD2Bin(Field(WE_MON)))) {
        // A typed day wins over the month: January has 31 days, so it takes any day the limits
        // above let through. A typed month instead lowers the day.
        SetField(WE_MON, 0x01);
        DrawElem(WE_MON, 0);
      }
      break;
    case WE_MON: {
      if (v == 0x00) v = 0x01;
      if (v > 0x12) v = 0x12;
      const unsigned char days = Bin2BCD(rtc_GetDayInMonth(BCD2Bin(v)));
      if (Field(WE_DAY) > days) {
        SetField(WE_DAY, days);
        DrawElem(WE_DAY, 0);
      }
      break;
    }
    case WE_YEAR:
      if (v > 0x99) v = 0x99;
      break;
    case WE_HOUR:
      if (v > 0x23) v = 0x23;
      break;
    default:
      if (v > 0x59) v = 0x59;
      break;
  }
  SetField(CurElem, v);
  DrawElem(CurElem, 0);
  GoNextPos();
}

// Converts in place, so it may run only once per opening: a second pass would read 59, by then
// stored as 0x3B, as 41. Both callers close the window right after it.
void SetTime(void) {
  Time.msec = 0;
  Time.sec = BCD2Bin((unsigned char)Time.sec);
  Time.min = BCD2Bin((unsigned char)Time.min);
  Time.hour = BCD2Bin((unsigned char)Time.hour);
  Time.date = BCD2Bin((unsigned char)Time.date);
  Time.month = BCD2Bin((unsigned char)Time.month);
  Time.year = (unsigned short)(BCD2Bin((unsigned char)Time.year) + 2000);
  rtc_TimeSet(&Time);
}

bool EventProc(unsigned int code, unsigned int data) {
  switch (code) {
    case WE_DRAW:
      disp_ShowStr(0, 0, (char*)"\xC2\xE2\xE5\xE4\xE8\xF2\xE5 \xE2\xF0\xE5\xEC\xFF");  // Введите время
      disp_ShowStr(2, 1, (char*)"\xC4\xE0\xF2\xE0 :");                                 // Дата :
      disp_ShowChar(11, 1, '.');
      disp_ShowChar(14, 1, '.');
      disp_ShowStr(2, 2, (char*)"\xC2\xF0\xE5\xEC\xFF:");  // Время:
      disp_ShowChar(11, 2, ':');
      disp_ShowChar(14, 2, ':');
      for (unsigned int i = 0; i < WE_CNT; i++) DrawElem(i, 0);
      break;
    case WE_BUTTON:
      if (data == SELECT) {
        SetTime();
        console_CloseWnd(0);
      } else if (data == DOWN) {
        console_CloseWnd(0);
      } else if (data == LEFT) {
        GoPrevPos();
      } else if (data == RIGHT) {
        GoNextPos();
      }
      break;
    case WE_KEYS:
      if (data >= '0' && data <= '9') ProcessDigit((unsigned char)(data - '0'));
      else if (data == KEY_LEFT) GoPrevPos();
      else if (data == KEY_RIGTH) GoNextPos();
      else if (data == KEY_ENTER) {
        SetTime();
        console_CloseWnd(0);
      } else if (data == KEY_ESC) {
        console_CloseWnd(0);
      }
      break;
    case WE_CYCLE:
      if (itmr_IsTime(stime, 500)) {
        DrawElem(CurElem, 1);
        stime = itmr_GetTick();
      }
      break;
    default:
      break;
  }
  return true;
}

void Open(void) {
  stime = itmr_GetTick();
  Time = rtc_GetTime();  // the clock's time into the screen's copy
  // The century has to go first because Bin2BCD holds two digits: 2024 becomes 24, then 0x24, and
  // SetTime adds the 2000 back.
  Time.year = (unsigned short)(Time.year - 2000);
  Time.sec = Bin2BCD((unsigned char)Time.sec);
  Time.min = Bin2BCD((unsigned char)Time.min);
  Time.hour = Bin2BCD((unsigned char)Time.hour);
  Time.date = Bin2BCD((unsigned char)Time.date);
  Time.month = Bin2BCD((unsigned char)Time.month);
  Time.year = Bin2BCD((unsigned char)Time.year);
  wnd_choose = 3;
  keyboard_Init();
  CurElem = WE_DAY;
  CurPos = 1;
  console_OpenWnd(&Wnd);
}

}  // namespace

void wnd_TimeSet(void) { Open(); }
