// Register tables: the compile-time check that a table follows its enum, and
// the reports of accesses the model cannot answer as the chip would, once per
// register.
#include <gtest/gtest.h>

#include <string>

#include "core/regbank.h"

namespace {

// The firmware's view of the test peripheral.
struct TEST_Regs {
  uint32_t CTRL, DATA, reserved, MODE;
};
enum Reg : int { kCtrl, kData, kMode, kRegCount };
constexpr sim::RegDef kTable[] = {
    {kCtrl, "CTRL", SIM_AT(TEST_Regs, CTRL, 0x00), sim::Access::RW, 0, 0xFFu},
    {kData, "DATA", SIM_AT(TEST_Regs, DATA, 0x04), sim::Access::RW, 0, 0xFFFFu},
    {kMode, "MODE", SIM_AT(TEST_Regs, MODE, 0x0C), sim::Access::RW, 0, 0xFu, -1, 0xCu},  // bits 2-3 kept, not acted on
};
static_assert(sim::in_enum_order(kTable, kRegCount));
constexpr sim::RegDef kSwapped[] = {
    {kData, "DATA", SIM_AT(TEST_Regs, DATA, 0x04), sim::Access::RW, 0, 0xFFFFu},
    {kCtrl, "CTRL", SIM_AT(TEST_Regs, CTRL, 0x00), sim::Access::RW, 0, 0xFFu},
    {kMode, "MODE", SIM_AT(TEST_Regs, MODE, 0x0C), sim::Access::RW, 0, 0xFu},
};
static_assert(!sim::in_enum_order(kSwapped, kRegCount), "entries out of order are caught");
static_assert(!sim::in_enum_order(kTable, kRegCount + 1), "a missing entry is caught");

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

}  // namespace

TEST(RegisterTables, AccessesTheModelCannotAnswerAreReportedOncePerRegister) {
  sim::RegBank bank("TEST1", kTable);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(bank.lookup(0x08, false), -1);  // between DATA and MODE
    EXPECT_EQ(bank.lookup(0x08, true), -1);
    EXPECT_EQ(bank.lookup(0x40, true), -1);   // past the table
    EXPECT_EQ(bank.lookup(0x02, false), -1);  // not a word offset
    EXPECT_EQ(bank.lookup(0x04, false), kData);
    bank.write(kMode, 0x3);  // modelled bits only
    bank.write(kMode, 0x7);
  }
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(out, "\n"), 4u) << out;
  EXPECT_EQ(count(out, "TEST1 offset 0x08"), 1u) << out;
  EXPECT_EQ(count(out, "TEST1 offset 0x40"), 1u) << out;
  EXPECT_EQ(count(out, "TEST1 offset 0x02"), 1u) << out;
  EXPECT_EQ(count(out, "bits 0x4 of TEST1 MODE"), 1u) << out;
  EXPECT_EQ(bank.slot(kMode), 0x7u) << "the bits are kept all the same";
}
