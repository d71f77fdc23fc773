// Window manager, element behaviours and the console work loop. Only the top
// window is drawn and receives input; an input event is offered to the window's
// procedure, then to its current element, then to the default navigation.
// Every 11 ticks the status line shows the date and time, and the same goes out
// on the UART.
#include "console.h"

#include <string.h>

#include "button.h"
#include "buzzer.h"
#include "disp.h"
#include "encoder.h"
#include "error.h"
#include "fmt.h"
#include "itmr.h"
#include "keyboard.h"
#include "main.h"
#include "mcp23s18.h"
#include "mouse.h"
#include "rtc.h"
#include "uart.h"

// Keeps a stack of windows linked through next, with CurWnd on top, and turns polled input into
// calls on that window. console_Work takes at most one input per pass and gives it to Offer, which
// stops at the first handler that returns true. The element handlers change the data behind the
// current element, report the change through event_proc and redraw. The drawing and element
// functions use CurWnd without testing it, so a window must be open before they run.
static TWnd* CurWnd;
// False from the moment CloseWnd uncovers a window until DrawWnd paints it; console_DrawWndElem
// draws nothing in between.
static bool fCurWndVisible;
// Tick of the last input, from which idle time is measured.
static unsigned int stime;
static unsigned int stime_rtc;
#define time_buf_size 18

// ---------------------------------------------------------------------------
// Window manager

static TWndElem* Elem(unsigned int ei) { return &CurWnd->elem_table[ei]; }
static bool IsEditing(void) { return CurWnd != nullptr && CurWnd->editing; }
// console_OpenWnd gives static elements NO_WND_ELEM_NUM, so this is what makes the navigation skip
// them.
static bool IsWndElemActive(unsigned int ei) { return Elem(ei)->num != NO_WND_ELEM_NUM; }
static bool IsWndElemEnabled(unsigned int ei) { return !(Elem(ei)->attr & WEA_DISABLED); }
static bool IsWndElemVisible(unsigned int ei) { return !(Elem(ei)->attr & WEA_HIDDEN); }

// One digit is enough, because console_OpenWnd hands out only the numbers 0 to 9.
void DrawElemNum(unsigned int ei) {
  TWndElem* e = Elem(ei);
  if (e->attr & WEA_NO_NUM_MARK) return;
  disp_ShowChar((unsigned short)e->x, (unsigned short)(e->y - CurWnd->y_top), (unsigned char)('0' + e->num));
}

void DrawElemMarker(unsigned int ei, bool draw) {
  TWndElem* e = Elem(ei);
  if (e->attr & WEA_NO_NUM_MARK) return;
  unsigned char ch = ' ';
  if (draw) ch = IsWndElemEnabled(ei) ? CHAR_WE_MRK_EN : CHAR_WE_MRK_DIS;
  // The editing mark wins over the other marks, even when draw is false.
  if (CurWnd->editing && ei == CurWnd->cur_elem) ch = CHAR_WE_MRK_EDITING;
  disp_ShowChar((unsigned short)(e->x + 1), (unsigned short)(e->y - CurWnd->y_top), ch);
}

