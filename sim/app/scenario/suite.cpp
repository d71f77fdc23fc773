// Many scenario files in one command; see suite.h. Each run is a process of
// its own (fork): the firmware's static data and the board are the process's
// own, so runs at once cannot touch each other. A run's stdout, stderr and
// result go to unnamed temporary files that the parent reads once it has
// ended, and the parent prints each file's line in the files' order, as soon
// as the file and those before it are done, so that the output does not
// depend on how many run at once.
//
// Files with the same board share the steps they begin with: one process (a
// leader) powers the board and runs the steps while every file of its group
// has the same next step; where they part, it forks a process per part, a
// part of one file finishing that file's run alone (session.h), a part of
// several leading on. The board is deterministic, so every file sees what it
// would have seen alone. --jobs is kept by tokens in a pipe, a byte for each
// process that may run a board at once: a process takes one before it is
// forked, and a parent gives back the token of a child that has ended. A
// leader's first part takes over the leader's own token (so it goes on at
// once), given back as that part ends: a leader that ended well has none
// left to give back. A leader tells the parent of each run it saw end
// through a second pipe, as the parent sees its own children end.
#include "app/scenario/suite.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
#include <map>

#include "app/scenario/board_entries.h"
#include "app/scenario/file.h"
#include "app/scenario/junit.h"
#include "app/scenario/session.h"
#include "app/scenario/text.h"
#include "app/scenario/trace_diff.h"
#include "core/stall_guard.h"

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
  FILE* out = nullptr;  // its stdout, stderr and result record
  FILE* err = nullptr;
  FILE* record = nullptr;
  bool done = false;
  Clock::time_point started_at;  // its unit's start
  ScenarioResult result;
  double wall_s = 0;
  size_t shared_steps = 0;  // the steps it ran on a board shared with other files
  std::string out_text, err_text;
};

// Runs that start together: one run on its own, or the runs of files whose
// boards are alike, sharing their first steps.
struct Unit {
  std::vector<size_t> runs;
  pid_t pid = -1;
  bool started = false;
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

std::string encode(const ScenarioResult& r, double wall_s, size_t shared_steps = 0) {
  std::string rec;
  char wall[32];
  std::snprintf(wall, sizeof wall, "%.6f", wall_s);
  for (const std::string& f :
       {std::to_string(r.status), r.name, std::to_string(r.steps), std::to_string(r.virtual_time), std::string(wall),
        r.failure, r.report, r.screenshot, r.error, std::to_string(shared_steps)})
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

bool decode(const std::string& rec, ScenarioResult& r, double& wall_s, size_t& shared_steps) {
  std::string f[10];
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
  shared_steps = std::strtoull(f[9].c_str(), nullptr, 10);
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

// ---- The pipes every process of the run shares.

struct Pipes {
  int token_r = -1, token_w = -1;  // --jobs: a byte per board that may run
  int news_r = -1, news_w = -1;    // a leader's word of a run that ended
};

// A run that ended, as a leader saw it: its index and how its process ended.
struct News {
  uint32_t run;
  int32_t wait_status;
};

bool take_token(const Pipes& p) {
  char c;
  return ::read(p.token_r, &c, 1) == 1;
}

void give_token(const Pipes& p) {
  const char c = 't';
  while (::write(p.token_w, &c, 1) < 0 && errno == EINTR) {}
}

void send_news(const Pipes& p, size_t run, int wait_status) {
  const News n{static_cast<uint32_t>(run), wait_status};
  while (::write(p.news_w, &n, sizeof n) < 0 && errno == EINTR) {}
}

// Waits until a token may be free or a leader's word has come (each when
// asked), or 20 ms have passed: a child that has ended is found by the next
// look.
void pause_for(const Pipes& p, bool tokens, bool news) {
  pollfd fds[2];
  nfds_t n = 0;
  if (tokens) fds[n++] = {p.token_r, POLLIN, 0};
  if (news) fds[n++] = {p.news_r, POLLIN, 0};
  ::poll(fds, n, 20);
}

// What every process of the run knows (each has its own copy).
struct Context {
  std::vector<Run>* runs;
  const std::vector<Scenario>* scenarios;
  Pipes pipes;
  Clock::time_point started;  // this unit's start: a run's wall time counts from it
};

// In a child, first: it outlives no parent (a CI job's timeout stopping the
// command), and its stall guard samples again.
void child_starts(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) std::_Exit(2);
  StallGuard::after_fork();
}

// The run's result record, for the parent to read once the run has ended:
// written by the run's own process, or by the process that found out the run
// could not start.
void write_record(Run& run, const ScenarioResult& r, double wall_s, size_t shared_steps = 0) {
  const std::string rec = encode(r, wall_s, shared_steps);
  std::fwrite(rec.data(), 1, rec.size(), run.record);
  std::fflush(run.record);
}

// What the run prints before its board starts (the board: entries that won
// over the command line's), where a run alone prints it: first.
void print_notes(const Run& run, const Scenario& sc) {
  for (const std::string& note : sc.notes) ::dprintf(::fileno(run.out), "%s\n", note.c_str());
}

// The child of a run on a board of its own: the run with its output in the
// run's files, then its record.
[[noreturn]] void run_child(Run& run, pid_t parent) {
  child_starts(parent);
  ::dup2(::fileno(run.out), STDOUT_FILENO);
  ::dup2(::fileno(run.err), STDERR_FILENO);
  ScenarioResult result;
  run.args.result = &result;
  const Clock::time_point start = Clock::now();
  const int status = run_scenario(run.args);
  write_record(run, result, seconds_since(start));
  std::fflush(nullptr);
  std::exit(status);
}

// ---- Shared boots.

// The copies of every byte of from (read where it stands, not moving its
// offset) appended to to.
bool copy_fd(int from, int to) {
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buf, sizeof buf, at);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno != EINTR) return false;
      if (w > 0) done += w;
    }
    at += n;
  }
}

