// Many scenario files in one command: a file alone prints what it always has,
// the exit status of several, a malformed file stopping every run, the same
// lines however many run at once, the slices of --shard, the files a folder
// stands for, the comparison of two runs' traces and --repeat finding runs
// that differ, files sharing the steps they begin with, and the escaping of
// texts in the JUnit report. The report's
// schema is checked by tests/suite/check_junit.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/scenario/junit.h"
#include "app/scenario/suite.h"
#include "app/scenario/trace_diff.h"
#include "run_vboard.h"

namespace fs = std::filesystem;
using namespace sim::scenario;

namespace {

// A folder of its own per test, in a folder of this process's own, removed
// at its end (another tree's tests may run at the same time in the same
// temporary folder).
std::string folder(const std::string& name) {
  struct Mine {
    std::string path;
    ~Mine() { fs::remove_all(path); }
  };
  static const Mine mine{[] {
    std::string pattern = (fs::path(::testing::TempDir()) / "suite_XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : (fs::path(::testing::TempDir()) / "suite_shared").string();
  }()};
  const fs::path dir = fs::path(mine.path) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

std::string write(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

const char* const kPasses = "name: passes\nsteps:\n  - wait: 10ms\n";
const char* const kFails = "name: fails\nsteps:\n  - wait: 20ms\n  - expect_buzzer: {on: true}\n";
// Fails after the others of a case are done, when they run at once.
const char* const kFailsLate = "name: fails late\nsteps:\n  - wait: 30s\n  - expect_buzzer: {on: true}\n";
const char* const kMalformed = "name: malformed\nsteps:\n  - fly: 1\n";

// The output with the wall times, which differ from run to run, left out.
std::string without_wall_times(const std::string& out) {
  return std::regex_replace(out, std::regex(R"(, [0-9.]+ s wall\))"), ", W s wall)");
}

VboardRun vboard(const std::string& args) { return run_vboard(args, "", 120); }

std::string read_text(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace

// Whatever the new options, one file run once prints just what it always has.
TEST(ScenarioSuite, OneFilePrintsWhatItAlwaysHas) {
  const std::string dir = folder("one");
  for (const char* body : {kPasses, kFails, kMalformed}) {
    const std::string file = write(dir, "one.yaml", body);
    const VboardRun plain = vboard("scenario " + file + " --out " + dir);
    for (const std::string& extra :
         std::vector<std::string>{"--jobs 4", "--junit " + dir + "/report.xml", "--repeat 1", "--shard 1/1"}) {
      const VboardRun r = vboard("scenario " + file + " --out " + dir + " " + extra);
      EXPECT_EQ(r.status, plain.status) << extra << ": " << r.out;
      EXPECT_EQ(r.out, plain.out) << extra;
    }
  }
  const VboardRun passed = vboard("scenario " + write(dir, "one.yaml", kPasses) + " --out " + dir);
  EXPECT_EQ(passed.out, "PASS passes: 1 steps, 0.010000 s of virtual time\n");
}

// Several files: a line per file in the files' order and a summary, exit
// status 0 when all pass and 1 when one fails; a malformed file is named in its
// usual line and nothing runs. The lines are the same with one run at a time
// and with several at once.
TEST(ScenarioSuite, SeveralFilesGiveALineEachAndOneStatus) {
  struct Case {
    const char* what;
    std::vector<const char*> bodies;
    int status;
    std::vector<std::string> lines;  // of the output, wall times left out; {} for none
  } cases[] = {
      {"all pass",
       {kPasses, kPasses},
       0,
       {"PASS DIR/f0.yaml (1 steps, 0.010000 s virtual, W s wall)",
        "PASS DIR/f1.yaml (1 steps, 0.010000 s virtual, W s wall)", "2 passed, 0 failed"}},
      {"one fails",
       {kFailsLate, kPasses, kFails},
       1,
       {"FAIL DIR/f0.yaml (2 steps, 30.000000 s virtual, W s wall)", "  FAIL DIR/f0.yaml:4: expect_buzzer",
        "PASS DIR/f1.yaml (1 steps, 0.010000 s virtual, W s wall)",
        "FAIL DIR/f2.yaml (2 steps, 0.020000 s virtual, W s wall)", "  FAIL DIR/f2.yaml:4: expect_buzzer",
        "1 passed, 2 failed"}},
      {"one malformed",
       {kFails, kMalformed, kPasses, kMalformed},
       2,
       {"DIR/f1.yaml:3: unknown step 'fly'", "DIR/f3.yaml:3: unknown step 'fly'"}},
  };
  for (const Case& k : cases) {
    const std::string dir = folder("several");
    std::string files;
    for (size_t i = 0; i < k.bodies.size(); i++)
      files += " " + write(dir, "f" + std::to_string(i) + ".yaml", k.bodies[i]);
    std::string first;
    for (const char* jobs : {"1", "3"}) {
      const std::string out = dir + "/out";
      fs::remove_all(out);
      const VboardRun r = vboard("scenario" + files + " --out " + out + " --jobs " + jobs);
      EXPECT_EQ(r.status, k.status) << k.what << ": " << r.out;
      // The lines shown, in order, at the start of a line (the report's own
      // lines are between them).
      std::string text = without_wall_times(r.out);
      for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "DIR");
      size_t pos = 0;
      for (const std::string& line : k.lines) {
        const size_t at = text.find(line + "\n", pos);
        EXPECT_NE(at, std::string::npos) << k.what << ", --jobs " << jobs << ": no line " << line << " in\n" << text;
        if (at != std::string::npos) pos = at + line.size();
      }
      if (k.status == 2) {
        EXPECT_EQ(text.find("PASS"), std::string::npos) << k.what << ": a file ran";
        EXPECT_FALSE(fs::exists(out)) << k.what << ": a run made its output folder";
      }
      if (first.empty()) first = text;
      else EXPECT_EQ(text, first) << k.what << ": --jobs 3 prints otherwise than --jobs 1";
    }
  }
}

// A folder stands for its *.yaml files (not its folders, nor its other
// files); every file runs once, in the order of their paths, however they
// were named.
TEST(ScenarioSuite, AFolderStandsForItsScenarioFiles) {
  const std::string dir = folder("listing");
  const std::string b = write(dir, "b.yaml", kPasses), a = write(dir, "a.yaml", kPasses);
  write(dir, "notes.txt", "not a scenario");
  fs::create_directories(dir + "/nested.yaml");
  std::vector<std::string> files;
  std::string error;
  ASSERT_TRUE(list_scenario_files({b, dir, dir + "/./a.yaml"}, files, error)) << error;
  EXPECT_EQ(files, (std::vector<std::string>{a, b}));
  const std::string empty = folder("listing_empty");
  EXPECT_FALSE(list_scenario_files({empty}, files, error));
  EXPECT_NE(error.find("holds no scenario file"), std::string::npos) << error;
}

// --shard K/N: consecutive slices in the files' order, together every file
// once, their sizes at most one apart.
TEST(ScenarioSuite, ShardsSliceTheFilesInOrder) {
  struct Case {
    size_t files;
    int shards;
  } cases[] = {{0, 1}, {1, 4}, {4, 4}, {7, 3}, {31, 4}, {31, 8}};
  for (const Case& k : cases) {
    std::vector<std::string> files;
    for (size_t i = 0; i < k.files; i++) files.push_back("f" + std::to_string(100 + i));
    std::vector<std::string> together;
    size_t smallest = k.files, largest = 0;
    for (int s = 1; s <= k.shards; s++) {
      const std::vector<std::string> slice = shard_of(files, s, k.shards);
      together.insert(together.end(), slice.begin(), slice.end());
      smallest = std::min(smallest, slice.size());
      largest = std::max(largest, slice.size());
    }
    EXPECT_EQ(together, files) << k.files << " files in " << k.shards;
    EXPECT_LE(largest - smallest, 1u) << k.files << " files in " << k.shards;
  }
  // Through the program: the second of three runs the second file.
  const std::string dir = folder("shard");
  for (const char* name : {"c.yaml", "a.yaml", "b.yaml"}) write(dir, name, kPasses);
  const VboardRun r = vboard("scenario " + dir + " --shard 2/3 --out " + dir + "/out");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(without_wall_times(r.out),
            "PASS " + dir + "/b.yaml (1 steps, 0.010000 s virtual, W s wall)\n1 passed, 0 failed\n");
}

// Two traces part at their first line that differs, named by the earlier of
// the two lines' windows.
TEST(ScenarioSuite, TracesDifferFromTheirFirstDifferentWindow) {
  const std::string header = "# window start, observations (...), digest";
  const std::vector<std::string> base = {header, "0.000000 s 1 0 0 0 0 1 1 00000000000000aa",
                                         "0.010000 s 3 0 2 1 0 0 1 00000000000000bb",
                                         "0.250000 s 1 0 0 0 0 0 1 00000000000000cc"};
  struct Case {
    const char* what;
    size_t line;     // the line changed (0: none)
    std::string to;  // what it becomes ("" drops the lines from it on)
    bool differ;
    size_t at;  // the line where they part
    const char* window;
  } cases[] = {
      {"the same", 0, "", false, 0, ""},
      {"a digest", 2, "0.010000 s 3 0 2 1 0 0 1 00000000000000bd", true, 3, "0.010000 s"},
      {"a window seen earlier", 3, "0.020000 s 1 0 0 0 0 0 1 00000000000000cc", true, 4, "0.020000 s"},
      {"a window seen later", 2, "0.120000 s 3 0 2 1 0 0 1 00000000000000bb", true, 3, "0.010000 s"},
      {"a run that ended sooner", 3, "", true, 4, "0.250000 s"},
  };
  const std::string dir = folder("traces");
  for (const Case& k : cases) {
    std::vector<std::string> other = base;
    if (k.line > 0 && k.to.empty()) other.resize(k.line);
    else if (k.line > 0) other[k.line] = k.to;
    std::string a_text, b_text;
    for (const std::string& l : base) a_text += l + "\n";
    for (const std::string& l : other) b_text += l + "\n";
    TraceDifference d;
    std::string error;
    const bool differ = trace_files_differ(write(dir, "a.trace", a_text), write(dir, "b.trace", b_text), d, error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(differ, k.differ) << k.what;
    if (!k.differ) continue;
    EXPECT_EQ(d.line, k.at) << k.what;
    EXPECT_EQ(d.window, k.window) << k.what;
    EXPECT_EQ(d.a, base[k.at - 1]) << k.what;
    EXPECT_EQ(d.b, k.at <= other.size() ? other[k.at - 1] : "(nothing)") << k.what;
  }
  TraceDifference d;
  std::string error;
  EXPECT_TRUE(trace_files_differ(dir + "/a.trace", dir + "/missing.trace", d, error));
  EXPECT_NE(error.find("missing.trace"), std::string::npos) << error;
}

// --repeat: runs that agree pass and leave nothing behind; a scenario whose
// board keeps a backup file starts its second run on the date the first one
// saved (the firmware writes it about 9 s after power-on), and the runs are
// told apart at the first window that differs.
TEST(ScenarioSuite, RepeatFindsRunsThatDiffer) {
  const std::string dir = folder("repeat");
  write(dir, "same.yaml", "name: the same each time\nsteps:\n  - wait: 11s\n");
  write(dir, "kept.yaml", "name: a date kept from run to run\nboard: {backup: kept.bin}\nsteps:\n  - wait: 11s\n");
  const VboardRun r = vboard("scenario " + dir + " --repeat 3 --jobs 4 --out " + dir + "/out");
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string text = without_wall_times(r.out);
  EXPECT_NE(text.find("FAIL " + dir +
                      "/kept.yaml (1 steps, 11.000000 s virtual, W s wall)\n"
                      "  runs 1 and 2 differ first in the 10 ms window at "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("PASS " + dir + "/same.yaml (1 steps, 11.000000 s virtual, W s wall)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n    traces: "), std::string::npos) << "the traces that differ are named: " << text;
  EXPECT_FALSE(fs::exists(fs::path(dir) / "out" / scenario_id(dir + "/same.yaml"))) << "runs that agreed left files";
}

// Files whose boards are alike share the steps they begin with: what each
// prints, its status and its trace are what it gives on a board of its own
// (--no-share), a step that fails while shared is each file's own failure at
// its own line, a step that writes into its own folder is each file's own,
// and the report counts the steps each shared.
TEST(ScenarioSuite, FilesShareTheStepsTheyBeginWith) {
  const std::string dir = folder("share");
  const std::string boot = "  - wait_text: {text: \"7 Эл.тест RS485\", row: 6, timeout: 15s}\n";
  write(dir, "a.yaml",
        "name: a\nsteps:\n" + boot +
            "  - wait: 300ms\n  - press: DOWN\n  - wait_text: {match: \"^2>\", row: 1, timeout: 1s}\n");
  write(dir, "b.yaml", "name: b\nsteps:\n" + boot + "  - wait: 300ms\n  - press: UP\n  - wait: 100ms\n");
  write(dir, "c.yaml", "name: c\nsteps:\n" + boot + "  - expect_buzzer: {on: true}\n  - wait: 1s\n");
  write(dir, "d.yaml",
        "name: d\n# the failing step a line further down\nsteps:\n" + boot + "  - expect_buzzer: {on: true}\n");
  write(dir, "e.yaml", "name: e\nboard: {adc: 1000mV}\nsteps:\n" + boot + "  - wait: 100ms\n");
  // The same screenshot step in two files: each writes its own, so it is not shared.
  for (const char* f : {"f", "g"})
    write(dir, std::string(f) + ".yaml",
          std::string("name: ") + f + "\nsteps:\n" + boot + "  - screenshot: shot.png\n  - wait: 10ms\n");
  std::string outputs[2];
  for (int share = 0; share < 2; share++) {
    const std::string tag = share ? "shared" : "alone";
    const VboardRun r =
        vboard("scenario " + dir + " --jobs 3 --out " + dir + "/out-" + tag + " --trace " + dir + "/traces-" + tag +
               " --junit " + dir + "/" + tag + ".xml" + (share ? "" : " --no-share"));
    EXPECT_EQ(r.status, 1) << tag << ": " << r.out;
    outputs[share] = without_wall_times(r.out);
    for (size_t at; (at = outputs[share].find("out-" + tag)) != std::string::npos;)
      outputs[share].replace(at, 3 + 1 + tag.size(), "OUT");
  }
  EXPECT_EQ(outputs[1], outputs[0]) << "shared boots print otherwise than boards of their own";
  for (const char* line : {"PASS DIR/a.yaml", "PASS DIR/b.yaml", "  FAIL DIR/c.yaml:4: expect_buzzer\n",
                           "  FAIL DIR/d.yaml:5: expect_buzzer\n", "PASS DIR/e.yaml"}) {
    std::string want = line;
    want.replace(want.find("DIR"), 3, dir);
    EXPECT_NE(outputs[1].find(want), std::string::npos) << want << " in\n" << outputs[1];
  }
  for (const char* f : {"a", "b", "c", "d", "e", "f", "g"}) {
    const std::string name = scenario_id(dir + "/" + f + ".yaml") + ".trace";
    TraceDifference d;
    std::string error;
    EXPECT_FALSE(trace_files_differ(dir + "/traces-alone/" + name, dir + "/traces-shared/" + name, d, error))
        << f << ": line " << d.line << ": " << d.a << " / " << d.b << " " << error;
  }
  // The steps each shared: the boot and the wait after it (a and b), the
  // boot and the failing step (c and d); none for the file of another board,
  // nor with --no-share.
  const std::string shared = read_text(dir + "/shared.xml"), alone = read_text(dir + "/alone.xml");
  const std::regex shared_steps(
      R"re(<testcase name="(\w)"[^>]*>\s*<properties>\s*<property name="virtual_time" value="[^"]*"/>\s*<property name="shared_steps" value="(\d+)"/>)re");
  std::string found;
  for (std::sregex_iterator it(shared.begin(), shared.end(), shared_steps), end; it != end; ++it)
    found += (*it)[1].str() + "=" + (*it)[2].str() + " ";
  EXPECT_EQ(found, "a=2 b=2 c=2 d=2 f=1 g=1 ") << shared;
  for (const char* f : {"f", "g"})
    EXPECT_TRUE(fs::exists(fs::path(dir) / "out-shared" / scenario_id(dir + "/" + f + ".yaml") / "shot.png")) << f;
  EXPECT_EQ(alone.find("shared_steps"), std::string::npos) << alone;
  // With --repeat the first runs share and the second ones do not: the same
  // lines again, under each run.
  const VboardRun twice = vboard("scenario " + dir + " --repeat 2 --jobs 3 --out " + dir + "/out-repeat");
  EXPECT_EQ(twice.status, 1) << twice.out;
  EXPECT_EQ(twice.out.find("trace"), std::string::npos) << "the runs' traces were not both written:\n" << twice.out;
  EXPECT_NE(twice.out.find("PASS " + dir + "/a.yaml"), std::string::npos) << twice.out;
}

// A file's name in reports: its path from here, dots for slashes, no .yaml.
TEST(ScenarioSuite, FilesAreNamedByTheirPath) {
  const std::string here = fs::current_path().string();
  struct Case {
    std::string path, id;
  } cases[] = {
      {"tests/scenarios/adc_dac.yaml", "tests.scenarios.adc_dac"},
      {"./a.yaml", "a"},
      {"x/./y//b.test.yaml", "x.y.b.test"},
      {here + "/deep/c.yaml", "deep.c"},
      {"notes.yml", "notes.yml"},
  };
  for (const Case& k : cases) EXPECT_EQ(scenario_id(k.path), k.id) << k.path;
  // Outside the current folder: from the root.
  EXPECT_EQ(scenario_id("/elsewhere-than-here/d.yaml").rfind("elsewhere-than-here.d"), 0u);
}

// Texts in the report: XML's own characters escaped, UTF-8 kept whole, and
// what XML cannot carry (control characters, bytes that are no UTF-8) as the
// runner's escapes.
TEST(ScenarioSuite, JunitTextsAreEscaped) {
  struct Case {
    std::string in;
    bool attribute;
    std::string out;
  } cases[] = {
      {"a <b> & c", false, "a &lt;b&gt; &amp; c"},
      {"\"quoted\" 'single'", true, "&quot;quoted&quot; &apos;single&apos;"},
      {"\"quoted\" 'single'", false, "\"quoted\" 'single'"},
      {"1>Ввод времени", false, "1&gt;Ввод времени"},
      {"bell\x07 esc\x1b[2J del\x7f", false, "bell\\x07 esc\\x1B[2J del\\x7F"},
      {"c1 \xc2\x85 end", false, "c1 \\u0085 end"},
      {"bad \xff\xd0 byte", false, "bad \\xFF\\xD0 byte"},
      {"lines\nand\ttabs\r", false, "lines\nand\ttabs&#13;"},
      {"lines\nand\ttabs", true, "lines&#10;and&#9;tabs"},
  };
  for (const Case& k : cases) EXPECT_EQ(xml_text(k.in, k.attribute), k.out) << k.in;
}
