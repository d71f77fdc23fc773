// Many scenario files in one command; see suite.h. Each run is a child
// process (fork): the firmware's static data and the board are the process's
// own, so runs at once cannot touch each other. A child's stdout, stderr and
// result go to unnamed temporary files that the parent reads once it has
// ended, and the parent prints each file's line in the files' order, as soon
// as the file and those before it are done, so that the output does not
// depend on how many run at once.
#include "app/scenario/suite.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/scenario/file.h"
#include "app/scenario/junit.h"
#include "app/scenario/text.h"
#include "app/scenario/trace_diff.h"

namespace sim::scenario {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A file of the run, as its check read it.
struct File {
  std::string path;
  std::string name;  // its name:, or its stem
  size_t steps = 0;
  std::string backup;  // the backup file its board keeps, if any
  std::string error;   // malformed: the usual one line
};

// One run of one file, in a process of its own.
struct Run {
  size_t file = 0;
  int number = 1;  // from 1
  ScenarioArgs args;
  pid_t pid = -1;
  FILE* out = nullptr;  // its stdout, stderr and result record
  FILE* err = nullptr;
  FILE* record = nullptr;
  bool started = false, done = false;
  Clock::time_point started_at;
  ScenarioResult result;
  double wall_s = 0;
  std::string out_text, err_text;
};

// What became of a file, over its runs.
struct Verdict {
  enum Kind { Pass, Fail, Error } kind = Pass;
  std::string message, body, screenshot;
  double wall_s = 0;
};

// The result record a child leaves: each field as its length, a line feed
// and its bytes.
void put(std::string& rec, const std::string& field) { rec += std::to_string(field.size()) + "\n" + field; }

std::string encode(const ScenarioResult& r, double wall_s) {
  std::string rec;
  char wall[32];
  std::snprintf(wall, sizeof wall, "%.6f", wall_s);
  for (const std::string& f :
       {std::to_string(r.status), r.name, std::to_string(r.steps), std::to_string(r.virtual_time), std::string(wall),
        r.failure, r.report, r.screenshot, r.error})
    put(rec, f);
  return rec;
}

bool take(const std::string& rec, size_t& at, std::string& field) {
  const size_t nl = rec.find('\n', at);
  if (nl == std::string::npos) return false;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(rec.c_str() + at, &end, 10);
  if (end != rec.c_str() + nl || n > rec.size() - nl - 1) return false;
  field = rec.substr(nl + 1, n);
  at = nl + 1 + n;
  return true;
}

bool decode(const std::string& rec, ScenarioResult& r, double& wall_s) {
  std::string f[9];
  size_t at = 0;
  for (std::string& field : f)
    if (!take(rec, at, field)) return false;
  r.status = std::atoi(f[0].c_str());
  r.name = f[1];
  r.steps = std::strtoull(f[2].c_str(), nullptr, 10);
  r.virtual_time = std::strtoull(f[3].c_str(), nullptr, 10);
  wall_s = std::strtod(f[4].c_str(), nullptr);
  r.failure = f[5];
  r.report = f[6];
  r.screenshot = f[7];
  r.error = f[8];
  return true;
}

std::string slurp(FILE* f) {
  std::string text;
  if (f == nullptr) return text;
  std::fflush(f);
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

void close_files(Run& run) {
  for (FILE** f : {&run.out, &run.err, &run.record}) {
    if (*f != nullptr) std::fclose(*f);
    *f = nullptr;
  }
}

// The child: the run with its output in the run's files, then its record.
[[noreturn]] void run_child(Run& run, pid_t parent) {
  // A run outlives no command that was stopped (a CI job's timeout).
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) std::_Exit(2);
  ::dup2(::fileno(run.out), STDOUT_FILENO);
  ::dup2(::fileno(run.err), STDERR_FILENO);
  ScenarioResult result;
  run.args.result = &result;
  const Clock::time_point start = Clock::now();
  const int status = run_scenario(run.args);
  const std::string rec = encode(result, seconds_since(start));
  std::fwrite(rec.data(), 1, rec.size(), run.record);
  std::fflush(nullptr);
  std::exit(status);
}

void launch(Run& run) {
  run.started = true;
  run.started_at = Clock::now();
  run.out = std::tmpfile();
  run.err = std::tmpfile();
  run.record = std::tmpfile();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  const pid_t pid = run.out && run.err && run.record ? ::fork() : -1;
  if (pid == 0) run_child(run, parent);
  if (pid > 0) {
    run.pid = pid;
    return;
  }
  run.result = ScenarioResult{};
  run.result.error = std::string("cannot start a process for the run: ") + std::strerror(errno);
  run.done = true;
  close_files(run);
}

// The child has ended: what it printed and found; a child that ended without
// its record (a signal, or an exit from deep in the board, as the stall
// guard's) failed, and says how it ended.
void finish(Run& run, int wait_status) {
  run.out_text = slurp(run.out);
  run.err_text = slurp(run.err);
  const std::string rec = slurp(run.record);
  close_files(run);
  run.done = true;
  if (decode(rec, run.result, run.wall_s)) return;
  run.result = ScenarioResult{};
  run.result.status = 1;
  run.wall_s = seconds_since(run.started_at);
  std::string how;
  if (WIFSIGNALED(wait_status)) {
    const char* name = strsignal(WTERMSIG(wait_status));
    how = "the run ended by signal " + std::to_string(WTERMSIG(wait_status)) +
          (name ? std::string(" (") + name + ")" : "");
  } else {
    how = "the run ended with exit status " + std::to_string(WEXITSTATUS(wait_status)) + " before its result";
  }
  run.result.failure = run.args.path + ": " + how;
}

std::string indented(const std::string& text, const std::string& indent) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += indent + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

// Whether run i may start: no earlier run of a file that keeps the same
// backup file is still to end, so those runs take their turns in order, as
// they would one after another.
bool may_start(const std::vector<Run>& runs, const std::vector<File>& files, size_t i) {
  const std::string& backup = files[runs[i].file].backup;
  if (backup.empty()) return true;
  for (size_t k = 0; k < i; k++)
    if (!runs[k].done && files[runs[k].file].backup == backup) return false;
  return true;
}

// A file's runs judged: a run that could not start, else the first that
// failed, else the first run whose trace differs from the first run's.
Verdict judge(const File& f, const std::vector<const Run*>& runs, std::string& difference) {
  Verdict v;
  const int n = static_cast<int>(runs.size());
  const auto of = [n](const Run* r) {
    return n > 1 ? "run " + std::to_string(r->number) + " of " + std::to_string(n) + ": " : std::string();
  };
  for (const Run* r : runs) v.wall_s += r->wall_s;
  for (const Run* r : runs)
    if (r->result.status == 2) {
      v.kind = Verdict::Error;
      v.message = of(r) + (r->result.error.empty() ? f.path + ": the run could not start" : r->result.error);
      return v;
    }
  for (const Run* r : runs)
    if (r->result.status != 0) {
      v.kind = Verdict::Fail;
      v.message = of(r) + r->result.failure;
      v.body = r->result.report;
      v.screenshot = r->result.screenshot;
      break;
    }
  for (int k = 1; k < n; k++) {
    TraceDifference d;
    std::string error;
    const std::string& a = runs[0]->args.trace_path;
    const std::string& b = runs[k]->args.trace_path;
    if (!trace_files_differ(a, b, d, error)) continue;
    const std::string runs_named = "runs 1 and " + std::to_string(k + 1);
    std::string headline, lines;
    if (!error.empty()) {
      headline = runs_named + ": " + error;
    } else {
      headline = runs_named + " differ first in the 10 ms window at " + d.window + " (line " + std::to_string(d.line) +
                 " of their traces)";
      lines = "  run 1: " + printable(d.a) + "\n  run " + std::to_string(k + 1) + ": " + printable(d.b) +
              "\n  traces: " + a + ", " + b + "\n";
    }
    difference = lines.empty() ? headline + "\n" : headline + ":\n" + lines;
    if (v.kind == Verdict::Pass) {
      v.kind = Verdict::Fail;
      v.message = headline;
      v.body = lines;
    } else {
      v.body += headline + "\n" + lines;
    }
    break;
  }
  return v;
}

JunitCase case_of(const File& f, const Verdict& v, const ScenarioResult* first) {
  JunitCase c;
  c.name = f.name;
  c.classname = scenario_id(f.path);
  c.wall_s = v.wall_s;
  if (first != nullptr && first->status != 2) {
    c.ran = true;
    c.virtual_time = first->virtual_time;
  }
  c.outcome = v.kind == Verdict::Pass   ? JunitCase::Outcome::Passed
              : v.kind == Verdict::Fail ? JunitCase::Outcome::Failed
                                        : JunitCase::Outcome::Error;
  c.message = v.message;
  c.body = v.body;
  if (!v.screenshot.empty()) {
    std::error_code ec;
    const fs::path abs = fs::absolute(v.screenshot, ec);
    c.screenshot = ec ? v.screenshot : abs.lexically_normal().string();
  }
  return c;
}

std::string name_or_stem(const std::string& name, const std::string& path) {
  return name.empty() ? fs::path(path).stem().string() : name;
}

bool junit_out(const SuiteArgs& suite, const std::vector<JunitCase>& cases, Clock::time_point start) {
  if (suite.junit_path.empty()) return true;
  std::string error;
  if (write_junit(suite.junit_path, cases, seconds_since(start), error)) return true;
  std::fprintf(stderr, "vboard: %s\n", error.c_str());
  return false;
}

// One file named alone, run once: in this process, printing what it always has.
int run_one(const SuiteArgs& suite, const ScenarioArgs& base) {
  if (suite.junit_path.empty()) return run_scenario(base);
  ScenarioArgs args = base;
  ScenarioResult result;
  args.result = &result;
  const Clock::time_point start = Clock::now();
  const int status = run_scenario(args);
  File f{base.path, name_or_stem(result.name, base.path), result.steps, "", ""};
  Verdict v;
  v.wall_s = seconds_since(start);
  if (status == 2) {
    v.kind = Verdict::Error;
    v.message = result.error;
  } else if (status != 0) {
    v.kind = Verdict::Fail;
    v.message = result.failure;
    v.body = result.report;
    v.screenshot = result.screenshot;
  }
  if (!junit_out(suite, {case_of(f, v, &result)}, start)) return std::max(status, 1);
  return status;
}

// Removes the run's directories left empty (a run that passed wrote nothing).
void tidy(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec) && fs::is_empty(dir, ec)) fs::remove(dir, ec);
}

}  // namespace