void DrawWndElem(unsigned int ei) {
  TWndElem* e = Elem(ei);
  // Element rows count from the top of the window's content, and y_top is the content row shown on
  // screen row 0. With y_top 2 an element at y 9 gives r 7, which is just below the 7 visible rows
  // and is not drawn.
  const int r = e->y - CurWnd->y_top;
  if (r < 0 || r >= (int)disp_YSize() || (e->attr & WEA_HIDDEN)) return;
  int c = e->x;
  if (e->num != NO_WND_ELEM_NUM && !(e->attr & WEA_NO_NUM_MARK)) {
    DrawElemNum(ei);
    if (ei == CurWnd->cur_elem) DrawElemMarker(ei, TRUE);
    // The number takes column x and the marker x + 1, so the text starts at x + 2.
    c = e->x + 2;
  }
  if (e->text != nullptr && e->text[0] != 0) {
    disp_ShowStr((unsigned short)c, (unsigned short)r, e->text);
    c += (int)strlen(e->text);
  }
  if (e->type == WET_SELECTOR) {
    TWESelector* sel = (TWESelector*)e->data;
    disp_ShowStr((unsigned short)c, (unsigned short)r, sel->val_text[sel->cur_val]);
  } else if (e->type == WET_NUM_EDIT) {
    TWENumEdit* ne = (TWENumEdit*)e->data;
    // Leading zeroes are blanked while the number is being edited, even with WEA_LEADING_ZEROES.
    // Digits 0, 0, 7 show as "007" with the attribute and as two blanks and a 7 otherwise.
    const bool zeroes = !(CurWnd->editing && ei == CurWnd->cur_elem) && (e->attr & WEA_LEADING_ZEROES);
    bool started = zeroes;
    for (unsigned int i = 0; i < ne->num_pos; i++) {
      const bool last = i + 1 == ne->num_pos;
      // The last digit is shown in any case, so a value of zero still reads 0.
      if (ne->bcd[i] != 0 || last) started = true;
      disp_ShowChar((unsigned short)(c + (int)i), (unsigned short)r, started ? (unsigned char)('0' + ne->bcd[i]) : ' ');
    }
  }
}

// The window paints its background first and the elements go on top of it. reason reaches the
// procedure as the WE_DRAW data: 1 after a scroll, 0 for the other redraws.
void DrawWnd(unsigned int reason) {
  fCurWndVisible = TRUE;
  disp_ClearRegion(0, 0, disp_XSize(), disp_YSize());
  CurWnd->event_proc(WE_DRAW, reason);
  for (unsigned int ei = 0; ei < CurWnd->elem_cnt; ei++) DrawWndElem(ei);
}

// Scrolls by the least amount that brings the element onto the screen. With 7 rows, y_top 0 and an
// element at y 9, y_top becomes 9 - 7 + 1 = 3 and the element lands on row 6. It only moves y_top:
// a result of 1 means that the caller has to redraw.
int MakeElemVisible(unsigned int ei) {
  TWndElem* e = Elem(ei);
  const int r = e->y - CurWnd->y_top;
  if (r < 0) {
    CurWnd->y_top = e->y;
    return 1;
  }
  if (r >= (int)disp_YSize()) {
    CurWnd->y_top += r - (int)disp_YSize() + 1;
    return 1;
  }
  return 0;
}

void ChangeCurElem(unsigned int new_cur_elem) {
  if (new_cur_elem == CurWnd->cur_elem) return;
  if (MakeElemVisible(new_cur_elem)) {
    // Must be set before DrawWnd, which puts the marker on the element that equals cur_elem.
    CurWnd->cur_elem = new_cur_elem;
    DrawWnd(1);
    return;
  }
  if (CurWnd->cur_elem != NO_WND_CUR_ELEM) DrawElemMarker(CurWnd->cur_elem, FALSE);
  DrawElemMarker(new_cur_elem, TRUE);
  CurWnd->cur_elem = new_cur_elem;
}

// Unlinks the top window without telling or drawing anyone; that is left to the callers. The
// bottom window is never removed, so CurWnd does not become null by closing.
bool CloseWnd(void) {
  if (CurWnd == nullptr || CurWnd->next == nullptr) return FALSE;
  CurWnd = CurWnd->next;
  fCurWndVisible = FALSE;
  return TRUE;
}

