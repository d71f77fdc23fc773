// The native engine's table of the image's cycles per block: what a table
// file must hold, which library it belongs to, and the hook charging it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/block_costs.h"
#include "core/cpu.h"
#include "core/firmware_image.h"
#include "engine_fw.h"
#include "harness.h"

namespace {

TEST(BlockCosts, ATableFileIsReadOrRefusedWithItsReason) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;  // "" when it is read
  };
  const Case cases[] = {
      {"sites in any order, fractions of a cycle", "vboard block cycles 1\nbuild-id ab12\n6010 7.25\n6000 16\n\n", ""},
      {"another format", "vboard block cycles 2\nbuild-id ab12\n6000 4\n", "not a table of block cycles"},
      {"no identity", "vboard block cycles 1\n6000 4\n", "no build identity"},
      {"no sites", "vboard block cycles 1\nbuild-id ab12\n", "no sites"},
      {"a site without cycles", "vboard block cycles 1\nbuild-id ab12\n6000\n", "line 3 is not a site"},
      {"less than a quarter cycle", "vboard block cycles 1\nbuild-id ab12\n6000 0.1\n", "line 3 is not a site"},
      {"more on the line", "vboard block cycles 1\nbuild-id ab12\n6000 4 x\n", "line 3 is not a site"},
      {"sites far apart", "vboard block cycles 1\nbuild-id ab12\n0 4\n40000000 4\n", "span more"},
  };
  for (const Case& c : cases) {
    sim::BlockCostTable t;
    std::string error;
    const bool ok = sim::parse_block_costs(c.text, &t, &error);
    EXPECT_EQ(ok, c.error[0] == '\0') << c.what << ": " << error;
    if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
      continue;
    }
    EXPECT_EQ(t.build_id, "ab12");
    EXPECT_EQ(t.first, 0x6000u);
    ASSERT_EQ(t.cycles.size(), 0x11u);
    EXPECT_EQ(t.cycles[0], 16u * 256);
    EXPECT_EQ(t.cycles[0x10], 7u * 256 + 64);
    EXPECT_EQ(t.cycles[8], 0u);
    EXPECT_EQ(t.sites, 2u);
  }
}

TEST(BlockCosts, ATableMadeForAnotherBuildIsRefused) {
  char path[] = "/tmp/vboard-cycles-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "vboard block cycles 1\nbuild-id ab12\n6000 4\n";
  std::string error;
  EXPECT_NE(sim::load_block_costs(path, "ab12", &error), nullptr);
  EXPECT_EQ(error, "");
  EXPECT_EQ(sim::load_block_costs(path, "cd34", &error), nullptr);
  EXPECT_EQ(error, "it was made for build ab12, not this library's cd34");
  std::remove(path);
  EXPECT_EQ(sim::load_block_costs(path, "ab12", &error), nullptr);
  EXPECT_EQ(error, "") << "no table is no refusal";
}

// A table of the same cycles at every address of the engine's test library.
sim::BlockCostTable uniform(double cycles) {
  sim::BlockCostTable t;
  t.build_id = sim::firmware_image().build_id();
  t.first = 0;
  t.cycles.assign(1 << 20, static_cast<uint32_t>(cycles * 256));
  t.sites = t.cycles.size();
  return t;
}

// fw_spin's blocks and its NOPs: with a table, what the hook charges per
// block is the table's; with none, the estimate of 4 cycles.
TEST(BlockCosts, TheHookChargesEachBlockTheTablesCycles) {
  Harness h;
  h.start();
  auto spin = [&](const sim::BlockCostTable* t) {
    h.board.cpu().use_block_costs(t);
    sim::Time took = 0;
    h.call([&] {
      const sim::Time t0 = h.board.now();
      fw_spin(1000);
      took = h.board.now() - t0;
    });
    return static_cast<double>(took) / static_cast<double>(h.board.cpu().cycle());
  };
  const sim::BlockCostTable four = uniform(4), eight = uniform(8), twelve = uniform(12), quarter = uniform(4.25);
  const double estimate = spin(nullptr);
  EXPECT_EQ(spin(&four), estimate);
  const double per4 = spin(&eight) - spin(&four);  // 4 cycles more per block (and per platform call)
  ASSERT_GT(per4, 1000 * 4 - 1);
  EXPECT_EQ(spin(&twelve) - spin(&four), 2 * per4);
  EXPECT_EQ(spin(&quarter) - spin(&four), per4 / 16) << "a quarter cycle is the clock's own resolution";
}

TEST(BlockCosts, APlatformCallsReturnAddressGivesTheCyclesAfterIt) {
  Harness h;
  h.start();
  sim::BlockCostTable t;
  t.build_id = sim::firmware_image().build_id();
  t.first = 0x1000;
  t.cycles.assign(0x20, 0);
  t.cycles[0x10] = 3 * 256;
  t.cycles[0x11] = 1;  // a listed address costs at least one unit of time
  h.board.cpu().use_block_costs(&t);
  const auto at = [](uintptr_t a) { return reinterpret_cast<const void*>(sim::firmware_image().load_base() + a); };
  const sim::Time cycle = h.board.cpu().cycle();
  EXPECT_EQ(sim::Cpu::after_call(at(0x1010)), 3 * cycle);
  EXPECT_EQ(sim::Cpu::after_call(at(0x1011)), 1u);
  EXPECT_EQ(sim::Cpu::after_call(at(0x1012)), 0u) << "no entry: nothing after the call";
  EXPECT_EQ(sim::Cpu::after_call(at(0x0fff)), 0u);
  EXPECT_EQ(sim::Cpu::after_call(at(0x1020)), 0u);
  h.board.cpu().use_block_costs(nullptr);
  EXPECT_EQ(sim::Cpu::after_call(at(0x1010)), 0u);
}

}  // namespace

namespace {
// A profile sees every block; the calibrated delay loop still takes its time.
TEST(BlockCosts, ADelayRunsItsTimeWhileBlocksAreObserved) {
  Harness h;
  h.start();
  uint64_t blocks = 0;
  h.board.cpu().observe_blocks([&](uintptr_t, uintptr_t) { blocks++; });
  sim::Time took = 0;
  h.call([&] {
    const sim::Time t0 = h.board.now();
    __delay_loop(99);  // 100 passes of 32 cycles
    took = h.board.now() - t0;
    fw_spin(10);
  });
  h.board.cpu().observe_blocks(nullptr);
  EXPECT_EQ(took, 100 * 32 * h.board.cpu().cycle());
  EXPECT_GE(blocks, 10u);
}
}  // namespace
