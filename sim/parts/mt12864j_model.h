// MT-12864J LCD module: two KS0108-style controller halves of 64 x 64 pixels.
// Each half has display on/off, a start line, a page register and a column
// counter that advances after each data write and wraps within the half. A bus
// cycle is taken from the strobe E: A0, RW and the half selects (high active)
// are taken at E's rising edge, the data bus at its falling edge, which is when
// a write happens. A line that changes at the very instant of an edge counts
// with its previous level (it missed its set-up time). The reset line switches
// the display off and sets the start line to 0; strobes are ignored while it is
// low. Reads (RW = 1) are not modelled: the module never drives the data bus.
// The backlight follows its own line.
#pragma once
#include <array>
#include <cstdint>

#include "core/net.h"
#include "core/vtime.h"

namespace sim {

class Cpu;

// What the module shows: 128 x 64 pixels (true = dark), and the backlight.
struct LcdFrame {
  static constexpr int kWidth = 128, kHeight = 64;
  std::array<uint8_t, kWidth * kHeight> pixels{};
  bool backlight = false;
  bool on[2] = {false, false};
  bool pixel(int x, int y) const { return pixels[y * kWidth + x] != 0; }
  // The column byte of page p at column x (bit 0 the top row), as drawn.
  uint8_t column_byte(int x, int page) const;
  bool operator==(const LcdFrame& o) const { return pixels == o.pixels && backlight == o.backlight; }
};

class Mt12864j {
 public:
  struct Lines {
    Net* db[8];
    Net *e, *rw, *a0, *res, *cs[2], *backlight;
  };
  Mt12864j(Cpu& cpu, const Lines& lines);
  void power_on();

  LcdFrame frame() const;
  // Counts every change of what the module shows, for redrawing on change.
  uint64_t version() const { return version_; }
  uint64_t writes() const { return writes_; }
  // Controller state of a half (0 left, 1 right), for tests.
  struct Half {
    bool on = false;
    uint8_t start_line = 0;
    uint8_t page = 0;
    uint8_t column = 0;
    uint8_t ram[8][64] = {};
  };
  const Half& half(int h) const { return halves_[h]; }

 private:
  struct Input {
    Net* net = nullptr;
    bool level = false, previous = false;
    Time changed = kNever;
  };
  void watch(Input& in, Net* net);
  bool sampled(const Input& in) const;
  void on_e(bool level);
  void on_reset(bool level);
  void execute(int h, bool data, uint8_t byte);

  Cpu& cpu_;
  Input db_[8], e_, rw_, a0_, res_, cs_[2];
  Net* backlight_;
  Half halves_[2];
  bool cycle_write_ = false, cycle_data_ = false, cycle_cs_[2] = {false, false};
  uint64_t version_ = 0, writes_ = 0;
};

}  // namespace sim