bool list_scenario_files(const std::vector<std::string>& paths, std::vector<std::string>& files, std::string& error) {
  files.clear();
  for (const std::string& p : paths) {
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
      files.push_back(p);
      continue;
    }
    size_t found = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(p, ec)) {
      std::error_code file_ec;
      if (e.path().extension() == ".yaml" && e.is_regular_file(file_ec)) {
        files.push_back((fs::path(p) / e.path().filename()).string());
        found++;
      }
    }
    if (ec) {
      error = printable(p) + ": cannot read the folder: " + ec.message();
      return false;
    }
    if (found == 0) {
      error = printable(p) + ": the folder holds no scenario file (*.yaml)";
      return false;
    }
  }
  // Each file by its plain path, once, however it was named (by a folder and
  // by itself, with "./" or "//" in it).
  for (std::string& f : files) f = fs::path(f).lexically_normal().string();
  std::sort(files.begin(), files.end());
  const std::vector<std::string> once(files.begin(), std::unique(files.begin(), files.end()));
  files = once;
  return true;
}

std::vector<std::string> shard_of(const std::vector<std::string>& files, int shard, int shards) {
  const size_t n = files.size(), k = static_cast<size_t>(shard), m = static_cast<size_t>(shards);
  return std::vector<std::string>(files.begin() + static_cast<long>((k - 1) * n / m),
                                  files.begin() + static_cast<long>(k * n / m));
}

