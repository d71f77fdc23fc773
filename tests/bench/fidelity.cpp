// How far the native engine's virtual time agrees with the Cortex-M0 image's
// cycles (the thumb engine, the truth): the same session of a person at the
// board is run on a native board and then on a board running the image, and
// each figure of the two runs is printed side by side with their ratio. All
// figures are virtual time or cycles, so the same build always prints the same
// table. `--check` exits 1 when a figure differs by more than the tolerance.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/board.h"
#include "board/lcd_view.h"
#include "expander_frames.h"
#include "mcu_types.h"
#include "thumb/thumb_engine.h"

using namespace sim;
using bench::Frame;

namespace {

enum Row {
  kMenu,
  kClear,
  kRefreshBusy,
  kRefreshPeriod,
  kLoopPass,
  kUart1Handler,
  kTimer1Handler,
  kAdcDrawing,
  kAdcPeriod,
  kButtonToRedraw,
  kKeyToEcho,
  kCaptureLock,
  kRowCount
};

struct RowInfo {
  const char* name;
  bool cycles;           // a count of cycles, else milliseconds
  bool at_most = false;  // the native figure may be below the image's, not above
};
constexpr RowInfo kRows[kRowCount] = {
    {"power-on to the main menu drawn (ms)", false},
    {"full clear after the first picture (ms)", false},
    {"status-line refresh: expander busy (ms)", false},
    {"status-line refresh: period (ms)", false},
    {"main-loop pass on the idle menu, median (cycles)", true},
    {"UART1 handler, median (cycles)", true},
    {"TIMER1 capture handler, median (cycles)", true},
    {"ADC/DAC screen: drawing (ms)", false},
    {"ADC/DAC screen: period (ms)", false},
    {"button press to its redraw done (ms)", false},
    {"PS/2 key to its echo drawn (ms)", false},
    // While the keyboard test's main loop reads a byte it masks the capture
    // interrupt; an edge that comes then waits, longest when a UART interrupt
    // takes its turn inside (the worst edge-to-handler delay).
    {"capture masked by the key read, median (cycles)", true, true},
};

using Figures = std::array<std::optional<double>, kRowCount>;

// A measurement that cannot be made: the board did not do what the session expects.
struct Failed {
  std::string what;
};

double ms_of(Time t) { return static_cast<double>(t) / static_cast<double>(millis(1)); }

// A full clear of the LCD, as the driver makes it: per half a column address,
// then per page a page address and per column an address and a data byte, and
// the four addresses that leave both halves at their origin; each bus cycle of
// the LCD is five expander frames.
constexpr size_t kClearFrames = 5 * (2 * (1 + 8 * (1 + 64 * 2)) + 4);

// The LCD's picture above the status line (rows 0-6 of the text).
using Picture = std::vector<uint8_t>;
constexpr size_t kAboveStatusLine = 56 * LcdFrame::kWidth;

// One person's session at the board, measured as it goes: power-on to the main
// menu, a while on the idle menu, text on the UART, DOWN presses, the keyboard
// test with keys typed, then the ADC/DAC screen (last: its pulse output
// interrupts at a high rate).
class Session {
 public:
  explicit Session(Board& b) : b_(b), log_(b), font_(Font::of_firmware()) {
    // After the frame log's own listener: the frame that changed the LCD is logged.
    b.net("SPI_CS").listen([this](bool level) {
      if (level) frame_ended();
    });
    b.mcu().iwdg.on_reload([this] {
      if (recording_reloads_) reloads_.push_back(b_.now());
    });
  }

  void run(Figures& f) {
    start_up(f);
    idle_menu(f);
    uart_traffic(f);
    std::vector<double> redraws, echoes;
    for (int item = 2; item <= 4; item++) redraws.push_back(down_to(item, redraws.size()));
    keyboard_test(f, echoes);
    for (int item = 5; item <= 6; item++) redraws.push_back(down_to(item, redraws.size()));
    f[kButtonToRedraw] = mean(redraws);
    f[kKeyToEcho] = mean(echoes);
    adc_dac_screen(f);
  }