// Default navigation. Up and down stop at the ends of the table instead of wrapping, and pass over
// static and hidden elements; a disabled element can still become current.
void WndProc(unsigned int code, unsigned int data) {
  const bool up = (code == WE_BUTTON && data == UP) || (code == WE_KEYS && data == KEY_UP);
  const bool down = (code == WE_BUTTON && data == DOWN) || (code == WE_KEYS && data == KEY_DOWN);
  const bool back = (code == WE_BUTTON && data == LEFT) || (code == WE_KEYS && data == KEY_ESC);
  if (up && CurWnd->cur_elem != NO_WND_CUR_ELEM) {
    // The index is signed so that the loop ends at -1 when the current element is the first.
    for (int ei = (int)CurWnd->cur_elem - 1; ei >= 0; ei--) {
      if (IsWndElemActive((unsigned int)ei) && IsWndElemVisible((unsigned int)ei)) {
        ChangeCurElem((unsigned int)ei);
        break;
      }
    }
  } else if (down && CurWnd->cur_elem != NO_WND_CUR_ELEM) {
    for (unsigned int ei = CurWnd->cur_elem + 1; ei < CurWnd->elem_cnt; ei++) {
      if (IsWndElemActive(ei) && IsWndElemVisible(ei)) {
        ChangeCurElem(ei);
        break;
      }
    }
  } else if (back) {
    if (CurWnd->next != nullptr) console_CloseWnd(0);
  }
}

// The window is linked in, not copied, so it must stay alive while open. It must not be on the
// stack already, because its next pointer is overwritten here.
void console_OpenWnd(TWnd* wnd) {
  wnd->editing = FALSE;
  wnd->next = CurWnd;
  CurWnd = wnd;
  wnd->y_top = 0;
  wnd->cur_elem = NO_WND_CUR_ELEM;
  wnd->elem_cnt = 0;
  if (wnd->elem_table != nullptr) {
    unsigned int number = 1;
    unsigned int i = 0;
    // The table must end with a WET_NONE entry; nothing else bounds this loop.
    for (; wnd->elem_table[i].type != WET_NONE; i++) {
      TWndElem* e = &wnd->elem_table[i];
      if (e->type == WET_STATIC) {
        e->num = NO_WND_ELEM_NUM;
        continue;
      }
      e->num = number;
      // Numbers run 1 to 9, then 0, then start again at 1: the tenth interactive element gets 0
      // and the eleventh gets 1.
      number = number == 9 ? 0 : number + 1;
      if (wnd->cur_elem == NO_WND_CUR_ELEM && !(e->attr & WEA_HIDDEN)) wnd->cur_elem = i;
    }
    wnd->elem_cnt = i;
  }
  // Called after numbering and before drawing, so the procedure can set element data or another
  // current element and have it show in the first picture.
  wnd->event_proc(WE_SET_CONTEXT, 0);
  DrawWnd(0);
}

void console_CloseWnd(unsigned short res) {
  if (!CloseWnd()) return;
  // The uncovered window hears the result before it is drawn, so changes it makes in response are
  // already in the picture.
  CurWnd->event_proc(WE_PREV_WND_CLOSED, res);
  DrawWnd(0);
}

// Does no drawing: an uncovered window stays marked as not visible until something calls DrawWnd.
void console_RemoveWnd(unsigned short res) {
  CloseWnd();
  if (CurWnd != nullptr) CurWnd->event_proc(WE_PREV_WND_CLOSED, res);
}

// Closes windows until the one with this id is on top. If none matches, the bottom window is left
// and drawn. No WE_PREV_WND_CLOSED is sent on the way.
void console_RestoreWnd(unsigned int wid) {
  while (CurWnd != nullptr && CurWnd->id != wid && CloseWnd()) {
  }
  if (CurWnd != nullptr) DrawWnd(0);
}

void console_DrawWnd(void) {
  if (CurWnd != nullptr) DrawWnd(0);
}

// Lets a window update its elements while another one covers it; the new values appear when it is
// next drawn in full.
void console_DrawWndElem(TWnd* wnd, unsigned int ei) {
  if (wnd == CurWnd && fCurWndVisible) DrawWndElem(ei);
}

// May scroll but draws nothing, so a redraw has to follow.
void console_SetCurWndElem(unsigned int ei) {
  CurWnd->cur_elem = ei;
  MakeElemVisible(ei);
}

