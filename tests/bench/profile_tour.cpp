// The profiles the native engine's calibration is made from (tools/calibrate):
// the tour of every screen (tour.h) run on the Cortex-M0 image or on the
// native library, with every idle pass run, counting per source line.
//
//   profile_tour --image IMAGE.elf LINES OUT   the image: per line its cycles
//       and how often it ran. LINES maps instruction addresses to the line a
//       block starting there belongs to ("<hex address> <line>"); the block's
//       cycles are that line's. A block of no listed line (a stub, the
//       compiler's division helpers, a line the native build has no block
//       for) is charged to the line its own function last ran, or to its
//       caller's when it has none yet (a prologue waits for the first line).
//   profile_tour --native LINES OUT [--calibrated]   the native library: per
//       hook site how often it ran, and per line how often it ran. LINES maps
//       hook sites. With --calibrated, on the table there is (to compare).
// Both also give each interrupt handler's runs and cycles (without nested
// handlers), and the native one each site's hits per handler it ran in.
//
// A line runs once each time its function comes to a block of it from another
// line, or comes back to a block of it that the run has been through (a loop
// inside one line); a return from a call, or from an interrupt, goes on with
// the same run.
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "board/board.h"
#include "core/firmware_image.h"
#include "thumb/thumb_engine.h"
#include "tour.h"

using namespace sim;

namespace {

// "<hex address> <line>[ <leader>]" per line of the file; a leader (1) is
// where the image's code is branched to from somewhere: a block starts there
// however it is reached.
// The blocks a run of a line has been through so far: coming to one of them
// again is the line's next run (a loop), coming to a new one of the same
// line is not (a switch's cases, the code after a test).
struct RunBlocks {
  uint64_t at[16] = {};
  int n = 0;
  // Whether the run goes on at this block; a new run starts with it if not.
  bool goes_on(uint64_t block) {
    for (int i = 0; i < n; i++)
      if (at[i] == block) {
        n = 0;
        at[n++] = block;
        return false;
      }
    if (n < 16) at[n++] = block;
    return true;
  }
  void restart(uint64_t block) {
    n = 0;
    at[n++] = block;
  }
};

struct LineMap {
  std::unordered_map<uint64_t, int> lines;
  std::unordered_set<uint64_t> leaders;
  // Helpers that a call reaches only to come back elsewhere in the caller
  // (the compiler's switch-table helpers): such a call is a jump.
  std::unordered_set<uint64_t> jumps;
};

LineMap read_lines(const char* path) {
  LineMap map;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    std::perror(path);
    std::exit(2);
  }
  char text[128];
  while (std::fgets(text, sizeof text, f) != nullptr) {
    unsigned long long addr;
    int line, leader = 0;
    if (std::sscanf(text, "jump %llx", &addr) == 1) {
      map.jumps.insert(addr);
      continue;
    }
    if (std::sscanf(text, "%llx %d %d", &addr, &line, &leader) < 2) continue;
    map.lines[addr] = line;
    if (leader != 0) map.leaders.insert(addr);
  }
  std::fclose(f);
  return map;
}

// Calls and exceptions of the image, by the frames they make: each frame
// knows the line its code last ran and the cycles still waiting for one. A
// run of a line is also cut into segments at its platform calls (the
// supervisor call of a stub it calls): how long before the first and after
// each, per number of calls in the run, so that the native engine can
// charge each part on its own side of the call.
class ImageProfile final : public thumb::InsnObserver {
 public:
  static constexpr int kMostCalls = 4;