 private:
  // Power-on until the main menu shows; the menu is drawn at the end of the
  // burst that shows it. The clear after the first picture: the first frames
  // of the burst that comes after the picture.
  void start_up(Figures& f) {
    watch_blank_ = true;
    b_.power_on();
    wait_text(6, "7 Эл.тест RS485", seconds(20));
    while (b_.now() - log_.frames.back().end <= millis(1)) b_.run_for(micros(100));
    f[kMenu] = ms_of(log_.frames.back().end);
    watch_blank_ = false;
    const std::vector<bench::Burst> bursts = bench::bursts_of(log_.frames);
    auto after = std::find_if(bursts.begin(), bursts.end(),
                              [&](const bench::Burst& x) { return picture_at_ && x.begin > *picture_at_; });
    if (after == bursts.end() || after->count <= kClearFrames) throw Failed{"no clear after the first picture"};
    const Frame& last = log_.frames[after->first + kClearFrames - 1];
    if (!blank_at_ || *blank_at_ < after->begin || *blank_at_ > last.end)
      throw Failed{"the LCD did not go blank within the clear after the first picture"};
    f[kClear] = ms_of(last.end - after->begin);
  }

  // Five seconds on the idle menu: the status-line refreshes, and the passes
  // of the main loop that do not talk to the expander (from one watchdog
  // reload to the next).
  void idle_menu(Figures& f) {
    b_.run_for(seconds(1));
    log_.frames.clear();
    recording_reloads_ = true;
    b_.run_for(seconds(5));
    recording_reloads_ = false;
    const bench::Cadence c = bench::cadence_of(bench::bursts_of(log_.frames));
    if (!c.ok) throw Failed{"too few status-line refreshes on the idle menu"};
    f[kRefreshBusy] = c.busy_ms;
    f[kRefreshPeriod] = c.period_ms;
    std::vector<double> passes;
    size_t next = 0;  // the first frame that ends after the pass begins
    for (size_t i = 1; i < reloads_.size(); i++) {
      while (next < log_.frames.size() && log_.frames[next].end <= reloads_[i - 1]) next++;
      if (next < log_.frames.size() && log_.frames[next].begin < reloads_[i]) continue;
      passes.push_back(static_cast<double>((reloads_[i] - reloads_[i - 1]) / b_.cpu().cycle()));
    }
    reloads_.clear();
    if (passes.empty()) throw Failed{"no main-loop pass without expander traffic"};
    f[kLoopPass] = median(passes);
  }

  // Commands on the UART, which the terminal answers on the main menu.
  void uart_traffic(Figures& f) {
    const size_t from = samples(16 + UART1_IRQn);
    for (const char* line : {"help\n", "connect\n", "help\n", "exit\n", "help\n"}) {
      b_.uart_line().send(line);
      b_.run_for(millis(200));
    }
    f[kUart1Handler] = median_since(16 + UART1_IRQn, from);
  }

  // From the main menu into the keyboard test; five keys typed, each timed to
  // its echo, then a line of text; Esc back to the main menu.
  void keyboard_test(Figures& f, std::vector<double>& echoes) {
    press(Button::Select);
    wait_text(1, "2 Мышь", seconds(1));
    b_.run_for(millis(300));  // the rest of the menu's drawing
    press(Button::Select);
    wait_text(0, "Нажимайте клавиши", seconds(1));
    const size_t from = samples(16 + TIMER1_IRQn);
    std::vector<double> locks;
    std::optional<Time> masked;
    b_.cpu().nvic().observe_writes([&](uint32_t offset, uint32_t value) {
      if ((value & (1u << TIMER1_IRQn)) == 0) return;
      if (offset == 0x180) masked = b_.now();  // the enable's clear view
      if (offset == 0x100 && masked) {         // and its set view
        locks.push_back(static_cast<double>((b_.now() - *masked) / b_.cpu().cycle()));
        masked.reset();
      }
    });
    const std::string keys = "abcde";
    for (size_t i = 0; i < keys.size(); i++) {
      echoes.push_back(latency(
          i, [&] { b_.keyboard().type(keys.substr(i, 1)); }, millis(150)));
      expect_text(1, keys.substr(0, i + 1));
    }
    b_.keyboard().type("the quick brown fox");
    while (b_.keyboard().busy()) b_.run_for(millis(10));
    b_.run_for(millis(100));
    f[kTimer1Handler] = median_since(16 + TIMER1_IRQn, from);
    b_.cpu().nvic().observe_writes(nullptr);
    if (locks.empty()) throw Failed{"the keyboard test never masked the capture interrupt"};
    f[kCaptureLock] = median(locks);
    Ps2Key esc;
    ps2_key_by_name("ESC", esc);
    b_.keyboard().tap(esc);
    wait_text(6, "7 Эл.тест RS485", seconds(1));
    expect_text(3, "4>PS/2");
  }