// What a leader printed while its steps were shared: every run of its group
// begins its own output with it.
struct Capture {
  FILE* out = nullptr;
  FILE* err = nullptr;
  bool open() {
    out = std::tmpfile();
    err = std::tmpfile();
    return out != nullptr && err != nullptr;
  }
  // This process's stdout and stderr go on there.
  void attach() const {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
  }
  void copy_to(int out_fd, int err_fd) const {
    copy_fd(::fileno(out), out_fd);
    copy_fd(::fileno(err), err_fd);
  }
};

// A file for a leader's trace, in the temporary folder ($TMPDIR).
std::string temporary_trace() {
  std::error_code ec;
  std::string path = (fs::temp_directory_path(ec) / "vboard-shared-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return (fs::path("/tmp") / ("vboard-shared-" + std::to_string(::getpid()))).string();
  ::close(fd);
  return path;
}

// The group's runs by their step d: each part goes on with one step; a run
// with no step d, or whose step d writes into its own directory, goes on on
// its own, as every run does after a step that failed.
std::vector<std::vector<size_t>> parts_at(const Context& cx, const std::vector<size_t>& group, size_t d, bool failed) {
  std::vector<std::vector<size_t>> parts;
  std::map<std::string, size_t> part_of;
  for (size_t i : group) {
    const Scenario& sc = (*cx.scenarios)[(*cx.runs)[i].file];
    if (failed || d >= sc.steps.size() || sc.steps[d].kind->writes_files) {
      parts.push_back({i});
      continue;
    }
    const auto [it, fresh] = part_of.try_emplace(sc.steps[d].text, parts.size());
    if (fresh) parts.emplace_back();
    parts[it->second].push_back(i);
  }
  return parts;
}

[[noreturn]] void branch(Context& cx, Session& session, const Capture& cap,
                         const std::vector<std::vector<size_t>>& parts, size_t d, const std::string& trace);

// A leader's steps: on while every run of the group has the same next step,
// then a process for each part.
[[noreturn]] void walk(Context& cx, Session& session, const Capture& cap, const std::vector<size_t>& group, size_t d,
                       const std::string& trace) {
  for (;;) {
    const std::vector<std::vector<size_t>> parts = parts_at(cx, group, d, session.failed());
    if (parts.size() != 1 || parts[0].size() < 2) branch(cx, session, cap, parts, d, trace);
    session.step(d);  // a failure is kept: every run then reports it as its own
    d++;
  }
}

// A run goes on alone from step d, on the board as the shared steps left it.
[[noreturn]] void go_alone(Context& cx, Session& session, const Capture& cap, size_t i, size_t d) {
  Run& run = (*cx.runs)[i];
  const Scenario& sc = (*cx.scenarios)[run.file];
  print_notes(run, sc);
  cap.copy_to(::fileno(run.out), ::fileno(run.err));
  ::dup2(::fileno(run.out), STDOUT_FILENO);
  ::dup2(::fileno(run.err), STDERR_FILENO);
  ScenarioResult result;
  run.args.result = &result;
  // Its output directory (its trace is in it, with --repeat), made as a run
  // from power-on makes it.
  std::string error;
  int status = 2;
  if (make_out_dir(run.args.out_dir, error)) {
    session.adopt(sc, run.args);
    status = session.run_from(d);
  } else {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    result.name = sc.name;
    result.steps = sc.steps.size();
    result.error = error;
  }
  write_record(run, result, seconds_since(cx.started), d);
  std::fflush(nullptr);
  std::_Exit(status);
}

// A process for each part, as the tokens allow (the first part taking this
// leader's own), and word of each run that ends; then this leader is done,
// its token given back with its first part's.
[[noreturn]] void branch(Context& cx, Session& session, const Capture& cap,
                         const std::vector<std::vector<size_t>>& parts, size_t d, const std::string& trace) {
  session.before_fork();
  // This leader's own token goes to its first part, which goes on at once.
  bool own_token = true;
  struct Child {
    pid_t pid;
    const std::vector<size_t>* runs;
  };
  std::vector<Child> live;
  const pid_t me = ::getpid();
  // A child that ended: its token back, and word of its run; a leader that
  // ended well gave its token back with its first part's, and told of its
  // runs itself.
  auto ended = [&](pid_t pid, int wait_status) {
    for (size_t k = 0; k < live.size(); k++) {
      if (live[k].pid != pid) continue;
      const bool leader = live[k].runs->size() > 1;
      if (!leader || !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) give_token(cx.pipes);
      if (!leader) send_news(cx.pipes, live[k].runs->front(), wait_status);
      live.erase(live.begin() + static_cast<long>(k));
      return;
    }
  };
  size_t next = 0;
  while (next < parts.size() || !live.empty()) {
    int wait_status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &wait_status, WNOHANG)) > 0) ended(pid, wait_status);
    if (next < parts.size() && (own_token || take_token(cx.pipes))) {
      own_token = false;
      const std::vector<size_t>& part = parts[next++];
      const pid_t child = ::fork();
      if (child == 0) {
        child_starts(me);
        if (part.size() == 1) go_alone(cx, session, cap, part.front(), d);
        Capture mine;
        if (!mine.open()) std::_Exit(2);
        cap.copy_to(::fileno(mine.out), ::fileno(mine.err));
        mine.attach();
        session.follow((*cx.scenarios)[(*cx.runs)[part.front()].file]);
        std::string own_trace;
        if (!trace.empty()) {
          own_trace = temporary_trace();
          session.continue_trace(own_trace);
        }
        walk(cx, session, mine, part, d, own_trace);
      }
      if (child > 0) {
        live.push_back({child, &part});
        continue;
      }
      give_token(cx.pipes);
      ScenarioResult r;
      r.error = std::string("cannot start a process for the run: ") + std::strerror(errno);
      for (size_t i : part) {
        write_record((*cx.runs)[i], r, seconds_since(cx.started));
        send_news(cx.pipes, i, 0);
      }
      continue;
    }
    if (next < parts.size()) {
      pause_for(cx.pipes, true, false);
    } else if ((pid = ::waitpid(-1, &wait_status, 0)) > 0) {
      ended(pid, wait_status);
    } else if (errno != EINTR) {
      break;
    }
  }
  if (!trace.empty()) ::unlink(trace.c_str());
  std::fflush(nullptr);
  std::_Exit(0);
}