// Acts as if SELECT had been pressed on the element, without offering the press to the window's
// procedure. The element is made current first because ElemProc works on cur_elem.
void console_ActivateElem(unsigned int ei) {
  ChangeCurElem(ei);
  ElemProc(WE_BUTTON, SELECT);
}

// Changes only the attribute. DrawWndElem skips hidden elements and does not erase them, so one
// already on the screen disappears only with a full redraw.
void console_ShowWndElem(unsigned int ei, bool show) {
  if (show) Elem(ei)->attr &= (unsigned short)~WEA_HIDDEN;
  else Elem(ei)->attr |= WEA_HIDDEN;
}

void console_EnableWndElem(unsigned int ei, bool enable) {
  if (enable) Elem(ei)->attr &= (unsigned short)~WEA_DISABLED;
  else Elem(ei)->attr |= WEA_DISABLED;
}

bool console_IsEditing(void) { return IsEditing(); }

void console_SetEditState(bool set) { CurWnd->editing = set; }

void console_ParsChanged(void) {
  if (CurWnd != nullptr) CurWnd->event_proc(WE_PARS_CHANGED, 0);
}

// ---------------------------------------------------------------------------
// Element behaviours

static bool IsKey(unsigned int code, unsigned int data, unsigned int button, unsigned int key) {
  return (code == WE_BUTTON && data == button) || (code == WE_KEYS && data == key);
}

void EnterEdit(void) {
  CurWnd->editing = TRUE;
  DrawWndElem(CurWnd->cur_elem);
}

// editing is cleared before the callback and the redraw, so both see the finished state. The
// callback may open or close a window; the element is redrawn only if the same window is still on
// top.
void LeaveEdit(bool ok) {
  TWnd* wnd = CurWnd;
  wnd->editing = FALSE;
  wnd->event_proc(WE_EDIT_END, ok);
  if (wnd == CurWnd) DrawWndElem(CurWnd->cur_elem);
}

static void Notify(unsigned int data) {
  // A procedure that returns true has taken care of the display itself; otherwise the element is
  // redrawn here.
  if (!CurWnd->event_proc(WE_EDIT_CHANGE, data)) DrawWndElem(CurWnd->cur_elem);
}

void ButtonProc(unsigned int code, unsigned int data) {
  if (IsKey(code, data, SELECT, KEY_ENTER)) CurWnd->event_proc(WE_ELEM_ACT, 0);
}

// ElemProc lets only SELECT or ENTER through outside editing, so the other branches run only
// during an edit. The choice wraps: with 3 values, UP from 0 gives 2 and DOWN from 2 gives 0.
void SelectorProc(unsigned int code, unsigned int data) {
  TWESelector* sel = (TWESelector*)Elem(CurWnd->cur_elem)->data;
  if (IsKey(code, data, SELECT, KEY_ENTER)) {
    if (CurWnd->editing) {
      LeaveEdit(TRUE);
    } else {
      EnterEdit();
      sel->saved_val = sel->cur_val;
    }
  } else if (IsKey(code, data, UP, KEY_UP)) {
    sel->cur_val = sel->cur_val == 0 ? sel->val_cnt - 1 : sel->cur_val - 1;
    Notify(0);
  } else if (IsKey(code, data, DOWN, KEY_DOWN)) {
    sel->cur_val = sel->cur_val >= sel->val_cnt - 1 ? 0 : sel->cur_val + 1;
    Notify(1);
  } else if (IsKey(code, data, LEFT, KEY_ESC)) {
    // Restored before LeaveEdit, so that the WE_EDIT_END handler and the redraw see the old value.
    sel->cur_val = sel->saved_val;
    LeaveEdit(FALSE);
  }
}