  ImageProfile(thumb::ThumbEngine& e, const LineMap& map) : engine_(e), sites_(kFlashHalves) {
    for (const auto& [addr, line] : map.lines)
      if (Site* s = site(addr)) s->line = line;
    for (uint64_t addr : map.leaders)
      if (Site* s = site(addr)) s->leader = true;
    for (uint64_t addr : map.jumps)
      if (Site* s = site(addr)) s->jump = true;
    reset();
  }
  void insn(uint32_t pc, uint32_t cycles, bool extra) override {
    if (extra) {
      add(cycles);  // a taken branch's: the line it belongs to has just run
      return;
    }
    // A return, to the frame on top or (a frame that left some other way)
    // to one below it.
    bool returned = false;
    for (size_t i = frames_.size(); i-- > 1 && frames_.size() - i <= 4;) {
      if (frames_[i].ret == kException) break;
      if (pc == frames_[i].ret) {
        while (frames_.size() > i) pop();
        returned = true;
        break;
      }
    }
    // A block starts where the code was branched to, or after a conditional
    // branch not taken, as the native build's blocks do; a return from a
    // call goes on with the caller's block.
    const Site* here = site(pc);
    if (!returned && here != nullptr && (pc != next_ || after_branch_ || here->leader) && here->line >= 0)
      start(here->line, pc);
    add(cycles);
    const uint16_t h = half(pc);
    const bool wide = (h >> 11) >= 0x1D;
    next_ = pc + (wide ? 4 : 2);
    after_branch_ = (h & 0xF000) == 0xD000 && (h & 0x0F00) < 0x0E00;
    if ((h & 0xFF00) == 0xDF00) platform_call();
    if (const uint32_t size = call_size(pc, h)) {
      const Site* target = site(call_target(pc));
      if (target == nullptr || !target->jump) {
        if (frames_.size() > 4096) reset();  // lost track (a fault's stack): start again
        frames_.push_back(Frame{pc + size});
      }
    }
  }
  void exception_entered() override { frames_.push_back(Frame{kException}); }
  void exception_returned() override {
    while (frames_.size() > 1) {
      const bool exception = frames_.back().ret == kException;
      pop();
      if (exception) break;
    }
  }
  void reset() override {
    for (Frame& f : frames_) {
      unattributed_ += f.pending;
      end_run(f);
    }
    frames_.assign(1, Frame{kException});
  }
  void write(const char* path) const {
    std::FILE* f = std::fopen(path, "w");
    for (size_t line = 0; line < cycles_.size(); line++)
      if (cycles_[line].seen)
        std::fprintf(f, "%zu %.0f %llu\n", line, cycles_[line].cycles,
                     static_cast<unsigned long long>(cycles_[line].runs));
    for (size_t k = 0; k < splits_.size(); k++) {
      const Split& sp = splits_[k];
      if (!sp.seen) continue;
      const size_t calls = k % (kMostCalls + 1);
      std::fprintf(f, "split %zu %zu %llu", k / (kMostCalls + 1), calls, static_cast<unsigned long long>(sp.runs));
      for (size_t i = 0; i <= calls; i++) std::fprintf(f, " %.0f", sp.segments[i]);
      std::fprintf(f, "\n");
    }
    std::fprintf(f, "# unattributed %.0f\n", unattributed_);
    std::fclose(f);
  }

 private:
  static constexpr uint32_t kException = 0xFFFFFFFFu;
  struct Frame {
    explicit Frame(uint32_t return_address) : ret(return_address) {}
    uint32_t ret;
    int line = -1;
    RunBlocks blocks;
    double pending = 0;
    int calls = 0;                         // platform calls in the current run
    double segments[kMostCalls + 1] = {};  // its cycles between them
  };
  struct Split {
    bool seen = false;
    uint64_t runs = 0;
    double segments[kMostCalls + 1] = {};
  };
  // Per line: its cycles and runs (a line seen once it has been credited).
  struct LineStats {
    bool seen = false;
    double cycles = 0;
    uint64_t runs = 0;
  };
  // Per halfword of the flash: the line whose block starts there, whether a
  // block always starts there, whether a call there is a jump. Looked up on
  // every instruction, so a table rather than a map.
  struct Site {
    int line = -1;
    bool leader = false, jump = false;
  };
  static constexpr uint32_t kFlashHalves = thumb::ThumbEngine::kFlashSize / 2;
  Site* site(uint64_t addr) {
    const uint64_t off = addr - thumb::ThumbEngine::kFlashBase;
    return addr >= thumb::ThumbEngine::kFlashBase && off / 2 < kFlashHalves ? &sites_[off / 2] : nullptr;
  }
  LineStats& stats(int line) {
    if (static_cast<size_t>(line) >= cycles_.size()) cycles_.resize(static_cast<size_t>(line) + 1);
    return cycles_[static_cast<size_t>(line)];
  }