// The leader of a unit: the board of its first file powered, the shared steps.
[[noreturn]] void lead(Context& cx, const Unit& unit, pid_t parent) {
  child_starts(parent);
  cx.started = Clock::now();
  std::vector<Run>& runs = *cx.runs;
  const Run& first = runs[unit.runs.front()];
  Capture cap;
  ScenarioResult result;
  if (!cap.open()) {
    result.error = std::string("cannot keep the shared run's output: ") + std::strerror(errno);
    for (size_t i : unit.runs) {
      write_record(runs[i], result, 0);
      send_news(cx.pipes, i, 0);
    }
    give_token(cx.pipes);
    std::_Exit(0);
  }
  cap.attach();
  ScenarioArgs args = first.args;  // the session keeps it: this process ends in walk()
  args.result = &result;
  args.pass_line = false;
  std::string trace;
  if (!first.args.trace_path.empty()) args.trace_path = trace = temporary_trace();
  const Scenario& sc = (*cx.scenarios)[first.file];
  Session session(sc, args);
  const int status = session.start();
  if (status < 0) walk(cx, session, cap, unit.runs, 0, trace);
  // The board could not start: every run says so, with what was printed.
  std::fflush(nullptr);
  for (size_t i : unit.runs) {
    Run& run = runs[i];
    const Scenario& own = (*cx.scenarios)[run.file];
    print_notes(run, own);
    cap.copy_to(::fileno(run.out), ::fileno(run.err));
    ScenarioResult mine = result;
    mine.name = own.name;
    mine.steps = own.steps.size();
    mine.status = status;
    write_record(run, mine, seconds_since(cx.started));
    send_news(cx.pipes, i, 0);
  }
  if (!trace.empty()) ::unlink(trace.c_str());
  give_token(cx.pipes);
  std::_Exit(0);
}

