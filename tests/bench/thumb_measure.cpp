// Measurements of the Cortex-M0 image on the thumb engine, for tools/budget and
// tools/bench. `--idle SECONDS`: the speed on the idle main menu (virtual
// seconds per wall second). `--boot`: the wall time of the boot from power-on
// to 12 s of virtual time (the logos, then the menu). `--tour`: a run that opens every screen of the
// main menu in turn and types on the keyboard, then prints per interrupt
// handler its largest and typical (median) cycles and instructions, the
// largest interrupt latency and the deepest stack (the painted stack and the
// lowest SP seen). `--refresh`: how long a status-line refresh on the main
// menu keeps the SPI expander busy, and how often it comes, on the native
// engine and on the image.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "expander_frames.h"
#include "thumb/thumb_engine.h"
#include "tour.h"

using namespace sim;

namespace {
const char* exception_name(int exc) {
  static const char* const kLines[] = {"DMA", "UART1", "UART2", "SSP1", "POWER", "WWDG", "TIMER1", "TIMER2"};
  if (exc == 3) return "HardFault";
  if (exc >= 16 && exc < 24) return kLines[exc - 16];
  return "other";
}

int idle(Board& b, double wanted) {
  b.power_on();
  b.run_for(seconds(12));  // the logos, then the menu
  const auto t0 = std::chrono::steady_clock::now();
  b.run_for(seconds(wanted));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.2f\n", wanted / wall);
  return 0;
}

int boot(Board& b) {
  const auto t0 = std::chrono::steady_clock::now();
  b.power_on();
  b.run_for(seconds(12));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f\n", wall);
  return 0;
}

// The chip-select's bursts on the idle main menu: a burst is the expander's
// frames with less than a millisecond between them, which on the idle menu is
// one status-line refresh. Prints the mean burst and the mean period.
void refresh(Board& b, const char* engine) {
  b.power_on();
  b.run_for(seconds(12));
  bench::FrameLog log(b);
  b.run_for(seconds(5));
  const bench::Cadence c = bench::cadence_of(bench::bursts_of(log.frames));
  if (!c.ok) {
    std::printf("status-line refresh (%s engine): too few bursts to measure\n", engine);
    return;
  }
  std::printf("status-line refresh (%s engine): the expander busy %.1f ms of every %.1f ms\n", engine, c.busy_ms,
              c.period_ms);
}

int measure_tour(Board& b, thumb::ThumbEngine& e) {
  tour::run(b);
  std::printf("thumb engine, %.1f s of virtual time, %llu instructions\n", static_cast<double>(b.now()) / seconds(1),
              static_cast<unsigned long long>(e.instructions()));
  for (const auto& [exc, s] : e.handler_stats()) {
    std::vector<uint32_t> v = s.cycle_samples;
    std::sort(v.begin(), v.end());
    std::printf("  %-9s %7llu runs  cycles max %5llu typical %5u  instructions max %5llu mean %6.1f\n",
                exception_name(exc), static_cast<unsigned long long>(s.runs),
                static_cast<unsigned long long>(s.cycles_max), v.empty() ? 0u : v[v.size() / 2],
                static_cast<unsigned long long>(s.insns_max), s.runs ? double(s.insns_total) / s.runs : 0.0);
  }
  std::printf("  largest interrupt latency: %llu cycles (%s)\n",
              static_cast<unsigned long long>(e.max_latency_cycles()), exception_name(e.max_latency_exception()));
  const uint32_t top = e.stack_top();
  const uint32_t painted = e.painted_low_water();
  const uint32_t lowest = std::min(e.lowest_sp(), painted);
  std::printf("  deepest stack: %u bytes painted, %u bytes by the lowest SP seen, of %u (nesting up to %d)\n",
              top - painted, top - e.lowest_sp(), top - e.stack_bottom(), e.max_nesting());
  std::printf("  stack verdict: %s\n", top - lowest <= top - e.stack_bottom() ? "within" : "OVER");
  for (const thumb::Fault& f : e.faults()) std::printf("  fault: %s\n", f.text().c_str());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: thumb_measure IMAGE.elf --idle SECONDS | --boot | --tour | --refresh\n");
    return 2;
  }
  if (std::strcmp(argv[2], "--refresh") == 0) {  // the native engine first: one board at a time
    Board native{BoardOptions{}};
    refresh(native, "native");
  }
  BoardOptions o;
  o.thumb_image = argv[1];
  Board b(o);
  if (b.thumb() == nullptr) {
    std::fprintf(stderr, "thumb_measure: %s\n", b.engine_error().c_str());
    return 2;
  }
  if (std::strcmp(argv[2], "--idle") == 0 && argc > 3) return idle(b, std::atof(argv[3]));
  if (std::strcmp(argv[2], "--boot") == 0) return boot(b);
  if (std::strcmp(argv[2], "--tour") == 0) return measure_tour(b, *b.thumb());
  if (std::strcmp(argv[2], "--refresh") == 0) {
    refresh(b, "thumb");
    return 0;
  }
  return 2;
}