// edit_state counts the digits typed into the present number; 0 means that the next digit starts a
// new one, which is why each step by UP or DOWN resets it.
void NumEditProc(unsigned int code, unsigned int data) {
  TWENumEdit* ne = (TWENumEdit*)Elem(CurWnd->cur_elem)->data;
  if (IsKey(code, data, SELECT, KEY_ENTER)) {
    if (CurWnd->editing) {
      LeaveEdit(TRUE);
    } else {
      ne->edit_state = 0;
      EnterEdit();
      ne->saved_val = ne->cur_val;
      // A held button repeats while a number is edited from the board's buttons.
      if (code == WE_BUTTON) button_SetFastMode(1);
    }
  } else if (IsKey(code, data, UP, KEY_UP)) {
    if (ne->cur_val == ne->max_val) return;
    NumEdit_SetVal(ne, (unsigned short)(ne->cur_val + 1));
    ne->edit_state = 0;
    Notify(0);
  } else if (IsKey(code, data, DOWN, KEY_DOWN)) {
    if (ne->cur_val == ne->min_val) return;
    NumEdit_SetVal(ne, (unsigned short)(ne->cur_val - 1));
    ne->edit_state = 0;
    Notify(0);
  } else if (code == WE_BUTTON && data == LEFT) {
    NumEdit_SetVal(ne, ne->saved_val);
    LeaveEdit(FALSE);
    button_SetFastMode(0);
  } else if (code == WE_KEYS && data == KEY_ESC) {
    NumEdit_SetVal(ne, ne->saved_val);
    LeaveEdit(FALSE);
  } else if (code == WE_KEYS && data >= '0' && data <= '9') {
    const unsigned int last = ne->num_pos - 1;
    // The first digit clears the field and later ones shift it left. With three positions, typing
    // 1, 2, 5 gives 001, 012, 125; edit_state is then back at 0 and a fourth digit starts over.
    if (ne->edit_state == 0) {
      for (unsigned int i = 0; i < last; i++) ne->bcd[i] = 0;
    } else {
      for (unsigned int i = 0; i < last; i++) ne->bcd[i] = ne->bcd[i + 1];
    }
    ne->bcd[last] = (unsigned char)(data - '0');
    ne->edit_state += 1;
    if (ne->edit_state >= ne->num_pos) ne->edit_state = 0;
    NumEdit_UpdateVal(ne);
    if (ne->cur_val < ne->min_val) {
      NumEdit_SetVal(ne, ne->min_val);
      ne->edit_state = 0;
    } else if (ne->cur_val > ne->max_val) {
      // The limit applies after each digit: with max_val 200, typing 2, 5, 9 gives 2, 25 and then
      // 200 in place of 259.
      NumEdit_SetVal(ne, ne->max_val);
      ne->edit_state = 0;
    }
    Notify(0);
  } else if (code == WE_BUTTON) {
    DrawWndElem(CurWnd->cur_elem);
  }
}

// Returns false to let WndProc have the event. During an edit every button and key is consumed
// here, so the arrows cannot move to another element. SELECT on a disabled element is consumed
// too, without effect.
bool ElemProc(unsigned int code, unsigned int data) {
  if (code == WE_BUTTON) {
    if (!IsEditing() && data != SELECT) return FALSE;
  } else if (code == WE_KEYS) {
    if (!IsEditing() && data != KEY_ENTER) return FALSE;
  } else {
    return FALSE;
  }
  if (CurWnd->cur_elem != NO_WND_CUR_ELEM && IsWndElemEnabled(CurWnd->cur_elem)) {
    switch (Elem(CurWnd->cur_elem)->type) {
      case WET_BUTTON: ButtonProc(code, data); break;
      case WET_SELECTOR: SelectorProc(code, data); break;
      case WET_NUM_EDIT: NumEditProc(code, data); break;
      default: break;
    }
  }
  return TRUE;
}

