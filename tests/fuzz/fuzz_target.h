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
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Prints what failed and aborts, which libFuzzer records as a crash with its input.
[[noreturn]] inline void fuzz_fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond, detail)                                 \
  do {                                                           \
    if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond, (detail)); \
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

// A private folder for a target's files, made once and removed at exit with
// the files named in it.
class FuzzScratch {
 public:
  explicit FuzzScratch(const char* target) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/fuzz_" + target + ".XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) fuzz_fail(__FILE__, __LINE__, "mkdtemp", templ);
    dir_ = templ;
  }
  ~FuzzScratch() {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  FuzzScratch(const FuzzScratch&) = delete;
  FuzzScratch& operator=(const FuzzScratch&) = delete;

  // The path of a file in the folder, removed with it.
  std::string file(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // Writes the fuzzer's input to a file.
  static void write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write " + path);
    if (size > 0) FUZZ_CHECK(std::fwrite(data, 1, size, f) == size, "short write to " + path);
    std::fclose(f);
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};
