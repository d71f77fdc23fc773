// LCD controller halves and the picture they show.
#include "parts/mt12864j_model.h"

#include "core/cpu.h"

namespace sim {

uint8_t LcdFrame::column_byte(int x, int page) const {
  uint8_t b = 0;
  for (int r = 0; r < 8; r++)
    if (pixel(x, page * 8 + r)) b |= static_cast<uint8_t>(1u << r);
  return b;
}

Mt12864j::Mt12864j(Cpu& cpu, const Lines& lines) : cpu_(cpu), backlight_(lines.backlight) {
  for (int i = 0; i < 8; i++) watch(db_[i], lines.db[i]);
  watch(rw_, lines.rw);
  watch(a0_, lines.a0);
  watch(cs_[0], lines.cs[0]);
  watch(cs_[1], lines.cs[1]);
  watch(res_, lines.res);
  watch(e_, lines.e);
  lines.e->listen([this](bool level) { on_e(level); });
  lines.res->listen([this](bool level) { on_reset(level); });
  backlight_->listen([this](bool) { version_++; });
}

void Mt12864j::watch(Input& in, Net* net) {
  in.net = net;
  in.level = in.previous = net->level();
  // The listener keeps references to this object and to `in`, so the module must stay at one
  // address while the nets can call it.
  net->listen([this, &in](bool level) {
    in.previous = in.level;
    in.level = level;
    in.changed = cpu_.now();
  });
}

void Mt12864j::power_on() {
  for (Half& h : halves_) h = Half{};
  version_++;
}

// Comparing times gives the same answer whichever listener runs first within one instant: the old
// level is either already in previous or still in level.
bool Mt12864j::sampled(const Input& in) const { return in.changed == cpu_.now() ? in.previous : in.level; }

void Mt12864j::on_e(bool level) {
  if (!sampled(res_)) return;
  if (level) {
    cycle_write_ = !sampled(rw_);
    cycle_data_ = sampled(a0_);
    cycle_cs_[0] = sampled(cs_[0]);
    cycle_cs_[1] = sampled(cs_[1]);
    return;
  }
  if (!cycle_write_) return;
  uint8_t byte = 0;
  for (int i = 0; i < 8; i++)
    if (sampled(db_[i])) byte |= static_cast<uint8_t>(1u << i);
  // With both selects high the byte goes to both halves, and writes_ rises by two.
  for (int h = 0; h < 2; h++)
    if (cycle_cs_[h]) execute(h, cycle_data_, byte);
  cycle_write_ = false;
}

void Mt12864j::on_reset(bool level) {
  if (level) return;
  // Page, column and RAM keep their contents here, unlike in power_on().
  for (Half& h : halves_) {
    h.on = false;
    h.start_line = 0;
  }
  // Drops a cycle begun before the reset, so that E falling afterwards writes nothing.
  cycle_write_ = false;
  version_++;
}

void Mt12864j::execute(int hi, bool data, uint8_t byte) {
  Half& h = halves_[hi];
  writes_++;
  if (data) {
    h.ram[h.page][h.column] = byte;
    h.column = static_cast<uint8_t>((h.column + 1) & 63);
    version_++;
    return;
  }
  if ((byte & 0xFE) == 0x3E) {
    h.on = byte & 1;
  } else if ((byte & 0xC0) == 0xC0) {
    h.start_line = byte & 63;
  } else if ((byte & 0xF8) == 0xB8) {
    h.page = byte & 7;
    return;
  } else if ((byte & 0xC0) == 0x40) {
    h.column = byte & 63;
    return;
  } else {
    return;  // not a command of the controller
  }
  version_++;
}

LcdFrame Mt12864j::frame() const {
  LcdFrame f;
  f.backlight = backlight_->level();
  for (int hi = 0; hi < 2; hi++) {
    const Half& h = halves_[hi];
    f.on[hi] = h.on;
    if (!h.on) continue;
    for (int y = 0; y < 64; y++) {
      const int line = (y + h.start_line) & 63;
      for (int x = 0; x < 64; x++)
        f.pixels[y * LcdFrame::kWidth + hi * 64 + x] = (h.ram[line / 8][x] >> (line % 8)) & 1;
    }
  }
  return f;
}

}  // namespace sim
