// The profiles the native engine's calibration is made from (tools/calibrate):
// the tour of every screen (tour.h) run on the Cortex-M0 image or on the
// native library, with every idle pass run, counting per source line.
//
//   profile_tour --image IMAGE.elf LINES OUT   the image: per line its cycles
//       and how often it ran. LINES maps instruction addresses to line numbers
//       ("<hex address> <line>"); an instruction of no listed line (a stub,
//       the compiler's division helpers, a line the native build has no block
//       for) is charged to the line its own function last ran, or to its
//       caller's when it has none yet (a prologue waits for the first line).
//   profile_tour --native LINES OUT [--calibrated]   the native library: per
//       hook site how often it ran, and per line how often it ran. LINES maps
//       hook sites. With --calibrated, on the table there is (to compare).
//
// A line runs once each time its function comes to it from another line, or
// comes back to it from a later address of it (a loop inside one line); a
// return from a call, or from an interrupt, goes on with the same run.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_map>
#include <vector>

#include "block_costs.h"
#include "board.h"
#include "firmware_image.h"
#include "thumb_engine.h"
#include "tour.h"

using namespace sim;

namespace {

std::unordered_map<uint64_t, int> read_lines(const char* path) {
  std::unordered_map<uint64_t, int> lines;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    std::perror(path);
    std::exit(2);
  }
  unsigned long long addr;
  int line;
  while (std::fscanf(f, "%llx %d", &addr, &line) == 2) lines[addr] = line;
  std::fclose(f);
  return lines;
}

struct LineCounts {
  std::map<int, double> cycles;
  std::map<int, uint64_t> runs;
};

// Calls and exceptions of the image, by the frames they make: each frame
// knows the line its code last ran and the cycles still waiting for one.
class ImageProfile final : public thumb::InsnObserver {
 public:
  ImageProfile(thumb::ThumbEngine& e, std::unordered_map<uint64_t, int> lines) : engine_(e), lines_(std::move(lines)) {
    reset();
  }
  void insn(uint32_t pc, uint32_t cycles, bool extra) override {
    if (extra) {
      add(cycles);  // a taken branch's: the line it belongs to has just run
      return;
    }
    if (frames_.size() > 1 && pc == frames_.back().ret) {
      const double carried = frames_.back().pending;
      frames_.pop_back();
      add(carried);
    }
    auto it = lines_.find(pc);
    charge(it == lines_.end() ? -1 : it->second, pc, cycles, true);
    if (const uint32_t size = call_size(pc)) {
      if (frames_.size() > 4096) reset();  // lost track (a fault's stack): start again
      frames_.push_back(Frame{pc + size});
    }
  }
  void exception_entered() override { frames_.push_back(Frame{kException}); }
  void exception_returned() override {
    while (frames_.size() > 1) {
      const Frame f = frames_.back();
      frames_.pop_back();
      if (f.ret == kException) {
        add(f.pending);
        break;
      }
      add(f.pending);
    }
  }
  void reset() override {
    for (const Frame& f : frames_) unattributed_ += f.pending;
    frames_.assign(1, Frame{kException});
  }
  void write(const char* path) const {
    std::FILE* f = std::fopen(path, "w");
    for (const auto& [line, c] : counts_.cycles)
      std::fprintf(f, "%d %.0f %llu\n", line, c, static_cast<unsigned long long>(counts_.runs.count(line) ? counts_.runs.at(line) : 0));
    std::fprintf(f, "# unattributed %.0f\n", unattributed_);
    std::fclose(f);
  }

