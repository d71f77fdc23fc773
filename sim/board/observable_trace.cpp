/*
 * Condenses a board's run into one text line per time window in which something was observed:
 * counts per kind and an FNV-1a digest. The constructor attaches listeners to pins, interrupts and
 * board events, and these all end in observe_at, which closes a finished window before adding to
 * the digest. SPI traffic is taken from the board's log when the chip select rises. finish() has
 * to be called to get the last window written, since the destructor only closes the file.
 */
#include "board/observable_trace.h"

#include <cinttypes>

namespace sim {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull, kFnvPrime = 0x100000001b3ull;

// Takes the value byte by byte, lowest first, so the digest does not depend on the host's byte
// order.
void mix(uint64_t& h, uint64_t v) {
  for (int i = 0; i < 8; i++) {
    h ^= (v >> (8 * i)) & 0xFF;
    h *= kFnvPrime;
  }
}

uint64_t picture_digest(const LcdFrame& f) {
  uint64_t h = kFnvOffset;
  // Packs eight pixels into each word; the pixel count must be a multiple of eight, as i + k is
  // not checked.
  for (size_t i = 0; i < f.pixels.size(); i += 8) {
    uint64_t word = 0;
    for (size_t k = 0; k < 8; k++) word = word << 1 | (f.pixels[i + k] != 0);
    mix(h, word);
  }
  mix(h, (f.backlight ? 1u : 0u) | (f.on[0] ? 2u : 0u) | (f.on[1] ? 4u : 0u));
  return h;
}

}  // namespace

ObservableTrace::ObservableTrace(Board& board, const std::string& path)
    : board_(board), path_(path), digest_(kFnvOffset) {
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) return;
  std::fprintf(file_,
               "# window start, observations (pins, SPI line samples, SPI bytes, SPI frames, interrupts, "
               "events, pictures), digest\n");
  const char* const kSpiLines[] = {"PA13", "PA15", "PA14"};  // clock, MOSI, MISO: sampled, never watched
  for (const char* name : kSpiLines) spi_lines_.push_back(&board_.pin(name));
  uint32_t id = 0;
  auto watch = [this, &id](Net& net) {
    // Numbers are given out before SPI lines are skipped, so they follow position: port pins take
    // 0 to 47, expander pins 48 to 63.
    const uint32_t mine = id++;
    for (Net* spi : spi_lines_)
      if (spi == &net) return;
    net.listen([this, mine](bool level) { observe(Pin, mine, level); });
  };
  for (char p = 'A'; p <= 'C'; p++)
    for (int n = 0; n < 16; n++) watch(board_.mcu().pin(p, n));
  for (int bit = 0; bit < 16; bit++) watch(board_.expander_pin(bit));
  // Listening after the SPI log, the trace finds each frame closed when the
  // chip select rises.
  board_.spi_log().enable(true);
  board_.pin("PA1").listen([this](bool level) { chip_select_changed(level); });
  board_.cpu().on_irq_entry([this](int irq) { observe(Irq, static_cast<uint32_t>(irq), 0); });
  board_.on_event([this](const BoardEvent& e) {
    uint64_t h = kFnvOffset;
    for (char c : describe(e)) mix(h, static_cast<uint8_t>(c));
    observe(Event, static_cast<uint32_t>(e.kind), h);
  });
}

ObservableTrace::~ObservableTrace() {
  if (file_ != nullptr) std::fclose(file_);
}

void ObservableTrace::chip_select_changed(bool level) {
  uint64_t lines = 0;
  // The first line ends up in the highest bit: clock high, MOSI low and MISO high give 5.
  for (Net* n : spi_lines_) lines = lines << 1 | (n->level() ? 1u : 0u);
  observe(SpiLines, level ? 1 : 0, lines);
  if (!level) return;
  for (const SpiFrame& f : board_.spi_log().frames()) {
    // Both directions share one value, with the received byte on top: 0x12 out and 0x34 in give
    // 0x3412.
    for (size_t i = 0; i < f.out.size(); i++)
      observe_at(f.end, SpiByte, static_cast<uint32_t>(i), f.out[i] | (i < f.in.size() ? f.in[i] << 8 : 0));
    observe_at(f.end, SpiFrameEnd, static_cast<uint32_t>(f.bits), f.start);
  }
  // Otherwise the next rise would report the same frames again.
  board_.spi_log().clear();
}

void ObservableTrace::observe(Kind kind, uint32_t id, uint64_t value) { observe_at(board_.now(), kind, id, value); }

void ObservableTrace::observe_at(Time t, Kind kind, uint32_t id, uint64_t value) {
  close_windows_before(t);
  mix(digest_, t);
  mix(digest_, static_cast<uint64_t>(kind) << 32 | id);
  mix(digest_, value);
  counts_[kind]++;
  any_ = true;
}

// One line per window that saw anything, with the picture as the window ended.
void ObservableTrace::close_windows_before(Time t) {
  if (t < window_start_ + kWindow) return;
  if (any_ && file_ != nullptr) {
    mix(digest_, picture_digest(board_.lcd_frame()));
    counts_[Picture]++;
    std::fprintf(file_, "%s", format_time(window_start_).c_str());
    for (uint64_t c : counts_) std::fprintf(file_, " %" PRIu64, c);
    if (std::fprintf(file_, " %016" PRIx64 "\n", digest_) < 0) failed_ = true;
  }
  for (uint64_t& c : counts_) c = 0;
  digest_ = kFnvOffset;
  any_ = false;
  // Rounds down to a window boundary, so a long silence is skipped in one step and its empty
  // windows get no line.
  window_start_ = t / kWindow * kWindow;
}

bool ObservableTrace::flush() {
  if (file_ != nullptr && std::fflush(file_) != 0) failed_ = true;
  return ok();
}

bool ObservableTrace::continue_in(const std::string& path) {
  if (file_ == nullptr) return false;
  // The copy below reads the old file through a second handle and would miss lines still in the
  // buffer.
  if (std::fflush(file_) != 0) failed_ = true;
  FILE* from = std::fopen(path_.c_str(), "rb");
  FILE* to = std::fopen(path.c_str(), "wb");
  if (from == nullptr || to == nullptr) {
    failed_ = true;
  } else {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, from)) > 0)
      if (std::fwrite(buf, 1, n, to) != n) failed_ = true;
    if (std::ferror(from)) failed_ = true;
  }
  if (from != nullptr) std::fclose(from);
  std::fclose(file_);
  file_ = to;
  path_ = path;
  return ok();
}

bool ObservableTrace::finish() {
  if (file_ == nullptr) return false;
  any_ = true;  // the last window always, with the picture at the end
  close_windows_before(kNever / 2);
  // ferror also catches earlier write errors whose fprintf results were not looked at.
  if (std::fflush(file_) != 0 || std::ferror(file_)) failed_ = true;
  return !failed_;
}

}  // namespace sim
