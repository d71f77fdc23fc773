// What every fuzz target shares: libFuzzer's entry point and the check that
// stops the run on a violated invariant. A target crashes only on a crash, a
// sanitizer report or a failed FUZZ_CHECK; bad input that is refused cleanly
// is a normal outcome, not a finding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Prints what failed and aborts, which libFuzzer records as a crash with its input.
[[noreturn]] inline void fuzz_fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond, detail)                                   \
  do {                                                             \
    if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond, (detail));  \
  } while (0)

// Bytes shown as C escapes, for the messages of failed checks.
inline std::string fuzz_escaped(const std::string& s) {
  std::string out;
  char buf[8];
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}