 private:
  static constexpr uint32_t kException = 0xFFFFFFFFu;
  struct Frame {
    uint32_t ret;
    int line = -1;
    uint32_t pc = 0;
    double pending = 0;
  };
  // Cycles that end up with the frame below: its current line, or its wait.
  void add(double cycles) {
    Frame& f = frames_.back();
    if (f.line >= 0) counts_.cycles[f.line] += cycles;
    else f.pending += cycles;
  }
  void charge(int line, uint32_t pc, uint32_t cycles, bool runs) {
    Frame& f = frames_.back();
    if (line < 0) {
      add(cycles);
      return;
    }
    if (runs && (line != f.line || pc <= f.pc)) counts_.runs[line]++;
    if (runs) {
      f.line = line;
      f.pc = pc;
    }
    counts_.cycles[line] += cycles + f.pending;
    f.pending = 0;
  }
  uint16_t half(uint32_t pc) {
    const unsigned char* p = engine_.host(pc, 2, false);
    return p == nullptr ? 0 : static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  // BL (32 bits) and BLX to a register (16 bits): how long the call is.
  uint32_t call_size(uint32_t pc) {
    const uint16_t h = half(pc);
    if ((h & 0xF800) == 0xF000 && (half(pc + 2) & 0xD000) == 0xD000) return 4;
    if ((h & 0xFF87) == 0x4780) return 2;
    return 0;
  }

  thumb::ThumbEngine& engine_;
  std::unordered_map<uint64_t, int> lines_;
  std::vector<Frame> frames_;
  LineCounts counts_;
  double unattributed_ = 0;
};

// The native library's blocks, by the stack pointer at each hook: a lower one
// is a call (or an interrupt's handler), a higher one a return to a frame
// already seen.
class NativeProfile {
 public:
  explicit NativeProfile(std::unordered_map<uint64_t, int> lines) : lines_(std::move(lines)) {}
  void block(uint64_t site, uintptr_t sp) {
    while (!frames_.empty() && frames_.back().sp < sp) frames_.pop_back();
    if (frames_.empty() || frames_.back().sp > sp) frames_.push_back(Frame{sp});
    Frame& f = frames_.back();
    hits_[site]++;
    auto it = lines_.find(site);
    const int line = it == lines_.end() ? -1 : it->second;
    if (line >= 0 && (line != f.line || site <= f.site)) runs_[line]++;
    f.line = line;
    f.site = site;
  }
  void write(const char* path) const {
    std::FILE* f = std::fopen(path, "w");
    for (const auto& [site, n] : hits_) std::fprintf(f, "site %llx %llu\n", static_cast<unsigned long long>(site), static_cast<unsigned long long>(n));
    for (const auto& [line, n] : runs_) std::fprintf(f, "line %d %llu\n", line, static_cast<unsigned long long>(n));
    std::fclose(f);
  }

 private:
  struct Frame {
    uintptr_t sp;
    int line = -1;
    uint64_t site = 0;
  };
  std::unordered_map<uint64_t, int> lines_;
  std::vector<Frame> frames_;
  std::map<uint64_t, uint64_t> hits_;
  std::map<int, uint64_t> runs_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--image") == 0) {
    BoardOptions o;
    o.thumb_image = argv[2];
    Board b(o);
    if (b.thumb() == nullptr) {
      std::fprintf(stderr, "profile_tour: %s\n", b.engine_error().c_str());
      return 2;
    }
    ImageProfile p(*b.thumb(), read_lines(argv[3]));
    b.thumb()->observe_insns(&p);
    tour::run(b);
    b.thumb()->observe_insns(nullptr);
    p.write(argv[4]);
    return 0;
  }
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--native") == 0) {
    Board b{BoardOptions{}};
    // The same profile whatever table there is, unless asked to check one.
    if (argc == 4 || std::strcmp(argv[4], "--calibrated") != 0) b.cpu().use_block_costs(nullptr);
    b.cpu().set_idle_skip(false);
    NativeProfile p(read_lines(argv[2]));
    const uintptr_t base = firmware_image().load_base();
    b.cpu().observe_blocks([&](uintptr_t site, uintptr_t sp) { p.block(site - base, sp); });
    tour::run(b);
    b.cpu().observe_blocks(nullptr);
    p.write(argv[3]);
    return 0;
  }
  std::fprintf(stderr, "usage: profile_tour --image IMAGE.elf LINES OUT | --native LINES OUT\n");
  return 2;
}