  // The ADC/DAC screen redraws its figures again and again.
  void adc_dac_screen(Figures& f) {
    press(Button::Select);
    wait_text(2, "Уровень вых.сигнала:", seconds(1));
    b_.run_for(seconds(1));
    log_.frames.clear();
    b_.run_for(seconds(5));
    const bench::Cadence c = bench::cadence_of(bench::bursts_of(log_.frames));
    if (!c.ok) throw Failed{"too few redraws on the ADC/DAC screen"};
    f[kAdcDrawing] = c.busy_ms;
    f[kAdcPeriod] = c.period_ms;
  }

  // DOWN on the main menu to the item, timed from the press to its redraw.
  double down_to(int item, size_t sample) {
    const double t = latency(
        sample, [&] { b_.buttons().hold(Button::Down); }, millis(150));
    b_.buttons().release(Button::Down);
    b_.run_for(millis(150));
    expect_text(item - 1, std::to_string(item) + ">");
    return t;
  }

  // The time from an input to the last frame that changed the LCD above the
  // status line. The input comes a little after a status-line refresh ends
  // (sample picks one of five offsets from 1.5 to 7.5 ms), so that neither
  // the input nor its redraw waits for the next refresh: an input that the
  // firmware takes in more than about 20 ms after a refresh ends finds the
  // next one begun.
  double latency(size_t sample, const std::function<void()>& input, Time window) {
    after_refresh(micros(1500 + 1500 * (sample % 5)));
    picture_ = above_status_line();
    changes_.clear();
    watch_changes_ = true;
    const Time t0 = b_.now();
    input();
    b_.run_for(window);
    watch_changes_ = false;
    if (changes_.empty()) throw Failed{"an input changed nothing on the LCD"};
    // Its redraw is one burst of frames, from the first that changed the LCD to the last.
    const std::vector<Frame>& fr = log_.frames;
    for (size_t i = fr.size() - 1; i > 0 && fr[i - 1].end >= changes_.front(); i--)
      if (fr[i].end <= changes_.back() && fr[i].begin - fr[i - 1].end > millis(1))
        throw Failed{"an input changed the LCD in two drawings"};
    return ms_of(changes_.back() - t0);
  }

  // Runs until `offset` after the last frame of a status-line refresh (a
  // burst of at least 10 ms).
  void after_refresh(Time offset) {
    const Time deadline = b_.now() + seconds(2);
    Time looked_at = log_.frames.empty() ? 0 : log_.frames.back().end;  // a refresh that ended before is no use
    for (;;) {
      if (b_.now() > deadline) throw Failed{"no status-line refresh"};
      b_.run_for(micros(100));
      const std::vector<Frame>& fr = log_.frames;
      if (fr.empty() || b_.now() - fr.back().end <= millis(1) || fr.back().end == looked_at) continue;
      looked_at = fr.back().end;
      size_t i = fr.size() - 1;
      while (i > 0 && fr[i].begin - fr[i - 1].end <= millis(1)) i--;
      if (fr.back().end - fr[i].begin >= millis(10)) break;
    }
    if (b_.now() > looked_at + offset) throw Failed{"the refresh's end was seen too late"};
    b_.run_until(looked_at + offset);
  }

  void frame_ended() {
    const uint64_t version = b_.lcd().version();
    if (version == version_) return;
    version_ = version;
    if (watch_blank_) {
      const LcdFrame frame = b_.lcd_frame();
      const bool blank = std::none_of(frame.pixels.begin(), frame.pixels.end(), [](uint8_t p) { return p != 0; });
      if (!blank && !picture_at_) picture_at_ = b_.now();
      if (blank && picture_at_ && !blank_at_) blank_at_ = b_.now();
    }
    if (watch_changes_) {
      Picture now = above_status_line();
      if (now != picture_) changes_.push_back(b_.now());
      picture_ = std::move(now);
    }
  }

  Picture above_status_line() const {
    const LcdFrame frame = b_.lcd_frame();
    return Picture(frame.pixels.begin(), frame.pixels.begin() + kAboveStatusLine);
  }

  void press(Button button) {
    b_.buttons().hold(button);
    b_.run_for(millis(150));
    b_.buttons().release(button);
    b_.run_for(millis(150));
  }

  bool shows(int row, const std::string& text) { return LcdText(b_.lcd_frame(), font_).row(row).rfind(text, 0) == 0; }
  void expect_text(int row, const std::string& text) {
    if (!shows(row, text))
      throw Failed{"row " + std::to_string(row) + " shows \"" + LcdText(b_.lcd_frame(), font_).row(row) + "\", not \"" +
                   text + "\""};
  }
  void wait_text(int row, const std::string& text, Time timeout) {
    const Time deadline = b_.now() + timeout;
    uint64_t version = 0;
    while (b_.now() < deadline) {
      b_.run_for(millis(10));
      if (b_.lcd().version() == version) continue;
      version = b_.lcd().version();
      if (shows(row, text)) return;
    }
    expect_text(row, text);
  }