// The files of a unit's runs, then its process: a run alone, or a leader.
void launch(Context& cx, Unit& unit) {
  unit.started = true;
  std::vector<Run>& runs = *cx.runs;
  bool files_ok = true;
  for (size_t i : unit.runs) {
    Run& run = runs[i];
    run.started_at = Clock::now();
    run.out = std::tmpfile();
    run.err = std::tmpfile();
    run.record = std::tmpfile();
    files_ok = files_ok && run.out && run.err && run.record;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  const pid_t pid = files_ok ? ::fork() : -1;
  if (pid == 0) {
    if (unit.runs.size() == 1) run_child(runs[unit.runs.front()], parent);
    lead(cx, unit, parent);
  }
  if (pid > 0) {
    unit.pid = pid;
    return;
  }
  give_token(cx.pipes);
  for (size_t i : unit.runs) {
    Run& run = runs[i];
    run.result = ScenarioResult{};
    run.result.error = std::string("cannot start a process for the run: ") + std::strerror(errno);
    run.done = true;
    close_files(run);
  }
}

// The run has ended: what it printed and found; a run that ended without
// its record (a signal, or an exit from deep in the board, as the stall
// guard's) failed, and says how it ended, or how the process it shared its
// first steps with did.
void finish(Run& run, int wait_status, bool shared = false) {
  run.out_text = slurp(run.out);
  run.err_text = slurp(run.err);
  const std::string rec = slurp(run.record);
  close_files(run);
  run.done = true;
  if (decode(rec, run.result, run.wall_s, run.shared_steps)) return;
  run.result = ScenarioResult{};
  run.result.status = 1;
  run.wall_s = seconds_since(run.started_at);
  std::string how;
  if (WIFSIGNALED(wait_status)) {
    const char* name = strsignal(WTERMSIG(wait_status));
    how = "ended by signal " + std::to_string(WTERMSIG(wait_status)) + (name ? std::string(" (") + name + ")" : "");
  } else {
    how = "ended with exit status " + std::to_string(WEXITSTATUS(wait_status));
  }
  run.result.failure = run.args.path + ": " +
                       (shared ? "the run whose board it shared " + how + " before this run's result"
                               : "the run " + how + (WIFSIGNALED(wait_status) ? "" : " before its result"));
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

// Whether a unit may start: no earlier run of a file that keeps the same
// backup file is still to end, so those runs take their turns in order, as
// they would one after another. (A file that keeps one runs on its own.)
bool may_start(const std::vector<Run>& runs, const std::vector<File>& files, const Unit& unit) {
  const std::string& backup = files[runs[unit.runs.front()].file].backup;
  if (backup.empty()) return true;
  for (size_t k = 0; k < unit.runs.front(); k++)
    if (!runs[k].done && files[runs[k].file].backup == backup) return false;
  return true;
}

// The share of a file's board: files whose boards are alike (the same board
// options, timing and press lengths) run their first steps on one board.
std::string board_key(const Scenario& sc) {
  const auto t = [](const std::optional<Time>& v) { return v ? std::to_string(*v) : std::string("-"); };
  return board_entries_text(sc.board) + "\n" + (sc.recorded_timing ? "recorded" : "") + "\n" + t(sc.press.down) + "," +
         t(sc.press.up);
}

// The units, in the order of their first runs: with sharing, the first run of
// each file joins the unit of the files whose boards are alike; a file that
// keeps a backup file, and every later run of --repeat, runs alone (so that
// the runs it compares have boards of their own).
std::vector<Unit> plan_units(const std::vector<Run>& runs, const std::vector<File>& files,
                             const std::vector<Scenario>& scenarios, bool share) {
  std::vector<Unit> units;
  std::map<std::string, size_t> unit_of;
  for (size_t i = 0; i < runs.size(); i++) {
    const Run& r = runs[i];
    if (!share || r.number > 1 || !files[r.file].backup.empty()) {
      units.push_back({{i}});
      continue;
    }
    const auto [it, fresh] = unit_of.try_emplace(board_key(scenarios[r.file]), units.size());
    if (fresh) units.emplace_back();
    units[it->second].runs.push_back(i);
  }
  return units;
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

bool runs_one_file(const std::vector<std::string>& paths, int repeat, int shards) {
  std::error_code ec;
  return paths.size() == 1 && !fs::is_directory(paths[0], ec) && repeat == 1 && shards == 1;
}

int run_scenarios(const SuiteArgs& suite, const ScenarioArgs& base) {
  std::error_code dir_ec;
  if (runs_one_file(suite.paths, suite.repeat, suite.shards)) {
    ScenarioArgs args = base;
    args.path = suite.paths[0];
    return run_one(suite, args);
  }
  const Clock::time_point start = Clock::now();
  const char* one_file_only = !base.board.vcd_path.empty()        ? "--vcd"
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

  // Every file checked before any runs, and kept as read: every run's
  // process has them.
  std::vector<File> files;
  std::vector<Scenario> scenarios(paths.size());
  bool malformed = false;
  for (const std::string& p : paths) {
    File f{p, "", 0, "", ""};
    Scenario& sc = scenarios[files.size()];
    if (read_scenario(p, base.board, sc, f.error, base.given)) {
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
  // --trace names a folder here: each run's trace is kept in it.
  const bool keep_traces = !base.trace_path.empty();
  if (keep_traces && !make_out_dir(base.trace_path, error)) {
    std::fprintf(stderr, "vboard: %s\n", ("--trace" + error.substr(5)).c_str());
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
      const std::string id = scenario_id(files[i].path);
      if (keep_traces)
        run.args.trace_path =
            (fs::path(base.trace_path) / (suite.repeat > 1 ? id + "." + std::to_string(r) + ".trace" : id + ".trace"))
                .string();
      else if (suite.repeat > 1) run.args.trace_path = (fs::path(run.args.out_dir) / "trace").string();
      runs.push_back(run);
    }
  }

  size_t passed = 0, failed = 0, not_run = 0, next_file = 0;
  std::vector<JunitCase> cases;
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
      cases.back().shared_steps = mine[0]->shared_steps;
      // What agreed is not kept: the traces of runs that agreed, and the
      // directories left empty.
      for (const Run* r : mine) {
        std::error_code ec;
        if (difference.empty() && !keep_traces && !r->args.trace_path.empty()) fs::remove(r->args.trace_path, ec);
        tidy(r->args.out_dir);
      }
      tidy(fs::path(base.out_dir) / scenario_id(f.path));
      next_file++;
    }
  };
  // The processes: --jobs tokens, the units started in order as tokens come.
  Context cx{&runs, &scenarios, {}, start};
  int token_pipe[2], news_pipe[2];
  if (::pipe(token_pipe) != 0 || ::pipe(news_pipe) != 0) {
    std::fprintf(stderr, "vboard: cannot make a pipe for the runs: %s\n", std::strerror(errno));
    return 2;
  }
  cx.pipes = {token_pipe[0], token_pipe[1], news_pipe[0], news_pipe[1]};
  for (int fd : {token_pipe[0], news_pipe[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (int k = 0; k < std::max(1, suite.jobs); k++) give_token(cx.pipes);
  // A run keeps three files open until it ends: a large suite may need more
  // than the usual soft limit.
  rlimit files_limit{};
  if (::getrlimit(RLIMIT_NOFILE, &files_limit) == 0 && files_limit.rlim_cur < files_limit.rlim_max) {
    files_limit.rlim_cur = files_limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files_limit);
  }
  std::vector<Unit> units = plan_units(runs, files, scenarios, suite.share);
  auto read_news = [&] {
    News n;
    while (::read(cx.pipes.news_r, &n, sizeof n) == static_cast<ssize_t>(sizeof n))
      if (n.run < runs.size() && !runs[n.run].done) finish(runs[n.run], n.wait_status);
  };
  for (;;) {
    read_news();
    int wait_status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &wait_status, WNOHANG)) > 0) {
      for (Unit& u : units) {
        if (u.pid != pid) continue;
        u.pid = -1;
        const bool leader = u.runs.size() > 1;
        if (!leader || !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) give_token(cx.pipes);
        read_news();  // a leader told of its runs before it ended
        for (size_t i : u.runs)
          if (!runs[i].done) finish(runs[i], wait_status, leader);
      }
    }
    print_done();
    bool waiting = false, startable = false;  // a unit still to start; one that may start now
    for (Unit& u : units) {
      if (u.started) continue;
      waiting = true;
      if (!may_start(runs, files, u)) continue;
      startable = true;
      if (!take_token(cx.pipes)) break;
      launch(cx, u);
      startable = false;
    }
    const bool running = std::any_of(units.begin(), units.end(), [](const Unit& u) { return u.pid > 0; });
    if (!waiting && !running) break;
    pause_for(cx.pipes, startable, running);
  }
  // Every unit's process has ended; a run left without its end was lost.
  read_news();
  for (Run& r : runs)
    if (!r.done) finish(r, 0, true);
  for (int fd : {token_pipe[0], token_pipe[1], news_pipe[0], news_pipe[1]}) ::close(fd);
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
