// Coverage of the firmware on each engine: noting it changes nothing anyone
// outside the board could observe (the observable trace is the same byte
// for byte); what it notes is what ran, against the engines' own observers
// of every block and instruction (on a run of the same inputs, which is the
// same run); and its tracefile names the lines that ran and not those that
// did not, and genhtml takes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/coverage.h"
#include "board/observable_trace.h"
#include "thumb/thumb_engine.h"

using namespace sim;

namespace {

enum class Engine { Native, NativeBitLevel, Thumb };
// Coverage from power-on, or from the main menu on (after the boot).
struct Case {
  Engine engine;
  bool after_boot;
};
const char* engine_name(Engine e) {
  switch (e) {
    case Engine::Native: return "native";
    case Engine::NativeBitLevel: return "native_bit_level";
    case Engine::Thumb: return "thumb";
  }
  return "?";
}

BoardOptions options_of(Engine e) {
  BoardOptions o;
  if (e == Engine::NativeBitLevel) o.bit_level = true;
  if (e == Engine::Thumb) o.thumb_image = THUMB_IMAGE;
  return o;
}

void press(Board& b, Button button) {
  b.buttons().hold(button);
  b.run_for(millis(150));
  b.buttons().release(button);
  b.run_for(millis(150));
}

// The boot to the main menu, the time entry opened from it (its first item),
// a key typed there and the menu again: every other screen stays closed.
// `booted` runs at the main menu.
void inputs(Board& b, const std::function<void()>& booted) {
  b.power_on();
  b.run_for(seconds(12));
  booted();
  press(b, Button::Select);
  b.run_for(seconds(1));
  b.keyboard().type("1");
  b.run_for(millis(500));
  press(b, Button::Left);
  press(b, Button::Left);
  b.run_for(millis(500));
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string case_name(const Case& c) {
  return std::string(engine_name(c.engine)) + (c.after_boot ? "_after_boot" : "");
}

std::string out_path(const Case& c, const std::string& what) {
  return ::testing::TempDir() + "coverage_" + case_name(c) + "_" + what;
}

// One run of the inputs, its observable trace written to `trace`.
struct TracedRun {
  explicit TracedRun(Engine e, const std::string& trace) : board(options_of(e)), observed(board, trace) {
    EXPECT_EQ(board.engine_error(), "");
  }
  void finish(const std::function<void()>& booted = [] {}) {
    inputs(board, booted);
    EXPECT_TRUE(observed.finish());
  }
  Board board;
  ObservableTrace observed;
};

// What a tracefile says, per source file: each line's count, each function's.
struct Info {
  std::map<std::string, std::map<int, int>> lines;
  std::map<std::string, std::map<std::string, int>> functions;
  std::map<std::string, std::pair<int, int>> lf_lh;
  size_t branches = 0;
};
Info read_info(const std::string& path) {
  Info info;
  std::ifstream f(path);
  std::string line, file;
  while (std::getline(f, line)) {
    if (line.rfind("SF:", 0) == 0) file = line.substr(3);
    else if (line.rfind("DA:", 0) == 0)
      info.lines[file][std::stoi(line.substr(3))] = std::stoi(line.substr(line.find(',') + 1));
    else if (line.rfind("FNDA:", 0) == 0)
      info.functions[file][line.substr(line.find(',') + 1)] = std::stoi(line.substr(5));
    else if (line.rfind("LF:", 0) == 0) info.lf_lh[file].first = std::stoi(line.substr(3));
    else if (line.rfind("LH:", 0) == 0) info.lf_lh[file].second = std::stoi(line.substr(3));
    else if (line.rfind("BRDA:", 0) == 0) info.branches++;
  }
  return info;
}

// The line numbers of `file` (from the source root) holding each text, in order.
std::vector<int> lines_of(const std::string& file, const std::vector<std::string>& texts) {
  std::ifstream f(std::string(SOURCE_DIR) + "/" + file);
  std::vector<int> out;
  std::string line;
  size_t next = 0;
  for (int n = 1; std::getline(f, line) && next < texts.size(); n++)
    if (line.find(texts[next]) != std::string::npos) out.push_back(n), next++;
  EXPECT_EQ(out.size(), texts.size()) << file << " no longer has the lines the test looks for";
  return out;
}

// Where what coverage noted and what the observer saw differ: how many
// addresses each has that the other lacks, and the first few.
std::string difference(const std::set<uint64_t>& noted, const std::set<uint64_t>& seen) {
  std::string out;
  for (int side = 0; side < 2; side++) {
    const auto& a = side == 0 ? noted : seen;
    const auto& b = side == 0 ? seen : noted;
    std::vector<uint64_t> only;
    for (uint64_t x : a)
      if (!b.count(x)) only.push_back(x);
    char buf[32];
    out += std::to_string(only.size()) + (side == 0 ? " noted but not seen" : " seen but not noted");
    for (size_t i = 0; i < only.size() && i < 8; i++) {
      std::snprintf(buf, sizeof buf, " %llx", static_cast<unsigned long long>(only[i]));
      out += buf;
    }
    out += side == 0 ? "; " : "";
  }
  return out;
}

// The thumb engine's every instruction, and which ways its conditional
// branches went, as its observer for profiles sees them.
struct InsnLog : thumb::InsnObserver {
  explicit InsnLog(thumb::ThumbEngine& e) : engine(e) {}
  void insn(uint32_t pc, uint32_t, bool extra) override {
    if (extra) {
      if (pc == branch) taken.insert(pc);
      branch = 0;
      return;
    }
    if (branch != 0 && pc == branch + 2) not_taken.insert(branch);
    branch = 0;
    ran.insert(pc);
    uint16_t half = 0;
    if (engine.read_memory(pc, &half, 2) && (half & 0xF000) == 0xD000 && (half & 0x0E00) != 0x0E00) branch = pc;
  }
  void exception_entered() override { branch = 0; }
  void exception_returned() override { branch = 0; }
  void reset() override { branch = 0; }
  thumb::ThumbEngine& engine;
  uint32_t branch = 0;
  std::set<uint32_t> ran, taken, not_taken;
};

class CoverageTest : public ::testing::TestWithParam<Case> {};

TEST_P(CoverageTest, NotesWhatRanAndChangesNothingObservable) {
  const Case k = GetParam();
  const Engine e = k.engine;
  const std::string info_path = out_path(k, "run.info");
  // Without coverage, with it, and with the engine's observer of every block
  // or instruction.
  {
    TracedRun plain(e, out_path(k, "plain.trace"));
    plain.finish();
  }
  std::set<uint64_t> sites_ran, insns_ran, taken, not_taken;
  {
    TracedRun covered(e, out_path(k, "covered.trace"));
    std::string error;
    auto start = [&] { ASSERT_TRUE(covered.board.start_coverage(&error)) << error; };
    if (!k.after_boot) start();
    covered.finish(k.after_boot ? std::function<void()>(start) : [] {});
    CoverageTotals totals;
    ASSERT_TRUE(covered.board.write_coverage(info_path, &error, &totals)) << error;
    EXPECT_GT(totals.lines_hit, 0u);
    EXPECT_LT(totals.lines_hit, totals.lines);
    EXPECT_EQ(totals.branches > 0, e == Engine::Thumb);
    if (thumb::ThumbEngine* engine = covered.board.thumb()) {
      const std::vector<uint8_t>& c = engine->code_coverage();
      for (size_t h = 0; h < c.size(); h++) {
        const uint32_t a = thumb::ThumbEngine::kFlashBase + 2 * static_cast<uint32_t>(h);
        if (c[h] & thumb::ThumbEngine::kRan) insns_ran.insert(a);
        if (c[h] & thumb::ThumbEngine::kTaken) taken.insert(a);
        if (c[h] & thumb::ThumbEngine::kNotTaken) not_taken.insert(a);
      }
    } else {
      const Cpu& cpu = covered.board.cpu();
      for (size_t i = 0; i < cpu.covered_sites().size(); i++)
        if (cpu.blocks_run()[i]) sites_ran.insert(cpu.covered_sites()[i]);
    }
  }
  EXPECT_EQ(slurp(out_path(k, "plain.trace")), slurp(out_path(k, "covered.trace")))
      << "noting coverage changed what the board did or when";
  EXPECT_FALSE(slurp(out_path(k, "plain.trace")).empty());
  {
    TracedRun watched(e, out_path(k, "watched.trace"));
    std::set<uint64_t> observed_sites;
    std::unique_ptr<InsnLog> log;
    auto watch = [&] {
      if (thumb::ThumbEngine* engine = watched.board.thumb()) {
        log = std::make_unique<InsnLog>(*engine);
        engine->observe_insns(log.get());
      } else {
        watched.board.cpu().observe_blocks([&](uintptr_t site, uintptr_t) { observed_sites.insert(site); });
      }
    };
    if (!k.after_boot) watch();
    watched.finish(k.after_boot ? std::function<void()>(watch) : [] {});
    if (log) {
      watched.board.thumb()->observe_insns(nullptr);
      const std::set<uint64_t> ran(log->ran.begin(), log->ran.end()), seen_taken(log->taken.begin(), log->taken.end()),
          seen_not_taken(log->not_taken.begin(), log->not_taken.end());
      EXPECT_TRUE(insns_ran == ran) << "instructions: " << difference(insns_ran, ran);
      EXPECT_TRUE(taken == seen_taken) << "branches taken: " << difference(taken, seen_taken);
      EXPECT_TRUE(not_taken == seen_not_taken) << "branches not taken: " << difference(not_taken, seen_not_taken);
    } else {
      watched.board.cpu().observe_blocks(nullptr);
      EXPECT_TRUE(sites_ran == observed_sites) << "blocks: " << difference(sites_ran, observed_sites);
    }
  }

  // The tracefile: main()'s first lines ran at power-on (and not after the
  // boot), its loop ran; the watchdog test, never opened, ran nothing; every
  // line with code is counted once.
  const Info info = read_info(info_path);
  const std::string main_cpp = std::string(SOURCE_DIR) + "/firmware/src/main.cpp";
  ASSERT_TRUE(info.lines.count(main_cpp)) << "no record of " << main_cpp;
  const std::vector<int> main_lines =
      lines_of("firmware/src/main.cpp", {"int main(void)", "  SystemInit();", "  itmr_Init();", "  led_Init();"});
  for (size_t i = 1; i < main_lines.size(); i++)
    EXPECT_EQ(info.lines.at(main_cpp).at(main_lines[i]), k.after_boot ? 0 : 1) << "main.cpp:" << main_lines[i];
  EXPECT_EQ(info.functions.at(main_cpp).at("main"), 1);
  EXPECT_EQ(info.functions.at(main_cpp).at("Default_Handler"), 0);
  const std::string wdt_test = std::string(SOURCE_DIR) + "/firmware/src/wnd_wdttest.cpp";
  ASSERT_TRUE(info.lines.count(wdt_test));
  EXPECT_FALSE(info.lines.at(wdt_test).empty());
  for (const auto& [n, count] : info.lines.at(wdt_test)) EXPECT_EQ(count, 0) << "wnd_wdttest.cpp:" << n;
  for (const auto& [name, count] : info.functions.at(wdt_test)) EXPECT_EQ(count, 0) << name;
  for (const auto& [file, counts] : info.lines) {
    int hit = 0;
    for (const auto& [n, count] : counts) hit += count > 0;
    EXPECT_EQ(info.lf_lh.at(file), std::make_pair(static_cast<int>(counts.size()), hit)) << file;
    EXPECT_NE(file.find(SOURCE_DIR), std::string::npos) << file << " is none of the firmware's sources";
  }
  EXPECT_EQ(info.branches > 0, e == Engine::Thumb);

  if (std::string(GENHTML).empty()) GTEST_SKIP() << "genhtml is not installed: the tracefile is not rendered";
  const std::string html = out_path(k, "html");
  const std::string cmd = std::string(GENHTML) + " --quiet --branch-coverage --output-directory " + html + " " +
                          info_path + " > " + html + ".log 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(html + ".log");
  EXPECT_FALSE(slurp(html + "/index.html").empty());
}

// The two engines run the same firmware through the same inputs: of the lines
// both builds have code for, they must agree on which ran, but for the few
// where the compilers shaped the code differently (a store two cases share
// on one build, a condition worked out ahead on the other).
TEST(CoverageEngines, AgreeOnTheLinesThatRan) {
  Info info[2];
  for (int thumb = 0; thumb < 2; thumb++) {
    const Case k{thumb ? Engine::Thumb : Engine::Native, false};
    Board board(options_of(k.engine));
    std::string error;
    ASSERT_TRUE(board.start_coverage(&error)) << error;
    inputs(board, [] {});
    ASSERT_TRUE(board.write_coverage(out_path(k, "agree.info"), &error)) << error;
    info[thumb] = read_info(out_path(k, "agree.info"));
  }
  size_t common = 0, ran = 0;
  std::string differ;
  for (const auto& [file, lines] : info[0].lines) {
    if (!info[1].lines.count(file)) continue;
    for (const auto& [n, count] : lines) {
      auto other = info[1].lines.at(file).find(n);
      if (other == info[1].lines.at(file).end()) continue;
      common++;
      ran += count > 0;
      if ((count > 0) != (other->second > 0))
        differ +=
            " " + file.substr(file.rfind('/') + 1) + ":" + std::to_string(n) + (count > 0 ? "(native)" : "(thumb)");
    }
  }
  const size_t differing = static_cast<size_t>(std::count(differ.begin(), differ.end(), ' '));
  EXPECT_GT(common, 1000u);
  EXPECT_GT(ran, common / 4);
  EXPECT_LE(differing, common / 50) << "lines that ran on one engine only:" << differ;
  std::printf("%zu lines on both builds, %zu ran, %zu on one engine only:%s\n", common, ran, differing, differ.c_str());
}

INSTANTIATE_TEST_SUITE_P(Engines, CoverageTest,
                         ::testing::Values(Case{Engine::Native, false}, Case{Engine::NativeBitLevel, false},
                                           Case{Engine::Thumb, false}, Case{Engine::Native, true},
                                           Case{Engine::Thumb, true}),
                         [](const ::testing::TestParamInfo<Case>& p) { return case_name(p.param); });

}  // namespace
