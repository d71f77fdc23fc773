// Failure register: the screen it draws and the halt, with a recording display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disp.h"
#include "error.h"

namespace {
struct Drawn {
  int clears = 0;
  std::vector<std::string> rows = std::vector<std::string>(8);
  int shows = 0;
};
Drawn g_drawn;
int g_nops = 0;
struct Halted {};
}  // namespace

void disp_ClearFull(void) {
  g_drawn.clears++;
  g_drawn.rows.assign(8, "");
}
void disp_ShowStr(unsigned short x, unsigned short y, char* str) {
  ASSERT_EQ(x, 0);
  ASSERT_LT(y, 8);
  g_drawn.rows[y] = str;
  g_drawn.shows++;
}
// The halt loop spins on the core's NOP; leave it after a while.
extern "C" void __NOP(void) {
  if (++g_nops > 1000) throw Halted{};
}

namespace {
// Each case is a fresh register: the module is linked into this test alone, so
// its state is reset by running each case in a child process.
void expect_screen(unsigned flags, const std::vector<std::string>& rows) {
  g_drawn = Drawn{};
  error_SetError(flags);
  bool halted = false;
  try {
    error_Is();
  } catch (const Halted&) {
    halted = true;
  }
  EXPECT_TRUE(halted);
  EXPECT_EQ(g_drawn.clears, 1);
  for (size_t i = 0; i < 8; i++) EXPECT_EQ(g_drawn.rows[i], i < rows.size() ? rows[i] : "") << "row " << i;
}
}  // namespace

TEST(FailureRegister, EmptyRegisterAnswersZeroAndDrawsNothing) {
  g_drawn = Drawn{};
  EXPECT_EQ(error_Is(), 0u);
  EXPECT_EQ(g_drawn.clears, 0);
  EXPECT_EQ(g_drawn.shows, 0);
}

TEST(FailureRegister, ListsSetFlagsInOrderAndHalts) {
  EXPECT_EXIT(
      {
        error_SetError(RTC_WAIT2_ERROR);
        error_SetError(PLL_ERROR);
        error_SetError(PLL_ERROR);  // twice is once
        expect_screen(0, {"PLL_ERROR", "RTC_WAIT2_ERROR"});
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FailureRegister, EveryFlagHasItsName) {
  EXPECT_EXIT(
      {
        expect_screen(0x3F,
                      {"HSE_ERROR", "PLL_ERROR", "LSE_ERROR", "HSE2_ERROR", "RTC_WAIT1_ERROR", "RTC_WAIT2_ERROR"});
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FailureRegister, UnnamedFlagGivesABlankScreenAndStillHalts) {
  EXPECT_EXIT(
      {
        expect_screen(1u << 8, {});
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
