// What the server allows itself; see limits.h.
#include "app/serve/limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace sim::web {

// Works from the soft descriptor limit, and each division rounds down. A limit of 256 leaves a
// budget of 192, so 24 pages and (192 - 24) / 3 = 56 connections; 1024 leaves 960, which reaches
// both upper bounds, 64 and 256. An unlimited or unreadable limit counts as 1 << 20 and gets those
// bounds too.
void fit_caps(Limits& l) {
  rlimit r{};
  uint64_t limit = 1 << 20;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY) limit = r.rlim_cur;
  const uint64_t budget = limit > 64 ? limit - 64 : 0;
  l.pages = static_cast<size_t>(std::clamp<uint64_t>(budget / 8, 1, 64));
  // With a budget of 0 the page cap is still 1, so the inner min keeps the unsigned subtraction
  // from wrapping round.
  l.connections = static_cast<size_t>(std::clamp<uint64_t>((budget - std::min<uint64_t>(budget, l.pages)) / 3, 2, 256));
}

// Tests shorten the server's times with VBOARD_SERVE_LIMITS, like
// "head=1,send=2,page=2,vcd_window=20": seconds, the window in virtual seconds.
bool read_test_limits(const char* text, Limits& l, std::string& error) {
  // Items take effect as they are read, so those ahead of a bad one stay in l when this returns
  // false.
  std::string rest = text;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq), value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    char* end = nullptr;
    const double v = value.empty() ? 0 : std::strtod(value.c_str(), &end);
    // An empty value leaves end null, so it has to be tested before *end. The negated range also
    // turns away NaN, which strtod accepts.
    if (value.empty() || *end != '\0' || !(v > 0 && v <= 1e6)) {
      error = "bad VBOARD_SERVE_LIMITS item '" + item + "' (like head=10,send=30,page=60,vcd_window=600; seconds)";
      return false;
    }
    const std::chrono::milliseconds ms(static_cast<int64_t>(v * 1000 + 0.5));
    if (key == "head") l.head = ms;
    else if (key == "send") l.send = ms;
    else if (key == "page") l.page = ms;
    else if (key == "vcd_window") l.vcd_window = seconds(v);
    else {
      error = "bad VBOARD_SERVE_LIMITS item '" + item + "' (head, send, page or vcd_window)";
      return false;
    }
  }
  return true;
}

}  // namespace sim::web
