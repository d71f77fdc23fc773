// The vboard program run as from a shell, for the tests of what it prints and
// the status it exits with: stdout and stderr together. VBOARD_PATH names the
// program (a compile definition of the test).
#pragma once
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

struct VboardRun {
  int status;  // -1 when it did not exit (a signal)
  std::string out;
};

// `shell_before` runs first in the same shell (a ulimit, say); a timeout in
// seconds (0: none) stops a run that blocks, so that such a fault fails the
// test instead of hanging it.
inline VboardRun run_vboard(const std::string& args, const std::string& shell_before = "", int timeout_s = 0) {
  const std::string timeout = timeout_s > 0 ? "timeout " + std::to_string(timeout_s) + " " : "";
  VboardRun r{};
  FILE* p = popen((shell_before + timeout + std::string(VBOARD_PATH) + " " + args + " 2>&1").c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}
