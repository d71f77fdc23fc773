// SPI analyser.
#include "spi_monitor.h"

#include <cstdio>

#include "cpu.h"

namespace sim {

std::string describe(const SpiFrame& f) {
  std::string s;
  char buf[8];
  for (size_t i = 0; i < f.out.size(); i++) {
    std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", f.out[i]);
    s += buf;
  }
  s += " /";
  for (uint8_t b : f.in) {
    std::snprintf(buf, sizeof buf, " %02X", b);
    s += buf;
  }
  return s;
}

SpiMonitor::SpiMonitor(Cpu& cpu, Net& cs, Net& sck, Net& mosi, Net& miso) : cpu_(cpu), mosi_(mosi), miso_(miso) {
  cs.listen([this](bool level) {
    if (!enabled_) return;
    if (!level) {
      in_frame_ = true;
      current_ = SpiFrame{};
      current_.start = cpu_.now();
    } else if (in_frame_) {
      in_frame_ = false;
      current_.end = cpu_.now();
      frames_.push_back(std::move(current_));
    }
  });
  sck.listen([this](bool level) {
    if (in_frame_ && level) bit(mosi_.level(), miso_.level());
  });
}

// One rising clock edge: the levels of MOSI and MISO.
void SpiMonitor::bit(bool mosi, bool miso) {
  out_ = static_cast<uint8_t>((out_ << 1) | (mosi ? 1 : 0));
  in_ = static_cast<uint8_t>((in_ << 1) | (miso ? 1 : 0));
  if (++current_.bits % 8 == 0) {
    current_.out.push_back(out_);
    current_.in.push_back(in_);
  }
}

void SpiMonitor::spi_word_seen(uint8_t mosi, uint8_t miso) {
  if (!in_frame_) return;
  for (int b = 7; b >= 0; b--) bit((mosi >> b) & 1u, (miso >> b) & 1u);
}

}  // namespace sim
