// Many scenario files in one command: the files of the folders named, one
// shard of them, every file checked before any runs, then each run in a
// process of its own, several at once, files with alike boards sharing the
// steps they begin with (one board runs them, a copy of it goes on for each
// file), with a line per file and a summary; a JUnit report; and every file
// run more than once, failing when two runs could be told apart (their
// --trace digests differ). One file named alone runs in this process,
// printing what it always has.
#pragma once
#include <string>
#include <vector>

#include "app/scenario/scenario.h"

namespace sim::scenario {

struct SuiteArgs {
  std::vector<std::string> paths;  // files and folders, as given
  int jobs = 1;                    // runs at once
  int repeat = 1;                  // runs of each file
  int shard = 1, shards = 1;       // the shard-th (from 1) of `shards` slices of the files
  std::string junit_path;          // the JUnit report, when asked for
  bool share = true;               // files with alike boards share their first steps
};

// Runs them, every run with base's options; in a run of many files each file
// has its own output directory under base.out_dir (scenario_id), its trace
// (base.trace_path a folder then) in base.trace_path/ID.trace, and the
// options that write one run's own files or serve it (--vcd, --coverage,
// --gdb) are refused. Exit status 0 when every file passed, 1 when
// one failed, 2 when one is malformed (nothing runs then) or a run could not
// start.
int run_scenarios(const SuiteArgs& suite, const ScenarioArgs& base);

// Whether the paths name one file, run once in this process (--trace is a
// file then; of many runs, a folder).
bool runs_one_file(const std::vector<std::string>& paths, int repeat, int shards);

// The scenario files the paths name, a folder standing for its *.yaml files,
// each by its plain path (no "./" or "//"), sorted, each once; false with a
// one-line message for a folder that holds none.
bool list_scenario_files(const std::vector<std::string>& paths, std::vector<std::string>& files, std::string& error);

// The shard-th (from 1) of `shards` slices of files, in their order: slices of
// consecutive files whose sizes differ by one at most.
std::vector<std::string> shard_of(const std::vector<std::string>& files, int shard, int shards);

// A file's name in the JUnit report (its classname) and its output directory
// under --out: its path from the current directory (or from the root, when it
// lies outside), dots for slashes, without .yaml.
std::string scenario_id(const std::string& path);

}  // namespace sim::scenario