  // The frame whose line gets what a stub or a prologue spends: the top one
  // if it has a line, else the nearest below that has.
  Frame* owner() {
    for (size_t i = frames_.size(); i-- > 0;)
      if (frames_[i].line >= 0) return &frames_[i];
    return nullptr;
  }
  void credit(Frame& f, double cycles) {
    LineStats& st = stats(f.line);
    st.seen = true;
    st.cycles += cycles;
    f.segments[std::min(f.calls, kMostCalls)] += cycles;
  }
  // Cycles that end up with the top frame's current line, or wait for it.
  void add(double cycles) {
    Frame& f = frames_.back();
    if (f.line >= 0) credit(f, cycles);
    else f.pending += cycles;
  }
  void pop() {
    Frame f = frames_.back();
    frames_.pop_back();
    end_run(f);
    add(f.pending);
  }
  void end_run(Frame& f) {
    if (f.line >= 0 && f.calls <= kMostCalls) {
      const size_t k = static_cast<size_t>(f.line) * (kMostCalls + 1) + static_cast<size_t>(f.calls);
      if (k >= splits_.size()) splits_.resize(k + 1);
      Split& sp = splits_[k];
      sp.seen = true;
      sp.runs++;
      for (int i = 0; i <= f.calls; i++) sp.segments[i] += f.segments[i];
    }
    f.calls = 0;
    for (double& seg : f.segments) seg = 0;
  }
  // A block of a line: a run of it when its frame comes from another line,
  // or back to a block of it the run has been through. (A block of no line
  // goes on with the frame's line.)
  void start(int line, uint32_t pc) {
    Frame& f = frames_.back();
    if (line != f.line) {
      f.blocks.restart(pc);
      end_run(f);
      stats(line).runs++;
    } else if (!f.blocks.goes_on(pc)) {
      end_run(f);
      stats(line).runs++;
    }
    f.line = line;
    if (f.pending != 0) {
      credit(f, f.pending);
      f.pending = 0;
    }
  }
  // A supervisor call: the platform operation happens here, in the run of
  // the line that called the stub.
  void platform_call() {
    Frame& top = frames_.back();
    Frame* o = owner();
    if (o == nullptr) return;
    if (top.line < 0) {
      credit(*o, top.pending);
      top.pending = 0;
    }
    o->calls++;
  }
  uint16_t half(uint32_t pc) {
    const unsigned char* p = engine_.host(pc, 2, false);
    return p == nullptr ? 0 : static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  // Where a BL goes (a BLX to a register: 0, never a switch helper).
  uint32_t call_target(uint32_t pc) {
    const uint16_t h = half(pc), l = half(pc + 2);
    if ((h & 0xF800) != 0xF000) return 0;
    const uint32_t s = (h >> 10) & 1, j1 = (l >> 13) & 1, j2 = (l >> 11) & 1;
    const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    int32_t off =
        static_cast<int32_t>((s << 24) | (i1 << 23) | (i2 << 22) | ((h & 0x3FFu) << 12) | ((l & 0x7FFu) << 1));
    if (s) off -= 1 << 25;
    return pc + 4 + static_cast<uint32_t>(off);
  }
  // BL (32 bits) and BLX to a register (16 bits): how long the call at pc,
  // whose first halfword is h, is.
  uint32_t call_size(uint32_t pc, uint16_t h) {
    if ((h & 0xF800) == 0xF000 && (half(pc + 2) & 0xD000) == 0xD000) return 4;
    if ((h & 0xFF87) == 0x4780) return 2;
    return 0;
  }

  thumb::ThumbEngine& engine_;
  std::vector<Site> sites_;
  std::vector<Frame> frames_;
  std::vector<LineStats> cycles_;
  std::vector<Split> splits_;  // per line and number of platform calls in a run
  double unattributed_ = 0;
  uint32_t next_ = 0;          // where the last instruction goes on to, not branching
  bool after_branch_ = false;  // the last instruction was a conditional branch
};

// The native library's blocks, by the stack pointer at each hook: a lower one
// is a call (or an interrupt's handler), a higher one a return to a frame
// already seen.
class NativeProfile {
 public:
  explicit NativeProfile(std::unordered_map<uint64_t, int> lines) : lines_(std::move(lines)) {}
  // An interrupt's handler starts with the next block.
  void interrupt(int irq) { entering_ = 16 + irq; }
  void block(uint64_t site, uintptr_t sp) {
    while (!frames_.empty() && frames_.back().sp < sp) frames_.pop_back();
    while (!handlers_.empty() && handlers_.back().second < sp) handlers_.pop_back();
    if (entering_ >= 0) {
      handlers_.push_back({entering_, sp});
      entering_ = -1;
    }
    if (frames_.empty() || frames_.back().sp > sp) frames_.push_back(Frame{sp});
    Frame& f = frames_.back();
    hits_[site]++;
    in_[{site, handlers_.empty() ? 0 : handlers_.back().first}]++;
    auto it = lines_.find(site);
    const int line = it == lines_.end() ? -1 : it->second;
    if (line != f.line) {
      f.blocks.restart(site);
      if (line >= 0) runs_[line]++;
    } else if (!f.blocks.goes_on(site) && line >= 0) {
      runs_[line]++;
    }
    f.line = line;
  }
  void write(const char* path) const {
    std::FILE* f = std::fopen(path, "w");
    for (const auto& [site, n] : hits_)
      std::fprintf(f, "site %llx %llu\n", static_cast<unsigned long long>(site), static_cast<unsigned long long>(n));
    for (const auto& [line, n] : runs_) std::fprintf(f, "line %d %llu\n", line, static_cast<unsigned long long>(n));
    for (const auto& [key, n] : in_)
      std::fprintf(f, "in %llx %d %llu\n", static_cast<unsigned long long>(key.first), key.second,
                   static_cast<unsigned long long>(n));
    std::fclose(f);
  }

