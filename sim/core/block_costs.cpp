// Reading the image's cycles per native block, and checking that they belong
// to the loaded firmware library.
#include "core/block_costs.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/firmware_image.h"

namespace sim {

namespace {
constexpr const char* kHeader = "vboard block cycles 1";
// Bounds the table's memory: one 4-byte entry per address makes at most 64 MiB.
constexpr size_t kMostSpan = 16u << 20;  // the firmware's code is far smaller
}  // namespace

// Collects the sites first and sizes the table afterwards, when the lowest and highest address are
// known. The table may already hold the build identity when a later line is refused, so its
// contents count only on true.
bool parse_block_costs(const std::string& text, BlockCostTable* table, std::string* error) {
  std::istringstream in(text);
  std::string line;
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  if (!std::getline(in, line) || line != kHeader) return fail("not a table of block cycles");
  BlockCostTable& t = *table;
  if (!std::getline(in, line) || line.rfind("build-id ", 0) != 0) return fail("no build identity");
  t.build_id = line.substr(9);
  std::vector<std::pair<uintptr_t, uint32_t>> sites;
  // The two lines already read count too, so that the message gives the line's number in the file.
  int n = 2;
  while (std::getline(in, line)) {
    n++;
    if (line.empty()) continue;
    unsigned long long addr = 0;
    double cycles = 0;
    char extra = 0;
    // The extra %c matches anything but white space after the two numbers, making the count 3 and
    // refusing the line. The range test is written negated so that a NaN fails it as well.
    if (std::sscanf(line.c_str(), "%llx %lf %c", &addr, &cycles, &extra) != 2 || !(cycles >= 0.25 && cycles <= 65535))
      return fail("line " + std::to_string(n) + " is not a site and its cycles (0.25 to 65535)");
    // Rounded to the nearest 1/256: 1.5 cycles become 384, the smallest 0.25 becomes 64, and 65535
    // still fits in 32 bits.
    sites.push_back({static_cast<uintptr_t>(addr), static_cast<uint32_t>(cycles * 256 + 0.5)});
  }
  if (sites.empty()) return fail("no sites");
  uintptr_t lo = sites[0].first, hi = lo;
  for (const auto& s : sites) {
    lo = std::min(lo, s.first);
    hi = std::max(hi, s.first);
  }
  // Checked before the allocation, which a single stray address could otherwise make enormous.
  if (hi - lo >= kMostSpan) return fail("its sites span more than the firmware's code could");
  t.first = lo;
  // Both ends are included: sites 0x1000 and 0x1008 need nine entries.
  t.cycles.assign(hi - lo + 1, 0);
  for (const auto& s : sites) t.cycles[s.first - lo] = s.second;
  t.sites = sites.size();
  return true;
}

std::string block_cost_path(const std::string& library_path) { return library_path + ".cycles"; }

std::unique_ptr<BlockCostTable> load_block_costs(const std::string& path, const std::string& build_id,
                                                 std::string* error) {
  // An empty error is how the caller tells a missing file from a refused one.
  error->clear();
  std::ifstream f(path, std::ios::binary);
  if (!f) return nullptr;  // a library the build made no table for
  std::stringstream ss;
  ss << f.rdbuf();
  auto t = std::make_unique<BlockCostTable>();
  if (!parse_block_costs(ss.str(), t.get(), error)) return nullptr;
  if (t->build_id != build_id) {
    *error = "it was made for build " + t->build_id + ", not this library's " +
             (build_id.empty() ? std::string("(none)") : build_id);
    return nullptr;
  }
  return t;
}

const BlockCostTable* installed_block_costs() {
  // The static keeps a null result too, so a missing or refused table is not tried again.
  static const std::unique_ptr<BlockCostTable> table = [] {
    const FirmwareImage& image = firmware_image();
    const std::string path = block_cost_path(image.path());
    std::string error;
    std::unique_ptr<BlockCostTable> t = load_block_costs(path, image.build_id(), &error);
    if (!error.empty())
      std::fprintf(stderr, "vboard: %s refused (%s); the native engine estimates 4 cycles a block\n", path.c_str(),
                   error.c_str());
    return t;
  }();
  return table.get();
}

}  // namespace sim