// Keeps cur_val and its digits in step, highest digit first: 205 in four positions becomes 0, 2,
// 0, 5. Digits beyond num_pos are dropped from bcd but not from cur_val, so max_val has to fit the
// positions.
void NumEdit_SetVal(TWENumEdit* ne, unsigned short val) {
  ne->cur_val = val;
  unsigned int v = val;
  for (int i = (int)ne->num_pos - 1; i >= 0; i--) {
    ne->bcd[i] = (unsigned char)(v % 10);
    v /= 10;
  }
}

// The reverse of NumEdit_SetVal. Up to four positions, at most 9999, always fit the 16-bit value.
void NumEdit_UpdateVal(TWENumEdit* ne) {
  unsigned short value = 0;
  for (unsigned int i = 0; i < ne->num_pos; i++) value = (unsigned short)(value * 10 + ne->bcd[i]);
  ne->cur_val = value;
}

// ---------------------------------------------------------------------------
// Work loop

static void Offer(unsigned int code, unsigned int data) {
  if (CurWnd == nullptr) return;
  if (CurWnd->event_proc(code, data)) return;
  if (ElemProc(code, data)) return;
  WndProc(code, data);
}

// Forgets any open windows, so it has to run before the first console_OpenWnd.
void console_Init(void) {
  CurWnd = nullptr;
  fCurWndVisible = FALSE;
  stime = stime_rtc = itmr_GetTick();
}

// A button press goes first; the device chosen by wnd_choose is polled only in a pass without one.
void console_Work(void) {
  const unsigned short button = button_Press();
  bool input = false;
  if (button != NOPRESS) {
    Offer(WE_BUTTON, button);
    input = true;
  } else if (wnd_choose == 1) {
    unsigned int enc;
    if (encoder_GetValue(&enc)) {
      Offer(WE_ENCODER, enc);
      input = true;
    }
  } else if (wnd_choose == 2) {
    unsigned int mouse_state = 0;
    if (mouse_GetState(&mouse_state)) {
      Offer(WE_MOUSE, mouse_state);
      input = true;
    }
  } else if (wnd_choose == 3) {
    const unsigned char key = keyboard_GetKey();
    if (key != 0) {
      Offer(WE_KEYS, key);
      input = true;
    }
  }
  // Sent in each pass, after any input, so the window that the input left on top receives it.
  if (CurWnd != nullptr) CurWnd->event_proc(WE_CYCLE, 0);
  if (input) {
    buzzer_On(200);
    stime = itmr_GetTick();
    global_event = 0;
  }
  // Stays 1 from the end of the idle time until the next input clears it.
  if (itmr_IsTime(stime, Time_LED_Works)) global_event = 1;

  if (itmr_IsTime(stime_rtc, 10) && wnd_choose != 2 && wnd_choose != 4) {
    const TTime t = rtc_GetTime();
    // Does not return if an error flag is set: error_Is shows the failure screen and loops.
    const unsigned int errors = error_Is();
    char time_buf[time_buf_size], date_buf[time_buf_size], line[32];
    fmt_Print(time_buf, sizeof time_buf, "%02d:%02d:%02d%s", t.hour, t.min, t.sec, errors ? " !" : "  ");
    fmt_Print(date_buf, sizeof date_buf, "%02d.%02d.%02d", t.date, t.month, t.year);
    // Row 7 lies below the rows that DrawWnd clears. The date must come first, because
    // disp_ShowStr fills the line after its text with spaces and would wipe out the time.
    disp_ShowStr(0, disp_YSize(), date_buf);
    disp_ShowStr(12, disp_YSize(), time_buf);
    const int n = fmt_Print(line, sizeof line, "%d.%d.%d %d:%d:%d \r\n> ", t.year, t.month, t.date, t.hour, t.min,
                            t.sec);
    // fmt_Print returns the full length even if it had to cut the text, so line must be large
    // enough for n to be valid. With two digits per field the text is 22 characters.
    uart_SendBuf(line, (uint32_t)n);
    stime_rtc = itmr_GetTick();
  }
}
