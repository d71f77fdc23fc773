// Element behaviours and the window manager on a small test window, and the
// cost of moving the marker against scrolling on the firmware's own menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/lcd_view.h"
#include "button.h"
#include "console.h"
#include "disp.h"
#include "harness.h"
#include "itmr.h"
#include "lcd_bus.h"
#include "main.h"
#include "mcp23s18.h"
#include "wnds.h"

// Drives the console's elements and navigation on a simulated board and checks the window's state,
// the events it was sent and the text on the LCD. Input goes through Offer, from the window to the
// current element to WndProc, until one of them takes it; TestProc notes element events in
// g_events and takes nothing itself. The fixture resets these shared globals for each test. The
// digit test needs no board, and the menu test counts bus cycles on its own Harness.
void WndProc(unsigned int code, unsigned int data);  // the console's default navigation

namespace {

struct Event {
  unsigned int code, data;
  bool operator==(const Event& o) const { return code == o.code && data == o.data; }
};
std::vector<Event> g_events;

// Records what the console tells the window about its elements.
bool TestProc(unsigned int code, unsigned int data) {
  // Buttons and keys pass through here too, so only the three element events are kept.
  if (code == WE_EDIT_CHANGE || code == WE_EDIT_END || code == WE_ELEM_ACT) g_events.push_back({code, data});
  return false;
}

char kA[] = "A", kB[] = "B", kC[] = "C", kD[] = "D";
char* kValues[] = {kA, kB, kC, kD};
TWESelector g_sel;
TWENumEdit g_num;
// Table index and row agree here, but the printed number starts at 1 and passes over the static
// element, so index 5 shows as 5, not 6. WET_NONE ends the table and is not counted.
TWndElem g_table[] = {
    {WET_SELECTOR, 0, 0, 0, (char*)"Sel:", &g_sel, 0},
    {WET_NUM_EDIT, 0, 1, 0, (char*)"N:", &g_num, 0},
    {WET_BUTTON, 0, 2, WEA_DISABLED, (char*)"Off", nullptr, 0},
    {WET_BUTTON, 0, 3, WEA_HIDDEN, (char*)"Hidden", nullptr, 0},
    {WET_STATIC, 0, 4, 0, (char*)"Static", nullptr, 0},
    {WET_BUTTON, 0, 5, 0, (char*)"Last", nullptr, 0},
    {WET_NONE, 0, 0, 0, nullptr, nullptr, 0},
};
TWnd g_wnd = {99, g_table, TestProc, 0, 0, 0, false, nullptr};

// The console's order: the window, then the current element, then navigation.
void Offer(unsigned int code, unsigned int data) {
  if (!g_wnd.event_proc(code, data) && !ElemProc(code, data)) WndProc(code, data);
}

struct Console : ::testing::Test {
  void SetUp() override {
    g_events.clear();
    g_sel = TWESelector{kValues, 4, 0, 0};
    g_num = TWENumEdit{};
    g_num.min_val = 0;
    g_num.max_val = 255;
    g_num.num_pos = 3;
    g_table[2].attr = WEA_DISABLED;
    g_table[3].attr = WEA_HIDDEN;
    h.start([] {
      SystemInit();
      itmr_Init();
      mcp23s18_Init();
      disp_Init();
      console_Init();
      // Set before the window opens, so that its first drawing already shows 192.
      NumEdit_SetVal(&g_num, 192);
      console_OpenWnd(&g_wnd);
    });
    h.call([] {});
    // Drops whatever opening the window reported, so each test starts with an empty list.
    g_events.clear();
  }
  std::string row(int r) {
    std::string s = sim::LcdText(h.board.lcd_frame(), sim::Font::of_firmware()).row(r);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  Harness h;
};

}  // namespace

TEST_F(Console, OpeningNumbersElementsAndDrawsThem) {
  EXPECT_EQ(g_wnd.elem_cnt, 6u);
  EXPECT_EQ(g_wnd.cur_elem, 0u);
  EXPECT_EQ(g_table[4].num, static_cast<unsigned>(NO_WND_ELEM_NUM));
  EXPECT_EQ(g_table[5].num, 5u) << "static elements take no number";
  EXPECT_EQ(row(0), "1>Sel:A");
  EXPECT_EQ(row(1), "2 N:192");
  EXPECT_EQ(row(3), "") << "hidden";
  EXPECT_EQ(row(4), "Static");
}

TEST_F(Console, NumericFieldTypingClampsAndRestarts) {
  h.call([] {
    Offer(WE_BUTTON, DOWN);  // to the numeric field
    Offer(WE_KEYS, KEY_ENTER);
  });
  EXPECT_TRUE(g_wnd.editing);
  EXPECT_EQ(row(1), "2*N:192");
  // The first key replaces 192 instead of adding to it. After three digits (1, 10, 109) the next
  // key starts afresh with 3; then comes 37, and 375 is over max_val and becomes 255. That was a
  // third digit again, so 4 starts a new number.
  struct Step {
    char key;
    unsigned value;
  } steps[] = {{'1', 1}, {'0', 10}, {'9', 109}, {'3', 3}, {'7', 37}, {'5', 255}, {'4', 4}};
  for (const Step& s : steps) {
    g_events.clear();
    h.call([&] { Offer(WE_KEYS, static_cast<unsigned>(s.key)); });
    EXPECT_EQ(g_num.cur_val, s.value) << "after typing " << s.key;
    EXPECT_EQ(g_events, (std::vector<Event>{{WE_EDIT_CHANGE, 0}}));
  }
  EXPECT_EQ(row(1), "2*N:  4") << "no leading zeroes while editing";
  // Stepping, and the limits: at the top UP does nothing and says nothing.
  h.call([] { NumEdit_SetVal(&g_num, 255); });
  g_events.clear();
  h.call([] { Offer(WE_BUTTON, UP); });
  EXPECT_EQ(g_num.cur_val, 255);
  EXPECT_TRUE(g_events.empty());
  h.call([] { Offer(WE_BUTTON, DOWN); });
  EXPECT_EQ(g_num.cur_val, 254);
  // LEFT cancels: the value from before the edit comes back.
  g_events.clear();
  h.call([] { Offer(WE_BUTTON, LEFT); });
  EXPECT_FALSE(g_wnd.editing);
  // The value restored is the one from when the edit began: neither the keys nor the
  // NumEdit_SetVal to 255 in between replaced it.
  EXPECT_EQ(g_num.cur_val, 192);
  EXPECT_EQ(g_events, (std::vector<Event>{{WE_EDIT_END, 0}}));
  EXPECT_EQ(row(1), "2>N:192");
}

TEST_F(Console, SelectorStepsAroundAndConfirms) {
  // The cases run in order, each from the value the last one left. UP from 0 wraps to 3 and DOWN
  // from 3 to 0. WE_EDIT_CHANGE carries 0 for UP and 1 for DOWN; WE_EDIT_END carries 1 when
  // confirmed and 0 when cancelled.
  struct Case {
    unsigned button;
    unsigned value;
    std::vector<Event> events;
  } cases[] = {
      {SELECT, 0, {}},
      {UP, 3, {{WE_EDIT_CHANGE, 0}}},
      {DOWN, 0, {{WE_EDIT_CHANGE, 1}}},
      {DOWN, 1, {{WE_EDIT_CHANGE, 1}}},
      {SELECT, 1, {{WE_EDIT_END, 1}}},
      {SELECT, 1, {}},
      {DOWN, 2, {{WE_EDIT_CHANGE, 1}}},
      {LEFT, 1, {{WE_EDIT_END, 0}}},
  };
  for (const Case& k : cases) {
    g_events.clear();
    h.call([&] { Offer(WE_BUTTON, k.button); });
    EXPECT_EQ(g_sel.cur_val, k.value) << "button 0x" << std::hex << k.button;
    EXPECT_EQ(g_events, k.events) << "button 0x" << std::hex << k.button;
  }
  EXPECT_EQ(row(0), "1>Sel:B");
}

TEST_F(Console, NavigationSkipsHiddenAndStaticAndRefusesDisabled) {
  h.call([] {
    Offer(WE_BUTTON, UP);  // not editing: UP moves, and there is nothing above
    Offer(WE_BUTTON, DOWN);
    Offer(WE_BUTTON, DOWN);
  });
  // A disabled element can still become the current one; it is its activation that is refused.
  EXPECT_EQ(g_wnd.cur_elem, 2u);
  EXPECT_EQ(row(2), "3-Off") << "a disabled current element shows '-'";
  g_events.clear();
  h.call([] { Offer(WE_BUTTON, SELECT); });
  EXPECT_TRUE(g_events.empty()) << "activation of a disabled element is refused";
  h.call([] { Offer(WE_BUTTON, DOWN); });
  EXPECT_EQ(g_wnd.cur_elem, 5u) << "the hidden and the static element are skipped";
  h.call([] {
    Offer(WE_BUTTON, DOWN);
    Offer(WE_BUTTON, SELECT);
  });
  EXPECT_EQ(g_wnd.cur_elem, 5u);
  EXPECT_EQ(g_events, (std::vector<Event>{{WE_ELEM_ACT, 0}}));
  // LEFT on the only window closes nothing.
  h.call([] { Offer(WE_BUTTON, LEFT); });
  EXPECT_EQ(row(5), "5>Last");
}

TEST_F(Console, ActivateElemMovesTheMarkerAndActsAsSelect) {
  // A button reports its activation; a numeric field starts its edit.
  h.call([] { console_ActivateElem(5); });
  EXPECT_EQ(g_wnd.cur_elem, 5u);
  EXPECT_EQ(row(0), "1 Sel:A") << "the old marker is erased";
  EXPECT_EQ(row(5), "5>Last");
  EXPECT_EQ(g_events, (std::vector<Event>{{WE_ELEM_ACT, 0}}));
  g_events.clear();
  h.call([] { console_ActivateElem(1); });
  EXPECT_EQ(g_wnd.cur_elem, 1u);
  EXPECT_TRUE(console_IsEditing());
  EXPECT_EQ(row(1), "2*N:192");
  // Starting an edit reports nothing by itself, unlike activating the button above.
  EXPECT_TRUE(g_events.empty());
}

TEST(NumEdit, SetValStoresTheLowestDigits) {
  // Digits are stored highest first. NumEdit_SetVal keeps the whole value in cur_val even when
  // num_pos is too small for it; NumEdit_UpdateVal then rebuilds it from the digits, so 1234 in
  // three places becomes 234.
  struct Case {
    unsigned num_pos, value;
    std::vector<unsigned char> digits;
  } cases[] = {{3, 7, {0, 0, 7}}, {3, 1234, {2, 3, 4}}, {5, 65535, {6, 5, 5, 3, 5}}, {1, 0, {0}}};
  for (const Case& k : cases) {
    TWENumEdit ne{};
    ne.num_pos = k.num_pos;
    NumEdit_SetVal(&ne, static_cast<unsigned short>(k.value));
    EXPECT_EQ(ne.cur_val, k.value);
    EXPECT_EQ(std::vector<unsigned char>(ne.bcd, ne.bcd + k.num_pos), k.digits) << k.value;
    NumEdit_UpdateVal(&ne);
    EXPECT_EQ(ne.cur_val, k.value % (k.num_pos == 3 ? 1000u : 100000u));
  }
}

// On the firmware's own menu: a move of the marker redraws two characters
// (14 bus cycles each); a scroll redraws the whole window area.
TEST(MenuRedraw, MarkerMovesCostTwoCharactersAndScrollsRedrawTheWindow) {
  Harness h;
  h.start([] {
    SystemInit();
    itmr_Init();
    mcp23s18_Init();
    disp_Init();
    console_Init();
    wnd_Main();
  });
  h.call([] {});
  h.board.spi_log().enable(true);
  std::vector<size_t> costs;
  for (int i = 0; i < 7; i++) {
    // Cleared before each press, so that a cost belongs to that press alone.
    h.board.spi_log().clear();
    h.call([] { WndProc(WE_BUTTON, DOWN); });
    costs.push_back(bus_cycles(h.board.spi_log().frames()).size());
  }
  // Six presses take the marker down the seven visible rows without scrolling; two characters of
  // 14 cycles make 28.
  for (int i = 0; i < 6; i++) EXPECT_EQ(costs[i], 28u) << "move " << i + 1;
  // One pass over the area is 20 * 7 * 14 = 1960 cycles; clearing and drawing must cost more than
  // that.
  EXPECT_GT(costs[6], 20u * 7 * 14) << "the scroll clears the 20 x 7 area and draws it again";
}