  const std::map<int, HandlerStats>& stats() const {
    return b_.thumb() != nullptr ? b_.thumb()->handler_stats() : b_.cpu().handler_stats();
  }
  size_t samples(int exc) const {
    auto it = stats().find(exc);
    return it == stats().end() ? 0 : it->second.cycle_samples.size();
  }
  double median_since(int exc, size_t from) const {
    auto it = stats().find(exc);
    if (it == stats().end() || it->second.cycle_samples.size() <= from)
      throw Failed{"no run of handler " + std::to_string(exc) + " to measure"};
    const std::vector<uint32_t>& s = it->second.cycle_samples;
    return median(std::vector<double>(s.begin() + static_cast<long>(from), s.end()));
  }
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  static double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
  }

  Board& b_;
  bench::FrameLog log_;
  Font font_;
  bool recording_reloads_ = false;
  std::vector<Time> reloads_;
  uint64_t version_ = 0;
  bool watch_blank_ = false;
  std::optional<Time> picture_at_, blank_at_;  // the first picture shown, and the LCD blank after it
  bool watch_changes_ = false;
  Picture picture_;
  std::vector<Time> changes_;
};

// Runs the session on one board; what it could not measure stays empty, with the reason on stderr.
Figures measure(const BoardOptions& options, const char* engine) {
  Figures f;
  Board b(options);
  if (!options.thumb_image.empty() && b.thumb() == nullptr) {
    std::fprintf(stderr, "fidelity: %s\n", b.engine_error().c_str());
    std::exit(2);
  }
  try {
    Session(b).run(f);
  } catch (const Failed& e) {
    std::fprintf(stderr, "fidelity: on the %s engine at %.1f ms: %s\n", engine, ms_of(b.now()), e.what.c_str());
  }
  return f;
}

std::string figure_text(const std::optional<double>& v, bool cycles) {
  if (!v) return "-";
  char text[32];
  std::snprintf(text, sizeof text, cycles ? "%.0f" : "%.1f", *v);
  return text;
}
}  // namespace

int main(int argc, char** argv) {
  const char* image = nullptr;
  double tolerance = 3;
  bool check = false;
  bool usage = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--check") == 0) check = true;
    else if (std::strcmp(argv[i], "--tolerance") == 0 && i + 1 < argc) tolerance = std::atof(argv[++i]);
    else if (argv[i][0] != '-' && image == nullptr) image = argv[i];
    else usage = true;
  }
  if (usage || image == nullptr || !(tolerance >= 0)) {
    std::fprintf(stderr, "usage: fidelity IMAGE.elf [--tolerance PCT] [--check]\n");
    return 2;
  }
  if (access(image, R_OK) != 0) {
    std::fprintf(stderr, "fidelity: no Cortex-M0 image %s (make cm0 builds it)\n", image);
    return 2;
  }
  BoardOptions thumb;
  thumb.thumb_image = image;
  const Figures truth = measure(thumb, "thumb");             // the image first: a bad one ends the program at once
  const Figures native = measure(BoardOptions{}, "native");  // one board at a time

  std::printf("the native engine against the Cortex-M0 image %s (tolerance %.1f %%)\n", image, tolerance);
  std::printf("%-50s %10s %10s %13s  %s\n", "", "native", "image", "image/native", "within");
  bool all_within = true;
  for (int r = 0; r < kRowCount; r++) {
    const std::optional<double>& n = native[r];
    const std::optional<double>& t = truth[r];
    const bool measured = n && t && *n > 0 && *t > 0;
    const bool within =
        measured && (kRows[r].at_most ? *n / *t - 1 <= tolerance / 100 : std::fabs(*n / *t - 1) <= tolerance / 100);
    all_within = all_within && within;
    char ratio[32] = "-";
    if (measured) std::snprintf(ratio, sizeof ratio, "%.3f", *t / *n);
    std::printf("%-50s %10s %10s %13s  %s\n", kRows[r].name, figure_text(n, kRows[r].cycles).c_str(),
                figure_text(t, kRows[r].cycles).c_str(), ratio,
                within ? (kRows[r].at_most ? "yes (at most)" : "yes") : "NO");
  }
  return check && !all_within ? 1 : 0;
}