std::string scenario_id(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::path(path).lexically_normal();
  if (p.is_absolute()) {
    const fs::path rel = p.lexically_relative(fs::current_path(ec));
    if (!ec && !rel.empty()) p = rel;
  }
  if (p.is_absolute() || (!p.empty() && *p.begin() == "..")) p = fs::absolute(p, ec).lexically_normal().relative_path();
  if (p.extension() == ".yaml") p.replace_extension();
  std::string id;
  for (const fs::path& part : p) {
    if (part.empty() || part == ".") continue;
    if (!id.empty()) id += '.';
    id += part.string();
  }
  return id;
}

int run_scenarios(const SuiteArgs& suite, const ScenarioArgs& base) {
  std::error_code dir_ec;
  const bool single =
      suite.paths.size() == 1 && !fs::is_directory(suite.paths[0], dir_ec) && suite.repeat == 1 && suite.shards == 1;
  if (single) {
    ScenarioArgs args = base;
    args.path = suite.paths[0];
    return run_one(suite, args);
  }
  const Clock::time_point start = Clock::now();
  const char* one_file_only = !base.board.vcd_path.empty()        ? "--vcd"
                              : !base.trace_path.empty()          ? "--trace"
                              : !base.board.coverage_path.empty() ? "--coverage"
                              : base.attach                       ? "--gdb"
                                                                  : nullptr;
  if (one_file_only != nullptr) {
    std::fprintf(stderr,
                 "vboard: %s takes one scenario file run once (not a folder, several files, --repeat or "
                 "--shard)\n",
                 one_file_only);
    return 2;
  }
  std::vector<std::string> paths;
  std::string error;
  if (!list_scenario_files(suite.paths, paths, error)) {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    return 2;
  }
  paths = shard_of(paths, suite.shard, suite.shards);

  // Every file checked before any runs.
  std::vector<File> files;
  bool malformed = false;
  for (const std::string& p : paths) {
    File f{p, "", 0, "", ""};
    Scenario sc;
    if (read_scenario(p, base.board, sc, f.error)) {
      f.name = sc.name;
      f.steps = sc.steps.size();
      f.backup =
          sc.board.backup_path.empty() ? "" : fs::absolute(sc.board.backup_path, dir_ec).lexically_normal().string();
    } else {
      std::fprintf(stderr, "%s\n", f.error.c_str());
      malformed = true;
    }
    f.name = name_or_stem(f.name, p);
    files.push_back(f);
  }
  if (malformed) {
    std::vector<JunitCase> cases;
    for (const File& f : files) {
      JunitCase c;
      c.name = f.name;
      c.classname = scenario_id(f.path);
      c.outcome = f.error.empty() ? JunitCase::Outcome::Skipped : JunitCase::Outcome::Error;
      c.message = f.error.empty() ? "not run: a scenario file of this run is malformed" : f.error;
      cases.push_back(c);
    }
    junit_out(suite, cases, start);
    return 2;
  }
  if (!make_out_dir(base.out_dir, error)) {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    return 2;
  }

  // The runs, file by file; with --repeat, each in a directory of its own
  // with its trace.
  std::vector<Run> runs;
  for (size_t i = 0; i < files.size(); i++) {
    const fs::path dir = fs::path(base.out_dir) / scenario_id(files[i].path);
    for (int r = 1; r <= suite.repeat; r++) {
      Run run;
      run.file = i;
      run.number = r;
      run.args = base;
      run.args.path = files[i].path;
      run.args.pass_line = false;
      run.args.out_dir = (suite.repeat > 1 ? dir / ("run" + std::to_string(r)) : dir).string();
      if (suite.repeat > 1) run.args.trace_path = (fs::path(run.args.out_dir) / "trace").string();
      runs.push_back(run);
    }
  }

  size_t passed = 0, failed = 0, not_run = 0, next_file = 0;
  std::vector<JunitCase> cases;
  const size_t jobs = static_cast<size_t>(std::max(1, suite.jobs));
  size_t running = 0;
  // Prints the files that are done, in order.
  auto print_done = [&] {
    while (next_file < files.size()) {
      std::vector<const Run*> mine;
      for (const Run& r : runs)
        if (r.file == next_file) mine.push_back(&r);
      if (!std::all_of(mine.begin(), mine.end(), [](const Run* r) { return r->done; })) return;
      const File& f = files[next_file];
      std::string difference;
      const Verdict v = judge(f, mine, difference);
      static const char* const kWords[] = {"PASS", "FAIL", "ERROR"};
      std::printf("%s %s (%zu steps, %s virtual, %.2f s wall)\n", kWords[v.kind], printable(f.path).c_str(), f.steps,
                  format_time(mine[0]->result.virtual_time).c_str(), v.wall_s);
      for (const Run* r : mine) {
        if (r->out_text.empty()) continue;
        if (mine.size() > 1) {
          std::printf("  run %d of %zu:\n%s", r->number, mine.size(), indented(r->out_text, "    ").c_str());
        } else {
          std::printf("%s", indented(r->out_text, "  ").c_str());
        }
      }
      if (!difference.empty()) std::printf("%s", indented(difference, "  ").c_str());
      std::fflush(stdout);
      for (const Run* r : mine) std::fputs(r->err_text.c_str(), stderr);
      std::fflush(stderr);
      (v.kind == Verdict::Pass ? passed : v.kind == Verdict::Fail ? failed : not_run)++;
      cases.push_back(case_of(f, v, &mine[0]->result));
      // What agreed is not kept: the traces of runs that agreed, and the
      // directories left empty.
      for (const Run* r : mine) {
        std::error_code ec;
        if (difference.empty() && !r->args.trace_path.empty()) fs::remove(r->args.trace_path, ec);
        tidy(r->args.out_dir);
      }
      tidy(fs::path(base.out_dir) / scenario_id(f.path));
      next_file++;
    }
  };
  for (;;) {
    for (size_t i = 0; i < runs.size() && running < jobs; i++) {
      if (runs[i].started || !may_start(runs, files, i)) continue;
      launch(runs[i]);
      if (!runs[i].done) running++;
    }
    print_done();
    if (running == 0) break;
    int wait_status = 0;
    const pid_t pid = ::waitpid(-1, &wait_status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      // No child is left to wait for: a run still counted as running was lost.
      for (Run& r : runs)
        if (r.started && !r.done) finish(r, 0);
      break;
    }
    for (Run& r : runs)
      if (r.pid == pid && !r.done) {
        finish(r, wait_status);
        running--;
      }
  }
  print_done();
  std::printf("%zu passed, %zu failed", passed, failed);
  if (not_run > 0) std::printf(", %zu could not run", not_run);
  std::printf("\n");
  std::fflush(stdout);
  const int status = not_run > 0 ? 2 : failed > 0 ? 1 : 0;
  if (!junit_out(suite, cases, start)) return std::max(status, 1);
  return status;
}

}  // namespace sim::scenario