 private:
  struct Frame {
    explicit Frame(uintptr_t stack) : sp(stack) {}
    uintptr_t sp;
    int line = -1;
    RunBlocks blocks;
  };
  std::unordered_map<uint64_t, int> lines_;
  std::vector<Frame> frames_;
  std::map<uint64_t, uint64_t> hits_;
  std::map<int, uint64_t> runs_;
  std::map<std::pair<uint64_t, int>, uint64_t> in_;  // hits per site and exception (0: thread mode)
  std::vector<std::pair<int, uintptr_t>> handlers_;  // the handlers running, and their stack pointers
  int entering_ = -1;
};

void write_handlers(const char* path, const std::map<int, HandlerStats>& stats) {
  std::FILE* f = std::fopen(path, "a");
  for (const auto& [exc, st] : stats)
    std::fprintf(f, "handler %d %llu %llu\n", exc, static_cast<unsigned long long>(st.runs),
                 static_cast<unsigned long long>(st.cycles_total));
  std::fclose(f);
}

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
    write_handlers(argv[4], b.thumb()->handler_stats());
    return 0;
  }
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--native") == 0) {
    Board b{BoardOptions{}};
    // The same profile whatever table there is, unless asked to check one.
    if (argc == 4 || std::strcmp(argv[4], "--calibrated") != 0) b.cpu().use_block_costs(nullptr);
    b.cpu().set_idle_skip(false);
    NativeProfile p(read_lines(argv[2]).lines);
    const uintptr_t base = firmware_image().load_base();
    b.cpu().observe_blocks([&](uintptr_t site, uintptr_t sp) { p.block(site - base, sp); });
    b.cpu().on_irq_entry([&](int irq) { p.interrupt(irq); });
    tour::run(b);
    b.cpu().observe_blocks(nullptr);
    p.write(argv[3]);
    write_handlers(argv[3], b.cpu().handler_stats());
    return 0;
  }
  std::fprintf(stderr, "usage: profile_tour --image IMAGE.elf LINES OUT | --native LINES OUT\n");
  return 2;
}
