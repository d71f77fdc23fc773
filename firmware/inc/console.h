// The console: windows built from element tables, the stack of open windows,
// element behaviours and the work loop that turns input into window events.
// Windows use the 20 x 7 cell area of the display; row 7 is the status line.
#pragma once

#include "misc.h"

// Event codes sent to a window's event procedure.
enum {
  WE_DRAW = 0,
  WE_BUTTON = 1,
  WE_KEYS = 2,
  WE_MOUSE = 3,
  WE_ENCODER = 4,
  WE_CYCLE = 5,
  WE_SET_CONTEXT = 6,
  WE_EDIT_CHANGE = 7,
  WE_EDIT_END = 8,
  WE_ELEM_ACT = 9,
  WE_PREV_WND_CLOSED = 10,
  WE_PARS_CHANGED = 11,
};

// Element types.
enum {
  WET_NONE = 0,
  WET_STATIC = 1,
  WET_BUTTON = 2,
  WET_SELECTOR = 3,
  WET_NUM_EDIT = 4,
};

// Element attributes.
#define WEA_HIDDEN 1
#define WEA_DISABLED 2
#define WEA_NO_NUM_MARK 8
#define WEA_LEADING_ZEROES 16

#define NO_WND_ELEM_NUM 0xFFFF
#define NO_WND_CUR_ELEM 0xFFFF
#define CHAR_WE_MRK_EN '>'
#define CHAR_WE_MRK_DIS '-'
#define CHAR_WE_MRK_EDITING '*'

// Board buttons: the port B levels of the five active-low buttons.
#define SELECT 0x30C
#define UP 0x50C
#define DOWN 0x60C
#define LEFT 0x704
#define RIGHT 0x708
#define NOPRESS 0x70C

// Keyboard codes as the console receives them.
#define KEY_ENTER 0x0A
#define KEY_ESC 0x1B
#define KEY_UP 0x11
#define KEY_DOWN 0x10
#define KEY_LEFT 0x12
#define KEY_RIGTH 0x13

typedef bool (*TWndEventProc)(unsigned int code, unsigned int data);

struct TWndElem {
  unsigned int type;
  int x;
  int y;
  unsigned short attr;
  char* text;
  void* data;
  unsigned int num;
};

typedef struct _TWnd {
  unsigned int id;
  TWndElem* elem_table;
  TWndEventProc event_proc;
  unsigned int elem_cnt;
  unsigned int cur_elem;
  int y_top;
  bool editing;
  struct _TWnd* next;
} TWnd;

struct TWESelector {
  char** val_text;
  unsigned int val_cnt;
  unsigned int cur_val;
  unsigned int saved_val;
};

struct TWENumEdit {
  unsigned short cur_val;
  unsigned short min_val;
  unsigned short max_val;
  unsigned int num_pos;
  unsigned char bcd[5];
  unsigned int edit_state;
  unsigned short saved_val;
};

#define BEGIN_WE_TABLE(name) static TWndElem name[] = {
#define DEFINE_WE(type, x, y, attr, text, data) \
  {(unsigned int)(type), (x), (y), (unsigned short)(attr), (char*)(text), (void*)(data), 0},
#define END_WE_TABLE() {WET_NONE, 0, 0, 0, nullptr, nullptr, 0}};

// Ticks without input after which the backlight is switched off.
#define Time_LED_Works 30000

// Window manager.
void console_OpenWnd(TWnd* wnd);
void console_CloseWnd(unsigned short res);
void console_RemoveWnd(unsigned short res);
void console_RestoreWnd(unsigned int wid);
void console_DrawWnd(void);
void console_DrawWndElem(TWnd* wnd, unsigned int ei);
void console_SetCurWndElem(unsigned int ei);
void console_ActivateElem(unsigned int ei);
void console_ShowWndElem(unsigned int ei, bool show);
void console_EnableWndElem(unsigned int ei, bool enable);
bool console_IsEditing(void);
void console_SetEditState(bool set);
void console_ParsChanged(void);

// Element behaviours.
bool ElemProc(unsigned int code, unsigned int data);
void NumEdit_SetVal(TWENumEdit* ne, unsigned short val);
void NumEdit_UpdateVal(TWENumEdit* ne);

// Work loop.
void console_Init(void);
void console_Work(void);
